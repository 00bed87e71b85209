#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstring>

#include "mainform.h"

int main(int argc, char* argv[]) {
    // Answered before the toolkit starts, so that it works where no display is.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("Quarvel 1.0");
        return 0;
    }

    QApplication application(argc, argv);
    // The records folder is named after the program, whatever its executable is called.
    QCoreApplication::setApplicationName(QStringLiteral("quarvel"));
    // Qt's own dialogs and buttons in the system's language; the window's texts are Spanish.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&qtTexts);
    }

    TForm1 window;
    Form1 = &window;
    // QApplication has taken its own options out of the arguments; what is left is the file.
    const QString file = FileArgument(QCoreApplication::arguments());
    if (!file.isEmpty()) {
        window.OpenWith(file);
    }
    window.show();
    QTimer::singleShot(0, &window, &TForm1::ReportUnfinishedRewrites);
    return application.exec();
}
