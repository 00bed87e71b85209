#include "radiogroup.h"

#include <QRadioButton>

int TRadioGroup::ItemIndex() const {
    const QList<QRadioButton*> items = findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i]->isChecked()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
