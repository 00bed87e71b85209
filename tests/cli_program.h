#pragma once

// Where the tests of quarvel-cli find the program they run.

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <string>

#include "testsupport.h"

#ifdef _WIN32
// The folder of the running test program.
inline std::filesystem::path ThisFolder() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path();
}
#endif

inline std::string CliProgram() {
#ifdef _WIN32
    // Beside the test programs' folder, where the build puts both programs.
    return PathText(ThisFolder().parent_path() / "quarvel-cli.exe");
#else
    // The build names it for each test program that runs it.
    return QUARVEL_CLI;
#endif
}
