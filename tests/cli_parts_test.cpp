// The parts of quarvel-cli that decide without a file: the lines of hash lists read back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sums.h"
#include "testsupport.h"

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

}  // namespace
