#pragma once

// The check of a failure that the file layer reports, for the tests of the file layer and of the
// file commands, with the system codes those tests meet on each platform.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "filecommands.h"
#include "filelayer.h"
#include "rewrite.h"
#include "testsupport.h"

// The system's codes for an input/output error, a write through a handle opened for reading
// only, a negative position, and the others below (winerror.h's values on Windows).
#ifdef _WIN32
inline constexpr int IoErrorCode = 1117;       // ERROR_IO_DEVICE
inline constexpr int WriteToReadOnlyCode = 5;  // ERROR_ACCESS_DENIED
inline constexpr int NegativeSeekCode = 131;   // ERROR_NEGATIVE_SEEK
inline constexpr int FileExistsCode = 80;      // ERROR_FILE_EXISTS
inline constexpr int NoSuchFileCode = 2;       // ERROR_FILE_NOT_FOUND
// A folder asked for where a file stands: the file is there already.
inline constexpr int NotAFolderCode = 183;  // ERROR_ALREADY_EXISTS
#else
inline constexpr int IoErrorCode = EIO;
inline constexpr int WriteToReadOnlyCode = EBADF;
inline constexpr int NegativeSeekCode = EINVAL;
inline constexpr int FileExistsCode = EEXIST;
inline constexpr int NoSuchFileCode = ENOENT;
inline constexpr int NotAFolderCode = ENOTDIR;
#endif

// Step must throw the file error of the system's code, described in the system's words.
inline void ExpectFileError(const std::function<void()>& step, int code) {
    try {
        step();
        ADD_FAILURE() << "no failure came out";
    } catch (const TFileError& error) {
        EXPECT_EQ(error.Code, code);
        EXPECT_EQ(error.what(), SystemDescription(code));
    }
}

// The file work on std::filesystem paths (see PathText).
inline bool HashFileContents(const std::filesystem::path& path, TSHA1Digest& digest) {
    return HashFileContents(PathText(path), digest);
}
inline THashOutcome HashFileContents(TFileSystem& files, const std::filesystem::path& path,
                                     TSHA1Digest& digest, TProgress* progress) {
    return HashFileContents(files, PathText(path), digest, progress);
}
inline TRewriteResult RewriteFile(const std::filesystem::path& path, const TSHA1Digest& key,
                                  TCipherDirection direction, const TRewriteOptions& options) {
    return RewriteFile(PathText(path), key, direction, options);
}
