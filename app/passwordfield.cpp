#include "passwordfield.h"

#include <QAccessible>
#include <QAction>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolTip>

#include "passwordkey.h"
#include "passwordvalidator.h"

namespace {

const QString PasswordOverwrite = QStringLiteral("00000000000000000000000000000000");
const QString RefusedCharacterTip = QStringLiteral("Carácter no admitido en la contraseña");
const QString ShowText = QStringLiteral("Mostrar la contraseña");
const QString HideText = QStringLiteral("Ocultar la contraseña");

// Characters of room in the field's text: far more than anyone types.
constexpr qsizetype PasswordRoom = 1024;

// An eye, struck through while the password is hidden: drawn in the colour of the field's text,
// so that it reads on light and dark themes alike, at every size the icon is asked for.
QIcon EyeIcon(const QColor& colour, bool struck) {
    QIcon icon;
    for (const int side : {16, 24, 32, 48}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(side / 16.0, side / 16.0);
        painter.setPen(QPen(colour, 1.3));
        QPainterPath outline;
        outline.moveTo(1.5, 8);
        outline.quadTo(8, 1.5, 14.5, 8);
        outline.quadTo(8, 14.5, 1.5, 8);
        painter.drawPath(outline);
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(8, 8), 2.2, 2.2);
        if (struck) {
            painter.drawLine(QPointF(3, 13.5), QPointF(13, 2.5));
        }
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

TPasswordField::TPasswordField(QLineEdit& field, TToggle toggle)
    : QObject(&field), ShowToggle(new QAction(this)), Field(field) {
    Field.setValidator(new TPasswordValidator(&Field));
    MakeRoom();

    ShowToggle->setCheckable(true);
    ShowToggle->setText(ShowText);
    ShowToggle->setIcon(EyeIcon(Field.palette().color(QPalette::Text), true));
    if (toggle == TToggle::Shown) {
        Field.addAction(ShowToggle, QLineEdit::TrailingPosition);
    }
    connect(ShowToggle, &QAction::toggled, this, [this](bool shown) {
        Field.setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        ShowToggle->setIcon(EyeIcon(Field.palette().color(QPalette::Text), !shown));
        ShowToggle->setText(shown ? HideText : ShowText);
    });

    // A refused character is said at the field, never dropped in silence.
    connect(&Field, &QLineEdit::inputRejected, this, &TPasswordField::Rejected);
    connect(&Field, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The notice is about the refused edit; the next edit that is taken ends it.
        Field.setAccessibleDescription({});
        // A field emptied keeps what it held in its undo history; a new text ends that history.
        // The new text is empty as the old, so no signal comes of it.
        if (text.isEmpty()) {
            MakeRoom();
        }
    });
}

void TPasswordField::Rejected() {
    QToolTip::showText(Field.mapToGlobal(QPoint(0, Field.height())), RefusedCharacterTip, &Field);
    // A screen reader hears the description of the field it is on when it changes; a second
    // refusal in a row changes nothing, so the change is announced anew.
    if (Field.accessibleDescription() == RefusedCharacterTip) {
        QAccessibleEvent changed(&Field, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    } else {
        Field.setAccessibleDescription(RefusedCharacterTip);
    }
}

void TPasswordField::Clear() {
    // Shares the field's characters: once the field has let go of them, this is their only
    // holder, and they are overwritten where they are.
    QString password = Field.text();
    const TWipeGuard wipe(password);
    // A new text ends the undo history, which holds the typed characters; the empty one that
    // follows ends the overwrite's (textChanged, above).
    Field.setText(PasswordOverwrite);
    Field.clear();
    Hide();
}

void TPasswordField::Hide() {
    ShowToggle->setChecked(false);
}

void TPasswordField::MakeRoom() {
    // Nothing changes that a user or a signal sees: the text stays empty. setText ends the undo
    // history, the emptying that led here included.
    QString room;
    room.reserve(PasswordRoom);
    Field.setText(room);
}
