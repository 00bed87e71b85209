// quarvel-cli's check as scripts written for sha1sum -c meet it: its options' exit statuses
// against sha1sum's own on the same lists, what each option lets it say, lists that cannot be
// read, BSD lines (hash --tag) against sha1sum --tag, and the lines of a list read one by one.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#else
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli_program.h"
#include "sums.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

std::string Sha1Hex(const TBytes& bytes) {
    std::string hex;
    for (const std::uint8_t byte : OpenSslSha1(bytes)) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::size_t LinesEndingWith(const std::string& text, const std::string& end) {
    const std::vector<std::string> lines = SplitLines(text);
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(end); }));
}

// --- the files the lists name -----------------------------------------------------------------

// Contents that break naive checks: all zeros, all 0xFF, a repeating pattern, nothing at all.
struct TListed {
    std::string Path;
    TBytes Content;
};

class TCheckFixture {
  public:
    TCheckFixture() {
        Add("ceros.bin", TBytes(8192, 0x00));
        Add("unos.bin", TBytes(5000, 0xFF));
        TBytes pattern(40 * 256 + 7);
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            pattern[i] = static_cast<std::uint8_t>(i);
        }
        Add("patron.bin", pattern);
        Add("vacio.bin", {});
        // BSD lines end the name at the last ")".
        Add("con espacio (1).bin", TBytes(17, 0x5A));
#ifndef _WIN32
        Add("salto\nde línea", TBytes(3, 0x00));
        Add("barra\\invertida", TBytes(3, 0xFF));
#endif
        fs::create_directory(Folder / "carpeta");
    }

    const std::vector<TListed>& Files() const {
        return Listed;
    }
    std::string Path(const std::string& name) const {
        return PathText(Folder / name);
    }

    // sha1sum's default line for a listed file.
    static std::string Line(const TListed& file) {
        return Line(Sha1Hex(file.Content), file.Path);
    }
    // A line of the file's name with a digest of the same content but its last byte changed,
    // or of one byte for the empty file.
    static std::string DifferingLine(const TListed& file) {
        TBytes changed = file.Content.empty() ? TBytes{0} : file.Content;
        changed.back() ^= 1;
        return Line(Sha1Hex(changed), file.Path);
    }
    // As sha1sum writes it: a name with a line feed or a backslash escaped, and a backslash
    // before the line.
    static std::string Line(const std::string& hex, const std::string& name) {
        if (name.find_first_of("\n\\") == std::string::npos) {
            return hex + "  " + name;
        }
        std::string line = "\\" + hex + "  ";
        for (const char c : name) {
            line += c == '\n'   ? std::string("\\n")
                    : c == '\\' ? std::string("\\\\")
                                : std::string(1, c);
        }
        return line;
    }
    std::string MissingLine(const std::string& name) const {
        return Sha1Hex(TBytes(8192, 0x00)) + "  " + Path(name);
    }

    std::string WriteList(const std::string& name, const std::vector<std::string>& lines,
                          const char* end = "\n") const {
        std::string text;
        for (const std::string& line : lines) {
            text += line + end;
        }
        std::ofstream(Folder / name, std::ios::binary) << text;
        return Path(name);
    }

    TTempFolder Folder;

  private:
    void Add(const std::string& name, const TBytes& content) {
        WriteBytes(Folder / name, content);
        Listed.push_back({Path(name), content});
    }
    std::vector<TListed> Listed;
};

TRunResult Cli(const TCheckFixture& fixture, const std::vector<std::string>& arguments,
               const std::string& input = {}) {
    // The user's records stay out of it: hash reads them for its warnings.
    TRunResult result =
        RunProgram(CliProgram(), arguments, input, {"XDG_DATA_HOME=" + fixture.Path("datos")});
#ifdef _WIN32
    // The console's line ends; every name in a line has its carriage returns escaped.
    for (std::string* text : {&result.Out, &result.Err}) {
        text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
    }
#endif
    return result;
}

#ifndef _WIN32
TRunResult Sha1sum(const std::vector<std::string>& arguments) {
    return RunProgram("/usr/bin/sha1sum", arguments);
}
#endif

// --- check's options on lists of every kind ---------------------------------------------------

struct TListCase {
    const char* Name;
    // The lists, each as its lines.
    std::function<std::vector<std::vector<std::string>>(const TCheckFixture&)> Lists;
    // The files that match, and those that do not or cannot be read, missing ones among them;
    // each gets a line of its own unless the output leaves it out.
    std::size_t Matching, Failing, Missing;
    // The first list's lines of no form, from 1.
    std::vector<std::size_t> Malformed;
    // The exit status of a plain check, with --strict, with --ignore-missing and with both:
    // sha1sum's.
    int Plain, Strict, IgnoreMissing, StrictIgnoreMissing;
};

std::vector<std::string> GoodLines(const TCheckFixture& fixture) {
    std::vector<std::string> lines;
    for (const TListed& file : fixture.Files()) {
        lines.push_back(TCheckFixture::Line(file));
    }
    return lines;
}

std::size_t GoodCount() {
#ifdef _WIN32
    return 5;
#else
    return 7;
#endif
}

std::string TaggedLine(const std::string& name, const std::string& hex) {
    return "SHA1 (" + name + ") = " + hex;
}

using TLists = std::vector<std::vector<std::string>>;

const TListCase ListCases[] = {
    {"AllMatch",
     [](const TCheckFixture& f) { return TLists{GoodLines(f)}; },
     GoodCount(),
     0,
     0,
     {},
     0,
     0,
     0,
     0},
    {"OneDiffersInItsLastByte",
     [](const TCheckFixture& f) {
         std::vector<std::string> lines = GoodLines(f);
         lines[0] = TCheckFixture::DifferingLine(f.Files()[0]);
         lines[3] = TCheckFixture::DifferingLine(f.Files()[3]);
         return TLists{lines};
     },
     GoodCount() - 2,
     2,
     0,
     {},
     1,
     1,
     1,
     1},
    {"OneMissing",
     [](const TCheckFixture& f) {
         std::vector<std::string> lines = GoodLines(f);
         lines.insert(lines.begin() + 1, f.MissingLine("falta.bin"));
         return TLists{lines};
     },
     GoodCount(),
     1,
     1,
     {},
     1,
     1,
     0,
     0},
    {"OneMalformed",
     [](const TCheckFixture& f) {
         std::vector<std::string> lines = GoodLines(f);
         lines.insert(lines.begin() + 2, "esto no es un hash");
         return TLists{lines};
     },
     GoodCount(),
     0,
     0,
     {3},
     0,
     1,
     0,
     1},
    {"Empty", [](const TCheckFixture&) { return TLists{{}}; }, 0, 0, 0, {}, 1, 1, 1, 1},
    {"OnlyMalformed",
     [](const TCheckFixture& f) {
         const std::string hex = Sha1Hex(f.Files()[0].Content);
         return TLists{{
             "hola",
             hex.substr(1) + "  " + f.Files()[0].Path,
             // A blank after the digest of a BSD line, another digest's tag, no name.
             TaggedLine(f.Files()[0].Path, hex) + " ",
             "SHA256 (" + f.Files()[0].Path + ") = " + hex,
             hex,
             // An escape that is none of sha1sum's.
             "\\" + hex + "  a\\tb",
         }};
     },
     0,
     0,
     0,
     {1, 2, 3, 4, 5, 6},
     1,
     1,
     1,
     1},
    {"MixedWithBsdLines",
     [](const TCheckFixture& f) {
         std::vector<std::string> lines;
         for (std::size_t i = 0; i < f.Files().size(); ++i) {
             const TListed& file = f.Files()[i];
             const std::string hex = Sha1Hex(file.Content);
             if (file.Path.find_first_of("\n\\") != std::string::npos) {
                 // Escaped as sha1sum --tag escapes: the backslash before "SHA1".
                 std::string line = "\\";
                 for (const char c : TaggedLine(file.Path, hex)) {
                     line += c == '\n'   ? std::string("\\n")
                             : c == '\\' ? std::string("\\\\")
                                         : std::string(1, c);
                 }
                 lines.push_back(line);
             } else if (i % 3 == 0) {
                 lines.push_back(TaggedLine(file.Path, hex));
             } else if (i % 3 == 1) {
                 // sha1sum takes the digest in capitals, no space before "(" and none around
                 // "=", and blanks before the line.
                 lines.push_back(" \tSHA1(" + file.Path + ")=" + Upper(hex));
             } else {
                 lines.push_back(TCheckFixture::Line(file));
             }
         }
         // sha1sum's binary marker.
         lines.push_back(Sha1Hex(f.Files()[1].Content) + " *" + f.Files()[1].Path);
         return TLists{lines};
     },
     GoodCount() + 1,
     0,
     0,
     {},
     0,
     0,
     0,
     0},
    {"CommentsBlankLinesAndWindowsLineEnds",
     [](const TCheckFixture& f) {
         std::vector<std::string> lines = {"# sumas de prueba", ""};
         for (const std::string& line : GoodLines(f)) {
             lines.push_back(line + "\r");
         }
         lines.push_back("\r");
         return TLists{lines};
     },
     GoodCount(),
     0,
     0,
     {},
     0,
     0,
     0,
     0},
    {"AllMissing",
     [](const TCheckFixture& f) {
         return TLists{{f.MissingLine("falta1.bin"), f.MissingLine("falta2.bin")}};
     },
     0,
     2,
     2,
     {},
     1,
     1,
     1,
     1},
    {"MissingAndMalformed",
     [](const TCheckFixture& f) {
         std::vector<std::string> lines = GoodLines(f);
         lines.push_back(f.MissingLine("falta.bin"));
         lines.push_back("SHA1 (sin igual) " + Sha1Hex({}));
         return TLists{lines};
     },
     GoodCount(),
     1,
     1,
     {GoodCount() + 2},
     1,
     1,
     0,
     1},
    {"AFolderIsNoMissingFile",
     [](const TCheckFixture& f) {
         std::vector<std::string> lines = GoodLines(f);
         lines.push_back(Sha1Hex({}) + "  " + f.Path("carpeta"));
         return TLists{lines};
     },
     GoodCount(),
     1,
     0,
     {},
     1,
     1,
     1,
     1},
    {"EachListPassesOrFailsOnItsOwn",
     [](const TCheckFixture& f) {
         return TLists{GoodLines(f), {f.MissingLine("falta.bin")}};
     },
     GoodCount(),
     1,
     1,
     {},
     1,
     1,
     1,
     1},
    {"AnEmptyListBesideAGoodOne",
     [](const TCheckFixture& f) {
         return TLists{GoodLines(f), {}};
     },
     GoodCount(),
     0,
     0,
     {},
     1,
     1,
     1,
     1},
#ifndef _WIN32
    // A path that runs through a file: not there, but not missing to sha1sum either (ENOTDIR),
    // where Windows calls it a missing path.
    {"APathThroughAFileIsNoMissingFile",
     [](const TCheckFixture& f) {
         return TLists{{TCheckFixture::Line(f.Files()[0]),
                        Sha1Hex({}) + "  " + f.Files()[1].Path + "/dentro.bin"}};
     },
     1,
     1,
     0,
     {},
     1,
     1,
     1,
     1},
    {"ALinkToNothingIsMissing",
     [](const TCheckFixture& f) {
         fs::create_symlink(f.Path("nada"), f.Path("enlace"));
         return TLists{{TCheckFixture::Line(f.Files()[2]), f.MissingLine("enlace")}};
     },
     1,
     1,
     1,
     {},
     1,
     1,
     0,
     0},
#endif
};

void PrintTo(const TListCase& test, std::ostream* out) {
    *out << test.Name;
}

class TCheckOptionsTest : public testing::TestWithParam<TListCase> {};

TEST_P(TCheckOptionsTest, ExitsAsSha1sumDoesAndSaysWhatEachOptionLetsIt) {
    const TListCase& test = GetParam();
    const TCheckFixture fixture;
    std::vector<std::string> lists;
    const TLists contents = test.Lists(fixture);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        lists.push_back(fixture.WriteList("lista" + std::to_string(i) + ".sha1", contents[i]));
    }
    struct TOptions {
        std::vector<std::string> Words;
        int Expected;
    };
    // The last of --quiet, --status and --warn counts, as with sha1sum.
    const TOptions runs[] = {
        {{}, test.Plain},
        {{"--quiet"}, test.Plain},
        {{"--status"}, test.Plain},
        {{"--warn"}, test.Plain},
        {{"--strict"}, test.Strict},
        {{"--ignore-missing"}, test.IgnoreMissing},
        {{"--strict", "--ignore-missing"}, test.StrictIgnoreMissing},
        {{"--status", "--warn"}, test.Plain},
        {{"--warn", "--status"}, test.Plain},
        {{"--warn", "--quiet", "--strict"}, test.Strict},
        {{"--status", "--ignore-missing"}, test.IgnoreMissing},
    };
    for (const TOptions& run : runs) {
        std::vector<std::string> words = run.Words;
        words.insert(words.end(), lists.begin(), lists.end());
        std::string said;
        for (const std::string& word : run.Words) {
            said += word + " ";
        }
        SCOPED_TRACE("check " + said);
#ifndef _WIN32
        std::vector<std::string> sha1sumWords = {"-c"};
        sha1sumWords.insert(sha1sumWords.end(), words.begin(), words.end());
        const TRunResult theirs = Sha1sum(sha1sumWords);
        EXPECT_EQ(theirs.Status, run.Expected) << theirs.Out << theirs.Err;
#endif
        std::vector<std::string> checkWords = {"check"};
        checkWords.insert(checkWords.end(), words.begin(), words.end());
        const TRunResult ours = Cli(fixture, checkWords);
        EXPECT_EQ(ours.Status, run.Expected) << ours.Out << ours.Err;

        std::string output = "every";
        for (const std::string& word : run.Words) {
            if (word == "--quiet" || word == "--status" || word == "--warn") {
                output = word;
            }
        }
        if (output == "--status") {
            EXPECT_EQ(ours.Out, "");
        } else if (output == "--quiet") {
            EXPECT_EQ(LinesEndingWith(ours.Out, ": coincide"), 0u) << ours.Out;
        } else {
            EXPECT_EQ(LinesEndingWith(ours.Out, ": coincide"), test.Matching) << ours.Out;
        }
        // Every file that fails is named, but under --status; one passed over as missing is not.
        const bool ignoring =
            std::find(run.Words.begin(), run.Words.end(), "--ignore-missing") != run.Words.end();
        const std::size_t failing = test.Failing - (ignoring ? test.Missing : 0);
        std::size_t named = 0;
        for (const std::string& line : SplitLines(ours.Out)) {
            named += line.rfind(PathText(fixture.Folder.Path()), 0) == 0 &&
                     !line.ends_with(": coincide");
        }
        EXPECT_EQ(named, output == "--status" ? 0 : failing) << ours.Out;
        // Nothing at all for a quiet run where every file checked matches.
        if (output == "--quiet" && failing == 0) {
            EXPECT_EQ(ours.Out, "");
        }
        for (const std::size_t line : test.Malformed) {
            const std::string named =
                "lista0.sha1, línea " + std::to_string(line) + ": no es una línea de hash";
            EXPECT_EQ(ours.Err.find(named) != std::string::npos, output == "--warn") << ours.Err;
        }
        if (output != "--warn") {
            EXPECT_EQ(ours.Err.find(", línea "), std::string::npos) << ours.Err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, TCheckOptionsTest, testing::ValuesIn(ListCases),
                         [](const testing::TestParamInfo<TListCase>& info) {
                             return std::string(info.param.Name);
                         });

// --- lists that cannot be read ----------------------------------------------------------------

TEST(CheckListTest, AListThatCannotBeReadFailsTheRunWhateverTheOthersSay) {
    const TCheckFixture fixture;
    const std::string good = fixture.WriteList("buena.sha1", GoodLines(fixture));
    // One that is not there, one that opens but does not read (a folder).
    const std::string unreadable[] = {fixture.Path("no-existe.sha1"), fixture.Path("carpeta")};
    for (const std::string& list : unreadable) {
        SCOPED_TRACE(list);
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, {"--status"}, {"--ignore-missing"}, {"--quiet"}}) {
            for (const std::vector<std::string>& lists :
                 {std::vector<std::string>{list}, {good, list}, {list, good}}) {
                std::vector<std::string> words = options;
                words.insert(words.end(), lists.begin(), lists.end());
#ifndef _WIN32
                std::vector<std::string> sha1sumWords = {"-c"};
                sha1sumWords.insert(sha1sumWords.end(), words.begin(), words.end());
                EXPECT_EQ(Sha1sum(sha1sumWords).Status, 1);
#endif
                words.insert(words.begin(), "check");
                const TRunResult ours = Cli(fixture, words);
                EXPECT_EQ(ours.Status, 1) << ours.Out << ours.Err;
                EXPECT_NE(ours.Err.find(": no se puede leer la lista: "), std::string::npos)
                    << ours.Err;
                // The readable list is checked all the same.
                if (lists.size() == 2 && options.empty()) {
                    EXPECT_EQ(LinesEndingWith(ours.Out, ": coincide"), GoodCount()) << ours.Out;
                }
            }
        }
    }
}

TEST(CheckListTest, ReadsAListFromStandardInputAndNamesItSo) {
    const TCheckFixture fixture;
    std::string list;
    for (const std::string& line : GoodLines(fixture)) {
        list += line + "\n";
    }
    const TRunResult good = Cli(fixture, {"check", "--quiet", "-"}, list);
    EXPECT_EQ(good.Status, 0) << good.Err;
    EXPECT_EQ(good.Out, "");
    EXPECT_EQ(good.Err, "");
    const TRunResult empty = Cli(fixture, {"check", "-"}, "");
    EXPECT_EQ(empty.Status, 1);
    EXPECT_NE(empty.Err.find("entrada estándar: no tiene ninguna línea de hash"), std::string::npos)
        << empty.Err;
}

// --- hash --tag -------------------------------------------------------------------------------

TEST(HashTagTest, WritesWhatSha1sumTagWritesAndCheckReadsItBack) {
    const TCheckFixture fixture;
    std::vector<std::string> paths;
    for (const TListed& file : fixture.Files()) {
        paths.push_back(file.Path);
    }
#ifndef _WIN32
    // A carriage return, which sha1sum escapes too, and a name that starts with a blank.
    WriteBytes(fixture.Folder / "retorno\rde carro", TBytes(9, 0x00));
    paths.push_back(fixture.Path("retorno\rde carro"));
    WriteBytes(fixture.Folder / " empieza con espacio", TBytes(9, 0x01));
    paths.push_back(fixture.Path(" empieza con espacio"));
#endif
    std::vector<std::string> words = {"hash", "--tag"};
    words.insert(words.end(), paths.begin(), paths.end());
    const TRunResult ours = Cli(fixture, words);
    ASSERT_EQ(ours.Status, 0) << ours.Err;
    EXPECT_EQ(ours.Err, "");
    // The names without escapes, whose lines are the same on every platform.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_NE(ours.Out.find(TaggedLine(paths[i], Sha1Hex(fixture.Files()[i].Content)) + "\n"),
                  std::string::npos)
            << ours.Out;
    }
    std::ofstream(fixture.Folder / "etiquetas.sha1", std::ios::binary) << ours.Out;
#ifndef _WIN32
    std::vector<std::string> theirWords = {"--tag"};
    theirWords.insert(theirWords.end(), paths.begin(), paths.end());
    const TRunResult theirs = Sha1sum(theirWords);
    ASSERT_EQ(theirs.Status, 0);
    EXPECT_EQ(ours.Out, theirs.Out);
    EXPECT_EQ(Sha1sum({"-c", "--strict", fixture.Path("etiquetas.sha1")}).Status, 0);
#endif
    const TRunResult checked = Cli(fixture, {"check", "--strict", fixture.Path("etiquetas.sha1")});
    EXPECT_EQ(checked.Status, 0) << checked.Out << checked.Err;
    EXPECT_EQ(LinesEndingWith(checked.Out, ": coincide"), paths.size()) << checked.Out;

    // The BSD line holds hexadecimal digits only; check takes no --tag, as sha1sum -c does not.
    EXPECT_EQ(Cli(fixture, {"hash", "--tag", "--base64", paths[0]}).Status, 2);
    EXPECT_EQ(Cli(fixture, {"hash", "--window", "--tag", paths[0]}).Status, 2);
    EXPECT_EQ(Cli(fixture, {"check", "--tag", fixture.Path("etiquetas.sha1")}).Status, 2);
}

// --- the lines one by one ---------------------------------------------------------------------

TEST(SumListLineTest, ReadsBsdLinesAsSha1sumDoes) {
    const std::string hex = Sha1Hex(TBytes{'a', 'b', 'c'});
    struct TCase {
        std::string Line;
        bool Parses;
        std::string Name;
    };
    const TCase cases[] = {
        {"SHA1 (abc) = " + hex, true, "abc"},
        {"SHA1(abc)=" + Upper(hex), true, "abc"},
        {"  \tSHA1 (abc)\t=  " + hex + "\r", true, "abc"},
        {"SHA1 (a) (b)) = " + hex, true, "a) (b)"},
        {"SHA1 ( lleva blancos ) = " + hex, true, " lleva blancos "},
        {"\\SHA1 (a\\nb\\\\c\\rd) = " + hex, true, "a\nb\\c\rd"},
        // Without the leading backslash nothing is an escape.
        {"SHA1 (a\\nb) = " + hex, true, "a\\nb"},
        {"SHA1  (abc) = " + hex, false, ""},
        {"SHA1 (abc) = " + hex + " ", false, ""},
        {"SHA1 (abc) = " + hex.substr(1), false, ""},
        {"SHA1 (abc) = 0x" + hex, false, ""},
        {"SHA1 (abc) " + hex, false, ""},
        {"SHA1 abc = " + hex, false, ""},
        {"SHA1 () = " + hex, false, ""},
        {"SHA256 (abc) = " + hex, false, ""},
        {"\\SHA1 (a\\tb) = " + hex, false, ""},
        {"\\SHA1 (ab\\) = " + hex, false, ""},
        // sha1sum's default line with blanks before it and a tab after the digest.
        {"\t " + hex + "\t abc", true, "abc"},
        {"\t " + hex + "\t*abc", true, "abc"},
    };
    for (const TCase& test : cases) {
        TSumEntry entry;
        EXPECT_EQ(ParseSumLine(test.Line, entry), test.Parses) << test.Line;
        if (test.Parses) {
            EXPECT_EQ(entry.Name, test.Name) << test.Line;
            EXPECT_TRUE(SumMatches(entry, OpenSslSha1(TBytes{'a', 'b', 'c'}))) << test.Line;
        }
    }
    // What TaggedSumLine writes reads back, the escapes too.
    for (const std::string name : {"plano", "a) = b", "salto\nde\rlínea"}) {
        const TSHA1Digest digest = OpenSslSha1(TBytes(name.begin(), name.end()));
        const std::string line = TaggedSumLine(digest, name);
        EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos) << line;
        TSumEntry entry;
        ASSERT_TRUE(ParseSumLine(line, entry)) << line;
        EXPECT_EQ(entry.Name, name);
        EXPECT_TRUE(SumMatches(entry, digest));
    }
}

TEST(SumListLineTest, PassesOverEmptyLinesAndCommentsOnly) {
    for (const char* line : {"", "\r", "#", "# comentario", "#a9993e364706816aba3e2  abc"}) {
        EXPECT_TRUE(IsSumComment(line)) << line;
    }
    for (const char* line : {" ", "\t", " # no al principio", "\r\r", "hola"}) {
        EXPECT_FALSE(IsSumComment(line)) << line;
    }
}

TEST(SumListLineTest, ReadsEveryLineOfAListWhateverItsBytes) {
    const TTempFolder folder;
    // Lines longer than one read, a zero byte, a last line without its line end.
    const std::string longLine(200000, 'x');
    const std::string text = "uno\n\n" + longLine + "\ncon\0cero\r\nfinal"s;
    std::ofstream(folder / "lista", std::ios::binary) << text;
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(ReadSumList(PathText(folder / "lista"), lines, error)) << error;
    EXPECT_EQ(lines, (std::vector<std::string>{"uno", "", longLine, "con\0cero\r"s, "final"}));

    EXPECT_FALSE(ReadSumList(PathText(folder / "no-existe"), lines, error));
    EXPECT_NE(error, "");
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(ReadSumList(PathText(folder.Path()), lines, error));
    EXPECT_NE(error, "");
}

}  // namespace
