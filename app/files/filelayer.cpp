#include "filelayer.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // windows.h would otherwise define min and max as macros
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#endif

#include <algorithm>
#include <cstring>

namespace {

// The system takes a path as a zero-terminated text: a path with a zero byte inside would reach
// it cut short and name another file.
bool HasZeroByte(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

}  // namespace

bool TPlatformFile::IsOpen() const {
#ifdef _WIN32
    return Handle != nullptr;
#else
    return Descriptor >= 0;
#endif
}

void TPlatformFile::Seek(std::int64_t position) {
    // Only the position of the next read or write changes; as with the system's own seek, a
    // position past the end is allowed and a negative one is not.
    if (position < 0) {
#ifdef _WIN32
        throw TFileError::FromCode(ERROR_NEGATIVE_SEEK);
#else
        throw TFileError::FromCode(EINVAL);
#endif
    }
    Position = position;
}

std::int32_t TPlatformFile::Read(void* buffer, std::int32_t count) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        const std::int64_t offset = Position - AheadStart;
        if ((offset < 0 || offset >= AheadFill) && count - done >= ReadAheadSize) {
            // As much as the read-ahead holds or more: straight into the caller's buffer, which
            // saves copying every byte once more.
            const std::int32_t length = SystemRead(bytes + done, count - done);
            if (length == 0) {
                break;  // the end of the file
            }
            done += length;
            Position += length;
            continue;
        }
        if (offset < 0 || offset >= AheadFill) {
            FillAhead();
            if (AheadFill == 0) {
                break;  // the end of the file
            }
            continue;
        }
        const auto length =
            static_cast<std::int32_t>(std::min<std::int64_t>(count - done, AheadFill - offset));
        std::memcpy(bytes + done, Ahead.data() + offset, static_cast<std::size_t>(length));
        done += length;
        Position += length;
    }
    return done;
}

void TPlatformFile::UpdateAhead(std::int64_t start, const std::uint8_t* bytes, std::int32_t count) {
    const std::int64_t from = std::max(start, AheadStart);
    const std::int64_t to = std::min(start + count, AheadStart + AheadFill);
    if (from < to) {
        std::memcpy(Ahead.data() + (from - AheadStart), bytes + (from - start),
                    static_cast<std::size_t>(to - from));
    }
}

void TPlatformFile::FillAhead() {
    // Empty first, so that a read that fails leaves nothing stale behind.
    AheadStart = Position;
    AheadFill = 0;
    AheadFill = SystemRead(Ahead.data(), ReadAheadSize);
}

void TPlatformFile::ResetAhead() {
    if (Ahead.empty()) {
        Ahead.resize(ReadAheadSize);
    }
    AheadStart = 0;
    AheadFill = 0;
}

#ifdef _WIN32

std::string Utf8FromWide(const wchar_t* text, int length) {
    if (length <= 0) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// Paths are UTF-8 here, so every file name the system can hold can be named, whatever the ANSI
// code page. A path the system's MAX_PATH would cut is made absolute and given the "\\?\" form,
// which takes paths of any length but no "/", "." or "..", which GetFullPathNameW resolves first.
bool WidePath(const std::string& path, std::wstring& wide) {
    if (path.empty() || HasZeroByte(path)) {
        return false;
    }
    const int length = static_cast<int>(path.size());
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0);
    if (size <= 0) {
        return false;
    }
    wide.assign(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, wide.data(), size);
    if (wide.size() < MAX_PATH || wide.starts_with(L"\\\\?\\")) {
        return true;
    }
    const DWORD fullSize = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (fullSize == 0) {
        return false;
    }
    std::wstring full(fullSize, L'\0');
    const DWORD fullLength = GetFullPathNameW(wide.c_str(), fullSize, full.data(), nullptr);
    if (fullLength == 0 || fullLength >= fullSize) {
        return false;
    }
    full.resize(fullLength);
    // "\\server\share\..." becomes "\\?\UNC\server\share\...".
    wide = full.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
    return true;
}

std::string AbsolutePath(const std::string& path) {
    std::wstring wide;
    if (!WidePath(path, wide)) {
        return path;
    }
    // A long path comes back from WidePath already absolute, in the "\\?\" form.
    if (wide.starts_with(L"\\\\?\\UNC\\")) {
        const std::wstring unc = L"\\\\" + wide.substr(8);
        return Utf8FromWide(unc.data(), static_cast<int>(unc.size()));
    }
    if (wide.starts_with(L"\\\\?\\")) {
        return Utf8FromWide(wide.data() + 4, static_cast<int>(wide.size() - 4));
    }
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD length = size == 0 ? 0 : GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
        return path;
    }
    return Utf8FromWide(full.data(), static_cast<int>(length));
}

TFileError TFileError::FromCode(int code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string description = length > 0 ? Utf8FromWide(text, static_cast<int>(length))
                                         : "System error " + std::to_string(code);
    LocalFree(text);
    // FormatMessage ends its text with a line break.
    while (!description.empty() && (description.back() == '\n' || description.back() == '\r' ||
                                    description.back() == ' ')) {
        description.pop_back();
    }
    return TFileError(code, description);
}

bool TPlatformFile::Open(const std::string& path, TFileAccess access) {
    return OpenFile(path, access, nullptr);
}

bool TPlatformFile::OpenOwn(const std::string& path, TFileAccess access, std::string& refusal) {
    refusal.clear();
    return OpenFile(path, access, &refusal);
}

bool TPlatformFile::OpenFile(const std::string& path, TFileAccess access, std::string* refusal) {
    CloseQuietly();
    ResetAhead();
    std::wstring widePath;
    if (!WidePath(path, widePath)) {
        return false;
    }
    const DWORD desired =
        access == TFileAccess::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // The program's own files may be removed and renamed while open, as on POSIX: so a record's
    // name can go before the handle that holds its lock (TRecordOnDisk::Remove). A reparse point
    // (a symbolic link, a junction) is opened as itself, to be refused below.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (refusal ? FILE_SHARE_DELETE : 0);
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                        (refusal ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle =
        CreateFileW(widePath.c_str(), desired, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Folders do not open without FILE_FLAG_BACKUP_SEMANTICS. Consoles, pipes and other devices
    // do, and are refused here; so is a volume, whose handle has no file information. The
    // read-only attribute refuses writing by itself, but not where the system lets the
    // administrator past it (Wine run as root): the attribute is the owner's word, as the
    // missing write permissions are on POSIX, and is kept here too.
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (access == TFileAccess::ReadWrite &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)) {
        CloseHandle(handle);
        return false;
    }
    // Windows gives no owner that this check could hold to as POSIX does; a link is refused.
    if (refusal != nullptr && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(handle);
        *refusal = "No se usa el registro \"" + path + "\": es un enlace simbólico.";
        return false;
    }
    Handle = handle;
    Position = 0;
    return true;
}

std::int32_t TPlatformFile::SystemRead(std::uint8_t* buffer, std::int32_t count) {
    // The offset goes with each call, so the handle's own file pointer is never relied on.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(Position & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(Position >> 32);
    DWORD transferred = 0;
    if (!ReadFile(Handle, buffer, static_cast<DWORD>(count), &transferred, &at)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) {
            return 0;
        }
        throw TFileError::FromCode(static_cast<int>(code));
    }
    return static_cast<std::int32_t>(transferred);
}

void TPlatformFile::Write(const void* buffer, std::int32_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(Position & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(Position >> 32);
        DWORD transferred = 0;
        if (!WriteFile(Handle, bytes + done, static_cast<DWORD>(count - done), &transferred, &at)) {
            throw TFileError::FromCode(static_cast<int>(GetLastError()));
        }
        if (transferred == 0) {
            throw TFileError::FromCode(ERROR_WRITE_FAULT);
        }
        UpdateAhead(Position, bytes + done, static_cast<std::int32_t>(transferred));
        done += static_cast<std::int32_t>(transferred);
        Position += transferred;
    }
}

namespace {

// The byte that TryLock locks: far beyond the end of any file, so that a lock, which Windows
// enforces on reads and writes of its range, never meets one.
OVERLAPPED LockedByte() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    return at;
}

}  // namespace

bool TPlatformFile::TryLock() {
    return Lock(true);
}

bool TPlatformFile::TryLockShared() {
    return Lock(false);
}

bool TPlatformFile::Lock(bool exclusive) {
    OVERLAPPED at = LockedByte();
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(Handle, flags, 0, 1, 0, &at)) {
        Locked = true;
        return true;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
        return false;
    }
    throw TFileError::FromCode(static_cast<int>(code));
}

void TPlatformFile::Close() {
    if (Handle == nullptr) {
        return;
    }
    HANDLE handle = Handle;
    Handle = nullptr;
    // The system releases the locks of a closed handle only in its own time; unlocked first, the
    // next TryLock of the file finds it free at once.
    if (Locked) {
        OVERLAPPED at = LockedByte();
        UnlockFileEx(handle, 0, 1, 0, &at);
        Locked = false;
    }
    if (!CloseHandle(handle)) {
        throw TFileError::FromCode(static_cast<int>(GetLastError()));
    }
}

void TPlatformFile::CloseQuietly() noexcept {
    if (Handle != nullptr) {
        if (Locked) {
            OVERLAPPED at = LockedByte();
            UnlockFileEx(Handle, 0, 1, 0, &at);
            Locked = false;
        }
        CloseHandle(Handle);
        Handle = nullptr;
    }
}

void TPlatformFile::Flush() {
    if (!FlushFileBuffers(Handle)) {
        throw TFileError::FromCode(static_cast<int>(GetLastError()));
    }
}

void TPlatformFile::BeginFlush(std::int64_t, std::int64_t) {
    // Windows has no call that starts the write-back of a range without waiting for it.
}

std::int64_t TPlatformFile::Length() {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(Handle, &size)) {
        throw TFileError::FromCode(static_cast<int>(GetLastError()));
    }
    return size.QuadPart;
}

TFileIdentity TPlatformFile::Identity() {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(Handle, &information)) {
        throw TFileError::FromCode(static_cast<int>(GetLastError()));
    }
    return {information.dwVolumeSerialNumber,
            (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

std::uint64_t TPlatformFile::Birth() {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(Handle, &information)) {
        throw TFileError::FromCode(static_cast<int>(GetLastError()));
    }
    const auto ticks = [](const FILETIME& time) {
        return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    };
    // Where the host keeps no creation time, the last write time stands in for it (Wine on a
    // Linux file system without births): one that every write moves, which would take the file
    // for another after the first write. A creation time equal to the last write tells nothing.
    const std::uint64_t creation = ticks(information.ftCreationTime);
    return creation == ticks(information.ftLastWriteTime) ? 0 : creation;
}

void TPlatformFile::CreateNew(const std::string& path) {
    CloseQuietly();
    ResetAhead();
    std::wstring widePath;
    if (!WidePath(path, widePath)) {
        throw TFileError::FromCode(ERROR_INVALID_NAME);
    }
    // Shared for deletion, as OpenOwn's files are: a new record is renamed into place while open.
    HANDLE handle = CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw TFileError::FromCode(static_cast<int>(GetLastError()));
    }
    Handle = handle;
    Position = 0;
}

#else

static_assert(sizeof(off_t) == 8, "file positions must be 64-bit");

std::string AbsolutePath(const std::string& path) {
    if (path.empty() || HasZeroByte(path)) {
        return path;
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

bool TPlatformFile::TryLock() {
    return Lock(true);
}

bool TPlatformFile::TryLockShared() {
    return Lock(false);
}

bool TPlatformFile::Lock(bool exclusive) {
    // flock belongs to the open file description, so two opens of one file exclude each other,
    // also within one process, and closing another descriptor of the file keeps it.
    int result;
    do {
        result = ::flock(Descriptor, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return true;
    }
    if (errno == EWOULDBLOCK) {
        return false;
    }
    throw TFileError::FromCode(errno);
}

TFileError TFileError::FromCode(int code) {
    return TFileError(code, std::strerror(code));
}

std::string NotOwnReason(const std::string& path, bool folder, std::uint32_t owner,
                         std::uint32_t mode) {
    const std::string what =
        folder ? "la carpeta de los registros \"" + path + "\"" : "el registro \"" + path + "\"";
    if (owner != ::geteuid()) {
        return "No se usa " + what + ": no es " + (folder ? "suya" : "suyo") +
               ", sino del usuario " + std::to_string(owner) + ".";
    }
    if ((mode & 022) != 0) {
        char permissions[8];
        std::snprintf(permissions, sizeof permissions, "%04o", mode & 07777);
        return "No se usa " + what + ": otros usuarios pueden escribir en " +
               (folder ? "ella" : "él") + " (permisos " + permissions + ").";
    }
    return {};
}

bool TPlatformFile::Open(const std::string& path, TFileAccess access) {
    return OpenFile(path, access, nullptr);
}

bool TPlatformFile::OpenOwn(const std::string& path, TFileAccess access, std::string& refusal) {
    refusal.clear();
    return OpenFile(path, access, &refusal);
}

bool TPlatformFile::OpenFile(const std::string& path, TFileAccess access, std::string* refusal) {
    CloseQuietly();
    ResetAhead();
    if (HasZeroByte(path)) {
        return false;
    }
    const int mode = access == TFileAccess::ReadWrite ? O_RDWR : O_RDONLY;
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a peer; fstat
    // then refuses it like every other kind of file that is not a regular one.
    const int descriptor = ::open(path.c_str(), mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                                    (refusal != nullptr ? O_NOFOLLOW : 0));
    if (descriptor < 0) {
        if (refusal != nullptr && errno == ELOOP) {
            *refusal = "No se usa el registro \"" + path + "\": es un enlace simbólico.";
        }
        return false;
    }
    struct stat status;
    // F_SETFL sets only the status flags (O_APPEND, O_NONBLOCK, ...), and O_NONBLOCK is the one
    // this open set: 0 clears it and leaves the access mode as it is.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        (access == TFileAccess::ReadWrite && (status.st_mode & 0222) == 0) ||
        ::fcntl(descriptor, F_SETFL, 0) != 0) {
        ::close(descriptor);
        return false;
    }
    if (refusal != nullptr) {
        *refusal = NotOwnReason(path, false, status.st_uid, status.st_mode);
        if (!refusal->empty()) {
            ::close(descriptor);
            return false;
        }
    }
    // A hint for the kernel's read-ahead only; whether it is taken changes nothing else.
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    Descriptor = descriptor;
    OpenIdentity = TFileIdentity{static_cast<std::uint64_t>(status.st_dev),
                                 static_cast<std::uint64_t>(status.st_ino)};
    Position = 0;
    return true;
}

std::int32_t TPlatformFile::SystemRead(std::uint8_t* buffer, std::int32_t count) {
    ssize_t transferred;
    do {
        transferred = ::pread(Descriptor, buffer, static_cast<std::size_t>(count), Position);
    } while (transferred < 0 && errno == EINTR);
    if (transferred < 0) {
        throw TFileError::FromCode(errno);
    }
    return static_cast<std::int32_t>(transferred);
}

void TPlatformFile::Write(const void* buffer, std::int32_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        const ssize_t transferred =
            ::pwrite(Descriptor, bytes + done, static_cast<std::size_t>(count - done), Position);
        if (transferred < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw TFileError::FromCode(errno);
        }
        // A regular file takes at least one byte of a nonempty write or reports why not;
        // should it ever do neither, looping on would never end.
        if (transferred == 0) {
            throw TFileError::FromCode(EIO);
        }
        UpdateAhead(Position, bytes + done, static_cast<std::int32_t>(transferred));
        done += static_cast<std::int32_t>(transferred);
        Position += transferred;
    }
}

void TPlatformFile::Close() {
    if (Descriptor < 0) {
        return;
    }
    // Linux releases the descriptor even when close reports an error, and after EINTR too, so it
    // is never closed a second time.
    const int descriptor = Descriptor;
    Descriptor = -1;
    OpenIdentity.reset();
    if (::close(descriptor) != 0 && errno != EINTR) {
        throw TFileError::FromCode(errno);
    }
}

void TPlatformFile::CloseQuietly() noexcept {
    if (Descriptor >= 0) {
        ::close(Descriptor);
        Descriptor = -1;
        OpenIdentity.reset();
    }
}

void TPlatformFile::Flush() {
    int result;
    do {
        result = ::fdatasync(Descriptor);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        throw TFileError::FromCode(errno);
    }
}

void TPlatformFile::BeginFlush(std::int64_t position, std::int64_t count) {
#ifdef __linux__
    // Only starts the write-back of dirty pages; its result changes nothing, as the Flush that
    // follows reports every failure.
    ::sync_file_range(Descriptor, position, count, SYNC_FILE_RANGE_WRITE);
#else
    (void)position;
    (void)count;
#endif
}

std::int64_t TPlatformFile::Length() {
    struct stat status;
    if (::fstat(Descriptor, &status) != 0) {
        throw TFileError::FromCode(errno);
    }
    return status.st_size;
}

TFileIdentity TPlatformFile::Identity() {
    if (!OpenIdentity) {
        struct stat status;
        if (::fstat(Descriptor, &status) != 0) {
            throw TFileError::FromCode(errno);
        }
        OpenIdentity = TFileIdentity{static_cast<std::uint64_t>(status.st_dev),
                                     static_cast<std::uint64_t>(status.st_ino)};
    }
    return *OpenIdentity;
}

std::uint64_t TPlatformFile::Birth() {
#ifdef __linux__
    struct statx status;
    if (::statx(Descriptor, "", AT_EMPTY_PATH, STATX_BTIME, &status) != 0) {
        // A kernel before statx, or a file system that answers none of it: no birth to tell.
        if (errno == ENOSYS || errno == EOPNOTSUPP) {
            return 0;
        }
        throw TFileError::FromCode(errno);
    }
    // Only where the file system reports it (ext4, XFS, Btrfs; not every tmpfs).
    if ((status.stx_mask & STATX_BTIME) == 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(status.stx_btime.tv_sec) * 1'000'000'000u +
           status.stx_btime.tv_nsec;
#else
    return 0;
#endif
}

void TPlatformFile::CreateNew(const std::string& path) {
    CloseQuietly();
    ResetAhead();
    if (HasZeroByte(path)) {
        throw TFileError::FromCode(EINVAL);
    }
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        throw TFileError::FromCode(errno);
    }
    Descriptor = descriptor;
    OpenIdentity.reset();
    Position = 0;
}

#endif
