#pragma once

// The files a command works on: the FILE words, with every regular file under a folder when
// --recursive is given, and the paths the file layer and the records take.

#include <cstdint>
#include <string>
#include <vector>

#include "filelayer.h"

struct TFileItem {
    // As the file layer takes it, as given or as found under a folder given.
    std::string Path;
    // The path for the output's lines: the control characters shown as escapes (PrintablePath).
    std::string Shown;
    // The file's size when it was listed, for the progress line; 0 when unknown.
    std::int64_t Bytes = 0;
    // Not empty when the item is refused before any work: why (a folder without --recursive, a
    // folder that cannot be read).
    std::string Refusal;
};

// The items of words, in order; a folder's files in the order of their paths. Symbolic links are
// never followed under a folder; a FILE word that is one is taken as given.
std::vector<TFileItem> ListFiles(const std::vector<std::string>& words, bool recursive);

// The shown form of a path (see TFileItem::Shown), UTF-8.
std::string ShownPath(const std::string& path);
