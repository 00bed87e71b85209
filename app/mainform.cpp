#include "mainform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QStandardPaths>
#include <stdexcept>

#include "base64.h"
#include "codepage.h"
#include "opendialog.h"
#include "reports.h"
#include "rewrite.h"

TForm1* Form1 = nullptr;

namespace {

const QString OpenFailedMessage = QStringLiteral("El archivo no puede ser abierto...");
const QString EncryptedMessage =
    QStringLiteral("Hecho. Archivo encriptado con el mismo nombre deloriginal.");
const QString DecryptedMessage =
    QStringLiteral("Hecho. Archivo desencriptado con el mismo nombre deloriginal.");
const QString PasswordOverwrite = QStringLiteral("00000000000000000000000000000000");

// The busy cursor while a command works on its file; the window takes no input meanwhile, as the
// command runs to its end inside the click. Restored on every way out, before any box is shown.
class TBusyCursor {
  public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// The text of the file field as the path the system is given: unchanged, in the encoding the
// platform uses for file names.
std::string FilePath(const QLineEdit& field) {
    return QFile::encodeName(field.text()).toStdString();
}

}  // namespace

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
    // The stored position is that of the frame; the fixed size comes from mainform.ui.
    move(243, 134);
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

void HashString(std::string_view text, TSHA1Digest& digest) {
    TSHA1Context context;
    SHA1Init(context);
    SHA1Update(context, text.data(), static_cast<std::int32_t>(text.size()));
    SHA1Final(context, digest);
}

bool HashFile(const std::string& fileName, TSHA1Digest& digest) {
    bool opened;
    {
        TBusyCursor busy;
        opened = HashFileContents(fileName, digest);
    }
    if (!opened) {
        ShowInformation(OpenFailedMessage);
    }
    return opened;
}

void TForm1::SpeedButton2Click() {
    CryptCommand(TCipherDirection::Encrypt, EncryptedMessage);
}

void TForm1::SpeedButton3Click() {
    CryptCommand(TCipherDirection::Decrypt, DecryptedMessage);
}

void TForm1::CryptCommand(TCipherDirection direction, const QString& completionMessage) {
    if (Edit1->text().isEmpty()) {
        return;
    }
    // The field's validator admits only characters that have a byte; a text set around it
    // must not quietly turn into another key.
    std::string password;
    if (!Windows1252Encode(Edit2->text(), password)) {
        throw std::runtime_error(
            "The password holds a character outside the Windows-1252 code page");
    }
    TSHA1Digest key;
    HashString(password, key);

    bool opened;
    {
        TBusyCursor busy;
        // The records of unfinished rewrites live in the user's data folder, so that a file in
        // a folder that cannot be written is guarded all the same.
        TRewriteOptions options;
        options.RecordFolder =
            QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation).toStdString() +
            "/rewrites";
        const TRewriteResult result = RewriteFile(FilePath(*Edit1), key, direction, options);
        if (result.Outcome != TRewriteOutcome::Completed &&
            result.Outcome != TRewriteOutcome::NotOpened) {
            throw TFileError(0, result.Error);
        }
        opened = result.Outcome == TRewriteOutcome::Completed;
    }
    if (!opened) {
        ShowInformation(OpenFailedMessage);
        ClearPassword();
        return;
    }
    ClearPassword();
    Edit1->clear();
    ShowInformation(completionMessage);
    Edit1->setFocus();
}

void TForm1::ClearPassword() {
    Edit2->setText(PasswordOverwrite);
    Edit2->clear();
}

void TForm1::SpeedButton4Click() {
    if (Edit1->text().isEmpty()) {
        return;
    }
    TSHA1Digest digest;
    if (!HashFile(FilePath(*Edit1), digest)) {
        return;
    }
    if (radiohex->ItemIndex() == 0) {
        Edit3->setText(QString::fromStdString(DigestHexText(digest)));
    } else {
        const std::string_view bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
        Edit3->setText(QString::fromStdString(Base64Encode(bytes)));
    }
}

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
