#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "commandline.h"
#include "mainform.h"
#include "opendialog.h"
#include "paths.h"
#include "reports.h"
#include "sessionend.h"

int main(int argc, char* argv[]) {
    // Answered before the toolkit starts, so that it works where no display is.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("Quarvel 1.0");
        return 0;
    }

    TCommandLine commandLine(argc, argv);
    QApplication application(commandLine.ToolkitArgc, commandLine.ToolkitArgv());
    // The records folder is named after the program, whatever its executable is called.
    QCoreApplication::setApplicationName(QStringLiteral("quarvel"));
    // Qt's own dialogs and buttons in the system's language; the window's texts are Spanish.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&qtTexts);
    }

    // The session's end while a command rewrites a file (Windows).
    TSessionEndFilter sessionEnd;
    application.installNativeEventFilter(&sessionEnd);

    TForm1 window(nullptr, TForm1::TStart::DialogAfterFirstPaint);
    Form1 = &window;
    const std::vector<TArgument> arguments = commandLine.Arguments();
    QStringList texts;
    for (const TArgument& argument : arguments) {
        texts << argument.Text;
    }
    const QString file = FileArgument(texts);
    QString refusal;
    if (!file.isEmpty()) {
        const auto named = std::find_if(arguments.begin() + 1, arguments.end(),
                                        [&](const TArgument& a) { return a.Text == file; });
        // A name without an exact text is refused as the dialog refuses it, never replaced by
        // the file that its text names.
        if (!named->Exact || !NamesOneFile(file)) {
            refusal = NameRefusalText(file);
        } else {
            window.OpenWith(file);
        }
    }
    window.show();
    QTimer::singleShot(0, &window, [&window, refusal] {
        if (!refusal.isEmpty()) {
            ShowWarning(&window, window.windowTitle(), refusal);
        }
        window.ReportUnfinishedRewrites();
    });
    return application.exec();
}
