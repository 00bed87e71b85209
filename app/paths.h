#pragma once

#include <QString>
#include <string>

// The one conversion between the texts the user sees and the paths the file layer takes. The
// file layer takes UTF-8 on Windows, which it turns into the system's UTF-16, and the bytes of
// the name on POSIX, which Qt reads as UTF-8.
std::string FilePathOf(const QString& text);
QString TextOfFilePath(const std::string& path);

// Whether text stands for one file and no other. False when its path does not give the same
// text back (a lone surrogate, which the conversion replaces), and on POSIX when a folder on its
// way holds a name that shows as the same text with other bytes: Qt shows bytes that are not
// UTF-8 as U+FFFD, so the Latin-1 name "caf\xE9.bin" shows as "caf\uFFFD.bin", and that text as a
// path names another file (one whose name holds U+FFFD itself) or none. A name Qt listed, dropped
// or was started with is checked here before it is used; one that fails is refused, never
// replaced by its look-alike.
bool NamesOneFile(const QString& text);

// A path typed or pasted between double quotes, as Explorer's "Copiar como ruta de acceso" gives
// it, without them. On POSIX, where a name may hold quotes, an existing file whose name has them
// is taken as it stands.
QString UnquotedPath(const QString& text);

// A path as a line of plain text: every control character (a line break, a tab, an escape, the
// C1 controls, the line and paragraph separators and the marks that reorder text) as "\u{XXXX}",
// so that a name cannot add lines to a list or paint over the text around it.
QString PrintablePath(const QString& path);

// The folder of the rewrite records for a program in programFolder: "rewrites" beside the
// program when it runs portable, that is when its folder holds a file named "portable", or a
// "quarvel.ini" whose key "portable" says "true" (or "1", "yes", "sí"); otherwise "rewrites" in
// the program's own data folder of the user.
std::string RecordFolderFor(const QString& programFolder);
// RecordFolderFor the running program's folder on Windows, where the zip is meant to run from
// any folder; elsewhere the user's data folder, as the program lives among the system's.
std::string DefaultRecordFolder();
