#pragma once

#include <QGroupBox>

// A group box whose direct QRadioButton children are its items, numbered 0, 1, ... in the order
// in which they were created.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
  public:
    using QGroupBox::QGroupBox;
    // The number of the checked item, or -1 when none is checked.
    int ItemIndex() const;
};
