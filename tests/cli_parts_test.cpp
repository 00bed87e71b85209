// The parts of quarvel-cli that decide without a file, or with a small one: the lines of hash
// lists read back, what a run's trace says of a file, lists of names, the words of the command
// line, the progress line cut to a terminal, and the job queue: how many jobs run at once and the
// order of their lines.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fstream>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "arguments.h"
#include "console.h"
#include "filehead.h"
#include "filelist.h"
#include "jobs.h"
#include "layout_reference.h"
#include "memory_disk.h"
#include "password.h"
#include "runtrace.h"
#include "sums.h"
#include "testsupport.h"
#include "wildcards.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <QString>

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
    const auto same = [](const TTraceEntry& read, const TTraceEntry& entry) {
        EXPECT_EQ(read.Direction, entry.Direction);
        EXPECT_EQ(read.Identity, entry.Identity);
        EXPECT_EQ(read.Length, entry.Length);
        EXPECT_EQ(read.KeyCheck, entry.KeyCheck);
        EXPECT_EQ(read.Plain, entry.Plain);
        EXPECT_EQ(read.Birth, entry.Birth);
    };
    // The birth in every width, unknown among them.
    for (const std::uint64_t birth :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1'798'956'800'183'587'922u},
          ~std::uint64_t{0}}) {
        entry.Birth = birth;
        const std::string line = TraceLine(entry);
        TTraceEntry read;
        read.Birth = 12345;
        ASSERT_TRUE(ParseTraceLine(line, read)) << line;
        same(read, entry);
    }
    entry.Birth = 0x0123456789ABCDEFu;
    const std::string line = TraceLine(entry);
    // A line of the traces before births: the same entry, of a birth unknown.
    const std::string old = line.substr(0, line.rfind(' '));
    TTraceEntry read;
    read.Birth = 12345;
    ASSERT_TRUE(ParseTraceLine(old, read)) << old;
    TTraceEntry unknown = entry;
    unknown.Birth = 0;
    same(read, unknown);
    // Every line a kill can cut short, and lines of no entry. The one cut at the end of the old
    // line's fields reads as that old line: never met, as a line only counts with its line end.
    for (std::size_t cut = 0; cut < line.size(); ++cut) {
        EXPECT_EQ(ParseTraceLine(line.substr(0, cut), read), cut == old.size()) << cut;
    }
    for (const std::string& other :
         {std::string("x") + line.substr(1), line + " 1", line.substr(0, line.size() - 1) + "g",
          old + " " + std::string(15, '0'), old + " " + std::string(17, '0'), old + " ",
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

// A run killed after it noted a file, whose file is then deleted, and a new file that gets the
// gone file's identity: the file system hands out freed inodes and file indexes again. Its head
// may be anything, the gone file's own bytes or their encryption among them.
TEST(RunTraceTest, AGoneFilesEntryIsNotTakenForANewFileThatReusesItsIdentity) {
    const TSHA1Digest key = PasswordKey("clave");
    const TReferenceLayout layout(key);
    TTwofishContext keyed, other;
    TTwofishBurnGuard burnKeyed(keyed), burnOther(other);
    KeyFileContext(keyed, key);
    KeyFileContext(other, PasswordKey("otra"));
    constexpr std::uint64_t Born = 1'798'956'800'183'587'922u;
    constexpr std::uint64_t Unknown = 0;
    struct TBirths {
        std::uint64_t Entry, File;
        // The entry is of the file now there, as far as the births tell.
        bool Same;
    };
    // One nanosecond apart is apart; where either is unknown, the identity alone tells.
    const TBirths births[] = {
        {Born, Born + 1, false}, {Born, Born, true},       {Unknown, Born + 1, true},
        {Born, Unknown, true},   {Unknown, Unknown, true},
    };
    enum class TNewHead { GoneFilesPlain, GoneFilesEncryption, Other };
    // A block of 16 bytes over and over: every block of the plain side alike.
    TBytes pattern(9000);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<std::uint8_t>(i % 16 * 17);
    }
    for (const TBytes& gone : {TBytes(9000, 0), TBytes(17, 0xFF), pattern}) {
        for (const TBirths& birth : births) {
            for (const TNewHead kind :
                 {TNewHead::GoneFilesPlain, TNewHead::GoneFilesEncryption, TNewHead::Other}) {
                SCOPED_TRACE(testing::Message()
                             << gone.size() << " bytes of " << int{gone[1]} << ", births "
                             << birth.Entry << " and " << birth.File << ", head "
                             << static_cast<int>(kind));
                TMemoryDisk disk;
                TMemoryFileSystem files(disk);
                disk.AddFile("gone", gone);
                const TFileIdentity identity = *files.IdentityOf("gone");
                disk.Reuse("gone", identity, birth.Entry);
                {
                    // Killed: its trace stays, never closed.
                    TRunTrace killed;
                    std::string error;
                    ASSERT_TRUE(OpenRunTrace(killed, files, "records", error)) << error;
                    TFileHead head;
                    ASSERT_TRUE(ReadFileHead(files, "gone", head));
                    NoteTraceEntry(killed,
                                   NewTraceEntry(TCipherDirection::Encrypt, identity, keyed, head));
                }
                files.Remove("gone");
                TBytes fresh = kind == TNewHead::GoneFilesPlain        ? gone
                               : kind == TNewHead::GoneFilesEncryption ? layout.Encrypt(gone)
                                                                       : TBytes(gone.size(), 0x5A);
                disk.AddFile("new", fresh);
                disk.Reuse("new", identity, birth.File);

                // The next run meets the new file as a job does, through the job's file layer.
                TRunTrace next;
                std::string error;
                ASSERT_TRUE(OpenRunTrace(next, files, "records", error)) << error;
                TJobFiles job(files, "new", std::nullopt);
                TFileHead head;
                ASSERT_TRUE(ReadFileHead(job, "new", head));
                ASSERT_EQ(job.Met(), identity);
                const std::vector<TTraceEntry> entries =
                    EarlierTraceEntries(next, identity, head.Birth);
                const TTraceVerdict asToday =
                    kind == TNewHead::GoneFilesPlain        ? TTraceVerdict::AsBefore
                    : kind == TNewHead::GoneFilesEncryption ? TTraceVerdict::Done
                                                            : TTraceVerdict::Changed;
                EXPECT_EQ(JudgeTraceEntries(entries, TCipherDirection::Encrypt, keyed, head),
                          birth.Same ? asToday : TTraceVerdict::None);
                EXPECT_EQ(JudgeTraceEntries(entries, TCipherDirection::Encrypt, other, head),
                          birth.Same ? TTraceVerdict::WrongPassword : TTraceVerdict::None);
                // Nothing settled the entry but its birth: one of a gone file is not carried on.
                CloseRunTrace(next, false);
                TRunTrace after;
                ASSERT_TRUE(OpenRunTrace(after, files, "records", error)) << error;
                EXPECT_EQ(after.Earlier.size(), birth.Same ? 1u : 0u);
                CloseRunTrace(after, false);
            }
        }
    }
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

// --- password files in the encodings Windows writes -------------------------------------------

// text as UTF-16 bytes, little- or big-endian, after the mark when marked.
std::string Utf16(std::u16string_view text, bool little, bool marked = true) {
    std::string bytes;
    if (marked) {
        bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    }
    for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += little ? low : high;
        bytes += little ? high : low;
    }
    return bytes;
}

// Words of files of one folder in a row, of another folder between them, of folders and of
// nothing: each is listed as what it names, with its size, as a look at its whole path gives.
TEST(ListFilesTest, EachWordIsWhatItNamesWhereverItsFolderIsAndWhateverTheWordsBesideIt) {
    const TTempFolder folder;
    const fs::path sub = folder / "sub";
    fs::create_directories(sub);
    const auto write = [](const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    write(folder / "vacio", "");
    write(folder / "unos", std::string(4096, '\xFF'));
    write(folder / "ceros", std::string(3, '\0'));
    // Sparse: its size is what a look says, whatever the disk holds of it.
    write(folder / "hueco", "");
    fs::resize_file(folder / "hueco", 1 << 20);
    write(sub / "dentro", "abcabcabc");
    const std::string root = PathText(folder.Path());
    struct TCase {
        std::string Word;
        std::int64_t Bytes;
        bool Folder;
    };
    std::vector<TCase> cases = {
        {root + "/vacio", 0, false},       {root + "/unos", 4096, false},
        {root + "/sub", 0, true},          {root + "/sub/dentro", 9, false},
        {root + "/ceros", 3, false},       {root + "/hueco", 1 << 20, false},
        {root + "/ninguno", 0, false},     {root + "/sub/dentro", 9, false},
        {root + "/sub/ninguno", 0, false}, {root + "/unos", 4096, false},
    };
#ifndef _WIN32
    // Forms the file layer takes as they are on POSIX only.
    cases.push_back({root + "/sub/", 0, true});
    cases.push_back({root + "//unos", 4096, false});
    cases.push_back({root + "/sub/../ceros", 3, false});
    // A link given as a word is followed, in the folder of other words as elsewhere.
    fs::create_directory_symlink(sub, folder / "enlace");
    fs::create_symlink(folder / "unos", folder / "a-unos");
    cases.push_back({root + "/enlace", 0, true});
    cases.push_back({root + "/a-unos", 4096, false});
    cases.push_back({root + "/enlace/dentro", 9, false});
    cases.push_back({"/", 0, true});
#endif
    std::vector<std::string> words;
    for (const TCase& test : cases) {
        words.push_back(test.Word);
    }
    const std::vector<TFileItem> items = ListFiles(words, false);
    ASSERT_EQ(items.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Word);
        EXPECT_EQ(items[i].Path, cases[i].Word);
        EXPECT_EQ(items[i].Bytes, cases[i].Bytes);
        EXPECT_EQ(!items[i].Refusal.empty(), cases[i].Folder) << items[i].Refusal;
    }
}

TEST(PasswordFileTest, UnicodeWithAMarkIsReadAsItsTextAndBrokenUtf16IsRefused) {
    const TTempFolder folder;
    const std::u16string pair = u"\U0001F510";  // a padlock, outside the Basic Multilingual Plane
    // The padlock's first half as the last unit of the first read of the file, its second half
    // in the next one.
    const std::u16string across = std::u16string(2046, u'a') + pair;
    const std::string acrossUtf8 = std::string(2046, 'a') + "\xF0\x9F\x94\x90";
    const std::string enye =
        "contrase\xC3\xB1"
        "a";
    struct TCase {
        const char* Name;
        std::string Contents;
        std::vector<std::string> Lines;  // none: refused
        const char* Error;
    };
    const TCase cases[] = {
        {"UTF-8 with a mark, CRLF (Notepad)",
         "\xEF\xBB\xBF" + enye + "\r\nsegunda\r\n",
         {enye, "segunda"},
         ""},
        {"UTF-16 little-endian with a mark (PowerShell 5)",
         Utf16(u"contrase\u00F1a\r\nsegunda\r\n", true),
         {enye, "segunda"},
         ""},
        {"UTF-16 big-endian with a mark",
         Utf16(u"contrase\u00F1a\nsegunda", false),
         {enye, "segunda"},
         ""},
        {"a surrogate pair across two reads",
         Utf16(across + u"\n\u00F1", true),
         {acrossUtf8, "\xC3\xB1"},
         ""},
        {"no mark: the bytes as they are",
         "\xFF"
         "abc\n",
         {"\xFF"
          "abc"},
         ""},
        {"two bytes of a UTF-8 mark only", "\xEF\xBB", {"\xEF\xBB"}, ""},
        {"UTF-16 without a mark: the bytes as they are",
         Utf16(u"ab", true, false),
         {std::string("a\0b\0", 4)},
         ""},
        {"a mark and nothing else", "\xFF\xFE", {}, "está vacío"},
        {"a lone first half at the end",
         Utf16(u"ab", true) + "\x3D\xD8",
         {},
         "no es texto UTF-16 válido"},
        {"a lone second half",
         Utf16(u"a\n", true) + std::string("\x00\xDC", 2),
         {},
         "no es texto UTF-16 válido"},
        {"a first half before no second half",
         Utf16(u"a", false) + std::string("\xD8\x3D\x00\x41", 4),
         {},
         "no es texto UTF-16 válido"},
        {"an odd byte at the end", Utf16(u"ab", true) + "c", {}, "no es texto UTF-16 válido"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const fs::path path = folder / "clave.txt";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << test.Contents;
        std::vector<TSecretText> lines;
        std::string error;
        bool more = false;
        const bool read =
            ReadPasswordFile(PathText(path), static_cast<std::size_t>(-1), lines, more, error);
        EXPECT_EQ(read, !test.Lines.empty()) << error;
        std::vector<std::string> texts;
        for (const TSecretText& line : lines) {
            texts.push_back(line.Get());
        }
        EXPECT_EQ(texts, read ? test.Lines : std::vector<std::string>{});
        EXPECT_NE(error.find(test.Error), std::string::npos) << error;
    }
}

// --- the command line's words -----------------------------------------------------------------

std::string Utf8(const std::u16string& text) {
    return QString::fromStdU16String(text).toStdString();
}

TEST(CommandLineTest, SplitsAsTheCRuntimeAndMarksOnlyWordsWithUnquotedPatterns) {
    struct TWord {
        std::u16string Text;
        bool Pattern;
    };
    struct TCase {
        std::u16string Line;
        std::vector<TWord> Words;
    };
    const TCase cases[] = {
        {u"quarvel-cli hash *.pdf", {{u"hash", false}, {u"*.pdf", true}}},
        {u"\"C:\\Program Files\\Quarvel\\quarvel-cli.exe\" hash ?.txt\tb",
         {{u"hash", false}, {u"?.txt", true}, {u"b", false}}},
        {u"q hash \"*.pdf\"", {{u"hash", false}, {u"*.pdf", false}}},
        // The folder part quoted for its space, the pattern outside: a pattern.
        {u"q \"Mis documentos\"\\*.pdf", {{u"Mis documentos\\*.pdf", true}}},
        {u"q \"Mis documentos\\*.pdf\"", {{u"Mis documentos\\*.pdf", false}}},
        // A quoted * or ? makes the whole word as typed.
        {u"q a*\"?\"", {{u"a*?", false}}},
        {u"q \\\\servidor\\fotos\\*.jpg", {{u"\\\\servidor\\fotos\\*.jpg", true}}},
        // Backslashes before a quote: half of them, and the quote opens a part or is a quote.
        {u"q a\\\\\"b c\" d", {{u"a\\b c", false}, {u"d", false}}},
        {u"q a\\\\\\\"b", {{u"a\\\"b", false}}},
        {u"q a\\b\\\\c", {{u"a\\b\\\\c", false}}},
        // Quotes in a row.
        {u"q \"a\"\"b\"", {{u"a\"b", false}}},
        {u"q \"say \"\"hi\"\"\"", {{u"say \"hi\"", false}}},
        {u"q \"\" x \"\"\"\"", {{u"", false}, {u"x", false}, {u"\"", false}}},
        {u"q \"sin cerrar *", {{u"sin cerrar *", false}}},
        {u"q   ", {}},
        {u"q", {}},
        {u"\"q r\"s t", {{u"s", false}, {u"t", false}}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(Utf8(test.Line));
        const std::vector<TCommandWord> words = SplitCommandLine(test.Line);
        ASSERT_EQ(words.size(), test.Words.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(Utf8(words[i].Text), Utf8(test.Words[i].Text)) << i;
            EXPECT_EQ(words[i].Pattern, test.Words[i].Pattern) << i;
        }
#ifdef _WIN32
        // The system's own split of the same line, which the program used before.
        int count = 0;
        const std::wstring line(test.Line.begin(), test.Line.end());
        wchar_t** system = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(system, nullptr);
        std::vector<std::string> expected, split;
        for (int i = 1; i < count; ++i) {
            expected.push_back(QString::fromWCharArray(system[i]).toStdString());
        }
        LocalFree(system);
        for (const TCommandWord& word : words) {
            split.push_back(Utf8(word.Text));
        }
        EXPECT_EQ(split, expected);
#endif
    }
}

TEST(CommandLineTest, OnlyTheWordsOfFilesAreExpanded) {
    const TParsedArguments parsed = ParseArguments(
        {"encrypt", "--password-file", "c*.txt", "a*.bin", "--jobs=2", "b", "--", "--c?"});
    ASSERT_EQ(parsed.Error, "");
    EXPECT_EQ(parsed.Arguments.Files, (std::vector<std::string>{"a*.bin", "b", "--c?"}));
    EXPECT_EQ(parsed.Arguments.FileWords, (std::vector<std::size_t>{3, 5, 7}));
    for (const auto& [path, wild] :
         std::initializer_list<std::pair<const char*, bool>>{{"*.pdf", true},
                                                             {"C:*.pdf", true},
                                                             {"C:\\fotos?\\a.jpg", false},
                                                             {"fotos*/a.jpg", false},
                                                             {"\\\\?\\C:\\a.jpg", false},
                                                             {"\\\\?\\C:\\a?.jpg", true},
                                                             {"a.jpg", false}}) {
        EXPECT_EQ(HasWildcard(path), wild) << path;
    }
}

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

// --- the job queue ---------------------------------------------------------------------------

// Jobs that start, and end only when the test lets each go, counting those running. A wait that
// takes a minute is a fault of the queue, which the test then reports rather than hangs on.
class TGatedJobs {
  public:
    explicit TGatedJobs(std::size_t count) : Released(count, false), RunningAtStart(count, 0) {}

    TJobResult Run(std::size_t index) {
        std::unique_lock lock(Lock);
        ++Running;
        ++Started;
        RunningAtStart[index] = Running;
        Changed.notify_all();
        const bool released =
            Changed.wait_for(lock, std::chrono::minutes(1), [&] { return Released[index]; });
        --Running;
        return {{}, {}, released};
    }

    // Waits until started jobs have started; false after a minute.
    bool WaitForStarted(std::size_t started) {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, std::chrono::minutes(1), [&] { return Started >= started; });
    }
    void Release(std::size_t index) {
        {
            const std::lock_guard lock(Lock);
            Released[index] = true;
        }
        Changed.notify_all();
    }
    void ReleaseAll() {
        for (std::size_t i = 0; i < Released.size(); ++i) {
            Release(i);
        }
    }
    std::size_t RunningNow() {
        const std::lock_guard lock(Lock);
        return Running;
    }
    std::size_t RunningWhenStarted(std::size_t index) {
        const std::lock_guard lock(Lock);
        return RunningAtStart[index];
    }

  private:
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<bool> Released;
    std::vector<std::size_t> RunningAtStart;
    std::size_t Running = 0;
    std::size_t Started = 0;
};

TEST(JobQueueTest, FilesFewerThanTheMarkAllRunAtOnceWhateverTheWorkers) {
    TJobPlan plan;
    plan.Count = 5;
    plan.Workers = 2;
    plan.AllAtOnceBelow = 10;
    EXPECT_EQ(MostAtOnce(plan), 5u);
    TGatedJobs jobs(plan.Count);
    std::thread test([&] {
        // Every job is let go only once all five run.
        EXPECT_TRUE(jobs.WaitForStarted(5));
        EXPECT_EQ(jobs.RunningNow(), 5u);
        jobs.ReleaseAll();
    });
    const TJobSummary summary =
        RunJobs(plan, [&](std::size_t index, TProgress&) { return jobs.Run(index); });
    test.join();
    EXPECT_EQ(summary.Done, 5u);
    EXPECT_EQ(summary.NotDone, 0u);
}

TEST(JobQueueTest, TheJobsLeftStartTogetherOnceFewerThanTheMarkAreNotDone) {
    // Six jobs on two workers, all at once below four not done: two at a time until three have
    // ended, then the last three together.
    TJobPlan plan;
    plan.Count = 6;
    plan.Workers = 2;
    plan.AllAtOnceBelow = 4;
    plan.Bytes = [](std::size_t) { return std::int64_t{64} << 20; };
    EXPECT_EQ(MostAtOnce(plan), 3u);
    TGatedJobs jobs(plan.Count);
    std::thread test([&] {
        for (std::size_t ended = 0; ended < 3; ++ended) {
            ASSERT_TRUE(jobs.WaitForStarted(ended + 2));
            jobs.Release(ended);
        }
        // Job 3 is held: 4 and 5 start beside it.
        EXPECT_TRUE(jobs.WaitForStarted(6));
        EXPECT_EQ(jobs.RunningNow(), 3u);
        jobs.ReleaseAll();
    });
    const TJobSummary summary =
        RunJobs(plan, [&](std::size_t index, TProgress&) { return jobs.Run(index); });
    test.join();
    jobs.ReleaseAll();
    EXPECT_EQ(summary.Done, 6u);
    for (std::size_t index = 0; index < 4; ++index) {
        EXPECT_LE(jobs.RunningWhenStarted(index), 2u) << index;
    }
}

TEST(JobQueueTest, SmallFilesLeftStartOnTheWorkersThereAre) {
    // The same six jobs, each of a small file: the last ones wait for the two workers, as threads
    // of their own would cost more to start than they save.
    TJobPlan plan;
    plan.Count = 6;
    plan.Workers = 2;
    plan.AllAtOnceBelow = 4;
    plan.Bytes = [](std::size_t) { return std::int64_t{4096}; };
    TGatedJobs jobs(plan.Count);
    std::thread test([&] {
        for (std::size_t ended = 0; ended < 6; ++ended) {
            ASSERT_TRUE(jobs.WaitForStarted(std::min<std::size_t>(ended + 2, 6)));
            jobs.Release(ended);
        }
    });
    const TJobSummary summary =
        RunJobs(plan, [&](std::size_t index, TProgress&) { return jobs.Run(index); });
    test.join();
    jobs.ReleaseAll();
    EXPECT_EQ(summary.Done, 6u);
    for (std::size_t index = 0; index < plan.Count; ++index) {
        EXPECT_LE(jobs.RunningWhenStarted(index), 2u) << index;
    }
}

// Jobs that say whether they waited, of files of bytes each, on two workers and up to four while
// waiting: the first ones end at once; where four are to run together, the later ones end only
// once they do, or after a minute.
struct TWaitCase {
    const char* Name;
    bool Waited;
    std::int64_t Bytes;
    std::size_t MostAtOnce;
};

class TWaitingTest : public testing::TestWithParam<TWaitCase> {};

TEST_P(TWaitingTest, MoreRunAtOnceOnlyWhileSmallFilesWaitForTheDisk) {
    const TWaitCase& test = GetParam();
    constexpr std::size_t Count = 200, Quick = 64;
    TJobPlan plan;
    plan.Count = Count;
    plan.Workers = 2;
    plan.MostWhenWaiting = 4;
    plan.Bytes = [&](std::size_t) { return test.Bytes; };
    plan.TotalBytes = test.Bytes * static_cast<std::int64_t>(Count);
    std::mutex lock;
    std::condition_variable changed;
    std::size_t running = 0, most = 0;
    bool four = false;
    const TJobSummary summary = RunJobs(plan, [&](std::size_t index, TProgress&) {
        std::unique_lock held(lock);
        most = std::max(most, ++running);
        four = four || running == 4;
        changed.notify_all();
        if (index >= Quick && test.MostAtOnce == 4) {
            changed.wait_for(held, std::chrono::minutes(1), [&] { return four; });
        }
        --running;
        TJobResult result{{}, {}, true};
        result.Waited = test.Waited;
        return result;
    });
    EXPECT_EQ(summary.Done, Count);
    if (test.MostAtOnce == 4) {
        EXPECT_EQ(most, 4u);
    } else {
        EXPECT_LE(most, test.MostAtOnce);
    }
}

const TWaitCase WaitCases[] = {
    {"SmallFilesThatWait", true, 4096, 4},
    {"SmallFilesThatDoNotWait", false, 4096, 2},
    {"LargeFilesThatWait", true, std::int64_t{64} << 20, 2},
};
INSTANTIATE_TEST_SUITE_P(Jobs, TWaitingTest, testing::ValuesIn(WaitCases),
                         [](const auto& info) { return std::string(info.param.Name); });

#ifndef _WIN32

// Standard output into a file of its own while it lives.
class TCapturedOutput {
  public:
    TCapturedOutput() : Path(testing::TempDir() + "jobs-output-" + std::to_string(::getpid())) {
        std::fflush(stdout);
        Saved = ::dup(STDOUT_FILENO);
        const int file = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
    }
    ~TCapturedOutput() {
        ::dup2(Saved, STDOUT_FILENO);
        ::close(Saved);
        ::unlink(Path.c_str());
    }
    TCapturedOutput(const TCapturedOutput&) = delete;
    TCapturedOutput& operator=(const TCapturedOutput&) = delete;

    std::string Text() const {
        std::ifstream in(Path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    const std::string Path;
    int Saved = -1;
};

TEST(JobQueueTest, LinesInTheJobsOrderComeOutWholeAndInOrderHoweverTheJobsEnd) {
    // Each even job ends only after the odd one after it: half the results come out of order,
    // and many more than are printed at one wake.
    constexpr std::size_t Count = 300;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<bool> ended(Count, false);
    TJobPlan plan;
    plan.Count = Count;
    plan.Workers = 4;
    std::string text;
    TJobSummary summary;
    {
        TCapturedOutput output;
        summary = RunJobs(plan, [&](std::size_t index, TProgress&) {
            std::unique_lock held(lock);
            if (index % 2 == 0) {
                changed.wait_for(held, std::chrono::minutes(1), [&] { return ended[index + 1]; });
            }
            ended[index] = true;
            changed.notify_all();
            return TJobResult{"línea " + std::to_string(index), {}, true};
        });
        text = output.Text();
    }
    std::string expected;
    for (std::size_t index = 0; index < Count; ++index) {
        expected += "línea " + std::to_string(index) + "\n";
    }
    EXPECT_EQ(text, expected);
    EXPECT_EQ(summary.Done, Count);
}

TEST(JobQueueTest, OutOfOrderALineIsOutTheMomentItsJobEnds) {
    // The first job ends only once the second one's line is on standard output.
    TJobPlan plan;
    plan.Count = 2;
    plan.Workers = 2;
    plan.InOrder = false;
    std::string text;
    {
        TCapturedOutput output;
        RunJobs(plan, [&](std::size_t index, TProgress&) {
            if (index == 1) {
                return TJobResult{"segundo", {}, true};
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            bool seen = false;
            while (!seen && std::chrono::steady_clock::now() < until) {
                seen = output.Text() == "segundo\n";
                std::this_thread::yield();
            }
            return TJobResult{seen ? "primero" : "primero, sin ver el segundo", {}, true};
        });
        text = output.Text();
    }
    EXPECT_EQ(text, "segundo\nprimero\n");
}

#endif

TEST(FitToColumnsTest, CutsAtACharacterNeverInsideOne) {
    const std::pair<std::size_t, const char*> cases[] = {
        {0, ""}, {3, "a\xC3\xB1o"}, {2, "a\xC3\xB1"}, {1, "a"}, {10, "a\xC3\xB1o"}};
    for (const auto& [columns, fitted] : cases) {
        EXPECT_EQ(FitToColumns("a\xC3\xB1o", columns), fitted) << columns;
    }
}

}  // namespace
