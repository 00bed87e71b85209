// The main of every test program: GoogleTest's, but a run whose filter selects no test fails, so
// that an entry naming a test that was renamed or removed cannot pass by running nothing.

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (result == 0 && !GTEST_FLAG_GET(list_tests) &&
        testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "No test matches the filter \"%s\".\n",
                     GTEST_FLAG_GET(filter).c_str());
        return 1;
    }
    return result;
}
