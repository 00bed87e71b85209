#pragma once

// TEMPORARY, until the rewrite engine lands on main: a plain stand-in for the agreed interfaces of
// rewrite.h and filesystem.h, so that the window builds and its tests run. Removed at the merge.

#include <string>

#include "filesystem.h"
#include "progress.h"
#include "sha1.h"

enum class THashOutcome { Done, NotOpened, Cancelled };

THashOutcome HashFileContents(TFileSystem& files, const std::string& path, TProgress* progress,
                              TSHA1Digest& digest);
