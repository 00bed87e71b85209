#include "passwordconfirmation.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "passwordfield.h"

namespace {

TConfirmationObserver& Observer() {
    static TConfirmationObserver observer;
    return observer;
}

// As wide as the main window's password field.
constexpr int FieldWidth = 282;

}  // namespace

TConfirmation ConfirmPassword(QWidget& parent, const QString& password) {
    QDialog dialog(&parent);
    dialog.setWindowTitle(parent.windowTitle());
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                          Qt::WindowCloseButtonHint);
    // A window does not take its parent's font by itself.
    dialog.setFont(parent.font());

    auto* label = new QLabel(QStringLiteral("&Repita la contraseña:"), &dialog);
    auto* field = new QLineEdit(&dialog);
    field->setEchoMode(QLineEdit::Password);
    field->setFixedWidth(FieldWidth);
    field->setAccessibleName(QStringLiteral("Repita la contraseña"));
    label->setBuddy(field);
    // Masked without a toggle: the point of the second time is to type it unseen.
    auto* confirmation = new TPasswordField(*field, TPasswordField::TToggle::None);
    // Declared after the dialog, so the text is wiped before the dialog and its field go.
    TPasswordClear clear(*confirmation);

    auto* accept = new QPushButton(QStringLiteral("Aceptar"), &dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancelar"), &dialog);
    accept->setDefault(true);
    QObject::connect(accept, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(accept);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(field);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    field->setFocus();

    if (Observer()) {
        // A zero timer fires from the dialog's own event loop, that is once exec() has shown it.
        QTimer::singleShot(0, &dialog, [&dialog, field] { Observer()(dialog, *field); });
    }
    if (dialog.exec() != QDialog::Accepted) {
        return TConfirmation::Cancelled;
    }
    return field->text() == password ? TConfirmation::Same : TConfirmation::Different;
}

void SetConfirmationObserver(TConfirmationObserver observer) {
    Observer() = std::move(observer);
}
