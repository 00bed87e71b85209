#include "mainform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QToolTip>
#include <QUrl>
#include <stdexcept>

#include "base64.h"
#include "opendialog.h"
#include "passwordvalidator.h"
#include "reports.h"

TForm1* Form1 = nullptr;

namespace {

const QString OpenFailedMessage = QStringLiteral("El archivo no puede ser abierto...");
const QString EncryptedMessage =
    QStringLiteral("Hecho. Archivo encriptado con el mismo nombre deloriginal.");
const QString DecryptedMessage =
    QStringLiteral("Hecho. Archivo desencriptado con el mismo nombre deloriginal.");
const QString PasswordOverwrite = QStringLiteral("00000000000000000000000000000000");

const QString CancelledMessage = QStringLiteral("Cancelado. El archivo se ha dejado como estaba.");
const QString WrongPasswordMessage = QStringLiteral(
    "La contraseña no coincide con la del trabajo sin terminar en este archivo. No se ha "
    "cambiado nada.");
const QString ChangedMessage = QStringLiteral(
    "El archivo ha cambiado desde que se interrumpió el trabajo en él, y ese trabajo ya no se "
    "puede terminar ni deshacer. No se ha cambiado nada.");
const QString OtherVersionMessage = QStringLiteral(
    "Este archivo tiene un trabajo sin terminar de otra versión de Quarvel. Termínelo o "
    "deshágalo con esa versión. No se ha cambiado nada.");
const QString BusyMessage = QStringLiteral(
    "Otro proceso de Quarvel está trabajando en este archivo. Espere a que termine y vuelva a "
    "intentarlo. No se ha cambiado nada.");
const QString DamagedMessage = QStringLiteral(
    "El registro de la operación sin terminar en este archivo está dañado, así que ya no se "
    "puede saber qué partes del archivo están encriptadas. No se ha cambiado nada. Guarde una "
    "copia del archivo tal como está; si tiene una copia anterior, restáurela y descarte la "
    "operación con \"quarvel-cli forget --force\" y el archivo.");
const QString NoRecordSentence = QStringLiteral(
    "No se pudo guardar el registro que protege el archivo mientras se reescribe, así que no se "
    "ha cambiado nada.");
const QString UnrecordedSentence = QStringLiteral(
    "El archivo ha quedado a medio reescribir, y su registro, que permitiría terminar o deshacer "
    "la operación, ha desaparecido. No lo vuelva a encriptar ni a desencriptar: guarde una copia "
    "tal como está.");
const QString LeftAsItWasSentence = QStringLiteral("El archivo se ha dejado como estaba.");
const QString RefusedCharacterTip = QStringLiteral("Carácter no admitido en la contraseña");

// The text of the file field as the path the file layer is given: unchanged but for the double
// quotes it may have been pasted with. A text that does not stand for one file is refused here,
// before any work, rather than given to the file layer as the name of its look-alike.
std::string FilePath(const QLineEdit& field) {
    const QString path = UnquotedPath(field.text());
    const QString refusal = NameRefusal(path);
    if (!refusal.isEmpty()) {
        throw std::runtime_error(refusal.toStdString());
    }
    return FilePathOf(path);
}

// The name the progress dialog gives the file: its last part, or the whole text without one.
QString ShownName(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

// What to do about a file that a command left half rewritten in direction.
QString HalfDoneAdvice(TCipherDirection direction) {
    if (direction == TCipherDirection::Encrypt) {
        return QStringLiteral(
            "El archivo ha quedado a medio encriptar. Para terminar, vuelva a encriptarlo con la "
            "misma contraseña; para deshacer lo hecho, desencríptelo con ella.");
    }
    return QStringLiteral(
        "El archivo ha quedado a medio desencriptar. Para terminar, vuelva a desencriptarlo con "
        "la misma contraseña; para deshacer lo hecho, encríptelo con ella.");
}

// How a file of the start-up list stands, in brackets.
QString UnfinishedStateText(const TUnfinishedRewrite& file) {
    switch (file.State) {
        case TRecordState::Damaged:
            return QStringLiteral("(registro dañado)");
        case TRecordState::OtherVersion:
            return QStringLiteral("(de otra versión de Quarvel)");
        case TRecordState::Unfinished:
        case TRecordState::Live:
            break;
    }
    return file.Direction == TCipherDirection::Encrypt ? QStringLiteral("(a medio encriptar)")
                                                       : QStringLiteral("(a medio desencriptar)");
}

// Alt, alone or with Shift, as the accelerators take it. AltGr is not Alt: Windows reports it as
// Ctrl+Alt and X11 as the group switch, and it types "@", "€" or "\" on many keyboards.
bool IsAltChord(Qt::KeyboardModifiers modifiers) {
    return (modifiers & Qt::AltModifier) &&
           !(modifiers & (Qt::ControlModifier | Qt::MetaModifier | Qt::GroupSwitchModifier));
}

// A key that would type text: a character that can be printed.
bool TypesText(const QString& text) {
    return !text.isEmpty() && text.front().isPrint();
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), Files(&PlatformFileSystem()), RecordFolder(DefaultRecordFolder()) {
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
    Edit2->setValidator(new TPasswordValidator(Edit2));
    // A refused character is said at the field, never dropped in silence.
    connect(Edit2, &QLineEdit::inputRejected, this, [this] {
        QToolTip::showText(Edit2->mapToGlobal(QPoint(0, Edit2->height())), RefusedCharacterTip,
                           Edit2);
    });

    // "Crear &Hash" and "&Hexadecimal" share H; Qt would call that ambiguous and run neither.
    // The button is offered the key first, so the radio item keeps its underline but not the key.
    radiohexHex->setShortcut(QKeySequence());
    // The keys of every control that takes the focus pass the window first (eventFilter).
    for (QObject* focusable :
         std::initializer_list<QObject*>{this, Edit1, Edit2, Edit3, radiohexHex, radiohexBase64}) {
        focusable->installEventFilter(this);
    }
    // A file dropped anywhere on the window goes to the window, fields included.
    setAcceptDrops(true);
    for (QLineEdit* field : {Edit1, Edit2, Edit3}) {
        field->setAcceptDrops(false);
    }

    const auto bind = [this](QToolButton* button, void (TForm1::*handler)()) {
        connect(button, &QToolButton::clicked, this, [this, handler] {
            // A click that was on its way before a command began waits for nothing: it is
            // dropped, as the window takes no command meanwhile.
            if (Running != nullptr) {
                return;
            }
            RunReported([this, handler] { (this->*handler)(); });
            if (CloseRequested) {
                CloseRequested = false;
                close();
            }
        });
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

TRewriteOptions TForm1::RewriteOptions(TProgress* progress) const {
    TRewriteOptions options;
    options.RecordFolder = RecordFolder;
    options.Files = Files;
    options.Progress = progress;
    return options;
}

void TForm1::RunFileWork(const QString& caption, const QString& undoCaption,
                         const std::function<void(TProgress&)>& work) {
    TProgress progress;
    Running = &progress;
    struct TRunningReset {
        TProgress*& Running;
        ~TRunningReset() { Running = nullptr; }
    } reset{Running};
    RunInBackground([&] { work(progress); }, progress, {caption, undoCaption, ProgressDelay},
                    *this);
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
    const TSHA1Digest key = PasswordToKey(Edit2->text());
    const std::string path = FilePath(*Edit1);
    const QString name = ShownName(Edit1->text());
    const QString caption = direction == TCipherDirection::Encrypt
                                ? QStringLiteral("Encriptando %1").arg(name)
                                : QStringLiteral("Desencriptando %1").arg(name);
    TRewriteResult result{TRewriteOutcome::NotOpened, {}};
    RunFileWork(caption, QStringLiteral("Deshaciendo los cambios en %1").arg(name),
                [&](TProgress& progress) {
                    result = RewriteFile(path, key, direction, RewriteOptions(&progress));
                });
    ReportRewrite(result, direction, completionMessage);
}

void TForm1::ReportRewrite(const TRewriteResult& result, TCipherDirection direction,
                           const QString& completionMessage) {
    const QString error = FileErrorText(result.Error);
    switch (result.Outcome) {
        case TRewriteOutcome::Completed:
            ClearPassword();
            Edit1->clear();
            ShowInformation(completionMessage);
            Edit1->setFocus();
            return;
        case TRewriteOutcome::NotOpened:
            ShowInformation(OpenFailedMessage);
            ClearPassword();
            return;
        case TRewriteOutcome::WrongPassword:
            ShowInformation(WrongPasswordMessage);
            ClearPassword();
            return;
        case TRewriteOutcome::Cancelled:
            // Closing the window cancels too; the window then closes without a word, as the
            // file is as it was.
            if (!CloseRequested) {
                ShowInformation(CancelledMessage);
            }
            ClearPassword();
            return;
        case TRewriteOutcome::Changed:
            ShowInformation(ChangedMessage);
            return;
        case TRewriteOutcome::OtherVersion:
            ShowInformation(OtherVersionMessage);
            return;
        case TRewriteOutcome::Busy:
            ShowInformation(BusyMessage);
            return;
        case TRewriteOutcome::Damaged:
            ShowInformation(DamagedMessage);
            return;
        case TRewriteOutcome::NoRecord:
            ShowErrorReport(error + u' ' + NoRecordSentence);
            return;
        case TRewriteOutcome::FailedUndone:
            ShowErrorReport(error + u' ' + LeftAsItWasSentence);
            return;
        case TRewriteOutcome::FailedHalfDone:
            ShowErrorReport(error + u' ' + HalfDoneAdvice(direction));
            return;
        case TRewriteOutcome::FailedUnrecorded:
            ShowErrorReport(error + u' ' + UnrecordedSentence);
            return;
    }
}

void TForm1::ClearPassword() {
    Edit2->setText(PasswordOverwrite);
    Edit2->clear();
}

bool TForm1::HashFile(const std::string& fileName, TSHA1Digest& digest) {
    if (const auto unfinished = UnfinishedRewriteOf(fileName, RewriteOptions(nullptr))) {
        ShowInformation(HalfDoneAdvice(unfinished->Direction) +
                        QStringLiteral(" El hash que sigue es el de su contenido tal como está."));
    }
    THashOutcome outcome = THashOutcome::NotOpened;
    RunFileWork(QStringLiteral("Calculando el hash de %1").arg(ShownName(Edit1->text())), {},
                [&](TProgress& progress) {
                    outcome = HashFileContents(*Files, fileName, digest, &progress);
                });
    if (outcome == THashOutcome::NotOpened) {
        ShowInformation(OpenFailedMessage);
    }
    return outcome == THashOutcome::Done;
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

QString FileArgument(const QStringList& arguments) {
    QStringList files = arguments.mid(1);
    if (!files.isEmpty() && files.front() == QStringLiteral("--")) {
        files.removeFirst();
    }
    return files.size() == 1 ? files.front() : QString();
}

void TForm1::OpenWith(const QString& path) {
    Edit1->setText(path);
    Edit2->setFocus();
}

void TForm1::ReportUnfinishedRewrites() {
    RunReported([this] {
        // A screenful: the box grows with its lines, and beyond these it would leave the screen.
        constexpr std::size_t ShownFiles = 12;
        const TUnfinishedList unfinished = UnfinishedRewrites(RewriteOptions(nullptr), ShownFiles);
        if (unfinished.Shown.empty()) {
            return;
        }
        QString list;
        for (const TUnfinishedRewrite& file : unfinished.Shown) {
            const QString path = file.Path.empty() ? QStringLiteral("(nombre ilegible)")
                                                   : PrintablePath(TextOfFilePath(file.Path));
            list += path + u' ' + UnfinishedStateText(file) + u'\n';
        }
        if (unfinished.More > 0) {
            list += QStringLiteral("... y %1 más\n").arg(unfinished.More);
        }
        ShowInformation(
            QStringLiteral("Una operación quedó sin terminar en estos archivos:\n\n") + list +
            QStringLiteral(
                "\nPara terminarla en uno de ellos, repita la misma operación con la misma "
                "contraseña; para deshacerla, use la operación contraria con ella."));
    });
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (Running != nullptr) {
        Running->RequestCancel();
        CloseRequested = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

QString TForm1::DroppedFile(const QMimeData* mime) {
    if (mime == nullptr || mime->urls().size() != 1 || !mime->urls().front().isLocalFile()) {
        return {};
    }
    const QString path = mime->urls().front().toLocalFile();
    // A name without an exact text is taken too, so that the drop can say why it refuses it.
    return QFileInfo(path).isFile() || !NamesOneFile(path) ? path : QString();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (!DroppedFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    const QString path = DroppedFile(event->mimeData());
    if (path.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    // The same refusal as Browse's, for a name without an exact text or a file that cannot be
    // rewritten in place.
    const QString problem = ChoiceRefusal(path);
    if (!problem.isEmpty()) {
        ShowWarning(this, windowTitle(), problem);
        return;
    }
    Edit1->setText(QDir::toNativeSeparators(path));
    Edit2->setFocus();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    const auto& key = static_cast<const QKeyEvent&>(*event);
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    // A character with Alt reaches a control only when no shortcut took it: Alt+Shift with an
    // accelerator, which acts as the accelerator, or a key that no control owns, which must not
    // type its character into a field, least of all the masked password.
    if (IsAltChord(modifiers) && TypesText(key.text())) {
        OfferAccelerator(key.text());
        return true;
    }
    // The radio items take no typed characters, so there a plain character acts as
    // Alt+character.
    if (watched == radiohexHex || watched == radiohexBase64) {
        const bool plain = !(modifiers & ~Qt::ShiftModifier);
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
                if (button->focusPolicy() != Qt::NoFocus) {
                    button->setFocus(Qt::ShortcutFocusReason);
                }
                button->animateClick();
                return true;
            }
        }
    }
    return false;
}
