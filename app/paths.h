#pragma once

#include <QString>
#include <string>

// The one conversion between the texts the user sees and the paths the file layer takes. The
// file layer takes UTF-8 on Windows, which it turns into the system's UTF-16, and the bytes of
// the name on POSIX, which the locale's encoding gives.
std::string FilePathOf(const QString& text);
QString TextOfFilePath(const std::string& path);

// The folder of the rewrite records: "rewrites" in the program's own data folder of the user.
std::string DefaultRecordFolder();
