#include <QApplication>

#include "mainform.h"
#include "twofish.h"

int main(int argc, char* argv[]) {
    // The cipher unit fills its tables before main already; calling it here too keeps the tables
    // ready before the window exists whichever library objects the linker happens to keep.
    TwofishInitTables();

    QApplication application(argc, argv);
    TForm1 window;
    Form1 = &window;
    window.show();
    return application.exec();
}
