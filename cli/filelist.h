#pragma once

// The files a command works on: the FILE words and the names of a --files-from list, with every
// regular file under a folder when --recursive is given; the paths the file layer and the records
// take; one item per file; and, for a file that cannot be opened, why.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "filesystem.h"

struct TFileItem {
    // As the file layer takes it, as given or as found under a folder given.
    std::string Path;
    // The path for the output's lines: the control characters shown as escapes (PrintablePath).
    std::string Shown;
    // The file's size when it was listed, for the progress line; 0 when unknown.
    std::int64_t Bytes = 0;
    // Not empty when the item is refused before any work: why (a folder without --recursive, a
    // folder that cannot be read).
    std::string Refusal;
    // For a file found under a folder: the file the walk found there. Every open of Path must
    // meet this file, or the path leads elsewhere now (a folder on its way swapped for a link).
    std::optional<TFileIdentity> Found;
};

// The items of words, in order; a folder's files in the order of their paths. Under a folder, the
// walk goes from the folder given down through folders opened one inside the other, never through
// a symbolic link, so that a link put in a folder's place while it runs leads it nowhere; the
// links it meets are left out. A FILE word that is a link is taken as given.
std::vector<TFileItem> ListFiles(const std::vector<std::string>& words, bool recursive);

// The names of a --files-from list at path ("-": standard input): one a line ("\n", or "\r\n"),
// or, with nullSeparated, each ended by a zero byte as find -print0 gives them, taken byte for
// byte. Empty names are skipped. False with the Spanish reason when the list cannot be read.
bool ReadNameList(const std::string& path, bool nullSeparated, std::vector<std::string>& names,
                  std::string& error);

// Drops every item that names a file an earlier item names: the same path again, a hard link, a
// symbolic link and its target, a file under two folders given. Identity is what tells, through
// files; an item whose file cannot be opened is told by its absolute path. Returns the shown names
// of each file named more than once, the name kept first.
std::vector<std::vector<std::string>> DropRepeatedFiles(std::vector<TFileItem>& items,
                                                        TFileSystem& files);

// Why the file at path cannot be opened for access, in Spanish, lower case (see SystemReason): it
// does not exist, permission denied, a folder, no regular file (a FIFO, a device, a socket), a
// read-only file system, in use by another program, a file nobody may write, and the rest in the
// system's words. Found without opening anything but a regular file. Empty when it can be
// opened now.
std::string WhyNotOpened(const std::string& path, TFileAccess access);

// The file system one job works through: the command's own, with every open of the job's path
// checked, when an identity is expected (TFileItem::Found), to meet that file; an open that meets
// another is refused as one that fails. It also keeps who the last open of the path met.
class TJobFiles final : public TFileSystem {
  public:
    TJobFiles(TFileSystem& inner, std::string path, std::optional<TFileIdentity> expected)
        : Inner(inner), Path(std::move(path)), Expected(expected) {}

    std::unique_ptr<TFile> NewFile() override;
    std::unique_ptr<TFile> CreateNew(const std::string& path) override {
        return Inner.CreateNew(path);
    }
    void Remove(const std::string& path) override { Inner.Remove(path); }
    void Rename(const std::string& from, const std::string& to) override { Inner.Rename(from, to); }
    void MakeFolder(const std::string& path) override { Inner.MakeFolder(path); }
    void FlushFolder(const std::string& path) override { Inner.FlushFolder(path); }
    std::vector<std::string> List(const std::string& path) override { return Inner.List(path); }
    std::optional<TFileIdentity> IdentityOf(const std::string& path) override;
    std::string Absolute(const std::string& path) override { return Inner.Absolute(path); }
    std::string ForeignFolder(const std::string& path) override {
        return Inner.ForeignFolder(path);
    }

    // An open of the path met another file than the one expected.
    bool Strayed();
    // The file the last open of the path met, when one succeeded.
    std::optional<TFileIdentity> Met();

    // For the checked file's open: false when identity is not the expected one.
    bool Meets(const TFileIdentity& identity);

    const std::string& JobPath() const { return Path; }
    TFileSystem& InnerFiles() { return Inner; }

  private:
    TFileSystem& Inner;
    const std::string Path;
    const std::optional<TFileIdentity> Expected;
    std::mutex Lock;
    bool WentAstray = false;
    std::optional<TFileIdentity> LastMet;
};

// The shown form of a path (see TFileItem::Shown), UTF-8.
std::string ShownPath(const std::string& path);
