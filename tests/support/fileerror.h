#pragma once

// The check of a failure that the file layer reports, for the tests of the file layer and of the
// file commands.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "filelayer.h"

// Step must throw the file error of the system's code, described in the system's words.
inline void ExpectFileError(const std::function<void()>& step, int code) {
    try {
        step();
        ADD_FAILURE() << "no failure came out";
    } catch (const TFileError& error) {
        EXPECT_EQ(error.Code, code);
        EXPECT_STREQ(error.what(), std::strerror(code));
    }
}
