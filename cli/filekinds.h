#pragma once

// The kinds of file that probe recognises by their first bytes: a short table of magic numbers,
// and text. Each test is strict enough that bytes decrypted under a wrong password, which look
// random, pass it about once in millions of tries or less.

#include <cstdint>
#include <string>
#include <vector>

// The name of the kind that head begins (e.g. "PDF", "texto UTF-8"), or empty when no kind of the
// table fits. head is the file's start, the whole file when wholeFile.
std::string FileKindOf(const std::vector<std::uint8_t>& head, bool wholeFile);
