// The parts of quarvel-cli that decide without a file, or with a small one: the lines of hash
// lists read back, what a run's trace says of a file, lists of names, the words of the command
// line and the progress line cut to a terminal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fstream>

#include "arguments.h"
#include "console.h"
#include "filehead.h"
#include "filelist.h"
#include "layout_reference.h"
#include "runtrace.h"
#include "sums.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

TEST(SumLineTest, ReadsBackWhatItWritesInEveryForm) {
    const TSHA1Digest digest = OpenSslSha1(std::string("abc").data(), 3);
    std::vector<std::string> names = {"plano", "con  dos espacios", " empieza con espacio",
                                      "salto\nde l\xC3\xADnea", "retorno\r"};
#ifndef _WIN32
    names.push_back("barra\\invertida\\\\n");
#endif
    for (const THashForm form : {THashForm::Hex, THashForm::Window, THashForm::Base64}) {
        for (const std::string& name : names) {
            const std::string line = SumLine(digest, form, name);
            EXPECT_EQ(line.find('\n'), std::string::npos);
            TSumEntry entry;
            ASSERT_TRUE(ParseSumLine(line, entry)) << line;
            EXPECT_EQ(entry.Name, name);
            EXPECT_EQ(entry.Form, form);
            EXPECT_TRUE(SumMatches(entry, digest)) << line;
        }
    }
}

TEST(SumLineTest, TakesEitherCaseTheBinaryMarkerAndAWindowsLineEndButNoOtherLine) {
    const TSHA1Digest digest = OpenSslSha1(std::string("abc").data(), 3);
    struct TCase {
        const char* Line;
        bool Parses;
        bool Matches;
    };
    const TCase cases[] = {
        {"a9993e364706816aba3e25717850c26c9cd0d89d  abc", true, true},
        {"A9993E364706816ABA3E25717850C26C9CD0D89D *abc", true, true},
        {"0xa9993e364706816aba3e25717850c26c9cd0d89d  abc\r", true, true},
        {"qZk+NkcGgWq6PiVxeFDCbJzQ2J0=  abc", true, true},
        // Base64 tells capitals from small letters.
        {"QZK+NKCGGWQ6PIVXEFDCBJZQ2J0=  abc", true, false},
        {"a9993e364706816aba3e25717850c26c9cd0d89e  abc", true, false},
        {"a9993e364706816aba3e25717850c26c9cd0d89  abc", false, false},
        {"a9993e364706816aba3e25717850c26c9cd0d89d abc", false, false},
        {"a9993e364706816aba3e25717850c26c9cd0d89d  ", false, false},
        {"\\a9993e364706816aba3e25717850c26c9cd0d89d  a\\qb", false, false},
        {"\\a9993e364706816aba3e25717850c26c9cd0d89d  a\\", false, false},
        {"g9993e364706816aba3e25717850c26c9cd0d89d  abc", false, false},
        {"", false, false},
    };
    for (const TCase& test : cases) {
        TSumEntry entry;
        EXPECT_EQ(ParseSumLine(test.Line, entry), test.Parses) << test.Line;
        if (test.Parses) {
            EXPECT_EQ(entry.Name, "abc");
            EXPECT_EQ(SumMatches(entry, digest), test.Matches) << test.Line;
        }
    }
}

// --- a run's trace ----------------------------------------------------------------------------

TFileHead HeadOf(const TBytes& bytes) {
    TFileHead head;
    head.Length = static_cast<std::int64_t>(bytes.size());
    head.Bytes.assign(bytes.begin(), bytes.begin() + static_cast<long>(std::min<std::size_t>(
                                                         bytes.size(), FileHeadBytes)));
    return head;
}

TEST(RunTraceTest, ALineReadsBackAndATornOneIsNoEntry) {
    TTraceEntry entry;
    entry.Direction = TCipherDirection::Decrypt;
    entry.Identity = {0xFEDCBA9876543210u, 0x0123456789ABCDEFu};
    entry.Length = 9'000'000'000;
    entry.KeyCheck = 0x80000001u;
    for (std::size_t i = 0; i < entry.Plain.size(); ++i) {
        entry.Plain[i] = static_cast<std::uint8_t>(255 - i);
    }
    const std::string line = TraceLine(entry);
    TTraceEntry read;
    ASSERT_TRUE(ParseTraceLine(line, read)) << line;
    EXPECT_EQ(read.Direction, entry.Direction);
    EXPECT_EQ(read.Identity, entry.Identity);
    EXPECT_EQ(read.Length, entry.Length);
    EXPECT_EQ(read.KeyCheck, entry.KeyCheck);
    EXPECT_EQ(read.Plain, entry.Plain);
    // Every line a kill can cut short, and lines of no entry.
    for (std::size_t cut = 0; cut < line.size(); ++cut) {
        EXPECT_FALSE(ParseTraceLine(line.substr(0, cut), read)) << cut;
    }
    for (const std::string& other : {std::string("x") + line.substr(1), line + " 1",
                                     "e 1 2 -5 00000000 " + std::string(40, '0')}) {
        EXPECT_FALSE(ParseTraceLine(other, read)) << other;
    }
}

TEST(RunTraceTest, AHeadIsJudgedAsBeforeDoneChangedOrUnderAnotherPassword) {
    const TSHA1Digest key = PasswordKey("clave");
    const TReferenceLayout layout(key);
    TTwofishContext keyed, other;
    TTwofishBurnGuard burnKeyed(keyed), burnOther(other);
    KeyFileContext(keyed, key);
    KeyFileContext(other, PasswordKey("otra"));
    const TFileIdentity identity{7, 9};
    const auto judge = [&](const TTraceEntry& entry, TCipherDirection direction,
                           const TTwofishContext& context, const TBytes& file) {
        return JudgeTraceEntries({entry}, direction, context, HeadOf(file));
    };
    const auto flipped = [](TBytes bytes, std::size_t at) {
        bytes[at] ^= 0x01;
        return bytes;
    };
    for (const std::size_t length : {2, 15, 16, 17, 4096, 4097, 10000}) {
        for (const TBytes& plain : {TBytes(length, 0), TBytes(length, 0xFF),
                                    RandomBytes(length, static_cast<std::uint32_t>(length))}) {
            SCOPED_TRACE(testing::Message() << length << " bytes from " << int{plain[0]});
            const TBytes encrypted = layout.Encrypt(plain);
            // The encrypt of plain, then the decrypt of its result.
            const TTraceEntry encrypt =
                NewTraceEntry(TCipherDirection::Encrypt, identity, keyed, HeadOf(plain));
            const TTraceEntry decrypt =
                NewTraceEntry(TCipherDirection::Decrypt, identity, keyed, HeadOf(encrypted));
            struct TCase {
                const TTraceEntry& Entry;
                TCipherDirection Direction;
                const TBytes& Before;
                const TBytes& After;
            };
            for (const TCase& run : {TCase{encrypt, TCipherDirection::Encrypt, plain, encrypted},
                                     TCase{decrypt, TCipherDirection::Decrypt, encrypted, plain}}) {
                EXPECT_EQ(judge(run.Entry, run.Direction, keyed, run.Before),
                          TTraceVerdict::AsBefore);
                EXPECT_EQ(judge(run.Entry, run.Direction, keyed, run.After), TTraceVerdict::Done);
                EXPECT_EQ(judge(run.Entry, run.Direction, other, run.After),
                          TTraceVerdict::WrongPassword);
                // A byte of the head, at either end of it, on either side.
                const std::size_t last = std::min<std::size_t>(length, FileHeadBytes) - 1;
                for (const std::size_t at : {std::size_t{1}, last}) {
                    EXPECT_EQ(judge(run.Entry, run.Direction, keyed, flipped(run.Before, at)),
                              TTraceVerdict::Changed)
                        << at;
                    EXPECT_EQ(judge(run.Entry, run.Direction, keyed, flipped(run.After, at)),
                              TTraceVerdict::Changed)
                        << at;
                }
                TBytes longer = run.After;
                longer.push_back(0);
                EXPECT_EQ(judge(run.Entry, run.Direction, keyed, longer), TTraceVerdict::Changed);
                // The other direction's run does not read this one's entry.
                EXPECT_EQ(
                    judge(run.Entry,
                          run.Direction == TCipherDirection::Encrypt ? TCipherDirection::Decrypt
                                                                     : TCipherDirection::Encrypt,
                          keyed, run.After),
                    TTraceVerdict::None);
            }
            // Of several entries, Done wins: a finished file is the one not to rewrite.
            const TTraceEntry stale = NewTraceEntry(TCipherDirection::Encrypt, identity, keyed,
                                                    HeadOf(flipped(plain, 1)));
            EXPECT_EQ(JudgeTraceEntries({stale, encrypt}, TCipherDirection::Encrypt, keyed,
                                        HeadOf(encrypted)),
                      TTraceVerdict::Done);
        }
    }
    // A file of one byte, which the tail rule keeps: both sides at once, rewritten as it stands
    // for nothing changes.
    const TBytes one = {0x42};
    ASSERT_EQ(layout.Encrypt(one), one);
    const TTraceEntry entry =
        NewTraceEntry(TCipherDirection::Encrypt, identity, keyed, HeadOf(one));
    EXPECT_EQ(judge(entry, TCipherDirection::Encrypt, keyed, one), TTraceVerdict::AsBefore);
}

// --- lists of names ---------------------------------------------------------------------------

TEST(NameListTest, TakesLinesOrZeroEndedNamesByteForByteAndSkipsEmptyOnes) {
    const TTempFolder folder;
    static constexpr char ZeroEnded[] = "uno\0salto\nde l\xC3\xADnea\0\0retorno\r\0";
    // A name longer than one read of the list, so that reads end inside names.
    const std::string long1(20000, 'a'), long2(17000, 'b');
    struct TCase {
        const char* Name;
        std::string Contents;
        bool Null;
        std::vector<std::string> Names;
    };
    const TCase cases[] = {
        {"lines",
         "uno\ndos tres\r\n\n  cuatro \nsin-fin",
         false,
         {"uno", "dos tres", "  cuatro ", "sin-fin"}},
        {"zero-ended",
         std::string(ZeroEnded, sizeof ZeroEnded - 1),
         true,
         {"uno", "salto\nde l\xC3\xADnea", "retorno\r"}},
        {"long names", long1 + "\n" + long2 + "\n", false, {long1, long2}},
        {"empty", "", false, {}},
        {"only line ends", "\n\r\n\n", false, {}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const fs::path path = folder / "lista";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << test.Contents;
        std::vector<std::string> names;
        std::string error;
        ASSERT_TRUE(ReadNameList(PathText(path), test.Null, names, error)) << error;
        EXPECT_EQ(names, test.Names);
    }
    // A line that no name is as long as: a list of the other kind, or no list.
    std::ofstream(folder / "cero", std::ios::binary) << std::string(70000, 'x');
    std::vector<std::string> names;
    std::string error;
    EXPECT_FALSE(ReadNameList(PathText(folder / "cero"), false, names, error));
    EXPECT_NE(error.find("--null"), std::string::npos) << error;
    EXPECT_FALSE(ReadNameList(PathText(folder / "no-existe"), true, names, error));
    EXPECT_NE(error.find("no existe"), std::string::npos) << error;
}

// --- the command line's words -----------------------------------------------------------------

TEST(ArgumentsTest, StandardInputAndListsOfNamesAreTakenWhereTheyMakeSense) {
    struct TCase {
        std::vector<std::string> Words;
        const char* Error;  // in the refusal; empty when taken
    };
    const TCase cases[] = {
        {{"hash", "-"}, ""},
        {{"hash", "-", "-"}, ""},
        {{"hash", "--files-from", "lista", "--null"}, ""},
        {{"hash", "--files-from=-"}, ""},
        {{"encrypt", "--password-file", "p", "--files-from", "-"}, ""},
        {{"forget", "--password-file", "p", "--allow-empty-password", "x"}, ""},
        {{"encrypt", "--password-file", "p", "-"}, "reescribe cada archivo en su sitio"},
        {{"decrypt", "--password-file", "p", "a", "-"}, "reescribe cada archivo en su sitio"},
        {{"probe", "--password-file", "p", "-"}, "no lee la entrada estándar"},
        {{"forget", "-"}, "no lee la entrada estándar"},
        {{"hash", "--null", "a"}, "--null va con --files-from"},
        {{"hash", "--files-from"}, "le falta su valor"},
        {{"hash", "--files-from="}, "--files-from necesita un archivo"},
        {{"hash", "--files-from", "-", "-"}, "solo puede dar una cosa"},
        {{"encrypt", "--password-file", "-", "--files-from", "-"}, "solo puede dar una cosa"},
        {{"check", "--files-from", "l"}, "no admite la opción --files-from"},
        {{"hash"}, "necesita al menos un archivo"},
    };
    for (const TCase& test : cases) {
        const TParsedArguments parsed = ParseArguments(test.Words);
        if (*test.Error == '\0') {
            EXPECT_EQ(parsed.Error, "") << testing::PrintToString(test.Words);
        } else {
            EXPECT_NE(parsed.Error.find(test.Error), std::string::npos)
                << testing::PrintToString(test.Words) << ": " << parsed.Error;
        }
    }
    const TParsedArguments parsed = ParseArguments({"hash", "a", "--files-from", "l", "--null"});
    EXPECT_EQ(parsed.Arguments.Files, std::vector<std::string>{"a"});
    EXPECT_EQ(parsed.Arguments.FilesFrom, "l");
    EXPECT_TRUE(parsed.Arguments.NullSeparated);
}

TEST(FitToColumnsTest, CutsAtACharacterNeverInsideOne) {
    const std::pair<std::size_t, const char*> cases[] = {
        {0, ""}, {3, "a\xC3\xB1o"}, {2, "a\xC3\xB1"}, {1, "a"}, {10, "a\xC3\xB1o"}};
    for (const auto& [columns, fitted] : cases) {
        EXPECT_EQ(FitToColumns("a\xC3\xB1o", columns), fitted) << columns;
    }
}

}  // namespace
