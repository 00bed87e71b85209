#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "pagebuffer.h"

// A failure of a file operation after its open. Code is the system's error number (errno on
// POSIX, GetLastError on Windows); what() is the system's short description of it.
class TFileError : public std::runtime_error {
  public:
    TFileError(int code, const std::string& description)
        : std::runtime_error(description), Code(code) {}
    // The system's description of the code.
    static TFileError FromCode(int code);

    int Code;
};

enum class TFileAccess { ReadWrite, ReadOnly };

// A file's identity on its machine: the same for every path to it, different for every other file
// that exists at the same time (POSIX: device and inode; Windows: volume serial number and file
// index).
struct TFileIdentity {
    std::uint64_t Volume;
    std::uint64_t Index;
    bool operator==(const TFileIdentity&) const = default;
};

#ifdef _WIN32
// The path, UTF-8 text (as every path in the program), as the wide text the system's W functions
// take. False for an empty path, one with a zero byte inside, or one that is not UTF-8.
bool WidePath(const std::string& path, std::wstring& wide);
// UTF-16 text from the system as UTF-8.
std::string Utf8FromWide(const wchar_t* text, int length);
#endif

#ifndef _WIN32
// Why a record (or, with folder, the records folder) at path with the given owner and mode is not
// the user's own to trust: a Spanish sentence naming it, as ssh names a key it will not use; empty
// when it belongs to the user and no one else may write to it.
std::string NotOwnReason(const std::string& path, bool folder, std::uint32_t owner,
                         std::uint32_t mode);
#endif

// The path made absolute, with "." and ".." resolved as text (no link is followed), as the
// system's own path functions do; the path unchanged when it cannot be.
std::string AbsolutePath(const std::string& path);

// An open file addressed by byte positions. The commands work through this interface so that
// their loops can be run over a file that fails on purpose. Every operation but Open and
// CloseQuietly reports a failure by throwing TFileError.
class TFile {
  public:
    virtual ~TFile() = default;

    // Opens an existing regular file; never creates or truncates. Other openers may read and
    // write it meanwhile. False, without throwing, for anything the file cannot be opened as,
    // and, for reading and writing, for a file whose permissions grant writing to nobody: the
    // owner's own word that it is not to be changed, which root would otherwise override.
    virtual bool Open(const std::string& path, TFileAccess access) = 0;
    virtual std::int64_t Tell() = 0;
    virtual void Seek(std::int64_t position) = 0;
    // Reads up to count bytes at the position and advances it; fewer only at the end of the file.
    virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
    // Writes all count bytes at the position and advances it; writing fewer is a failure.
    virtual void Write(const void* buffer, std::int32_t count) = 0;
    // The file counts as closed afterwards even when the close reports a failure.
    virtual void Close() = 0;
    // For the way out after a failure: closes when still open and drops any error.
    virtual void CloseQuietly() noexcept = 0;
    // The file's data written so far are on the disk once this returns (fdatasync;
    // FlushFileBuffers on Windows). It may run on one thread while another writes through the
    // same file; then it covers at least the writes that returned before it was called.
    virtual void Flush() = 0;
    // Asks the system to start writing the given bytes to the disk, and returns without waiting:
    // a hint that lets the disk work while the caller goes on, so that the Flush at the end has
    // little left to do. Promises nothing; files without such a call ignore it.
    virtual void BeginFlush(std::int64_t /*position*/, std::int64_t /*count*/) {}
    // The file's length in bytes.
    virtual std::int64_t Length() = 0;
    // Who the file is, whatever path it was opened by.
    virtual TFileIdentity Identity() = 0;
    // When the file was made, as the file system keeps it: nanoseconds since 1970 (Linux, where
    // statx reports a birth time) or the creation time's 100-nanosecond ticks since 1601
    // (Windows, where it is not the last write time); 0 when unknown. Set once when the file is
    // made and never by writing it, so that a file that reuses a gone file's identity is told
    // from it. Only compared for equality, on the machine that took it. Throws TFileError.
    virtual std::uint64_t Birth() { return 0; }
    // Takes the file's exclusive lock, without waiting, and holds it until the close: false when
    // another file object holds it, in this process or another, whatever path either was opened
    // by. The lock binds only those who ask for it; reading and writing go on regardless. Throws
    // TFileError when the system cannot lock the file at all.
    virtual bool TryLock() = 0;
    // Takes the file's shared lock, without waiting, and holds it until the close: false while
    // another file object holds the exclusive lock. Shared locks do not exclude each other, and an
    // exclusive one is refused while another file object holds a shared one. Throws TFileError
    // when the system cannot lock the file at all.
    virtual bool TryLockShared() = 0;
    // Opens, as Open does, a file that the program keeps for itself in a folder of its own (a
    // rewrite record): never through a symbolic link, and only when it belongs to the user and no
    // other user may write to it. False when it cannot be opened; refusal then says why a file
    // that is there was refused, as a Spanish sentence that names its path, and is empty
    // otherwise. A file without owners (a test's) is opened as Open opens it.
    virtual bool OpenOwn(const std::string& path, TFileAccess access, std::string& refusal) {
        refusal.clear();
        return Open(path, access);
    }
};

// Closes the file quietly on every way out of a scope; a way out that succeeds closes it before
// with Close, which reports a failure, and leaves this nothing to do.
class TQuietClose {
  public:
    explicit TQuietClose(TFile& file) : File(file) {}
    TQuietClose(const TQuietClose&) = delete;
    TQuietClose& operator=(const TQuietClose&) = delete;
    ~TQuietClose() { File.CloseQuietly(); }

  private:
    TFile& File;
};

// The platform's file. The position is kept here and passed with each read and write, so Tell
// and Seek make no system call. Reads are served from a read-ahead of ReadAheadSize bytes, which
// costs the system fewer and larger reads, while the part of a read beyond the read-ahead that is
// at least as large goes straight into the caller's buffer. A read failure still surfaces in the
// Read that needs the bytes the system cannot read. Writes go straight to the system within the
// call, so each write failure surfaces in the Write that meets it, and they also update the
// read-ahead, so a read always sees what this file wrote.
class TPlatformFile final : public TFile {
  public:
    TPlatformFile() = default;
    TPlatformFile(const TPlatformFile&) = delete;
    TPlatformFile& operator=(const TPlatformFile&) = delete;
    ~TPlatformFile() override { CloseQuietly(); }

    bool Open(const std::string& path, TFileAccess access) override;
    std::int64_t Tell() override { return Position; }
    void Seek(std::int64_t position) override;
    std::int32_t Read(void* buffer, std::int32_t count) override;
    void Write(const void* buffer, std::int32_t count) override;
    void Close() override;
    void CloseQuietly() noexcept override;
    void Flush() override;
    void BeginFlush(std::int64_t position, std::int64_t count) override;
    std::int64_t Length() override;
    TFileIdentity Identity() override;
    std::uint64_t Birth() override;
    bool TryLock() override;
    bool TryLockShared() override;
    bool OpenOwn(const std::string& path, TFileAccess access, std::string& refusal) override;

    // Creates the file at path, which must not exist yet, and opens it for reading and writing.
    // Throws TFileError.
    void CreateNew(const std::string& path);
    bool IsOpen() const;

  private:
    // Open and OpenOwn: the same open, own when refusal is given.
    bool OpenFile(const std::string& path, TFileAccess access, std::string* refusal);
    bool Lock(bool exclusive);

#ifdef _WIN32
    void* Handle = nullptr;  // a HANDLE; null when closed
    bool Locked = false;     // its lock is to be released before the handle is closed
#else
    int Descriptor = -1;
    // The open file's device and inode, which no rename or link changes: kept from the open's
    // own fstat (or the first asking), so that the rewrite's many identity checks cost no call.
    std::optional<TFileIdentity> OpenIdentity;
#endif
    std::int64_t Position = 0;

    static constexpr std::int32_t ReadAheadSize = 65536;
    // The file's bytes [AheadStart, AheadStart + AheadFill) as last read. Allocated with the
    // first open, kept for later ones.
    TPageBytes Ahead;
    std::int64_t AheadStart = 0;
    std::int32_t AheadFill = 0;

    // Allocates the read-ahead when there is none, and empties it.
    void ResetAhead();
    // One read of the system at the position into the read-ahead.
    void FillAhead();
    // One read of the system of at most count bytes at the position; 0 at the end of the file.
    std::int32_t SystemRead(std::uint8_t* buffer, std::int32_t count);
    // Brings written bytes into the part of the read-ahead they overlap.
    void UpdateAhead(std::int64_t start, const std::uint8_t* bytes, std::int32_t count);
};
