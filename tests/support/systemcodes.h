#pragma once

#include <cerrno>

// The system's codes for an input/output error, a write through a handle opened for reading
// only, a negative position, and the others below (winerror.h's values on Windows).
#ifdef _WIN32
inline constexpr int IoErrorCode = 1117;       // ERROR_IO_DEVICE
inline constexpr int WriteToReadOnlyCode = 5;  // ERROR_ACCESS_DENIED
inline constexpr int NegativeSeekCode = 131;   // ERROR_NEGATIVE_SEEK
inline constexpr int FileExistsCode = 80;      // ERROR_FILE_EXISTS
inline constexpr int NoSuchFileCode = 2;       // ERROR_FILE_NOT_FOUND
// A folder asked for where a file stands: the file is there already.
inline constexpr int NotAFolderCode = 183;  // ERROR_ALREADY_EXISTS
#else
inline constexpr int IoErrorCode = EIO;
inline constexpr int WriteToReadOnlyCode = EBADF;
inline constexpr int NegativeSeekCode = EINVAL;
inline constexpr int FileExistsCode = EEXIST;
inline constexpr int NoSuchFileCode = ENOENT;
inline constexpr int NotAFolderCode = ENOTDIR;
#endif
