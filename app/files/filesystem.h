#pragma once

// CONTRACT: the file-system operations the file work needs beyond one open file, behind an
// interface so that tests can log, slow down, fail or cut every write and flush. Agreed between
// the file work, the window and the tests; implemented in filesystem.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filelayer.h"

class TFileSystem {
  public:
    virtual ~TFileSystem() = default;

    // A file object, not yet open.
    virtual std::unique_ptr<TFile> NewFile() = 0;
    // Creates the file at path, which must not exist yet, open for reading and writing.
    // Throws TFileError.
    virtual std::unique_ptr<TFile> CreateNew(const std::string& path) = 0;
    // Removes the file at path. Throws TFileError.
    virtual void Remove(const std::string& path) = 0;
    // Gives the file at from the name to, which must not exist: the name appears whole or not at
    // all, and a file at to is never replaced. Throws TFileError.
    virtual void Rename(const std::string& from, const std::string& to) = 0;
    // Creates the folder and its missing parents, each made durable in its parent (FlushFolder).
    // Throws TFileError.
    virtual void MakeFolder(const std::string& path) = 0;
    // Makes the creation and removal of names in folder durable (POSIX: fsync of the folder;
    // Windows: nothing, as the file system journals its names). Throws TFileError.
    virtual void FlushFolder(const std::string& path) = 0;
    // The names of the files in folder; none when it does not exist.
    virtual std::vector<std::string> List(const std::string& path) = 0;
    // Who the file at path is, when there is one (links followed).
    virtual std::optional<TFileIdentity> IdentityOf(const std::string& path) = 0;
    // The path as the file system names it absolutely (AbsolutePath).
    virtual std::string Absolute(const std::string& path) = 0;
    // Why the folder at path is not to be trusted with the program's own files (NotOwnReason):
    // empty when it is the user's own, when it does not exist yet, and where files have no owners
    // to tell (Windows, a test's disk).
    virtual std::string ForeignFolder(const std::string& /*path*/) { return {}; }
};

// The folders that MakeFolder makes for path, the outermost first: "a/b/c" gives "a", "a/b",
// "a/b/c". A root is never among them: "/", a drive ("C:"), a server's share ("\\server\share")
// and these in the "\\?\" forms, where both separators count (Windows).
std::vector<std::string> FolderChain(const std::string& path);

// The platform's file system.
TFileSystem& PlatformFileSystem();
