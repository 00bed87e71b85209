// The end of the user's session while Encrypt or Decrypt rewrites a file: refused while the work
// runs, with the command's reason, and when it comes all the same, the rewrite undone before the
// window answers, after which the system may end the process at any moment. On Windows through
// the system's own messages, sent to the window's thread as Windows sends them, and under Wine
// also through `wineboot --end-session`; elsewhere through the calls that the filter makes.

#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <QWinEventNotifier>
#endif

#include <QCloseEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout_reference.h"
#include "sessionend.h"
#include "slow_files.h"
#include "testsupport.h"
#include "window_fixture.h"

namespace {

const QString EncryptReason = QStringLiteral(
    "Quarvel está encriptando un archivo; si se cierra la sesión ahora, se deshará lo hecho");
const QString DecryptReason = QStringLiteral(
    "Quarvel está desencriptando un archivo; si se cierra la sesión ahora, se deshará lo hecho");

// A PDF's first bytes, so that neither command asks about the file's kind; then zeros, 0xFF and a
// repeating pattern, over several rewrite windows and a partial block.
TBytes Contents() {
    constexpr std::size_t Window = std::size_t{DefaultRewriteWindowSectors} * 512;
    TBytes bytes(3 * Window + 4096 + 7);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = i < Window ? 0x00 : i < 2 * Window ? 0xFF : static_cast<std::uint8_t>(i * 7 + 3);
    }
    constexpr std::string_view Pdf = "%PDF-1.7\n";
    std::copy(Pdf.begin(), Pdf.end(), bytes.begin());
    return bytes;
}

// One file command of the window, and the file's bytes before it and once it has completed.
struct TCommand {
    const char* Name;
    QToolButton* Ui_TForm1::*Button;
    QString Reason;
    QString Completed;
    TBytes Before;
    TBytes After;
};

std::vector<TCommand> Commands() {
    const TBytes plain = Contents();
    const TBytes encrypted = TReferenceLayout(PasswordKey("clave")).Encrypt(plain);
    return {
        {"Encrypt", &Ui_TForm1::SpeedButton2, EncryptReason,
         QStringLiteral("Hecho. Archivo encriptado con el mismo nombre deloriginal."), plain,
         encrypted},
        {"Decrypt", &Ui_TForm1::SpeedButton3, DecryptReason,
         QStringLiteral("Hecho. Archivo desencriptado con el mismo nombre deloriginal."), encrypted,
         plain},
    };
}

// Calls step from the event loop, on the watched object's thread, as its first close event
// arrives, before the object handles it.
class TOnClose : public QObject {
  public:
    TOnClose(QObject& watched, std::function<void()> step) : Step(std::move(step)) {
        watched.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close && Step) {
            std::exchange(Step, {})();
        }
        return false;
    }

  private:
    std::function<void()> Step;
};

#ifdef _WIN32
// Sends message to every top-level window of this thread, as Windows sends the messages of the
// session's end; the answer of the first, the main window's among them, that says no (0), else 1.
LRESULT SendToThreadWindows(UINT message, WPARAM wParam, LPARAM lParam) {
    struct TSending {
        UINT Message;
        WPARAM WParam;
        LPARAM LParam;
        LRESULT Answer = 1;
    } sending{message, wParam, lParam};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM context) -> BOOL {
            auto& s = *reinterpret_cast<TSending*>(context);
            if (SendMessageW(window, s.Message, s.WParam, s.LParam) == 0) {
                s.Answer = 0;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&sending));
    return sending.Answer;
}

bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
#endif

class SessionEndTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        Form->Files = &Slow;
        Form->RecordFolder = (Folder / "records").string();
        // No progress dialog: the main window is the one that answers.
        Form->ProgressDelay = std::chrono::hours(1);
        qApp->installNativeEventFilter(&Filter);
    }
    void TearDown() override {
        qApp->removeNativeEventFilter(&Filter);
        WindowTest::TearDown();
    }
    // Runs step on the window's thread, from the command's event loop, once the command's work
    // waits in its read of the second rewrite window, so that the first may have been rewritten.
    void WhenHeld(std::function<void()> step) {
        Slow.Hold(std::int64_t{DefaultRewriteWindowSectors} * 512, [this, step] {
            QMetaObject::invokeMethod(Form.get(), step, Qt::QueuedConnection);
        });
    }
    QString Write(const TBytes& bytes) {
        const std::filesystem::path path = Folder / "sesion.bin";
        WriteBytes(path, bytes);
        Slow.Target = path.string();
        return FieldPath(path);
    }
    // The files in the records folder: a record of unfinished work, or one half written.
    std::vector<std::string> Records() const {
        std::vector<std::string> files;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(Folder / "records", error)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path().filename().string());
            }
        }
        return files;
    }
    // The command, from the event loop that the test runs next.
    void Start(QToolButton* button, const QString& path) {
        Form->Edit1->setText(path);
        Form->Edit2->setText(QStringLiteral("clave"));
        QTimer::singleShot(0, button, &QToolButton::click);
    }

    TTempFolder Folder;
    TSlowFileSystem Slow;
    TSessionEndFilter Filter;
};

TEST_F(SessionEndTest, WhileARewriteRunsTheSessionsEndIsRefusedWithTheCommandsReason) {
    for (const TCommand& command : Commands()) {
        SCOPED_TRACE(command.Name);
        const QString path = Write(command.Before);
        std::optional<QString> refusal;
#ifdef _WIN32
        LRESULT answer = -1;
        DWORD winebootStatus = 0;
        std::unique_ptr<QWinEventNotifier> wineboot;
#endif
        WhenHeld([&] {
            refusal = SessionEndRefusal();
#ifdef _WIN32
            // As Windows asks, and as it tells the program when some program said no.
            answer = SendToThreadWindows(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
            SendToThreadWindows(WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
            if (UnderWine()) {
                // Wine's own end of the session asks every window of every program, from
                // another process; the work goes on once it has given up.
                std::wstring line = L"wineboot --end-session";
                STARTUPINFOW startup{};
                startup.cb = sizeof startup;
                PROCESS_INFORMATION process{};
                ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                                           CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
                    << GetLastError();
                CloseHandle(process.hThread);
                wineboot = std::make_unique<QWinEventNotifier>(process.hProcess);
                QObject::connect(wineboot.get(), &QWinEventNotifier::activated, Form.get(),
                                 [&, handle = process.hProcess] {
                                     wineboot->setEnabled(false);
                                     GetExitCodeProcess(handle, &winebootStatus);
                                     CloseHandle(handle);
                                     Slow.Release();
                                 });
                return;
            }
#endif
            Slow.Release();
        });
        TReportWatch reports;
        Form->Edit1->setText(path);
        Form->Edit2->setText(QStringLiteral("clave"));
        (Form.get()->*command.Button)->click();

        EXPECT_EQ(refusal, command.Reason);
#ifdef _WIN32
        EXPECT_EQ(answer, 0);
        if (UnderWine()) {
            EXPECT_EQ(winebootStatus, 1u) << "wineboot ended the session";
        }
#endif
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_EQ(reports.Seen[0].Text, command.Completed);
        EXPECT_TRUE(SameBytes(ReadBytes(SystemPath(path)), command.After));
        EXPECT_EQ(Records(), std::vector<std::string>{});
        EXPECT_EQ(SessionEndRefusal(), std::nullopt);
    }
}

// Create Hash changes no file: the session may end meanwhile, and so it may once no command runs.
TEST_F(SessionEndTest, WithoutARewriteTheSessionMayEnd) {
    const QString path = Write(Contents());
    std::optional<QString> refusal = QStringLiteral("not asked");
    WhenHeld([&] {
        refusal = SessionEndRefusal();
        Slow.Release();
    });
    Form->Edit1->setText(path);
    Form->SpeedButton4->click();
    EXPECT_EQ(refusal, std::nullopt);
    EXPECT_FALSE(Form->Edit3->text().isEmpty());

    EXPECT_EQ(SessionEndRefusal(), std::nullopt);
#ifdef _WIN32
    // Qt's own answer, which Qt gives once for the whole session's end: yes.
    EXPECT_EQ(SendToThreadWindows(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), 1);
    SendToThreadWindows(WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
#endif
}

// The user ends the session all the same (Windows' "Cerrar sesión de todos modos", or a forced
// restart): by the time the window answers, the file is as it was and no record is left; then
// the program ends as after a close of its window, without a box.
TEST_F(SessionEndTest, WhenTheSessionEndsAllTheSameTheRewriteIsUndoneBeforeTheAnswer) {
    for (const TCommand& command : Commands()) {
        SCOPED_TRACE(command.Name);
        const QString path = Write(command.Before);
        std::optional<TBytes> atAnswer;
        std::vector<std::string> recordsAtAnswer{"not answered"};
        WhenHeld([&] {
            // The close comes once the work has been asked to stop: only then may it go on,
            // into the undo.
            TOnClose release(*Form, [&] { Slow.Release(); });
#ifdef _WIN32
            SendToThreadWindows(WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
#else
            EndSessionNow();
#endif
            atAnswer = ReadBytes(SystemPath(path));
            recordsAtAnswer = Records();
            // Had the session's end not stopped the work, it ends now, and so does the program.
            Slow.Release();
            Form->close();
        });
        TReportWatch reports;
        Start(Form.get()->*command.Button, path);

        EXPECT_EQ(QApplication::exec(), 0);

        ASSERT_TRUE(atAnswer.has_value());
        EXPECT_TRUE(SameBytes(*atAnswer, command.Before));
        EXPECT_EQ(recordsAtAnswer, std::vector<std::string>{});
        EXPECT_TRUE(reports.Seen.empty());
        EXPECT_FALSE(Form->isVisible());
        EXPECT_TRUE(SameBytes(ReadBytes(SystemPath(path)), command.Before));
        EXPECT_EQ(SessionEndRefusal(), std::nullopt);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    }
}

}  // namespace
