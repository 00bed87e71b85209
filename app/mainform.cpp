#include "mainform.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>

#include "codepage.h"
#include "reports.h"

TForm1* Form1 = nullptr;

namespace {

// Why the file may not be chosen for rewriting in place, or an empty text when it may. A file or
// folder counts as write-protected when the current user may not write it, and also when its
// mode grants writing to nobody: that is the "marked read-only" of the file systems that have
// such a mark, and it holds even for root, who may write anything.
QString WriteProtection(const QFileInfo& file) {
    const auto protectedFrom = [](const QFileInfo& info) {
        const QFile::Permissions permissions = info.permissions();
        return !(permissions & QFile::WriteUser) ||
               !(permissions & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
    };
    if (protectedFrom(file)) {
        return QStringLiteral("%1\nThis file is read-only.\nChoose a file that can be written.")
            .arg(file.filePath());
    }
    if (protectedFrom(QFileInfo(file.absolutePath()))) {
        return QStringLiteral(
                   "%1\nThis file is in a write-protected folder.\nChoose a file that can be "
                   "written.")
            .arg(file.filePath());
    }
    return {};
}

}  // namespace

TOpenDialog::TOpenDialog(QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFile);
    setSizeGripEnabled(true);
}

bool TOpenDialog::Execute() {
    if (FileName.isEmpty()) {
        setDirectory(InitialDir);
    } else {
        selectFile(FileName);
    }
    if (exec() != QDialog::Accepted) {
        return false;
    }
    FileName = selectedFiles().value(0);
    return true;
}

void TOpenDialog::accept() {
    // A missing file or a folder is left to QFileDialog, which warns about the first and opens
    // the second.
    for (const QString& chosen : selectedFiles()) {
        const QFileInfo file(chosen);
        const QString problem = file.isFile() ? WriteProtection(file) : QString();
        if (!problem.isEmpty()) {
            QMessageBox::warning(this, windowTitle(), problem);
            return;
        }
    }
    QFileDialog::accept();
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    // The resource lives in a static library; naming its initialiser here makes the linker keep
    // it in every program that shows the window.
    Q_INIT_RESOURCE(resources);

    // "MS Sans Serif" exists only on Windows; Liberation Sans has the metrics of Arial, so every
    // caption fits its control at the same pixel height on every machine.
    QFont windowFont;
    windowFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
    windowFont.setPixelSize(11);
    setFont(windowFont);

    setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setGeometry(243, 134, 451, 168);
    setFixedSize(451, 168);
    setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));

    for (QLabel* label : findChildren<QLabel*>()) {
        label->adjustSize();
    }
    Edit2->setValidator(new TWindows1252Validator(Edit2));

    // "Crear &Hash" and "&Hexadecimal" share H; Qt would call that ambiguous and run neither.
    // The button is offered the key first, so the radio item keeps its underline but not the key.
    radiohexHex->setShortcut(QKeySequence());
    radiohexHex->installEventFilter(this);
    radiohexBase64->installEventFilter(this);

    const auto bind = [this](QToolButton* button, void (TForm1::*handler)()) {
        connect(button, &QToolButton::clicked, this,
                [this, handler] { RunReported([this, handler] { (this->*handler)(); }); });
    };
    bind(SpeedButton1, &TForm1::SpeedButton1Click);
    bind(SpeedButton2, &TForm1::SpeedButton2Click);
    bind(SpeedButton3, &TForm1::SpeedButton3Click);
    bind(SpeedButton4, &TForm1::SpeedButton4Click);
    bind(SpeedButton5, &TForm1::SpeedButton5Click);

    OpenDialog1 = new TOpenDialog(this);
    Edit1->setFocus();
    FormCreate();
}

void TForm1::FormCreate() {
    OpenDialog1->InitialDir = QCoreApplication::applicationDirPath() + u'/';
}

void TForm1::SpeedButton1Click() {
    if (OpenDialog1->Execute()) {
        Edit1->setText(OpenDialog1->FileName);
    }
}

void TForm1::SpeedButton2Click() {}

void TForm1::SpeedButton3Click() {}

void TForm1::SpeedButton4Click() {}

void TForm1::SpeedButton5Click() {
    Edit1->clear();
    Edit2->clear();
    Edit3->clear();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // The radio items take no typed characters, so there a plain character acts as
    // Alt+character.
    if (event->type() == QEvent::KeyPress &&
        (watched == radiohexHex || watched == radiohexBase64)) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        const bool plain = !(key.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
        if (plain && OfferAccelerator(key.text())) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Gives character to the first control that owns it as its accelerator, as Alt+character does:
// labels and flat buttons first, in the order of their creation, then the radio items. The keys
// owned are those Qt itself grabbed for the controls, so both ways reach the same control.
bool TForm1::OfferAccelerator(const QString& character) {
    if (character.size() != 1) {
        return false;
    }
    const QKeySequence wanted = QKeySequence::mnemonic(u'&' + character);
    if (wanted.isEmpty()) {
        return false;
    }
    const std::initializer_list<QWidget*> owners = {
        Label1,       Label2,       Label3, SpeedButton1, SpeedButton2, SpeedButton3,
        SpeedButton4, SpeedButton5, Label4, Label5,       radiohexHex,  radiohexBase64};
    for (QWidget* owner : owners) {
        if (!owner->isEnabled()) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(owner)) {
            if (label->buddy() != nullptr && QKeySequence::mnemonic(label->text()) == wanted) {
                label->buddy()->setFocus(Qt::ShortcutFocusReason);
                return true;
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(owner)) {
            if (button->shortcut() == wanted) {
                button->animateClick();
                return true;
            }
        }
    }
    return false;
}
