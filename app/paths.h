#pragma once

#include <QString>
#include <string>

// The one conversion between the texts the user sees and the paths the file layer takes. The
// file layer takes UTF-8 on Windows, which it turns into the system's UTF-16, and the bytes of
// the name on POSIX, which the locale's encoding gives.
std::string FilePathOf(const QString& text);
QString TextOfFilePath(const std::string& path);

// A path as a line of plain text: every control character (a line break, a tab, an escape, the
// C1 controls, the line and paragraph separators and the marks that reorder text) as "\u{XXXX}",
// so that a name cannot add lines to a list or paint over the text around it.
QString PrintablePath(const QString& path);

// The folder of the rewrite records: "rewrites" in the program's own data folder of the user.
std::string DefaultRecordFolder();
