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

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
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

TEST_F(CommandsTest, DecryptUndoesEncryptUnderTheSamePasswordEmptyOneIncluded) {
    for (const QString& password : {QString(), QStringLiteral("Ünïcødé €")}) {
        const TBytes plain = Pattern(8192 + 16 + 5);
        const QString path = Write("datos.bin", plain);
        TReportWatch reports(Qt::Key_Return);
        for (QToolButton* command : {Form->SpeedButton2, Form->SpeedButton3}) {
            Form->Edit1->setText(path);
            Form->Edit2->setText(password);
            command->click();
        }
        EXPECT_EQ(Read(path), plain);
        ASSERT_EQ(reports.Seen.size(), 2u);
        EXPECT_EQ(reports.Seen[0].Text, Encrypted);
        EXPECT_EQ(reports.Seen[1].Text, Decrypted);
    }
}

TEST_F(CommandsTest, AFileThatCannotBeOpenedKeepsThePathAndEmptiesThePasswordAfterTheBox) {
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
            EXPECT_EQ(AtBoxes[0].Password, QStringLiteral("clave"));
            EXPECT_EQ(Texts(passwordTexts), (QStringList{Zeros, QString()}));
            EXPECT_EQ(Form->Edit1->text(), path);
            EXPECT_EQ(Form->focusWidget(), Form->Edit2);
            ExpectNoBusyCursor();
        }
    }
    EXPECT_FALSE(QFile::exists(missing));
}

// A write that the system refuses part-way: the file-size limit stops a write past its first
// 8 KiB. What was rewritten is undone; the error report shows the system's description and says
// so; the fields stay as they were.
TEST_F(CommandsTest, AnIOErrorPartWayIsUndoneAndReportedAndLeavesTheFields) {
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
    // The system's description, with the full stop the report adds where it has none (Windows'
    // texts end with one already).
    EXPECT_EQ(reports.Seen[0].Text,
              QStringLiteral("Error de archivo: ") +
                  ErrorReportText(QString::fromStdString(SystemDescription(FileTooLargeCode))) +
                  u' ' + LeftAsItWas);
    EXPECT_EQ(Form->Edit1->text(), path);
    EXPECT_EQ(Form->Edit2->text(), QStringLiteral("clave"));
    ExpectNoBusyCursor();
    EXPECT_TRUE(SameBytes(Read(path), plain));
}

// The field refuses such characters as they are typed or pasted; a text set around the field
// must not quietly become another key.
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
    EXPECT_EQ(Form->Edit2->text(), QStringLiteral("Ω"));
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
        EXPECT_TRUE(dialog.isModal());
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
// file is as it was, and the password is cleared after it, as on the open failure.
TEST_F(CommandsTest, CancelLeavesTheFileAsItWasForEncryptAndDecrypt) {
    const TBytes plain = Pattern(6 * 1024 * 1024 + 8192 + 3);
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
        EXPECT_EQ(AtBoxes[0].Password, QStringLiteral("clave"));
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
    EXPECT_EQ(reports.Seen[0].Text,
              QStringLiteral("Error de archivo: ") +
                  ErrorReportText(QString::fromStdString(SystemDescription(IoErrorCode))));
    EXPECT_EQ(Form->Edit3->text(), QStringLiteral("shown before"));
    ExpectNoBusyCursor();
}

// The disk goes away part-way: nothing can be undone either. The report says the file is half
// encrypted and how to finish or undo it; the fields stay. Then, with the disk back: a wrong
// password is refused, the start-up names the file, Create Hash warns before its hash, and the
// same command with the same password finishes the work.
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
        EXPECT_EQ(Form->Edit2->text(), QStringLiteral("clave"));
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
        EXPECT_TRUE(reports.Seen[0].Text.startsWith(
            QStringLiteral("La contraseña no coincide con la del trabajo sin terminar")))
            << reports.Seen[0].Text.toStdString();
        EXPECT_EQ(AtBoxes.back().Password, QStringLiteral("otra"));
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
        EXPECT_TRUE(reports.Seen[0].Text.contains(QStringLiteral("repita la misma operación")));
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
// it any more, so nothing is touched, and the box says why.
TEST_F(CommandsTest, AHalfRewrittenFileThatChangedSinceIsLeftAlone) {
    const QString path = Write("cambiado.bin", Pattern(6 * 1024 * 1024 + 5));
    Target(path);
    Slow.FailWritesFrom = 5 * 1024 * 1024;
    Form->Edit1->setText(path);
    Form->Edit2->setText(QStringLiteral("clave"));
    {
        TReportWatch reports;
        Form->SpeedButton2->click();
        ASSERT_EQ(reports.Seen.size(), 1u);
        ASSERT_EQ(reports.Seen[0].Icon, QMessageBox::Critical);
    }
    Slow.FailWritesFrom = -1;
    TBytes changed = Read(path);
    changed.push_back(0x42);
    WriteBytes(SystemPath(path), changed);

    for (QToolButton* command : {Form->SpeedButton2, Form->SpeedButton3}) {
        Form->Edit1->setText(path);
        Form->Edit2->setText(QStringLiteral("clave"));
        TReportWatch reports;
        command->click();
        ASSERT_EQ(reports.Seen.size(), 1u) << command->objectName().toStdString();
        EXPECT_EQ(reports.Seen[0].Caption, QStringLiteral("Information"));
        EXPECT_TRUE(reports.Seen[0].Text.startsWith(
            QStringLiteral("El archivo ha cambiado desde que se interrumpió el trabajo")))
            << reports.Seen[0].Text.toStdString();
        EXPECT_TRUE(SameBytes(Read(path), changed));
        EXPECT_EQ(Form->Edit1->text(), path);
    }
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
    EXPECT_EQ(Form->Edit2->text(), QStringLiteral("clave"));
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
