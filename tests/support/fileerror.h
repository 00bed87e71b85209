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
#include "systemcodes.h"
#include "testsupport.h"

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
