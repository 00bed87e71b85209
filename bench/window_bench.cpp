// quarvel_window_bench: what the window adds to a command, against the routine it calls, in one
// run (make bench runs it after quarvel_bench).
//
//   Encrypt and Decrypt of a 1 KiB file on the disk: from the key press (Alt+E, Alt+D in the file
//   field) to the box on the screen, against RewriteFile called directly on a file of the same
//   bytes with the same options. The window's side includes the check of the file's first bytes,
//   and for Encrypt the confirmation of its password, answered as soon as it is on the screen.
//   The row is the difference of the medians, in milliseconds; the target is at most 30 ms. Create
//   Hash of a 1 GiB file in memory: from Alt+H to the text in the hash field, against
//   HashFileContents on the same file. The row is the ratio of the speeds; the target is 0.95.
//
// The two sides run in turn, one repetition of each at a time, so that load from elsewhere falls
// on both alike. The window runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
//   build-bench/bench/quarvel_window_bench [REPETITIONS]

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "backgroundwork.h"
#include "filecommands.h"
#include "mainform.h"
#include "passwordconfirmation.h"
#include "passwordkey.h"
#include "reports.h"
#include "rewrite.h"
#include "scratch.h"

namespace {

using TClock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void WriteFile(const std::string& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string chunk(1024 * 1024, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = static_cast<char>(i * 131 + 7);
    }
    for (std::size_t done = 0; done < size; done += chunk.size()) {
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
    }
    if (!out) {
        std::cerr << "cannot write " << path << '\n';
        std::exit(1);
    }
}

// size bytes of lines of text.
void WriteText(const std::string& path, std::size_t size) {
    std::string text;
    while (text.size() < size) {
        text += "Una línea de texto, como las de cualquier carta.\n";
    }
    text.resize(size);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        std::cerr << "cannot write " << path << '\n';
        std::exit(1);
    }
}

double Seconds(const std::function<void()>& work) {
    const TClock::time_point start = TClock::now();
    work();
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// Presses Alt+key in the file field, as a user starts a command, and returns once done() holds.
double UntilDone(char key, const std::function<bool()>& done) {
    const TClock::time_point start = TClock::now();
    QTest::keyClick(Form1->Edit1, key, Qt::AltModifier);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// The time from Alt+key to the first box on the screen, which is then closed.
double UntilTheBox(char key) {
    TClock::time_point shown{};
    SetReportObserver([&](QMessageBox& box) {
        if (shown == TClock::time_point{}) {
            shown = TClock::now();
        }
        box.accept();
    });
    const TClock::time_point start = TClock::now();
    UntilDone(key, [&] { return shown != TClock::time_point{}; });
    SetReportObserver({});
    return std::chrono::duration<double>(shown - start).count();
}

void Fail(const char* what) {
    std::cerr << what << '\n';
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const int repetitions = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    TForm1 form;
    Form1 = &form;
    form.show();
    form.RecordFolder = ScratchFile("records");

    const QString password = QStringLiteral("clave");
    const TSHA1Digest key = PasswordToKey(password);
    TRewriteOptions options;
    options.RecordFolder = form.RecordFolder;

    // Small files: the command's own work is a few blocks and the record's flushes. Their bytes
    // are text, a kind the check before the commands knows, so that neither command asks about
    // them; each side has a file of its own, encrypted and decrypted in turn.
    const std::string small = ScratchFile("small.bin");
    const std::string routineSmall = ScratchFile("routine-small.bin");
    WriteText(small, 1024);
    WriteText(routineSmall, 1024);
    SetConfirmationObserver([&](QDialog&, QLineEdit& field) {
        field.setText(password);
        QTest::keyClick(&field, Qt::Key_Return);
    });
    std::vector<double> windowCrypt, routineCrypt;
    for (int i = 0; i < repetitions; ++i) {
        for (const TCipherDirection direction :
             {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
            routineCrypt.push_back(Seconds([&] {
                if (RewriteFile(routineSmall, key, direction, options).Outcome !=
                    TRewriteOutcome::Completed) {
                    Fail("RewriteFile did not complete");
                }
            }));
            form.Edit1->setText(QString::fromStdString(small));
            form.Edit2->setText(password);
            form.Edit1->setFocus();
            windowCrypt.push_back(UntilTheBox(direction == TCipherDirection::Encrypt ? 'e' : 'd'));
            if (!form.Edit1->text().isEmpty()) {
                Fail("the window's command did not complete");
            }
        }
    }

    // A large file in memory: the command is the hash itself.
    const std::string large = ScratchFile("large.bin", TScratchPlace::Memory);
    constexpr std::size_t LargeSize = std::size_t{1} << 30;
    WriteFile(large, LargeSize);
    const int hashRepetitions = std::max(3, repetitions / 3);
    std::vector<double> windowHash, routineHash;
    TSHA1Digest expected{};
    for (int i = 0; i < hashRepetitions; ++i) {
        const auto routine = [&] {
            routineHash.push_back(Seconds([&] {
                if (!HashFileContents(large, expected)) {
                    Fail("HashFileContents could not open the file");
                }
            }));
        };
        const auto window = [&] {
            form.Edit1->setText(QString::fromStdString(large));
            form.Edit3->clear();
            form.Edit1->setFocus();
            windowHash.push_back(UntilDone('h', [&] { return !form.Edit3->text().isEmpty(); }));
        };
        // Each side first in every other turn, so that neither gains from the one before it.
        if (i % 2 == 0) {
            routine();
            window();
        } else {
            window();
            routine();
        }
        if (form.Edit3->text() != QString::fromStdString(DigestHexText(expected))) {
            Fail("the window's hash differs from the routine's");
        }
    }

    // Where the extra time of a command goes: the thread and the event loop of the work, and the
    // box. Shown for information.
    std::vector<double> emptyWork, boxUp;
    for (int i = 0; i < repetitions; ++i) {
        TProgress progress;
        emptyWork.push_back(Seconds([&] {
            RunInBackground([] {}, progress, {QStringLiteral("x"), {}, std::chrono::seconds(1)},
                            form);
        }));
        TClock::time_point shown{};
        SetReportObserver([&](QMessageBox& box) {
            shown = TClock::now();
            box.accept();
        });
        const TClock::time_point start = TClock::now();
        ShowInformation(QStringLiteral("Hecho."));
        SetReportObserver({});
        boxUp.push_back(std::chrono::duration<double>(shown - start).count());
    }

    const double cryptExtra = (Median(windowCrypt) - Median(routineCrypt)) * 1000;
    const double hashRatio = Median(routineHash) / Median(windowHash);
    std::printf("%-62s %8s %8s %8s %7s\n", "Window against the routine it calls", "window",
                "routine", "result", "target");
    std::printf("%-62s %6.1fms %6.1fms %6.1fms %7s %s\n",
                "Encrypt/Decrypt 1 KiB on disk, key to box (extra time)",
                Median(windowCrypt) * 1000, Median(routineCrypt) * 1000, cryptExtra, "<=30ms",
                cryptExtra <= 30 ? "met" : "MISSED");
    std::printf("%-62s %7.3fs %7.3fs %8.3f %7s %s\n",
                "Create Hash 1 GiB cached, key to text (speed ratio)", Median(windowHash),
                Median(routineHash), hashRatio, ">=0.95", hashRatio >= 0.95 ? "met" : "MISSED");
    std::printf("%-62s %6.1fms\n", "  of which: work on its thread, an empty one (information)",
                Median(emptyWork) * 1000);
    std::printf("%-62s %6.1fms\n", "  of which: the information box, until it is up (information)",
                Median(boxUp) * 1000);
    std::printf("(medians of %d, %d and %d repetitions)\n", 2 * repetitions, hashRepetitions,
                repetitions);
    return 0;
}
