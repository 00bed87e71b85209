// The conversion between the texts the user sees and the paths of the file layer: names without
// an exact text, quoted paths, the records folder of a portable copy, and the command line that
// the toolkit must not read past "--".

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commandline.h"
#include "paths.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// The folder's path as the user sees it.
QString TextOf(const fs::path& path) {
    return TextOfFilePath(PathText(path));
}

// A path of the file layer as a path of the file system.
fs::path SystemPathOf(const std::string& filePath) {
#ifdef _WIN32
    return fs::path(std::u8string(filePath.begin(), filePath.end()));
#else
    return fs::path(filePath);
#endif
}

// A folder name with the letters a Spanish profile has, accents, a Cyrillic word and an emoji.
const char* const NonAsciiName = "Begoña Muñoz é Привет 🔐";

QString Replacement() {
    return QString(QChar::ReplacementCharacter);
}

}  // namespace

TEST(FilePathOf, GivesBackTheTextOfEveryNameWithLettersOfAnyScript) {
    TTempFolder folder;
    const fs::path file = folder / SystemPathOf(NonAsciiName) / SystemPathOf("carta ñ 🔐.txt");
    fs::create_directories(file.parent_path());
    WriteBytes(file, {'a'});
    const QString text = TextOf(file);
    EXPECT_TRUE(text.endsWith(QStringLiteral("Begoña Muñoz é Привет 🔐/carta ñ 🔐.txt")) ||
                text.endsWith(QStringLiteral("Begoña Muñoz é Привет 🔐\\carta ñ 🔐.txt")))
        << text.toStdString();
    EXPECT_EQ(FilePathOf(text), PathText(file));
    EXPECT_TRUE(NamesOneFile(text));
    EXPECT_EQ(ReadBytes(SystemPathOf(FilePathOf(text))), (TBytes{'a'}));
}

TEST(NamesOneFile, RefusesATextThatItsPathDoesNotGiveBack) {
    // A lone surrogate: no encoding of the path can hold it, so the conversion replaces it.
    const QString lone = QStringLiteral("carta") + QChar(0xD800) + QStringLiteral(".txt");
    EXPECT_FALSE(NamesOneFile(lone));
    EXPECT_TRUE(NamesOneFile(QStringLiteral("carta.txt")));
    EXPECT_TRUE(NamesOneFile(QString()));
}

#ifndef _WIN32
// Names whose bytes are not UTF-8, as a Latin-1 system or an old archive leaves them. Their
// text shows U+FFFD for such bytes, and so does the text of a name that holds U+FFFD itself.
TEST(NamesOneFile, RefusesTheTextOfANameThatIsNotUtf8WhateverItsLookAlike) {
    TTempFolder folder;
    const std::string latin1 = "caf\xE9.bin";
    const std::string lookAlike = "caf\xEF\xBF\xBD.bin";  // "caf\uFFFD.bin" in UTF-8
    const QString shown = QStringLiteral("caf") + Replacement() + QStringLiteral(".bin");
    ASSERT_EQ(TextOfFilePath(latin1), shown);
    ASSERT_EQ(TextOfFilePath(lookAlike), shown);

    const struct {
        const char* Case;
        std::vector<std::string> Files;  // in the folder, by their bytes
        QString Name;                    // the text asked about, in that folder
        bool OneFile;
    } cases[] = {
        {"the Latin-1 name alone", {latin1}, shown, false},
        {"the Latin-1 name beside its look-alike", {latin1, lookAlike}, shown, false},
        {"a name that holds U+FFFD itself, alone", {lookAlike}, shown, true},
        {"a missing name with U+FFFD, no look-alike", {"otro.bin"}, shown, true},
        {"a UTF-8 name beside a Latin-1 one",
         {latin1, "café.bin"},
         QStringLiteral("café.bin"),
         true},
    };
    for (const auto& c : cases) {
        TTempFolder here;
        for (const std::string& name : c.Files) {
            WriteBytes(here / name, {'x'});
        }
        EXPECT_EQ(NamesOneFile(TextOf(here.Path()) + u'/' + c.Name), c.OneFile) << c.Case;
    }

    // A folder on the way counts as the file's own name does, also for a relative path.
    fs::create_directories(folder / "dir\xE9");
    WriteBytes(folder / "dir\xE9" / "dentro.bin", {'x'});
    const QString inside = QStringLiteral("dir") + Replacement() + QStringLiteral("/dentro.bin");
    EXPECT_FALSE(NamesOneFile(TextOf(folder.Path()) + u'/' + inside));
    const fs::path before = fs::current_path();
    fs::current_path(folder.Path());
    EXPECT_FALSE(NamesOneFile(inside));
    EXPECT_FALSE(NamesOneFile(QStringLiteral("./") + inside));
    fs::current_path(before);
}
#endif

TEST(UnquotedPath, TakesOffOnePairOfQuotesAroundTheWholePath) {
    const struct {
        QString Typed;
        QString Taken;
    } cases[] = {
        {QStringLiteral("\"C:\\Users\\Begoña\\Documents\\carta.txt\""),
         QStringLiteral("C:\\Users\\Begoña\\Documents\\carta.txt")},
        {QStringLiteral("\"/home/ana/con espacios.bin\""),
         QStringLiteral("/home/ana/con espacios.bin")},
        {QStringLiteral("/home/ana/carta.txt"), QStringLiteral("/home/ana/carta.txt")},
        {QStringLiteral("\"/home/ana/carta.txt"), QStringLiteral("\"/home/ana/carta.txt")},
        {QStringLiteral("/home/ana/carta.txt\""), QStringLiteral("/home/ana/carta.txt\"")},
        {QStringLiteral(" \"/home/ana/carta.txt\""), QStringLiteral(" \"/home/ana/carta.txt\"")},
        {QStringLiteral("\""), QStringLiteral("\"")},
        {QStringLiteral("\"\""), QString()},
        {QStringLiteral("\"\"a\"\""), QStringLiteral("\"a\"")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnquotedPath(c.Typed), c.Taken) << c.Typed.toStdString();
    }
}

#ifndef _WIN32
TEST(UnquotedPath, KeepsTheQuotesOfAnExistingNameThatHasThem) {
    TTempFolder folder;
    const fs::path before = fs::current_path();
    fs::current_path(folder.Path());
    EXPECT_EQ(UnquotedPath(QStringLiteral("\"citado\"")), QStringLiteral("citado"));
    WriteBytes(folder / "\"citado\"", {'x'});
    EXPECT_EQ(UnquotedPath(QStringLiteral("\"citado\"")), QStringLiteral("\"citado\""));
    fs::current_path(before);
}
#endif

TEST(RecordFolderFor, IsBesideAPortableProgramAndInTheUsersDataOtherwise) {
    TTempFolder program;
    const QString programFolder = TextOf(program.Path() / SystemPathOf(NonAsciiName));
    ASSERT_TRUE(QDir().mkpath(programFolder));
    const std::string beside = FilePathOf(programFolder + QStringLiteral("/rewrites"));
    const std::string users =
        FilePathOf(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                   QStringLiteral("/rewrites"));
    ASSERT_NE(beside, users);

    EXPECT_EQ(RecordFolderFor(programFolder), users);
    EXPECT_EQ(RecordFolderFor({}), users);

    const struct {
        const char* Ini;
        bool Portable;
    } inis[] = {
        {"portable=true\n", true},  {"portable = 1\n", true},    {"; el zip\nportable=Sí\n", true},
        {"portable=yes\r\n", true}, {"portable=false\n", false}, {"portable=no\n", false},
        {"portable=\n", false},     {"otra=true\n", false},
    };
    const QString ini = programFolder + QStringLiteral("/quarvel.ini");
    for (const auto& c : inis) {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.Ini);
        file.close();
        EXPECT_EQ(RecordFolderFor(programFolder), c.Portable ? beside : users) << c.Ini;
    }
    ASSERT_TRUE(QFile::remove(ini));

    // A file named "portable", whatever it holds; a folder of that name is no such file.
    ASSERT_TRUE(QDir(programFolder).mkdir(QStringLiteral("portable")));
    EXPECT_EQ(RecordFolderFor(programFolder), users);
    ASSERT_TRUE(QDir(programFolder).rmdir(QStringLiteral("portable")));
    QFile marker(programFolder + QStringLiteral("/portable"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    EXPECT_EQ(RecordFolderFor(programFolder), beside);
    EXPECT_EQ(TextOfFilePath(RecordFolderFor(programFolder)),
              programFolder + QStringLiteral("/rewrites"));
}

// The running program's folder decides on Windows, where the zip may be unpacked anywhere; a
// program among the system's programs elsewhere keeps its records with the user.
TEST(DefaultRecordFolder, FollowsAPortableMarkBesideTheRunningProgramOnWindows) {
    int argc = 1;
    char name[] = "paths_test";
    char* argv[] = {name, nullptr};
    const QCoreApplication application(argc, argv);
    const QString programFolder = QCoreApplication::applicationDirPath();
    const std::string users = RecordFolderFor({});
    EXPECT_EQ(DefaultRecordFolder(), users);

    const QString mark = programFolder + QStringLiteral("/portable");
    ASSERT_FALSE(QFileInfo::exists(mark));
    QFile file(mark);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Gone on every way out of the test, or every later run would be portable.
    const std::unique_ptr<QFile, void (*)(QFile*)> remove(&file, [](QFile* f) { f->remove(); });
#ifdef _WIN32
    EXPECT_EQ(DefaultRecordFolder(), FilePathOf(programFolder + QStringLiteral("/rewrites")));
#else
    EXPECT_EQ(DefaultRecordFolder(), users);
#endif
}

// The toolkit is given its part of a command line and takes its own options out of it, as the
// program starts it; the arguments after "--" never reach it.
TEST(TCommandLine, TheToolkitReadsNothingAfterTheDoubleDash) {
    const auto texts = [](const std::vector<TArgument>& arguments) {
        QStringList list;
        for (const TArgument& argument : arguments) {
            list << argument.Text;
        }
        return list;
    };
    // The direction "-reverse" sets outlives its application; start from the default one.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    {
        std::vector<std::string> strings = {"quarvel", "--", "-reverse"};
        std::vector<char*> argv;
        for (std::string& s : strings) {
            argv.push_back(s.data());
        }
        TCommandLine commandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(commandLine.ToolkitArgc, 1);
        QApplication application(commandLine.ToolkitArgc, commandLine.ToolkitArgv());
        EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        EXPECT_EQ(texts(commandLine.Arguments()), (QStringList{"quarvel", "--", "-reverse"}));
    }
    {
        // Before "--" the toolkit's options are its own; a file there is left to the program.
        std::vector<std::string> strings = {"quarvel", "-reverse", "carta.txt",
                                            "--",      "-reverse", "--"};
        std::vector<char*> argv;
        for (std::string& s : strings) {
            argv.push_back(s.data());
        }
        TCommandLine commandLine(static_cast<int>(argv.size()), argv.data());
        QApplication application(commandLine.ToolkitArgc, commandLine.ToolkitArgv());
        EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(texts(commandLine.Arguments()),
                  (QStringList{"quarvel", "carta.txt", "--", "-reverse", "--"}));
    }
}

TEST(TCommandLine, SaysWhichArgumentsHaveAnExactText) {
    std::vector<std::string> strings = {"quarvel", "--", "caf\xE9.bin", "café.bin"};
    std::vector<char*> argv;
    for (std::string& s : strings) {
        argv.push_back(s.data());
    }
    const TCommandLine commandLine(static_cast<int>(argv.size()), argv.data());
    const std::vector<TArgument> arguments = commandLine.Arguments();
    ASSERT_EQ(arguments.size(), 4u);
#ifdef _WIN32
    // Only the process's own command line has an exact text, in UTF-16; this is not it.
    for (const TArgument& argument : arguments) {
        EXPECT_FALSE(argument.Exact) << argument.Text.toStdString();
    }
#else
    EXPECT_TRUE(arguments[0].Exact);
    EXPECT_TRUE(arguments[1].Exact);
    EXPECT_EQ(arguments[2].Text, QStringLiteral("caf") + Replacement() + QStringLiteral(".bin"));
    EXPECT_FALSE(arguments[2].Exact);
    EXPECT_EQ(arguments[3].Text, QStringLiteral("café.bin"));
    EXPECT_TRUE(arguments[3].Exact);
#endif
}

#ifdef _WIN32
// The process's own command line, as Wine passes on an argument from Linux: every letter, as
// argv has only the ANSI form. ctest's paths_test.OwnCommandLine runs this with that argument.
TEST(TCommandLine, KeepsEveryLetterOfTheProcesssOwnArguments) {
    if (qEnvironmentVariableIsEmpty("QUARVEL_OWN_ARGUMENT")) {
        GTEST_SKIP() << "run by ctest's paths_test.OwnCommandLine";
    }
    const std::vector<TArgument> arguments = TCommandLine(__argc, __argv).Arguments();
    ASSERT_GE(arguments.size(), 2u);
    EXPECT_EQ(arguments.back().Text, QStringLiteral("C:\\Users\\Begoña\\Привет 🔐.txt"));
    EXPECT_TRUE(arguments.back().Exact);
    EXPECT_NE(QString::fromLocal8Bit(__argv[__argc - 1]), arguments.back().Text);
}
#endif
