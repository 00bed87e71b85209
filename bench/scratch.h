#pragma once

#include <string>

// The file rows' scratch files live in fresh folders made on first use: one under $TMPDIR (else
// /tmp), on a disk, and one on /dev/shm, in memory, for the rows of cached files (where that
// folder does not exist, the first serves for both). The folders and every name given through
// ScratchFile are removed at exit and on a fatal signal, so a failed or interrupted run leaves
// nothing behind.

enum class TScratchPlace { Disk, Memory };

// The path of name in the scratch folder of place; the file, or folder, itself is the caller's to
// create. Throws std::runtime_error when the folder cannot be made.
std::string ScratchFile(const char* name, TScratchPlace place = TScratchPlace::Disk);

// Removes what ScratchFile named, and the folders. Async-signal-safe.
void RemoveScratch();
