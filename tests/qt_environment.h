#pragma once

// The one QApplication of a test program that shows widgets, made before the first test and gone
// after the last, as in the program. Included by the one source file of each such program.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace {

class TQtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { Application = std::make_unique<QApplication>(Argc, Argv); }
    void TearDown() override { Application.reset(); }

  private:
    static inline int Argc = 1;
    static inline char Name[] = "quarvel_test";
    static inline char* Argv[] = {Name, nullptr};
    std::unique_ptr<QApplication> Application;
};
[[maybe_unused]] ::testing::Environment* const QtEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace
