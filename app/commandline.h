#pragma once

#include <QString>
#include <vector>

// One argument of the program as text.
struct TArgument {
    QString Text;
    // Text gives back the argument the system passed: false for bytes that are not UTF-8 on
    // POSIX (a Latin-1 file name), whose text is a lossy copy that may name another file; on
    // Windows false for an argv that is not the process's own command line, as only its ANSI
    // form is known, in which the system may have put "l" for "ł".
    bool Exact = true;
};

// The program's command line, split between the toolkit and the program. The toolkit reads its
// own options (-style, -reverse, ...) from ToolkitArgc and ToolkitArgv and takes them out; it is
// shown only the arguments before the first "--", so that what follows is the program's, however
// it looks ("quarvel -- -reverse" names the file "-reverse").
class TCommandLine {
  public:
    // argv must outlive the object, as it outlives main's QApplication.
    TCommandLine(int argc, char** argv);

    // For QApplication, which keeps references to both.
    int ToolkitArgc;
    char** ToolkitArgv() { return Toolkit.data(); }

    // The arguments the toolkit left of its part, argv[0] first, then "--" and every argument
    // after it. Windows: the texts of the UTF-16 command line, as argv has only their ANSI form.
    std::vector<TArgument> Arguments() const;

  private:
    int Argc;
    char** Argv;
    int ToolkitPart;
    std::vector<char*> Toolkit;
};
