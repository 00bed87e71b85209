#pragma once

#include <string>

// The file rows' scratch files live in one fresh folder under $TMPDIR (else /tmp), made on first
// use. The folder and every file named through ScratchFile are removed at exit and on a fatal
// signal, so a failed or interrupted run leaves nothing behind.

// The path of name in the scratch folder; the file itself is the caller's to create. Throws
// std::runtime_error when the folder cannot be made.
std::string ScratchFile(const char* name);

// Removes what ScratchFile named, and the folder. Async-signal-safe.
void RemoveScratch();
