#include "mainform.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QScreen>
#include <QShortcutEvent>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <optional>
#include <stdexcept>

#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

#include "accessibility.h"
#include "filejudgement.h"
#include "hashtext.h"
#include "opendialog.h"
#include "outcometexts.h"
#include "passwordconfirmation.h"
#include "reports.h"

TForm1* Form1 = nullptr;

namespace {

const QString OpenFailedMessage = QStringLiteral("El archivo no puede ser abierto...");
const QString EncryptedMessage =
    QStringLiteral("Hecho. Archivo encriptado con el mismo nombre deloriginal.");
const QString DecryptedMessage =
    QStringLiteral("Hecho. Archivo desencriptado con el mismo nombre deloriginal.");

// Asked when the file no longer fits its unfinished operation's record.
const QString ForgetQuestion = QStringLiteral(
    "¿Desea olvidar esa operación sin terminar? El archivo se quedará como está ahora, y los "
    "botones Encriptar y Desencriptar volverán a trabajar con él como con cualquier otro.");
const QString ForgetFailedSentence =
    QStringLiteral("No se ha podido olvidar la operación sin terminar en este archivo.");
const QString HashMatchesText = QStringLiteral("Coincide con el hash del portapapeles");
const QString HashDiffersText = QStringLiteral("No coincide con el hash del portapapeles");

const QString PasswordsDifferMessage =
    QStringLiteral("Las contraseñas no coinciden. No se ha cambiado nada.");

// The question before Encrypt or Decrypt with an empty password field.
QString EmptyPasswordQuestion(TCipherDirection direction) {
    return direction == TCipherDirection::Encrypt
               ? QStringLiteral(
                     "No ha escrito ninguna contraseña. ¿Desea encriptar el archivo "
                     "con la contraseña vacía?")
               : QStringLiteral(
                     "No ha escrito ninguna contraseña. ¿Desea desencriptar el "
                     "archivo con la contraseña vacía?");
}

// Why the session may not end while Encrypt or Decrypt rewrites a file, as Windows shows it.
QString SessionEndReason(TCipherDirection direction) {
    return direction == TCipherDirection::Encrypt
               ? QStringLiteral(
                     "Quarvel está encriptando un archivo; si se cierra la sesión ahora, se "
                     "deshará lo hecho")
               : QStringLiteral(
                     "Quarvel está desencriptando un archivo; si se cierra la sesión ahora, se "
                     "deshará lo hecho");
}

// The question when the file's first bytes speak against the command: what they say, and
// whether to go on all the same.
QString FileJudgementQuestion(const TFileJudgement& judgement, TCipherDirection direction) {
    return QString::fromStdString(FileJudgementText(judgement)) +
           (direction == TCipherDirection::Encrypt
                ? QStringLiteral(" ¿Encriptar de todos modos?")
                : QStringLiteral(" ¿Desencriptar de todos modos?"));
}

// colour with a share of tint: the share is small enough that the field's text keeps its
// contrast on a light or a dark background, and large enough to be seen on both.
QColor Tinted(const QColor& colour, const QColor& tint) {
    constexpr double Share = 0.4;
    const auto mix = [](int a, int b) { return static_cast<int>(a + (b - a) * Share + 0.5); };
    return QColor(mix(colour.red(), tint.red()), mix(colour.green(), tint.green()),
                  mix(colour.blue(), tint.blue()));
}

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

TForm1::TForm1(QWidget* parent, TStart start)
    : QWidget(parent), Files(&PlatformFileSystem()), RecordFolder(DefaultRecordFolder()) {
    // The resource lives in a static library; naming its initialiser here makes the linker keep
    // it in every program that shows the window.
    Q_INIT_RESOURCE(resources);
    // Before any password is typed.
    KeepSecretsOutOfDumps();

    // "MS Sans Serif" exists only on Windows; Liberation Sans has the metrics of Arial, so every
    // caption fits its control at the same pixel height on every machine.
    QFont windowFont;
    windowFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
    windowFont.setPixelSize(11);
    setFont(windowFont);

    setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The stored position is that of the frame; the fixed size comes from mainform.ui. Where the
    // window would not fit on the screen there, it is moved inside (again once its frame is known,
    // showEvent).
    move(243, 134);
    KeepOnScreen();
    setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));

    for (QLabel* label : findChildren<QLabel*>()) {
        label->adjustSize();
    }
    PasswordField = new TPasswordField(*Edit2);
    ShowAsReadOnlyToAssistiveTechnology(*Edit3);
    connect(Edit3, &QLineEdit::textChanged, this, &TForm1::ClearHashMark);

    // "Crear &Hash" and "&Hexadecimal" share H; Qt would call that ambiguous and run neither.
    // The button is offered the key first, so the radio item keeps its underline but not the key.
    radiohexHex->setShortcut(QKeySequence());
    // The keys of every control that takes the focus pass the window first, and so do the
    // accelerators of the buttons (eventFilter).
    for (QObject* watched : std::initializer_list<QObject*>{
             this, Edit1, Edit2, Edit3, radiohexHex, radiohexBase64, SpeedButton1, SpeedButton2,
             SpeedButton3, SpeedButton4, SpeedButton5}) {
        watched->installEventFilter(this);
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
            PasswordField->Hide();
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

#ifndef QT_NO_SESSIONMANAGER
    // The session ends: a command that runs is cancelled at once, as for a close of the window;
    // the program ends once it is undone (RunInBackground waits for it when Qt quits).
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        if (Running != nullptr) {
            Running->RequestCancel();
            CloseRequested = true;
        }
    });
#endif

    Edit1->setFocus();
    if (start == TStart::Complete) {
        CreateOpenDialog();
    } else {
        DialogAwaitsPaint = true;
    }
}

void TForm1::CreateOpenDialog() {
    if (OpenDialog1 == nullptr) {
        OpenDialog1 = new TOpenDialog(this);
        FormCreate();
    }
}

void TForm1::FormCreate() {
    OpenDialog1->InitialDir = DocumentsFolder();
}

void TForm1::SpeedButton1Click() {
    CreateOpenDialog();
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
                         const QString& sessionEndReason,
                         const std::function<void(TProgress&)>& work) {
    TProgress progress;
    Running = &progress;
    struct TRunningReset {
        TProgress*& Running;
        ~TRunningReset() { Running = nullptr; }
    } reset{Running};
    RunInBackground([&] { work(progress); }, progress,
                    {caption, undoCaption, ProgressDelay, sessionEndReason}, *this);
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
    TSHA1Digest key{};
    const TWipeGuard wipeKey(key);
    std::string path;
    std::optional<TRewriteResult> result;
    {
        // Every way out of here empties the password field, and before any box (Now).
        TPasswordClear clearPassword(*PasswordField);
        // An empty field is more often a slip than a choice; its key is the digest of nothing.
        const bool empty = Edit2->text().isEmpty();
        if (empty && !AskYesNo(windowTitle(), EmptyPasswordQuestion(direction))) {
            Edit2->setFocus();
            return;
        }
        path = FilePath(*Edit1);
        key = PasswordToKey(Edit2->text());
        // A new password is typed twice: once the field is emptied, a typo in it could not be
        // typed again. The empty password was just confirmed by its question.
        if (direction == TCipherDirection::Encrypt && !empty) {
            const TConfirmation confirmation = ConfirmPassword(*this, Edit2->text());
            if (confirmation != TConfirmation::Same) {
                clearPassword.Now();
                if (confirmation == TConfirmation::Different) {
                    ShowInformation(PasswordsDifferMessage);
                }
                Edit2->setFocus();
                return;
            }
        }
        const QString name = ShownName(Edit1->text());
        const QString caption = direction == TCipherDirection::Encrypt
                                    ? QStringLiteral("Encriptando %1").arg(name)
                                    : QStringLiteral("Desencriptando %1").arg(name);
        const QString undoCaption = QStringLiteral("Deshaciendo los cambios en %1").arg(name);
        const QString sessionEndReason = SessionEndReason(direction);
        // The file's first bytes are judged on the work's thread, as they are read through the
        // file layer; the rewrite follows at once when they say nothing against it.
        TFileJudgement judgement;
        RunFileWork(caption, undoCaption, sessionEndReason, [&](TProgress& progress) {
            const TRewriteOptions options = RewriteOptions(&progress);
            judgement = JudgeFile(path, key, direction, options);
            if (judgement.Verdict == TFileVerdict::Plausible) {
                result = RewriteFile(path, key, direction, options);
            } else if (progress.CancelRequested()) {
                // Cancelled while the head was read: nothing to ask, nothing was written.
                result = TRewriteResult{TRewriteOutcome::Cancelled, {}};
            }
        });
        if (!result) {
            clearPassword.Now();
            if (!AskYesNo(windowTitle(), FileJudgementQuestion(judgement, direction))) {
                Edit2->setFocus();
                return;
            }
            RunFileWork(caption, undoCaption, sessionEndReason, [&](TProgress& progress) {
                result = RewriteFile(path, key, direction, RewriteOptions(&progress));
            });
        }
    }
    ReportRewrite(*result, completionMessage, path, key);
}

void TForm1::ReportRewrite(const TRewriteResult& result, const QString& completionMessage,
                           const std::string& path, const TSHA1Digest& key) {
    switch (result.Outcome) {
        case TRewriteOutcome::Completed:
            Edit1->clear();
            ShowInformation(completionMessage + RewriteNoticeText(result));
            Edit1->setFocus();
            return;
        case TRewriteOutcome::Cancelled:
            // Closing the window cancels too; the window then closes without a word, as the
            // file is as it was.
            if (!CloseRequested) {
                ShowInformation(RewriteOutcomeText(result));
            }
            return;
        case TRewriteOutcome::Changed:
            OfferToForget(result, path, key);
            return;
        case TRewriteOutcome::NotOpened:
        case TRewriteOutcome::WrongPassword:
        case TRewriteOutcome::OtherVersion:
        case TRewriteOutcome::Busy:
        case TRewriteOutcome::Damaged:
        case TRewriteOutcome::Ambiguous:
        case TRewriteOutcome::Untrusted:
            ShowInformation(RewriteOutcomeText(result));
            return;
        case TRewriteOutcome::NoRecord:
        case TRewriteOutcome::FailedUndone:
        case TRewriteOutcome::FailedHalfDone:
        case TRewriteOutcome::FailedUnrecorded:
            ShowErrorReport(RewriteOutcomeText(result));
            return;
    }
}

void TForm1::OfferToForget(const TRewriteResult& changed, const std::string& path,
                           const TSHA1Digest& key) {
    if (!AskYesNo(windowTitle(),
                  RewriteOutcomeText(changed) + QStringLiteral("\n\n") + ForgetQuestion)) {
        return;
    }
    // Forced, it reads no sector; still, the files are the work's, off the window's thread.
    TForgetResult forgotten{TForgetOutcome::Failed, {}};
    RunFileWork(QStringLiteral("Olvidando la operación sin terminar en %1")
                    .arg(ShownName(TextOfFilePath(path))),
                {}, {}, [&](TProgress&) {
                    forgotten = ForgetRewrite(path, &key, /*force=*/true, RewriteOptions(nullptr));
                });
    switch (forgotten.Outcome) {
        case TForgetOutcome::Forgotten:
        case TForgetOutcome::NoRecord:
        case TForgetOutcome::StillFits:
        case TForgetOutcome::WrongPassword:
            return;
        case TForgetOutcome::Busy:
            ShowInformation(RewriteOutcomeText({TRewriteOutcome::Busy, {}}));
            return;
        case TForgetOutcome::Failed:
            ShowErrorReport(FileErrorText(forgotten.Error) + u' ' + ForgetFailedSentence);
            return;
    }
}

bool TForm1::HashFile(const std::string& fileName, TSHA1Digest& digest) {
    if (const auto unfinished = UnfinishedRewriteOf(fileName, RewriteOptions(nullptr))) {
        ShowInformation(RecordNotice(*unfinished) +
                        QStringLiteral(" El hash que sigue es el de su contenido tal como está."));
    }
    THashOutcome outcome = THashOutcome::NotOpened;
    RunFileWork(QStringLiteral("Calculando el hash de %1").arg(ShownName(Edit1->text())), {}, {},
                [&](TProgress& progress) {
                    outcome = HashFileContents(*Files, fileName, digest, &progress);
                });
    if (outcome == THashOutcome::NotOpened) {
        ShowInformation(RewriteOutcomeText({TRewriteOutcome::NotOpened, {}}));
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
    Edit3->setText(QString::fromStdString(radiohex->ItemIndex() == 0 ? DigestHexText(digest)
                                                                     : DigestBase64Text(digest)));
    // From its start: "0x" is what tells the form, and the field scrolls to the caret.
    Edit3->setCursorPosition(0);
    ClearHashMark();
    MarkHashAgainstClipboard(digest);
}

void TForm1::MarkHashAgainstClipboard(const TSHA1Digest& digest) {
    const THashTextCheck check = CheckHashText(QApplication::clipboard()->text(), digest);
    if (check == THashTextCheck::NoDigest) {
        return;
    }
    const bool matches = check == THashTextCheck::Matches;
    // The background in the field's own palette, with green or red in it; the tooltip and the
    // accessible description say it in words.
    const QColor tint = matches ? QColor(0, 160, 0) : QColor(215, 0, 0);
    QPalette palette = Edit3->palette();
    for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Window}) {
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, role, Tinted(palette.color(group, role), tint));
        }
    }
    Edit3->setPalette(palette);
    const QString& words = matches ? HashMatchesText : HashDiffersText;
    Edit3->setToolTip(words);
    Edit3->setAccessibleDescription(words);
}

void TForm1::ClearHashMark() {
    // An empty palette resolves nothing: the field takes the window's again.
    Edit3->setPalette(QPalette());
    Edit3->setToolTip({});
    Edit3->setAccessibleDescription({});
}

void TForm1::SpeedButton5Click() {
    Edit1->clear();
    // Its undo history goes with the text (TPasswordField).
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
        if (!unfinished.Refusal.empty()) {
            ShowInformation(QString::fromStdString(unfinished.Refusal));
            return;
        }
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
            QStringLiteral("Ha quedado una operación sin terminar en estos archivos:\n\n") + list +
            QStringLiteral(
                "\nPara terminarla en uno de ellos, elíjalo y pulse el mismo botón que la empezó "
                "(Encriptar o Desencriptar) con la misma contraseña; para deshacerla, pulse el "
                "otro botón con ella."));
    });
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The frame is the desktop's, known once the window is on the screen: at once on Windows, and
    // on X11 once the window manager has framed it, which moves the window (moveEvent).
    if (!ShownBefore) {
        ShownBefore = true;
        QTimer::singleShot(0, this, &TForm1::KeepOnScreen);
    }
}

void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (ShownBefore && !FramedOnScreen && frameGeometry().size() != size()) {
        FramedOnScreen = true;
        KeepOnScreen();
    }
}

void TForm1::KeepOnScreen() {
    const QRect frame = frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(frame.topLeft());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    const QPoint position = PositionOnScreen(frame, screen->availableGeometry());
    if (position != frame.topLeft()) {
        move(position);
    }
}

QPoint PositionOnScreen(const QRect& frame, const QRect& available) {
    const auto along = [](int start, int length, int free, int freeLength) {
        if (length >= freeLength) {
            return free;
        }
        return std::clamp(start, free, free + freeLength - length);
    };
    return {along(frame.left(), frame.width(), available.left(), available.width()),
            along(frame.top(), frame.height(), available.top(), available.height())};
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
    // The window's own paint comes first in its frame, its controls' after it; a queued call runs
    // once the whole frame is done.
    if (DialogAwaitsPaint && watched == this && event->type() == QEvent::Paint) {
        DialogAwaitsPaint = false;
        QMetaObject::invokeMethod(this, &TForm1::CreateOpenDialog, Qt::QueuedConnection);
    }
    // A button's accelerator clicks it at once: Qt would first show it pressed for a tenth of a
    // second, which every command would wait for.
    if (event->type() == QEvent::Shortcut) {
        auto* button = qobject_cast<QToolButton*>(watched);
        const auto& shortcut = static_cast<const QShortcutEvent&>(*event);
        if (button != nullptr && !shortcut.isAmbiguous() && shortcut.key() == button->shortcut()) {
            button->click();
            return true;
        }
    }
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
                button->click();
                return true;
            }
        }
    }
    return false;
}
