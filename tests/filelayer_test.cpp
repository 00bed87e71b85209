// The platform file and file system on real files: what opens, positions beyond 32 bits, short
// reads only at the end, length, identity, creation, and failures that the system reports after
// the open.

#include "filelayer.h"

#include "filesystem.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fileerror.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Runs TPlatformFile and the platform file system against real files in a temporary folder. A test
// lays out its bytes with helpers that bypass the class under test, drives open, seek, read and
// write through one or more handles, and then compares what the handle reported or what the file
// holds on disk. Expected refusals come in two forms: Open answers false and leaves the object
// closed, while failures of later calls, of CreateNew and of the folder operations arrive as
// exceptions whose code ExpectFileError checks.
class TFileLayerTest : public testing::Test {
  protected:
    fs::path MakeFile(const std::string& name, const std::string& content) {
        WriteBytes(Dir / name, TBytes(content.begin(), content.end()));
        return Dir / name;
    }
    // Reads by path through ReadBytes rather than through a TPlatformFile, so a position or buffer
    // kept by the handle under test cannot colour the result.
    static std::string Content(const fs::path& path) {
        const TBytes bytes = ReadBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }

    // gtest builds a new fixture object for each test, so each has its own Dir and the tests can
    // reuse names such as "file".
    TTempFolder Dir;
};

TEST_F(TFileLayerTest, OpenNeitherCreatesNorTruncates) {
    TPlatformFile file;
    EXPECT_FALSE(file.Open(PathText(Dir / "missing"), TFileAccess::ReadWrite));
    EXPECT_FALSE(file.Open(PathText(Dir / "missing"), TFileAccess::ReadOnly));
    // Checked after both opens, so neither access mode may leave an empty file behind.
    EXPECT_FALSE(fs::exists(Dir / "missing"));

    const fs::path path = MakeFile("file", "content");
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadWrite));
    EXPECT_EQ(file.Tell(), 0);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(Content(path), "content");
}

TEST_F(TFileLayerTest, PathWithAZeroByteDoesNotOpenTheShorterName) {
    MakeFile("file", "x");
    TPlatformFile file;
    // The zero byte is added as a one-character std::string because a literal would end at it. A
    // path cut there would name "file", which exists, and the open would wrongly succeed.
    EXPECT_FALSE(
        file.Open(PathText(Dir / "file") + std::string(1, '\0') + "more", TFileAccess::ReadOnly));
}

TEST_F(TFileLayerTest, NamesOutsideEveryEightBitCodePageOpen) {
    // Greek, Chinese and a character beyond the BMP (a surrogate pair in UTF-16) in one name: no
    // ANSI code page has them all, UTF-8 and UTF-16 do.
    const fs::path path =
        Dir / fs::path(u8"cifrado-\u03a9\u03bc\u03ad\u03b3\u03b1-\u6587\u4ef6-\U0001F512.txt");
    WriteBytes(path, TBytes{'n', 'a', 'm', 'e', 'd'});
    // Shows that the file is there under this name before the open, so a failure below belongs to
    // TPlatformFile and not to the setup.
    ASSERT_TRUE(fs::exists(path));
    TPlatformFile file;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadWrite));
    char bytes[5];
    EXPECT_EQ(file.Read(bytes, 5), 5);
    EXPECT_EQ(std::string(bytes, 5), "named");
    file.Close();
#ifdef _WIN32
    // Bytes that are not UTF-8 name no file, rather than some other one.
    EXPECT_FALSE(file.Open(PathText(Dir.Path()) + "\\\xff\xfe.txt", TFileAccess::ReadOnly));
#endif
}

TEST_F(TFileLayerTest, OthersMayReadAndWriteTheFileWhileItIsOpen) {
    const fs::path path = MakeFile("file", "0123456789");
    TPlatformFile first;
    TPlatformFile second;
    TPlatformFile reader;
    ASSERT_TRUE(first.Open(PathText(path), TFileAccess::ReadWrite));
    ASSERT_TRUE(second.Open(PathText(path), TFileAccess::ReadWrite));
    ASSERT_TRUE(reader.Open(PathText(path), TFileAccess::ReadOnly));
    // Turns "0123456789" into "01ab456789" while the two other handles stay open.
    second.Seek(2);
    second.Write("ab", 2);
    second.Close();
    // Nothing was read through the other handles yet, so they see the bytes just written.
    char bytes[4];
    EXPECT_EQ(reader.Read(bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "01ab");
    // This handle was opened before "ab" was written. Its own write must change bytes 8 and 9
    // alone, which gives "01ab4567YZ".
    first.Seek(8);
    first.Write("YZ", 2);
    first.Close();
    reader.Close();
    EXPECT_EQ(Content(path), "01ab4567YZ");
}

TEST_F(TFileLayerTest, ReadsFewerOnlyAtTheEndAndWritesWhereItIsPositioned) {
    std::string content(10000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // 7 is odd, so any 256 bytes in a row all differ, and a read displaced by a few bytes
        // cannot compare equal.
        content[i] = static_cast<char>(i * 7);
    }
    const fs::path path = MakeFile("file", content);
    TPlatformFile file;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadWrite));
    std::vector<char> buffer(8192);
    EXPECT_EQ(file.Read(buffer.data(), 8192), 8192);
    EXPECT_EQ(std::string(buffer.data(), 8192), content.substr(0, 8192));
    EXPECT_EQ(file.Tell(), 8192);
    // 1808 bytes are left after the first 8192. The short count marks the end, and the next read
    // returns 0 without moving the position from 10000.
    EXPECT_EQ(file.Read(buffer.data(), 8192), 10000 - 8192);
    EXPECT_EQ(std::string(buffer.data(), 10000 - 8192), content.substr(8192));
    EXPECT_EQ(file.Read(buffer.data(), 8192), 0);
    EXPECT_EQ(file.Tell(), 10000);

    file.Seek(5);
    file.Write("ABC", 3);
    EXPECT_EQ(file.Tell(), 8);
    // Reads bytes 4 to 8: one old byte, "ABC" at 5 to 7, and one old byte. This shows that the
    // write touched neither neighbour and that a read after it sees the new bytes.
    file.Seek(4);
    EXPECT_EQ(file.Read(buffer.data(), 5), 5);
    EXPECT_EQ(std::string(buffer.data(), 5), content.substr(4, 1) + "ABC" + content.substr(8, 1));
    file.Close();
    EXPECT_EQ(Content(path), content.substr(0, 5) + "ABC" + content.substr(8));
}

TEST_F(TFileLayerTest, ReadsLongerThanOneSystemRead) {
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // The i / 256 term makes blocks of 256 bytes differ from their neighbours, so pieces
        // joined in the wrong order or one block off are noticed.
        content[i] = static_cast<char>(i * 31 + i / 256);
    }
    const fs::path path = MakeFile("file", content);
    TPlatformFile file;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadOnly));
    std::string buffer(200000, '\0');
    // Starting at 1 keeps the long read off any block boundary. It ends at 200001, which leaves
    // 99999 bytes for the second read.
    file.Seek(1);
    EXPECT_EQ(file.Read(buffer.data(), 200000), 200000);
    EXPECT_EQ(buffer, content.substr(1, 200000));
    EXPECT_EQ(file.Read(buffer.data(), 200000), 300000 - 200001);
    EXPECT_EQ(buffer.substr(0, 300000 - 200001), content.substr(200001));
}

// A long read that starts inside the read-ahead takes the rest of it first and the system's bytes
// after it, in order, and sees what this file wrote on both sides of the read-ahead's end.
TEST_F(TFileLayerTest, LongReadAfterAShortOneJoinsTheReadAheadAndTheSystemsBytes) {
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 13 + i / 512);
    }
    const fs::path path = MakeFile("file", content);
    TPlatformFile file;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadWrite));
    std::string buffer(250000, '\0');
    EXPECT_EQ(file.Read(buffer.data(), 10), 10);
    file.Seek(20);
    file.Write("inside", 6);
    file.Seek(100000);
    file.Write("beyond", 6);
    // The expected text gets the same two edits as the file, and both fall inside the range 10 to
    // 250009 that the long read covers.
    content.replace(20, 6, "inside");
    content.replace(100000, 6, "beyond");

    file.Seek(10);
    EXPECT_EQ(file.Read(buffer.data(), 250000), 250000);
    EXPECT_EQ(buffer, content.substr(10, 250000));
    EXPECT_EQ(file.Tell(), 250010);
    EXPECT_EQ(file.Read(buffer.data(), 250000), 300000 - 250010);
    EXPECT_EQ(buffer.substr(0, 300000 - 250010), content.substr(250010));
}

TEST_F(TFileLayerTest, PositionsBeyond32Bits) {
    // A sparse file of 5 GiB takes no room.
    const fs::path path = MakeFile("sparse", "");
    fs::resize_file(path, std::uintmax_t{5} << 30);
    // 4294967299, which cut to 32 bits would be 3. It lies inside the 5 GiB, so the write does not
    // lengthen the file.
    const std::int64_t beyond = (std::int64_t{1} << 32) + 3;
    TPlatformFile file;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadWrite));
    file.Seek(beyond);
    file.Write("wxyz", 4);
    EXPECT_EQ(file.Tell(), beyond + 4);
    file.Close();

    // Reads back through a standard stream: if Seek went wrong the same way for writing and
    // reading, the file's own read would still find the bytes.
    std::ifstream in(path, std::ios::binary);
    in.seekg(beyond);
    char bytes[4] = {};
    EXPECT_TRUE(in.read(bytes, 4));
    in.close();
    EXPECT_EQ(std::string(bytes, 4), "wxyz");

    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadOnly));
    file.Seek(beyond - 1);
    char back[6] = {};
    EXPECT_EQ(file.Read(back, 6), 6);
    // The length 6 is given because the text begins with a zero byte. The zeros on both sides are
    // the unwritten bytes at beyond - 1 and beyond + 4.
    EXPECT_EQ(std::string(back, 6), std::string("\0wxyz\0", 6));
}

TEST_F(TFileLayerTest, FailuresAfterTheOpenThrowTheSystemsCode) {
    const fs::path path = MakeFile("file", "content");
    TPlatformFile file;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadOnly));
    // The read-only open itself succeeds, so the refusal has to come from Write, as an exception.
    ExpectFileError([&] { file.Write("x", 1); }, WriteToReadOnlyCode);
    ExpectFileError([&] { file.Seek(-1); }, NegativeSeekCode);
    file.Close();
    EXPECT_EQ(Content(path), "content");
}

TEST_F(TFileLayerTest, AWriteThatMeetsTheFileSizeLimitFailsAfterTheBytesBelowIt) {
    const fs::path path = FileForSizeLimit(Dir / "file", TBytes(100, '.'));
    if (path.empty()) {
        GTEST_SKIP() << "runs under tests/with_fsize_limit.sh on this platform";
    }
    TPlatformFile file;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadWrite));
    {
        // The inner block ends this object's life before the file is closed and read back.
        TFileSizeLimit limit(60);
        ASSERT_TRUE(limit.Set) << std::strerror(errno);
        file.Seek(50);
        // Bytes 50 to 69 are asked for and the limit is 60: ten '#' go in, then the write throws.
        // Bytes 60 to 99 keep their dots, since the file was already 100 long.
        ExpectFileError([&] { file.Write(std::string(20, '#').data(), 20); }, FileTooLargeCode);
    }
    file.Close();
    EXPECT_EQ(Content(path), std::string(50, '.') + std::string(10, '#') + std::string(40, '.'));
}

TEST_F(TFileLayerTest, AFileWritableByNobodyOpensForReadingOnly) {
    // Root could write it; the open for writing keeps to the owner's word all the same.
    const fs::path path = MakeFile("file", "content");
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    TPlatformFile file;
    EXPECT_FALSE(file.Open(PathText(path), TFileAccess::ReadWrite));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Open(PathText(path), TFileAccess::ReadOnly));
    file.Close();
    // Gives the owner's write permission back, so the last open shows that the permission alone
    // caused the first refusal.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(file.Open(PathText(path), TFileAccess::ReadWrite));
}

TEST_F(TFileLayerTest, LengthIdentityAndFlush) {
    const fs::path path = MakeFile("file", std::string(1000, 'x'));
    // A hard link is a second name for the same file, so equal identities must come from the file
    // and not from its path.
    fs::create_hard_link(path, Dir / "link");
    MakeFile("other", "y");
    TPlatformFile file, link, other;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadWrite));
    ASSERT_TRUE(link.Open(PathText(Dir / "link"), TFileAccess::ReadOnly));
    ASSERT_TRUE(other.Open(PathText(Dir / "other"), TFileAccess::ReadOnly));
    EXPECT_EQ(file.Length(), 1000);
    EXPECT_EQ(file.Identity(), link.Identity());
    EXPECT_NE(file.Identity(), other.Identity());
    file.Seek(1000);
    file.Write("abc", 3);
    file.Flush();
    EXPECT_EQ(file.Length(), 1003);
    // This handle was opened when the file had 1000 bytes, so its length has to follow growth made
    // through another handle.
    EXPECT_EQ(link.Length(), 1003);
}

TEST_F(TFileLayerTest, CreateNewNeverReplacesAFile) {
    const fs::path path = MakeFile("file", "content");
    TPlatformFile file;
    // Unlike Open, CreateNew reports a refusal by throwing. The object stays closed and is used
    // again below for a name that is free.
    ExpectFileError([&] { file.CreateNew(PathText(path)); }, FileExistsCode);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(Content(path), "content");
    file.CreateNew(PathText(Dir / "new"));
    file.Write("abc", 3);
    file.Close();
    EXPECT_EQ(Content(Dir / "new"), "abc");
}

TEST_F(TFileLayerTest, FileSystemMakesListsAndRemoves) {
    TFileSystem& files = PlatformFileSystem();
    const std::string folder = (Dir / "a" / "b" / "c").string();
    // None of a, b and c exists yet, so the missing parents have to be made too.
    files.MakeFolder(folder);
    files.MakeFolder(folder);  // already there
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(files.List(folder).empty());
    // A missing folder lists as empty and is not an error.
    EXPECT_TRUE(files.List((Dir / "missing").string()).empty());
    files.CreateNew(folder + "/one")->Close();
    files.CreateNew(folder + "/two")->Close();
    files.FlushFolder(folder);
    auto names = files.List(folder);
    // The order in which a system lists a folder is not fixed, so the names are sorted before
    // comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
    files.Remove(folder + "/one");
    EXPECT_EQ(files.List(folder), std::vector<std::string>{"two"});
    ExpectFileError([&] { files.Remove(folder + "/one"); }, NoSuchFileCode);
    MakeFile("plain", "x");
    // "plain" is an ordinary file, so no folder can be made beneath it.
    ExpectFileError([&] { files.MakeFolder((Dir / "plain" / "sub").string()); }, NotAFolderCode);
}

// Shared locks exclude only the exclusive one, as flock and LockFileEx do, whoever holds them:
// two readers at once, and an owner refused while either reads.
TEST_F(TFileLayerTest, SharedLocksExcludeOnlyTheExclusiveOne) {
    const fs::path path = MakeFile("file", "x");
    TPlatformFile owner, reader, second;
    for (TPlatformFile* file : {&owner, &reader, &second}) {
        ASSERT_TRUE(file->Open(PathText(path), TFileAccess::ReadOnly));
    }
    EXPECT_TRUE(reader.TryLockShared());
    EXPECT_TRUE(second.TryLockShared());
    EXPECT_FALSE(owner.TryLock());
    reader.Close();
    EXPECT_FALSE(owner.TryLock());
    second.Close();
    EXPECT_TRUE(owner.TryLock());
    ASSERT_TRUE(reader.Open(PathText(path), TFileAccess::ReadOnly));
    EXPECT_FALSE(reader.TryLockShared());
    owner.Close();
    EXPECT_TRUE(reader.TryLockShared());
}

// The program's own files open only when they are what they seem: a link is never followed.
TEST_F(TFileLayerTest, AnOwnFileIsNeverOpenedThroughALink) {
    const fs::path path = MakeFile("record", "own");
    TPlatformFile file;
    std::string refusal;
    ASSERT_TRUE(file.OpenOwn(PathText(path), TFileAccess::ReadWrite, refusal));
    EXPECT_TRUE(refusal.empty()) << refusal;
    file.Close();
    EXPECT_FALSE(file.OpenOwn(PathText(Dir / "missing"), TFileAccess::ReadOnly, refusal));
    EXPECT_TRUE(refusal.empty()) << refusal;
    std::error_code error;
    fs::create_symlink(path, Dir / "link", error);
    if (error) {
        GTEST_SKIP() << "no symbolic links here: " << error.message();
    }
    EXPECT_TRUE(file.Open(PathText(Dir / "link"), TFileAccess::ReadOnly));
    file.Close();
    EXPECT_FALSE(file.OpenOwn(PathText(Dir / "link"), TFileAccess::ReadOnly, refusal));
    EXPECT_NE(refusal.find("enlace simbólico"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(PathText(Dir / "link")), std::string::npos) << refusal;
    EXPECT_EQ(Content(path), "own");
}

#ifndef _WIN32
// A file or folder another user owns, or that others may write to, is not the user's own.
TEST_F(TFileLayerTest, OwnersAndModesThatAreNotTheUsersOwn) {
    const std::uint32_t me = geteuid();
    EXPECT_EQ(NotOwnReason("/r", false, me, 0100600), "");
    EXPECT_EQ(NotOwnReason("/r", true, me, 040755), "");
    EXPECT_EQ(NotOwnReason("/r", false, me + 1, 0100600),
              "No se usa el registro \"/r\": no es suyo, sino del usuario " +
                  std::to_string(me + 1) + ".");
    EXPECT_EQ(NotOwnReason("/f", true, me, 040777),
              "No se usa la carpeta de los registros \"/f\": otros usuarios pueden escribir en "
              "ella (permisos 0777).");
    EXPECT_EQ(NotOwnReason("/r", false, me, 0100620),
              "No se usa el registro \"/r\": otros usuarios pueden escribir en él (permisos "
              "0620).");
    const fs::path folder = Dir / "records";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_all);
    EXPECT_NE(PlatformFileSystem().ForeignFolder(PathText(folder)).find("0707"), std::string::npos);
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(PlatformFileSystem().ForeignFolder(PathText(folder)), "");
    EXPECT_EQ(PlatformFileSystem().ForeignFolder(PathText(Dir / "missing")), "");
}
#endif

// A rename gives the file its new name whole and never takes one that is there.
TEST_F(TFileLayerTest, ARenameNeverReplacesAFile) {
    TFileSystem& files = PlatformFileSystem();
    const fs::path from = MakeFile("from", "moved");
    const fs::path taken = MakeFile("taken", "kept");
    EXPECT_THROW(files.Rename(PathText(from), PathText(taken)), TFileError);
    EXPECT_EQ(Content(taken), "kept");
    EXPECT_EQ(Content(from), "moved");
    // An open file is renamed, as a new record is while its lock is held: the same file, which
    // its new name then opens, and whose lock the handle keeps.
    const auto open = files.CreateNew(PathText(Dir / "new"));
    ASSERT_TRUE(open->TryLock());
    const auto created = files.IdentityOf(PathText(Dir / "new"));
    open->Write("new", 3);
    files.Rename(PathText(Dir / "new"), PathText(Dir / "named"));
    EXPECT_EQ(files.IdentityOf(PathText(Dir / "named")), created);
    TPlatformFile again;
    ASSERT_TRUE(again.Open(PathText(Dir / "named"), TFileAccess::ReadOnly));
    EXPECT_FALSE(again.TryLockShared());
    again.Close();
    open->Flush();
    open->Close();
    EXPECT_EQ(Content(Dir / "named"), "new");
    EXPECT_FALSE(fs::exists(Dir / "new"));
}

// The folders MakeFolder makes, never a root among them: a drive, a server's share and the
// "\\?\" forms on Windows.
TEST(FolderChainTest, StartsBelowTheRoot) {
    using TChain = std::vector<std::string>;
    EXPECT_EQ(FolderChain("a/b/c"), (TChain{"a", "a/b", "a/b/c"}));
    EXPECT_EQ(FolderChain("/a//b/"), (TChain{"/a", "/a//b", "/a//b/"}));
#ifdef _WIN32
    EXPECT_EQ(FolderChain("C:\\q\\rewrites"), (TChain{"C:\\q", "C:\\q\\rewrites"}));
    EXPECT_EQ(FolderChain("C:/q/rewrites"), (TChain{"C:/q", "C:/q/rewrites"}));
    EXPECT_EQ(FolderChain("\\\\server\\share\\q\\rewrites"),
              (TChain{"\\\\server\\share\\q", "\\\\server\\share\\q\\rewrites"}));
    EXPECT_EQ(FolderChain("//server/share/rewrites"), (TChain{"//server/share/rewrites"}));
    EXPECT_EQ(FolderChain("\\\\?\\C:\\q\\rewrites"),
              (TChain{"\\\\?\\C:\\q", "\\\\?\\C:\\q\\rewrites"}));
    EXPECT_EQ(FolderChain("\\\\?\\UNC\\server\\share\\q\\rewrites"),
              (TChain{"\\\\?\\UNC\\server\\share\\q", "\\\\?\\UNC\\server\\share\\q\\rewrites"}));
    EXPECT_EQ(FolderChain("\\\\server\\share"), TChain{});
#endif
}

TEST_F(TFileLayerTest, NoPathLengthLimitOfItsOwn) {
    // About 1000 bytes in folders of 200-byte names: far beyond 260, within what Linux takes.
    fs::path deep = Dir.Path();
    // Five names of 200 bytes with their separators make 1005 bytes, before Dir's own path and
    // "/file" are added.
    for (int i = 0; i < 5; ++i) {
        deep /= std::string(200, static_cast<char>('a' + i));
    }
    fs::create_directories(deep);
    const fs::path path = deep / "file";
    std::ofstream(path) << "deep";
    ASSERT_GT(PathText(path).size(), 1000u);
    TPlatformFile file;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadWrite));
    char bytes[4];
    EXPECT_EQ(file.Read(bytes, 4), 4);
    file.Close();

    // A path beyond what the system takes (PATH_MAX) is refused by the system, not by a crash.
    std::string tooLong = PathText(Dir.Path());
    while (tooLong.size() <= 5000) {
        // Each "/." adds two bytes and still names the same folder, so the path grows without new
        // folders or an overlong name.
        tooLong += "/.";
    }
    EXPECT_FALSE(file.Open(tooLong + "/file", TFileAccess::ReadOnly));

    // mingw's folder listing, under remove_all, takes no path beyond MAX_PATH: the deep folders
    // go one by one, from the bottom.
    fs::remove(path);
    // fs::remove takes only an empty folder, so the file goes first and each parent follows its
    // child, stopping at Dir.
    for (fs::path folder = deep; folder != Dir.Path(); folder = folder.parent_path()) {
        fs::remove(folder);
    }
}

}  // namespace
