// The three file commands as the window runs them: which fields change, in which order, what the
// boxes say and where the focus goes. The file layout itself is checked in depth by the file
// command tests; here one independent computation of it shows that the window hands the right
// key and path to the routine.

#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "layout_reference.h"
#include "progressdialog.h"
#include "slow_files.h"
#include "testsupport.h"
#include "window_fixture.h"

namespace {

const QString OpenFailed = QStringLiteral("El archivo no puede ser abierto...");
const QString Encrypted =
    QStringLiteral("Hecho. Archivo encriptado con el mismo nombre deloriginal.");
const QString Decrypted =
    QStringLiteral("Hecho. Archivo desencriptado con el mismo nombre deloriginal.");
const QString Zeros = QStringLiteral("00000000000000000000000000000000");
const QString Cancelled = QStringLiteral("Cancelado. El archivo se ha dejado como estaba.");
const QString LeftAsItWas = QStringLiteral("El archivo se ha dejado como estaba.");

// The encrypted form of plain under the single-byte password.
TBytes ReferenceEncrypt(const std::string& password, const TBytes& plain) {
    return TReferenceLayout(PasswordKey(password)).Encrypt(plain);
}

TBytes Pattern(std::size_t size) {
    TBytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return bytes;
}

// Calls step from the window's thread once a progress dialog is on the screen.
class TProgressWatch : public QObject {
  public:
    explicit TProgressWatch(std::function<void(TProgressDialog&)> step) : Step(std::move(step)) {
        qApp->installEventFilter(this);
    }
    ~TProgressWatch() override { qApp->removeEventFilter(this); }
    int Shown = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<TProgressDialog*>(watched);
        if (event->type() == QEvent::Show && dialog != nullptr) {
            ++Shown;
            QTimer::singleShot(0, dialog, [this, dialog] { Step(*dialog); });
        }
        return false;
    }

  private:
    std::function<void(TProgressDialog&)> Step;
};

// Another rewrite of a file, on a thread of its own, held at its first read of the file until
// Finish: it holds the file meanwhile, as a second window or the command line would.
class THeldRewrite {
  public:
    void Start(const QString& path, const std::string& recordFolder) {
        Files.Target = SystemPath(path).string();
        Files.Hold(0, [this] {
            const std::lock_guard lock(Mutex);
            Held = true;
            Changed.notify_all();
        });
        TRewriteOptions options;
        options.RecordFolder = recordFolder;
        options.Files = &Files;
        Run = std::thread([this, options, target = Files.Target] {
            RewriteFile(target, PasswordKey("clave"), TCipherDirection::Encrypt, options);
        });
        std::unique_lock lock(Mutex);
        Changed.wait(lock, [this] { return Held; });
    }
    void Finish() {
        if (Run.joinable()) {
            Files.Release();
            Run.join();
        }
    }
    ~THeldRewrite() { Finish(); }

  private:
    TSlowFileSystem Files;
    std::thread Run;
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Held = false;
};

// Calls step from the event loop once watched has handled its first event of the given type.
class TAfterEvent : public QObject {
  public:
    TAfterEvent(QObject* watched, QEvent::Type type, std::function<void()> step)
        : Type(type), Step(std::move(step)) {
        watched->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == Type && Step) {
            QTimer::singleShot(0, this, std::exchange(Step, {}));
            watched->removeEventFilter(this);
        }
        return false;
    }

  private:
    QEvent::Type Type;
    std::function<void()> Step;
};

class CommandsTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        Form->Files = &Slow;
        Form->RecordFolder = (Folder / "records").string();
    }
    // Slows or fails the file at path from now on.
    void Target(const QString& path) { Slow.Target = SystemPath(path).string(); }
    // Runs check on the window's thread, from the window's event loop, once the command's work
    // waits in a held read; then lets the work go on.
    void WhenHeld(std::int64_t from, std::function<void()> check) {
        Slow.Hold(from, [this, check] {
            QMetaObject::invokeMethod(
                Form.get(),
                [this, check] {
                    check();
                    Slow.Release();
                },
                Qt::QueuedConnection);
        });
    }
    // Writes the file in the test's folder; its path as the file field holds it.
    QString Write(const char* name, const TBytes& bytes) {
        WriteBytes(Folder / name, bytes);
        return FieldPath(Folder / name);
    }
    static TBytes Read(const QString& path) { return ReadBytes(SystemPath(path)); }
    // The texts the password field took, in order, from the spy's making on.
    static QStringList Texts(const QSignalSpy& spy) {
        QStringList texts;
        for (const QList<QVariant>& arguments : spy) {
            texts << arguments.at(0).toString();
        }
        return texts;
    }
    // What the fields held while a box was on the screen.
    struct TFieldsAtBox {
        QString File, Password;
    };
    void RecordFieldsAtBoxes(TReportWatch& reports) {
        reports.OnShown = [this] { AtBoxes.push_back({Form->Edit1->text(), Form->Edit2->text()}); };
    }
    void ExpectNoBusyCursor() { EXPECT_EQ(QApplication::overrideCursor(), nullptr); }
    // A file of plain bytes that Encrypt under "clave" left half encrypted, as the disk went
    // away part-way; its path. The disk is back afterwards, and the fields are empty.
    QString HalfEncrypted(const char* name, const TBytes& plain) {
        const QString path = Write(name, plain);
        Target(path);
        Slow.FailWritesFrom = std::int64_t{DefaultRewriteWindowSectors} * 512 + 1;
        Form->Edit1->setText(path);
        Form->Edit2->setText(QStringLiteral("clave"));
        TReportWatch reports;
        Form->SpeedButton2->click();
        EXPECT_EQ(reports.Seen.size(), 1u);
        EXPECT_TRUE(!reports.Seen.empty() && reports.Seen[0].Icon == QMessageBox::Critical);
        Slow.DiskBack();
        EXPECT_TRUE(UnfinishedRewriteOf(SystemPath(path).string(), Options()).has_value());
        Form->SpeedButton5->click();
        return path;
    }
    TRewriteOptions Options() const {
        TRewriteOptions options;
        options.RecordFolder = Form->RecordFolder;
        return options;
    }

    TTempFolder Folder;
    TSlowFileSystem Slow;
    std::vector<TFieldsAtBox> AtBoxes;
};

TEST_F(CommandsTest, WithAnEmptyFileFieldNoCommandDoesAnything) {
    for (QToolButton* button : {Form->SpeedButton2, Form->SpeedButton3, Form->SpeedButton4}) {
        Form->Edit2->setText(QStringLiteral("clave"));
        Form->Edit3->setText(QStringLiteral("shown before"));
        Form->Edit2->setFocus();
        TReportWatch reports;
        button->click();
        EXPECT_TRUE(reports.Seen.empty()) << button->objectName().toStdString();
        EXPECT_EQ(Form->Edit2->text(), QStringLiteral("clave"));
        EXPECT_EQ(Form->Edit3->text(), QStringLiteral("shown before"));
        EXPECT_EQ(Form->focusWidget(), Form->Edit2);
    }
}

TEST_F(CommandsTest, EncryptWritesTheLayoutThenClearsTheFieldsBeforeItsMessage) {
    // Two whole blocks and a tail of 7 bytes; "ñ" is the single byte F1 of the key's text.
    const TBytes plain = Pattern(39);
    const QString path = Write("carta.txt", plain);
    Form->Edit1->setText(path);
    Form->Edit2->setText(QStringLiteral("contraseña"));
    Form->Edit3->setText(QStringLiteral("kept"));
    Form->Edit2->setFocus();
    QSignalSpy passwordTexts(Form->Edit2, &QLineEdit::textChanged);
    TReportWatch reports(Qt::Key_Return);
    RecordFieldsAtBoxes(reports);

    Form->SpeedButton2->click();

    EXPECT_EQ(Read(path), ReferenceEncrypt("contrase\xF1"
                                           "a",
                                           plain));
    ASSERT_EQ(reports.Seen.size(), 1u);
    EXPECT_EQ(reports.Seen[0].Caption, QStringLiteral("Information"));
    EXPECT_EQ(reports.Seen[0].Text, Encrypted);
    ASSERT_EQ(AtBoxes.size(), 1u);
    EXPECT_EQ(AtBoxes[0].File, QString());
    EXPECT_EQ(AtBoxes[0].Password, QString());
    EXPECT_EQ(Texts(passwordTexts), (QStringList{Zeros, QString()}));
    EXPECT_EQ(Form->Edit3->text(), QStringLiteral("kept"));
    EXPECT_EQ(Form->focusWidget(), Form->Edit1);
    ExpectNoBusyCursor();
}

// The empty password is a password like any other once the user has said so (see
// AnEmptyPasswordAsksFirst).
TEST_F(CommandsTest, DecryptUndoesEncryptUnderTheSamePasswordEmptyOneIncluded) {
    for (const QString& password : {QString(), QStringLiteral("Ünïcødé €")}) {
        const TBytes plain = AsPdf(Pattern(8192 + 16 + 5));
        const QString path = Write("datos.bin", plain);
        TReportWatch reports(Qt::Key_Return);
        reports.Press = QStringLiteral("Sí");
        for (QToolButton* command : {Form->SpeedButton2, Form->SpeedButton3}) {
            Form->Edit1->setText(path);
            Form->Edit2->setText(password);
            command->click();
        }
        EXPECT_EQ(Read(path), plain);
        ASSERT_EQ(reports.Seen.size(), password.isEmpty() ? 4u : 2u);
        EXPECT_EQ(reports.Seen[reports.Seen.size() / 2 - 1].Text, Encrypted);
        EXPECT_EQ(reports.Seen.back().Text, Decrypted);
    }
}

TEST_F(CommandsTest, AFileThatCannotBeOpenedKeepsThePathAndEmptiesThePasswordBeforeTheBox) {
#ifdef _WIN32
    // Windows' kind of file that is no disk file: a named pipe.
    const QString fifo =
        QStringLiteral("\\\\.\\pipe\\quarvel-window-test-%1").arg(GetCurrentProcessId());
    const HANDLE pipe = CreateNamedPipeW(fifo.toStdWString().c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    const std::unique_ptr<void, decltype(&CloseHandle)> closePipe(pipe, &CloseHandle);
#else
    const QString fifo = FieldPath(Folder / "pipe");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
#endif
    const QString missing = FieldPath(Folder / "missing.bin");
    for (const QString& path : {missing, FieldPath(Folder.Path()), fifo}) {
        for (QToolButton* command : {Form->SpeedButton2, Form->SpeedButton3}) {
            Form->Edit1->setText(path);
            Form->Edit2->setText(QStringLiteral("clave"));
            Form->Edit2->setFocus();
            AtBoxes.clear();
            QSignalSpy passwordTexts(Form->Edit2, &QLineEdit::textChanged);
            TReportWatch reports;
            RecordFieldsAtBoxes(reports);

            command->click();

            ASSERT_EQ(reports.Seen.size(), 1u) << path.toStdString();
            EXPECT_EQ(reports.Seen[0].Text, OpenFailed);
            ASSERT_EQ(AtBoxes.size(), 1u);
            EXPECT_EQ(AtBoxes[0].File, path);
            EXPECT_EQ(AtBoxes[0].Password, QString());
            EXPECT_EQ(Texts(passwordTexts), (QStringList{Zeros, QString()}));
            EXPECT_EQ(Form->Edit1->text(), path);
            EXPECT_EQ(Form->focusWidget(), Form->Edit2);
            ExpectNoBusyCursor();
        }
    }
    EXPECT_FALSE(QFile::exists(missing));
}

// A write that the system refuses part-way: the file-size limit stops a write past its first
// 8 KiB. What was rewritten is undone; the error report shows the system's description (in
// Spanish, where Windows calls it a device's failure) and says so; the file field stays as it
// was, and the password is cleared as after every command.
TEST_F(CommandsTest, AnIOErrorPartWayIsUndoneAndReportedAndLeavesTheFileField) {
    const TBytes plain = Pattern(3 * 8192);
    const std::filesystem::path file = FileForSizeLimit(Folder / "grande.bin", plain);
    if (file.empty()) {
        GTEST_SKIP() << "runs under tests/with_fsize_limit.sh on this platform";
    }
    const QString path = FieldPath(file);
    Form->Edit1->setText(path);
    Form->Edit2->setText(QStringLiteral("clave"));
    TReportWatch reports;

    {
        TFileSizeLimit limit(8192 + 100);
        ASSERT_TRUE(limit.Set) << std::strerror(errno);
        Form->SpeedButton2->click();
    }

    ASSERT_EQ(reports.Seen.size(), 1u);
    EXPECT_EQ(reports.Seen[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(reports.Seen[0].Caption, QStringLiteral("commands_window_test"));
#ifdef _WIN32
    EXPECT_EQ(reports.Seen[0].Text,
              QStringLiteral("Error de archivo: Error de entrada/salida. ") + LeftAsItWas);
#else
    // The system's description, with the full stop the report adds.
    EXPECT_EQ(reports.Seen[0].Text,
              QStringLiteral("Error de archivo: ") +
                  ErrorReportText(QString::fromStdString(SystemDescription(FileTooLargeCode))) +
                  u' ' + LeftAsItWas);
#endif
    EXPECT_EQ(Form->Edit1->text(), path);
    EXPECT_EQ(Form->Edit2->text(), QString());
    ExpectNoBusyCursor();
    EXPECT_TRUE(SameBytes(Read(path), plain));
}

// The field refuses such characters as they are typed or pasted; a text set around the field
// must not quietly become another key. The field is cleared all the same.
TEST_F(CommandsTest, APasswordOutsideTheCodePageIsReportedAndTheFileLeftAlone) {
    const TBytes plain = Pattern(40);
    const QString path = Write("texto.bin", plain);
    Form->Edit1->setText(path);
    Form->Edit2->setText(QStringLiteral("Ω"));
    TReportWatch reports;
    Form->SpeedButton2->click();
    ASSERT_EQ(reports.Seen.size(), 1u);
    EXPECT_EQ(reports.Seen[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Read(path), plain);
    EXPECT_EQ(Form->Edit2->text(), QString());
}

TEST_F(CommandsTest, CreateHashShowsTheChosenFormAndNothingElseChanges) {
    const struct {
        const char* Content;
        int Item;
        const char* Shown;
    } cases[] = {
        {"", 0, "0xDA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"", 1, "2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
        {"abc", 0, "0xA9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abc", 1, "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
    };
    for (const auto& c : cases) {
        const std::string content = c.Content;
        const QString path = Write("hash.txt", TBytes(content.begin(), content.end()));
        (c.Item == 0 ? Form->radiohexHex : Form->radiohexBase64)->click();
        Form->Edit1->setText(path);
        Form->Edit2->setText(QStringLiteral("clave"));
        Form->Edit2->setFocus();
        TReportWatch reports;
        Form->SpeedButton4->click();
        EXPECT_EQ(Form->Edit3->text(), QString::fromLatin1(c.Shown));
        EXPECT_TRUE(reports.Seen.empty());
        EXPECT_EQ(Form->Edit1->text(), path);
        EXPECT_EQ(Form->Edit2->text(), QStringLiteral("clave"));
        EXPECT_EQ(Form->radiohex->ItemIndex(), c.Item);
        EXPECT_EQ(Form->focusWidget(), Form->Edit2);
        ExpectNoBusyCursor();
    }
}

TEST_F(CommandsTest, SwitchingTheFormAppliesFromTheNextCreateHash) {
    const QString path = Write("abc.txt", TBytes{'a', 'b', 'c'});
    Form->Edit1->setText(path);
    Form->SpeedButton4->click();
    Form->radiohexBase64->click();
    EXPECT_EQ(Form->Edit3->text(), QStringLiteral("0xA9993E364706816ABA3E25717850C26C9CD0D89D"));
    Form->SpeedButton4->click();
    EXPECT_EQ(Form->Edit3->text(), QStringLiteral("qZk+NkcGgWq6PiVxeFDCbJzQ2J0="));
}

TEST_F(CommandsTest, CreateHashOfAFileThatCannotBeOpenedKeepsTheShownText) {
    Form->Edit3->setText(QStringLiteral("0xA9993E364706816ABA3E25717850C26C9CD0D89D"));
    for (const QString& path : {FieldPath(Folder / "missing"), FieldPath(Folder.Path())}) {
        Form->Edit1->setText(path);
        TReportWatch reports;
        Form->SpeedButton4->click();
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_EQ(reports.Seen[0].Text, OpenFailed);
        EXPECT_EQ(Form->Edit3->text(),
                  QStringLiteral("0xA9993E364706816ABA3E25717850C26C9CD0D89D"));
        EXPECT_EQ(Form->Edit1->text(), path);
    }
}

// Hashing only reads, so a file that may not be written is hashed all the same.
TEST_F(CommandsTest, CreateHashReadsAReadOnlyFile) {
    const QString path = Write("solo-lectura.txt", TBytes{'a', 'b', 'c'});
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
    Form->Edit1->setText(path);
    Form->SpeedButton4->click();
    EXPECT_EQ(Form->Edit3->text(), QStringLiteral("0xA9993E364706816ABA3E25717850C26C9CD0D89D"));
}

// A command that takes longer than the delay: the work waits in a held read while the dialog is
// on the screen; the main window meanwhile takes no input. When the work goes on, the command
// ends exactly as a short one does.
TEST_F(CommandsTest, ALongCommandShowsTheProgressDialogAndThenEndsAsAShortOne) {
    const TBytes plain = Pattern(5 * 8192 + 9);
    const QString path = Write("carta.txt", plain);
    Target(path);
    Form->ProgressDelay = std::chrono::milliseconds(0);
    Slow.Hold(0);
    Form->Edit1->setText(path);
    Form->Edit2->setText(QStringLiteral("clave"));
    QString caption, title;
    QStringList buttons;
    TProgressWatch watch([&](TProgressDialog& dialog) {
        caption = dialog.Caption->text();
        title = dialog.windowTitle();
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            buttons << button->text();
        }
        // Nothing modal stands between the desktop and the main window (see
        // ADesktopsCloseRequestMidCommandUndoesAndEndsTheProgram).
        EXPECT_FALSE(dialog.isModal());
        EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
        EXPECT_EQ(dialog.Bar->value(), 0);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        Slow.Release();
    });
    TReportWatch reports(Qt::Key_Return);
    RecordFieldsAtBoxes(reports);

    Form->SpeedButton2->click();

    EXPECT_EQ(watch.Shown, 1);
    EXPECT_EQ(caption, QStringLiteral("Encriptando carta.txt"));
    EXPECT_EQ(title, caption);
    EXPECT_EQ(buttons, QStringList{QStringLiteral("Cancelar")});
    EXPECT_TRUE(Form->findChildren<TProgressDialog*>().isEmpty());
    EXPECT_TRUE(SameBytes(Read(path), ReferenceEncrypt("clave", plain)));
    ASSERT_EQ(reports.Seen.size(), 1u);
    EXPECT_EQ(reports.Seen[0].Text, Encrypted);
    ASSERT_EQ(AtBoxes.size(), 1u);
    EXPECT_EQ(AtBoxes[0].File, QString());
    EXPECT_EQ(Form->focusWidget(), Form->Edit1);
    ExpectNoBusyCursor();
}

// Before the delay has passed no dialog shows, however long the work waits, but the window's
// thread goes on handling events, and input to the window is swallowed: no key types, no
// button runs, no second command starts.
TEST_F(CommandsTest, BeforeTheDelayTheWindowAnswersButTakesNoInput) {
    for (QToolButton* command : {Form->SpeedButton2, Form->SpeedButton4}) {
        const TBytes plain = Pattern(3 * 8192);
        const QString path = Write("datos.bin", plain);
        Target(path);
        Form->ProgressDelay = std::chrono::hours(1);
        Form->Edit1->setText(path);
        Form->Edit2->setText(QStringLiteral("clave"));
        Form->Edit2->setFocus();
        bool checked = false;
        WhenHeld(0, [&] {
            checked = true;
            EXPECT_TRUE(Form->findChildren<TProgressDialog*>().isEmpty());
            EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
            QTest::keyClicks(Form->Edit2, QStringLiteral("xyz"));
            QTest::keyClick(Form->Edit2, 'd', Qt::AltModifier);
            QTest::mouseClick(Form->SpeedButton5, Qt::LeftButton);
            Form->SpeedButton3->click();
            EXPECT_EQ(Form->Edit1->text(), path);
            EXPECT_EQ(Form->Edit2->text(), QStringLiteral("clave"));
        });
        TReportWatch reports(Qt::Key_Return);
        TProgressWatch watch([](TProgressDialog&) {});

        command->click();

        EXPECT_TRUE(checked);
        EXPECT_EQ(watch.Shown, 0);
        if (command == Form->SpeedButton2) {
            EXPECT_TRUE(SameBytes(Read(path), ReferenceEncrypt("clave", plain)));
            ASSERT_EQ(reports.Seen.size(), 1u);
            EXPECT_EQ(reports.Seen[0].Text, Encrypted);
        } else {
            EXPECT_EQ(
                Form->Edit3->text(),
                QString::fromStdString(DigestHexText(OpenSslSha1(plain.data(), plain.size()))));
            EXPECT_TRUE(reports.Seen.empty());
        }
        ExpectNoBusyCursor();
    }
}

// Cancelar while the work waits: Encrypt and Decrypt undo what they rewrote, the box says the
// file is as it was, and the password is cleared before it, as after every command.
TEST_F(CommandsTest, CancelLeavesTheFileAsItWasForEncryptAndDecrypt) {
    const TBytes plain = AsPdf(Pattern(6 * 1024 * 1024 + 8192 + 3));
    for (QToolButton* command : {Form->SpeedButton2, Form->SpeedButton3}) {
        const TBytes before =
            command == Form->SpeedButton2 ? plain : ReferenceEncrypt("clave", plain);
        const QString path = Write("grande.bin", before);
        Target(path);
        Form->ProgressDelay = std::chrono::milliseconds(0);
        // Held at the second window's read, so that the first may have been rewritten by then.
        Slow.Hold(std::int64_t{DefaultRewriteWindowSectors} * 512);
        Form->Edit1->setText(path);
        Form->Edit2->setText(QStringLiteral("clave"));
        Form->Edit2->setFocus();
        AtBoxes.clear();
        QSignalSpy passwordTexts(Form->Edit2, &QLineEdit::textChanged);
        bool cancelDisabled = false;
        TProgressWatch watch([&](TProgressDialog& dialog) {
            QTest::mouseClick(dialog.CancelButton, Qt::LeftButton);
            cancelDisabled = !dialog.CancelButton->isEnabled();
            Slow.Release();
        });
        TReportWatch reports;
        RecordFieldsAtBoxes(reports);

        command->click();

        EXPECT_EQ(watch.Shown, 1);
        EXPECT_TRUE(cancelDisabled);
        EXPECT_TRUE(SameBytes(Read(path), before)) << command->objectName().toStdString();
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_EQ(reports.Seen[0].Caption, QStringLiteral("Information"));
        EXPECT_EQ(reports.Seen[0].Text, Cancelled);
        ASSERT_EQ(AtBoxes.size(), 1u);
        EXPECT_EQ(AtBoxes[0].Password, QString());
        EXPECT_EQ(Texts(passwordTexts), (QStringList{Zeros, QString()}));
        EXPECT_EQ(Form->Edit1->text(), path);
        EXPECT_EQ(Form->focusWidget(), Form->Edit2);
        ExpectNoBusyCursor();
    }
}

TEST_F(CommandsTest, CancelStopsCreateHashAndKeepsTheShownText) {
    // Held past the first read, whatever its size.
    const QString path = Write("grande.bin", Pattern(6 * 1024 * 1024));
    Target(path);
    Form->ProgressDelay = std::chrono::milliseconds(0);
    Slow.Hold(1);
    Form->Edit1->setText(path);
    Form->Edit3->setText(QStringLiteral("shown before"));
    TProgressWatch watch([&](TProgressDialog& dialog) {
        EXPECT_EQ(dialog.Caption->text(), QStringLiteral("Calculando el hash de grande.bin"));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        Slow.Release();
    });
    TReportWatch reports;
    Form->SpeedButton4->click();
    EXPECT_EQ(watch.Shown, 1);
    EXPECT_TRUE(reports.Seen.empty());
    EXPECT_EQ(Form->Edit3->text(), QStringLiteral("shown before"));
    EXPECT_EQ(Form->Edit1->text(), path);
    ExpectNoBusyCursor();
}

// Closing the window while Encrypt works cancels it; the program ends only after the undo, and
// without a box, since the file is as it was.
TEST_F(CommandsTest, ClosingTheWindowMidCommandUndoesBeforeTheProgramEnds) {
    const TBytes plain = Pattern(6 * 1024 * 1024 + 17);
    const QString path = Write("grande.bin", plain);
    Target(path);
    Form->ProgressDelay = std::chrono::milliseconds(0);
    Slow.Hold(std::int64_t{DefaultRewriteWindowSectors} * 512);
    Form->Edit1->setText(path);
    Form->Edit2->setText(QStringLiteral("clave"));
    bool closedAtOnce = true;
    TProgressWatch watch([&](TProgressDialog&) {
        closedAtOnce = Form->close();
        Slow.Release();
    });
    TReportWatch reports;
    QTimer::singleShot(0, Form->SpeedButton2, &QToolButton::click);

    EXPECT_EQ(QApplication::exec(), 0);

    EXPECT_EQ(watch.Shown, 1);
    EXPECT_FALSE(closedAtOnce);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(reports.Seen.empty());
    EXPECT_TRUE(SameBytes(Read(path), plain));
}

// A read error on the worker thread reaches the error report on the window's thread.
TEST_F(CommandsTest, AReadErrorOfCreateHashGoesToTheErrorReport) {
    const QString path = Write("malo.bin", Pattern(100));
    Target(path);
    Slow.FailReads = true;
    Form->Edit1->setText(path);
    Form->Edit3->setText(QStringLiteral("shown before"));
    TReportWatch reports;
    Form->SpeedButton4->click();
    ASSERT_EQ(reports.Seen.size(), 1u);
    EXPECT_EQ(reports.Seen[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(reports.Seen[0].Text, QStringLiteral("Error de archivo: Error de entrada/salida."));
    EXPECT_EQ(Form->Edit3->text(), QStringLiteral("shown before"));
    ExpectNoBusyCursor();
}

// The disk goes away part-way: nothing can be undone either. The report says the file is half
// encrypted and how to finish or undo it; the file field stays. Then, with the disk back: a
// wrong password is refused, the start-up names the file, Create Hash warns before its hash, and
// the same command with the same password finishes the work.
TEST_F(CommandsTest, AHalfRewrittenFileIsReportedAndRepairedThroughTheButtons) {
    const TBytes plain = Pattern(6 * 1024 * 1024 + 5);
    const QString path = Write("mitad.bin", plain);
    Target(path);
    Slow.FailWritesFrom = 5 * 1024 * 1024;
    Form->Edit1->setText(path);
    Form->Edit2->setText(QStringLiteral("clave"));
    Form->Edit2->setFocus();
    {
        TReportWatch reports;
        Form->SpeedButton2->click();
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_EQ(reports.Seen[0].Icon, QMessageBox::Critical);
        EXPECT_TRUE(reports.Seen[0].Text.startsWith(QStringLiteral("Error de archivo: ")))
            << reports.Seen[0].Text.toStdString();
        EXPECT_TRUE(reports.Seen[0].Text.endsWith(QStringLiteral(
            "El archivo ha quedado a medio encriptar. Para terminar, vuelva a encriptarlo con "
            "la misma contraseña; para deshacer lo hecho, desencríptelo con ella.")))
            << reports.Seen[0].Text.toStdString();
        EXPECT_EQ(Form->Edit1->text(), path);
        EXPECT_EQ(Form->Edit2->text(), QString());
        EXPECT_EQ(Form->focusWidget(), Form->Edit2);
    }
    Slow.FailWritesFrom = -1;
    const TBytes halfDone = Read(path);
    EXPECT_NE(halfDone, plain);

    {  // Another password changes nothing.
        Form->Edit2->setText(QStringLiteral("otra"));
        QSignalSpy passwordTexts(Form->Edit2, &QLineEdit::textChanged);
        TReportWatch reports;
        RecordFieldsAtBoxes(reports);
        Form->SpeedButton2->click();
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_EQ(reports.Seen[0].Text,
                  QStringLiteral("La contraseña no coincide con la de la operación sin terminar "
                                 "en este archivo. No se ha cambiado nada."));
        EXPECT_EQ(AtBoxes.back().Password, QString());
        EXPECT_EQ(Texts(passwordTexts), (QStringList{Zeros, QString()}));
        EXPECT_TRUE(SameBytes(Read(path), halfDone));
    }
    {  // A window started now names the file, once.
        TForm1 next;
        next.RecordFolder = Form->RecordFolder;
        TReportWatch reports;
        next.ReportUnfinishedRewrites();
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_EQ(reports.Seen[0].Caption, QStringLiteral("Information"));
        EXPECT_TRUE(reports.Seen[0].Text.contains(path + QStringLiteral(" (a medio encriptar)")))
            << reports.Seen[0].Text.toStdString();
        EXPECT_TRUE(reports.Seen[0].Text.contains(QStringLiteral("pulse el mismo botón")));
    }
    {  // Create Hash: first the warning, then the hash of the bytes as they are.
        TReportWatch reports;
        reports.OnShown = [this] { EXPECT_EQ(Form->Edit3->text(), QString()); };
        Form->SpeedButton4->click();
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_TRUE(reports.Seen[0].Text.startsWith(
            QStringLiteral("El archivo ha quedado a medio encriptar.")))
            << reports.Seen[0].Text.toStdString();
        EXPECT_EQ(
            Form->Edit3->text(),
            QString::fromStdString(DigestHexText(OpenSslSha1(halfDone.data(), halfDone.size()))));
    }
    {  // The same command with the same password finishes it.
        Form->Edit2->setText(QStringLiteral("clave"));
        TReportWatch reports(Qt::Key_Return);
        Form->SpeedButton2->click();
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_EQ(reports.Seen[0].Text, Encrypted);
        EXPECT_TRUE(SameBytes(Read(path), ReferenceEncrypt("clave", plain)));
    }
    TReportWatch none;
    Form->ReportUnfinishedRewrites();
    EXPECT_TRUE(none.Seen.empty());
}

// A half-encrypted file that another program then changed: neither finishing nor undoing fits
// it any more, so nothing is touched, and the box says why and offers to forget the unfinished
// operation. "No" keeps its record; "Sí" drops it, and the file is then a file like any other.
TEST_F(CommandsTest, AHalfRewrittenFileThatChangedSinceIsLeftAloneUnlessItsRecordIsForgotten) {
    const QString path = HalfEncrypted("cambiado.bin", Pattern(6 * 1024 * 1024 + 5));
    TBytes changed = Read(path);
    changed.push_back(0x42);
    WriteBytes(SystemPath(path), changed);

    for (QToolButton* command : {Form->SpeedButton2, Form->SpeedButton3}) {
        Form->Edit1->setText(path);
        Form->Edit2->setText(QStringLiteral("clave"));
        TReportWatch reports(Qt::Key_Return);
        command->click();
        ASSERT_EQ(reports.Seen.size(), 1u) << command->objectName().toStdString();
        EXPECT_EQ(reports.Seen[0].Caption, QStringLiteral("Quarvel 1.0"));
        EXPECT_EQ(reports.Seen[0].Icon, QMessageBox::Question);
        EXPECT_EQ(reports.Seen[0].DefaultButton, QStringLiteral("No"));
        EXPECT_TRUE(reports.Seen[0].Text.startsWith(QStringLiteral(
            "El archivo ha cambiado desde que se ha interrumpido la operación en él")))
            << reports.Seen[0].Text.toStdString();
        EXPECT_TRUE(reports.Seen[0].Text.contains(
            QStringLiteral("¿Desea olvidar esa operación sin terminar?")));
        EXPECT_TRUE(SameBytes(Read(path), changed));
        EXPECT_EQ(Form->Edit1->text(), path);
    }
    {
        TReportWatch reports;
        Form->ReportUnfinishedRewrites();
        ASSERT_EQ(reports.Seen.size(), 1u);
    }

    Form->Edit2->setText(QStringLiteral("clave"));
    {
        // The forget reads the record off the window's thread, while the window goes on.
        std::vector<std::filesystem::path> records;
        for (const auto& entry : std::filesystem::directory_iterator(Form->RecordFolder)) {
            records.push_back(entry.path());
        }
        ASSERT_EQ(records.size(), 1u);
        // As the engine names it: the folder, "/", the record's name.
        Slow.Target = Form->RecordFolder + "/" + records[0].filename().string();
        bool onWindowThread = true, held = false;
        TReportWatch reports;
        reports.Press = QStringLiteral("Sí");
        // Held from the question on, so that the read held is the forget's.
        reports.OnShown = [&] {
            Slow.Hold(0, [&] {
                held = true;
                onWindowThread = QThread::currentThread() == qApp->thread();
                if (onWindowThread) {
                    Slow.Release();
                } else {
                    QMetaObject::invokeMethod(
                        Form.get(), [this] { Slow.Release(); }, Qt::QueuedConnection);
                }
            });
        };
        Form->SpeedButton3->click();
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_EQ(reports.Seen[0].Icon, QMessageBox::Question);
        EXPECT_TRUE(held);
        EXPECT_FALSE(onWindowThread);
        Slow.Release();
    }
    EXPECT_TRUE(SameBytes(Read(path), changed));
    TReportWatch reports(Qt::Key_Return);
    Form->ReportUnfinishedRewrites();
    EXPECT_TRUE(reports.Seen.empty());
    Form->Edit2->setText(QStringLiteral("clave"));
    Form->SpeedButton2->click();
    ASSERT_EQ(reports.Seen.size(), 1u);
    EXPECT_EQ(reports.Seen[0].Text, Encrypted);
    EXPECT_TRUE(SameBytes(Read(path), ReferenceEncrypt("clave", changed)));
}

// The records folder cannot be made: nothing of the file is changed, and the report says why.
TEST_F(CommandsTest, WithoutARecordTheFileIsNotTouched) {
    const TBytes plain = Pattern(3 * 8192);
    const QString path = Write("datos.bin", plain);
    const QString blocker = Write("no-es-carpeta", TBytes{1});
    Form->RecordFolder = (SystemPath(blocker) / "records").string();
    Form->Edit1->setText(path);
    Form->Edit2->setText(QStringLiteral("clave"));
    TReportWatch reports;
    Form->SpeedButton2->click();
    ASSERT_EQ(reports.Seen.size(), 1u);
    EXPECT_EQ(reports.Seen[0].Icon, QMessageBox::Critical);
    EXPECT_TRUE(reports.Seen[0].Text.endsWith(QStringLiteral("así que no se ha cambiado nada.")))
        << reports.Seen[0].Text.toStdString();
    EXPECT_TRUE(SameBytes(Read(path), plain));
    EXPECT_EQ(Form->Edit1->text(), path);
    EXPECT_EQ(Form->Edit2->text(), QString());
}

// Every way a command can end clears the password field, with the overwrite before it is
// emptied, before any box: no box waits with the password in the field, and its text and undo
// history are gone whatever the outcome.
TEST_F(CommandsTest, EveryOutcomeClearsThePasswordBeforeItsBox) {
    THeldRewrite held;
    const auto blocked = [this] {
        const QString blocker = Write("no-es-carpeta", TBytes{1});
        Form->RecordFolder = (SystemPath(blocker) / "records").string();
    };
    const struct TCase {
        const char* Outcome;
        std::function<QString()> Prepare;  // the file
        std::function<bool(const TSeenBox&)> IsItsBox;
        bool Cancel = false;
        // Typed into the field; none for a text that Prepare sets around the field.
        const char* Password = "clave";
    } cases[] = {
        {"Completed", [this] { return Write("a.bin", Pattern(100)); },
         [](const TSeenBox& box) { return box.Text == Encrypted; }},
        {"NotOpened", [] { return QStringLiteral("/no/existe/a.bin"); },
         [](const TSeenBox& box) { return box.Text == OpenFailed; }},
        {"WrongPassword", [this] { return HalfEncrypted("b.bin", Pattern(6 * 1024 * 1024)); },
         [](const TSeenBox& box) { return box.Text.startsWith(QStringLiteral("La contraseña")); },
         false, "otra"},
        {"Cancelled",
         [this] {
             const QString path = Write("c.bin", Pattern(6 * 1024 * 1024));
             Target(path);
             Form->ProgressDelay = std::chrono::milliseconds(0);
             Slow.Hold(std::int64_t{DefaultRewriteWindowSectors} * 512);
             return path;
         },
         [](const TSeenBox& box) { return box.Text == Cancelled; }, true},
        {"Changed",
         [this] {
             const QString path = HalfEncrypted("d.bin", Pattern(6 * 1024 * 1024));
             TBytes changed = Read(path);
             changed.push_back(1);
             WriteBytes(SystemPath(path), changed);
             return path;
         },
         [](const TSeenBox& box) {
             return box.Text.startsWith(QStringLiteral("El archivo ha cambiado"));
         }},
        {"OtherVersion",
         [this] {
             const QString path = HalfEncrypted("e.bin", Pattern(6 * 1024 * 1024));
             // The record's format number, after its eight bytes of magic.
             const std::filesystem::directory_iterator records(Form->RecordFolder);
             const std::filesystem::path record = records->path();
             TBytes bytes = ReadBytes(record);
             bytes[8] = 99;
             WriteBytes(record, bytes);
             return path;
         },
         [](const TSeenBox& box) { return box.Text.contains(QStringLiteral("otra versión")); }},
        {"Damaged",
         [this] {
             const QString path = HalfEncrypted("k.bin", Pattern(6 * 1024 * 1024));
             // The header's first sector wiped, with the record's blocks behind it.
             const std::filesystem::directory_iterator records(Form->RecordFolder);
             const std::filesystem::path record = records->path();
             TBytes bytes = ReadBytes(record);
             std::fill(bytes.begin(), bytes.begin() + 512, 0);
             WriteBytes(record, bytes);
             return path;
         },
         [](const TSeenBox& box) { return box.Text.contains(QStringLiteral("está dañado")); }},
        {"Busy",
         [this, &held] {
             const QString path = Write("j.bin", Pattern(6 * 1024 * 1024));
             held.Start(path, Form->RecordFolder);
             return path;
         },
         [](const TSeenBox& box) { return box.Text.startsWith(QStringLiteral("Otro proceso")); }},
        {"NoRecord",
         [this, blocked] {
             blocked();
             return Write("f.bin", Pattern(100));
         },
         [](const TSeenBox& box) { return box.Text.endsWith(QStringLiteral("cambiado nada.")); }},
        {"FailedUndone",
         [this] {
             const QString path = Write("g.bin", Pattern(100));
             Target(path);
             Slow.FailReads = true;
             return path;
         },
         [](const TSeenBox& box) { return box.Text.endsWith(LeftAsItWas); }},
        {"FailedHalfDone",
         [this] {
             const QString path = Write("h.bin", Pattern(6 * 1024 * 1024));
             Target(path);
             Slow.FailWritesFrom = std::int64_t{DefaultRewriteWindowSectors} * 512 + 1;
             return path;
         },
         [](const TSeenBox& box) { return box.Text.endsWith(QStringLiteral("con ella.")); }},
        {"a password outside the code page",
         [this] {
             Form->Edit2->setText(QStringLiteral("Ω"));
             return Write("i.bin", Pattern(100));
         },
         [](const TSeenBox& box) { return box.Text.contains(QStringLiteral("página de códigos")); },
         false, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Outcome);
        // A folder of its own: the only record in it is this case's.
        Form->RecordFolder = (Folder / (std::string("records ") + c.Outcome)).string();
        Form->ProgressDelay = std::chrono::milliseconds(500);
        Slow.FailReads = false;
        Slow.DiskBack();
        const QString path = c.Prepare();
        Form->Edit1->setText(path);
        if (c.Password != nullptr) {
            Form->Edit2->clear();
            QTest::keyClicks(Form->Edit2, QString::fromLatin1(c.Password));
        }
        // Shares the field's characters, which are overwritten where they stand.
        const QString typed = Form->Edit2->text();
        Form->PasswordField->ShowToggle->setChecked(true);
        AtBoxes.clear();
        QSignalSpy passwordTexts(Form->Edit2, &QLineEdit::textChanged);
        TProgressWatch watch([&](TProgressDialog& dialog) {
            if (c.Cancel) {
                dialog.CancelButton->click();
            }
            Slow.Release();
        });
        TReportWatch reports;
        RecordFieldsAtBoxes(reports);

        Form->SpeedButton2->click();

        ASSERT_FALSE(reports.Seen.empty());
        EXPECT_TRUE(c.IsItsBox(reports.Seen[0])) << reports.Seen[0].Text.toStdString();
        EXPECT_EQ(AtBoxes[0].Password, QString());
        EXPECT_EQ(Texts(passwordTexts), (QStringList{Zeros, QString()}));
        if (c.Password != nullptr) {
            EXPECT_EQ(typed, QString(qsizetype(std::strlen(c.Password)), QChar(0)));
        }
        EXPECT_EQ(Form->Edit2->echoMode(), QLineEdit::Password);
        Form->PasswordField->ShowToggle->setChecked(true);
        EXPECT_FALSE(Form->Edit2->isUndoAvailable());
        Form->PasswordField->Hide();
        ExpectNoBusyCursor();
        held.Finish();
    }
}

// An empty password field is more often a slip than a choice: Encrypt and Decrypt ask first.
// "No" (also Enter and Esc) changes nothing and puts the focus in the password field; "Sí" runs
// the command under the key of the empty password, as without the question.
TEST_F(CommandsTest, AnEmptyPasswordAsksFirst) {
    const TBytes plain = Pattern(8192 + 7);
    for (QToolButton* command : {Form->SpeedButton2, Form->SpeedButton3}) {
        SCOPED_TRACE(command->objectName().toStdString());
        const bool encrypt = command == Form->SpeedButton2;
        const QString question =
            encrypt ? QStringLiteral(
                          "No ha escrito ninguna contraseña. ¿Desea encriptar el "
                          "archivo con la contraseña vacía?")
                    : QStringLiteral(
                          "No ha escrito ninguna contraseña. ¿Desea desencriptar el "
                          "archivo con la contraseña vacía?");
        const QString path = Write("vacia.bin", plain);
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            Form->Edit1->setText(path);
            Form->Edit3->setText(QStringLiteral("0x00"));
            Form->Edit1->setFocus();
            TReportWatch reports(key);
            command->click();
            ASSERT_EQ(reports.Seen.size(), 1u);
            EXPECT_EQ(reports.Seen[0].Text, question);
            EXPECT_EQ(reports.Seen[0].Icon, QMessageBox::Question);
            EXPECT_EQ(reports.Seen[0].Caption, QStringLiteral("Quarvel 1.0"));
            EXPECT_EQ(reports.Seen[0].Buttons, (QStringList{"Sí", "No"}));
            EXPECT_EQ(reports.Seen[0].DefaultButton, QStringLiteral("No"));
            EXPECT_EQ(Read(path), plain);
            EXPECT_EQ(Form->Edit1->text(), path);
            EXPECT_EQ(Form->Edit3->text(), QStringLiteral("0x00"));
            EXPECT_EQ(Form->focusWidget(), Form->Edit2);
            EXPECT_FALSE(UnfinishedRewriteOf(SystemPath(path).string(), Options()).has_value());
        }

        TReportWatch reports(Qt::Key_Return);
        reports.Press = QStringLiteral("Sí");
        command->click();
        // Decrypt of a file never encrypted asks once more, about the file, before it runs.
        ASSERT_EQ(reports.Seen.size(), encrypt ? 2u : 3u);
        EXPECT_EQ(reports.Seen.back().Text, encrypt ? Encrypted : Decrypted);
        EXPECT_EQ(Form->Edit1->text(), QString());
        const TBytes result = Read(path);
        EXPECT_TRUE(SameBytes(encrypt ? result : ReferenceEncrypt("", result),
                              encrypt ? ReferenceEncrypt("", plain) : plain));
    }
}

// After Create Hash, a digest in the clipboard, in any of the forms people copy, marks the hash
// field as matching or not: its background tinted green or red, a tooltip and an accessible
// description. The field's text and the boxes are as without it; no digest, no mark.
TEST_F(CommandsTest, CreateHashMarksWhetherTheClipboardHoldsTheSameDigest) {
    enum TMark { None, Matches, Differs };
    const struct {
        const char* Clipboard;
        int Item;
        TMark Mark;
    } cases[] = {
        {"0xA9993E364706816ABA3E25717850C26C9CD0D89D", 0, Matches},
        {"a9993e364706816aba3e25717850c26c9cd0d89d", 0, Matches},
        {"  0xa9993E364706816ABA3E25717850C26C9CD0D89D\n", 1, Matches},
        {"a9993e364706816aba3e25717850c26c9cd0d89d  abc.txt\n", 0, Matches},
        {"a9993e364706816aba3e25717850c26c9cd0d89d *abc.txt", 1, Matches},
        {"qZk+NkcGgWq6PiVxeFDCbJzQ2J0=", 1, Matches},
        {"qZk+NkcGgWq6PiVxeFDCbJzQ2J0=", 0, Matches},
        {"0xDA39A3EE5E6B4B0D3255BFEF95601890AFD80709", 0, Differs},
        {"da39a3ee5e6b4b0d3255bfef95601890afd80709  -", 1, Differs},
        {"2jmj7l5rSw0yVb/vlWAYkK/YBwk=", 1, Differs},
        {"qzk+NkcGgWq6PiVxeFDCbJzQ2J0=", 1, Differs},  // Base64 has case
        {"", 0, None},
        {"hola", 0, None},
        {"a9993e364706816aba3e25717850c26c9cd0d8", 0, None},     // 38 digits
        {"a9993e364706816aba3e25717850c26c9cd0d89d0", 0, None},  // 41 digits
        {"qZk+NkcGgWq6PiVxeFDCbJzQ2J1=", 1, None},               // not 20 bytes
        {"a9993e364706816aba3e25717850c26c9cd0d89d  a\nda39a3ee5e6b4b0d3255bfef95601890afd80709  b",
         0, None},  // two files' lines
    };
    const QString path = Write("abc.txt", TBytes{'a', 'b', 'c'});
    const QColor base = Form->palette().color(QPalette::Base);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Clipboard);
        QApplication::clipboard()->setText(QString::fromUtf8(c.Clipboard));
        (c.Item == 0 ? Form->radiohexHex : Form->radiohexBase64)->click();
        Form->Edit1->setText(path);
        Form->Edit2->setText(QStringLiteral("clave"));
        TReportWatch reports;
        Form->SpeedButton4->click();
        EXPECT_TRUE(reports.Seen.empty());
        EXPECT_EQ(Form->Edit3->text(),
                  c.Item == 0 ? QStringLiteral("0xA9993E364706816ABA3E25717850C26C9CD0D89D")
                              : QStringLiteral("qZk+NkcGgWq6PiVxeFDCbJzQ2J0="));
        EXPECT_EQ(Form->Edit2->text(), QStringLiteral("clave"));
        const QColor shown = Form->Edit3->palette().color(QPalette::Base);
        switch (c.Mark) {
            case None:
                EXPECT_EQ(Form->Edit3->toolTip(), QString());
                EXPECT_EQ(Form->Edit3->accessibleDescription(), QString());
                EXPECT_EQ(shown, base);
                break;
            case Matches:
                EXPECT_EQ(Form->Edit3->toolTip(),
                          QStringLiteral("Coincide con el hash del portapapeles"));
                EXPECT_EQ(Form->Edit3->accessibleDescription(), Form->Edit3->toolTip());
                EXPECT_GT(shown.green() - shown.red(), 40) << shown.name().toStdString();
                break;
            case Differs:
                EXPECT_EQ(Form->Edit3->toolTip(),
                          QStringLiteral("No coincide con el hash del portapapeles"));
                EXPECT_EQ(Form->Edit3->accessibleDescription(), Form->Edit3->toolTip());
                EXPECT_GT(shown.red() - shown.green(), 40) << shown.name().toStdString();
                break;
        }
    }

    // The mark is of the text it was made for: a change of the field ends it, and so does a
    // Create Hash of the same text without a digest in the clipboard.
    for (QToolButton* next : {Form->SpeedButton5, Form->SpeedButton4}) {
        QApplication::clipboard()->setText(
            QStringLiteral("0xA9993E364706816ABA3E25717850C26C9CD0D89D"));
        Form->radiohexHex->click();
        Form->Edit1->setText(path);
        Form->SpeedButton4->click();
        ASSERT_FALSE(Form->Edit3->toolTip().isEmpty());
        QApplication::clipboard()->setText(QStringLiteral("otra cosa"));
        next->click();
        EXPECT_EQ(Form->Edit3->toolTip(), QString()) << next->objectName().toStdString();
        EXPECT_EQ(Form->Edit3->accessibleDescription(), QString());
        EXPECT_EQ(Form->Edit3->palette().color(QPalette::Base), base);
    }
}

// WCAG's relative luminance and contrast ratio of two colours.
double Luminance(const QColor& colour) {
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}
double Contrast(const QColor& a, const QColor& b) {
    const double high = std::max(Luminance(a), Luminance(b));
    const double low = std::min(Luminance(a), Luminance(b));
    return (high + 0.05) / (low + 0.05);
}

// The mark reads on a light theme and on a dark one: the field's text keeps a contrast of at
// least 4.5 against the tinted background, the tint stands out from the plain background, and
// the style paints the field with it.
TEST_F(CommandsTest, TheClipboardMarkReadsOnLightAndDarkThemes) {
    const QPalette before = QApplication::palette();
    QPalette light(QColor(240, 240, 240));
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Text, Qt::black);
    QPalette dark(QColor(45, 45, 45));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(235, 235, 235));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
    const QString path = Write("abc.txt", TBytes{'a', 'b', 'c'});
    for (const QPalette& theme : {light, dark}) {
        QApplication::setPalette(theme);
        for (const char* clipboard : {"0xA9993E364706816ABA3E25717850C26C9CD0D89D",
                                      "0xDA39A3EE5E6B4B0D3255BFEF95601890AFD80709"}) {
            SCOPED_TRACE(std::string(clipboard) + " on " +
                         theme.color(QPalette::Base).name().toStdString());
            QApplication::clipboard()->setText(QString::fromLatin1(clipboard));
            Form->Edit1->setText(path);
            Form->SpeedButton4->click();
            const QPalette& shown = Form->Edit3->palette();
            ASSERT_FALSE(Form->Edit3->toolTip().isEmpty());
            EXPECT_GE(Contrast(shown.color(QPalette::Text), shown.color(QPalette::Base)), 4.5);
            EXPECT_GE(Contrast(shown.color(QPalette::Base), theme.color(QPalette::Base)), 1.3);
            // Right of the text, inside the frame.
            const QImage picture = Form->Edit3->grab().toImage();
            EXPECT_EQ(picture.pixelColor(picture.width() - 5, picture.height() / 2),
                      shown.color(QPalette::Base));
        }
    }
    QApplication::setPalette(before);
}

// Whatever the field's width and font, Create Hash shows the start of the text, where "0x" tells
// the form; the field would otherwise show its end.
TEST_F(CommandsTest, CreateHashShowsTheStartOfTheHash) {
    QFont large = Form->Edit3->font();
    large.setPixelSize(24);
    Form->Edit3->setFont(large);
    ASSERT_GT(Form->Edit3->fontMetrics().horizontalAdvance(QString(42, u'A')),
              Form->Edit3->width());
    Form->Edit1->setText(Write("abc.txt", TBytes{'a', 'b', 'c'}));
    for (QRadioButton* form : {Form->radiohexHex, Form->radiohexBase64}) {
        form->click();
        Form->Edit3->setText(QStringLiteral("shown before"));
        Form->SpeedButton4->click();
        EXPECT_EQ(Form->Edit3->cursorPosition(), 0) << form->text().toStdString();
        // The character under the field's left edge is the first one.
        EXPECT_EQ(Form->Edit3->cursorPositionAt(QPoint(5, Form->Edit3->height() / 2)), 0);
    }
}

#ifndef _WIN32  // Windows' names hold no "<" or ">"
// A name that reads as markup is shown as it is: in the progress dialog, and in the start-up
// list of unfinished files.
TEST_F(CommandsTest, AFileNameThatLooksLikeMarkupIsShownAsPlainText) {
    const char* name = "<font color=red size=6>FALSO<br>texto.bin";
    const QString path = HalfEncrypted(name, Pattern(6 * 1024 * 1024));
    Target(path);
    Form->ProgressDelay = std::chrono::milliseconds(0);
    Slow.Hold(0);
    Form->Edit1->setText(path);
    QString caption;
    Qt::TextFormat format = Qt::AutoText;
    TProgressWatch watch([&](TProgressDialog& dialog) {
        caption = dialog.Caption->text();
        format = dialog.Caption->textFormat();
        Slow.Release();
    });
    TReportWatch reports;
    Form->SpeedButton4->click();
    ASSERT_EQ(watch.Shown, 1);
    EXPECT_EQ(caption, QStringLiteral("Calculando el hash de ") + QString::fromUtf8(name));
    EXPECT_EQ(format, Qt::PlainText);

    Form->ReportUnfinishedRewrites();
    ASSERT_EQ(reports.Seen.size(), 2u);
    for (const TSeenBox& box : reports.Seen) {
        EXPECT_EQ(box.Format, Qt::PlainText);
    }
    EXPECT_TRUE(reports.Seen[1].Text.contains(path)) << reports.Seen[1].Text.toStdString();
}
#endif

// The desktop's request to close the main window while a command runs, as the window manager
// sends it (Windows: WM_CLOSE, as the close button, Alt+F4 and taskkill send it; here posted to
// the window, and sent by taskkill): the command is cancelled and undone, and the program ends
// without a box. Nothing modal blocks the request; the same request through X11's window manager
// is tests/smoke_close.sh.
TEST_F(CommandsTest, ADesktopsCloseRequestMidCommandUndoesAndEndsTheProgram) {
    const TBytes plain = AsPdf(Pattern(6 * 1024 * 1024 + 17));
    for (QToolButton* command : {Form->SpeedButton2, Form->SpeedButton3}) {
        SCOPED_TRACE(command->objectName().toStdString());
        const TBytes before =
            command == Form->SpeedButton2 ? plain : ReferenceEncrypt("clave", plain);
        const QString path = Write("grande.bin", before);
        Target(path);
        Form->ProgressDelay = std::chrono::milliseconds(0);
        Slow.Hold(std::int64_t{DefaultRewriteWindowSectors} * 512);
        Form->Edit1->setText(path);
        Form->Edit2->setText(QStringLiteral("clave"));
        bool cancelling = false;
        TProgressDialog* shown = nullptr;
        // Once the window has handled the request (whenever the platform delivers it), the dialog
        // shows the cancel and the held work goes on.
        TAfterEvent closed(Form.get(), QEvent::Close, [&] {
            shown->Refresh();
            cancelling = !shown->CancelButton->isEnabled();
            Slow.Release();
        });
        TProgressWatch watch([&](TProgressDialog& dialog) {
            shown = &dialog;
            EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
#ifdef _WIN32
            if (command == Form->SpeedButton2) {
                ASSERT_TRUE(PostMessageW(reinterpret_cast<HWND>(Form->winId()), WM_CLOSE, 0, 0));
            } else {
                // From outside, as a setup or the session's end closes programs: taskkill
                // without /f posts WM_CLOSE to every window of the process.
                std::wstring line = L"taskkill /pid " + std::to_wstring(GetCurrentProcessId());
                STARTUPINFOW startup{};
                startup.cb = sizeof startup;
                PROCESS_INFORMATION process{};
                ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                                           CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
                    << GetLastError();
                CloseHandle(process.hThread);
                CloseHandle(process.hProcess);
            }
#else
            Form->windowHandle()->close();
#endif
        });
        TReportWatch reports;
        QTimer::singleShot(0, command, &QToolButton::click);

        EXPECT_EQ(QApplication::exec(), 0);

        EXPECT_EQ(watch.Shown, 1);
        EXPECT_TRUE(cancelling);
        EXPECT_FALSE(Form->isVisible());
        EXPECT_TRUE(reports.Seen.empty());
        EXPECT_TRUE(SameBytes(Read(path), before));
        EXPECT_FALSE(UnfinishedRewriteOf(SystemPath(path).string(), Options()).has_value());
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    }
}

// The application is told to quit while work runs, as when the session ends: the work is asked
// to stop, and the call returns only once it has. The work runs inside the application's own
// loop, as in the program: a quit outside it would leave the thread's loops told to quit, and
// every later loop of this process would end at once (only QCoreApplication::exec clears that).
TEST(RunInBackground, AQuitMeanwhileCancelsTheWorkAndWaitsForIt) {
    QWidget window;
    window.show();
    TProgress progress;
    bool stoppedOnRequest = false;
    bool returned = false;
    QTimer::singleShot(0, &window, [&] {
        QTimer::singleShot(0, &window, [] { QCoreApplication::exit(0); });
        RunInBackground(
            [&] {
                while (!progress.CancelRequested()) {
                    std::this_thread::yield();
                }
                stoppedOnRequest = true;
            },
            progress, {QStringLiteral("Encriptando a"), {}, std::chrono::hours(1)}, window);
        returned = true;
    });
    QCoreApplication::exec();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(stoppedOnRequest);
}

TEST(HashString, IsTheDigestOfTheTextsBytes) {
    const struct {
        std::string Text;
        const char* Hex;
    } cases[] = {
        {"", "0xDA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "0xA9993E364706816ABA3E25717850C26C9CD0D89D"},
        {std::string("a\0b", 3), nullptr},  // a zero byte is a byte like any other
    };
    for (const auto& c : cases) {
        TSHA1Digest digest;
        HashString(c.Text, digest);
        EXPECT_EQ(digest, OpenSslSha1(c.Text.data(), c.Text.size()));
        if (c.Hex != nullptr) {
            EXPECT_EQ(DigestHexText(digest), c.Hex);
        }
    }
}

}  // namespace
