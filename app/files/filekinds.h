#pragma once

// The kinds of file told by their first bytes: the magic numbers of the formats people keep
// (documents, pictures, sound and video, archives, programs, fonts, databases) and text. Each
// test is strict enough that bytes decrypted under a wrong password, which look random, pass it
// a few times in a hundred million tries at most, for the shortest heads a kind can be told by,
// and far less often a longer one (the kinds' table test counts random heads; the bench counts a
// corpus).

#include <cstdint>
#include <string>
#include <vector>

// The name of the kind that head begins, or empty when no kind fits. head is the file's start,
// the whole file when wholeFile. Every name reads after "un" ("un PDF", "un texto UTF-8", "un
// tipo de letra TrueType").
std::string FileKindOf(const std::vector<std::uint8_t>& head, bool wholeFile);
