#include "filelist.h"

#include <QString>
#include <algorithm>
#include <map>
#include <system_error>
#include <variant>

#include "console.h"
#include "input.h"
#include "paths.h"
#include "wildcards.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;
#endif

namespace {

TFileItem Item(const std::string& path, std::int64_t bytes, std::string refusal = {}) {
    return {path, ShownPath(path), bytes, std::move(refusal), std::nullopt};
}

#ifdef _WIN32

// A handle of the system's, closed on every way out.
class THandle {
  public:
    explicit THandle(HANDLE handle) : Handle(handle) {}
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    ~THandle() {
        if (Valid()) {
            CloseHandle(Handle);
        }
    }
    bool Valid() const { return Handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return Handle; }

  private:
    HANDLE Handle;
};

// "C:" is the current folder of drive C, where "C:name" is.
std::string Joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('\\') || folder.ends_with('/') || folder.ends_with(':')
               ? folder + name
               : folder + "\\" + name;
}

// A folder's own handle, to list it: in its place, as what it is (FILE_FLAG_OPEN_REPARSE_POINT),
// unless asGiven, which follows a link to it. Shared with readers and writers but not with a
// rename or a removal, so that while the walk is under it no folder on its way can be swapped:
// the paths it opens below lead where its list says. The share modes and the long-path form are
// the file layer's own (WidePath).
HANDLE OpenFolder(const std::string& path, bool asGiven, DWORD& code) {
    std::wstring wide;
    if (!WidePath(path, wide)) {
        code = ERROR_INVALID_NAME;
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = CreateFileW(
        wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (asGiven ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    code = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    return handle;
}

// What the walk learns of one name from its own handle.
struct TEntry {
    bool Opened = false;
    bool Folder = false;
    // A symbolic link, a junction, a mount point: a name that stands for another place
    // (IsReparseTagNameSurrogate). Other reparse points are files of their own, a cloud
    // placeholder or a deduplicated file, and count as what they are.
    bool Link = false;
    TFileIdentity Identity{};
    std::int64_t Bytes = 0;
};

// Looks at the handle's file as it is, without following it anywhere.
bool LookAt(HANDLE handle, TEntry& entry, DWORD& code) {
    BY_HANDLE_FILE_INFORMATION information;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandle(handle, &information) ||
        !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        code = GetLastError();
        return false;
    }
    entry.Opened = true;
    entry.Folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.Link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                 IsReparseTagNameSurrogate(tag.ReparseTag);
    // As TPlatformFile::Identity gives it, which the job's opens are checked against.
    entry.Identity = {
        information.dwVolumeSerialNumber,
        (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    entry.Bytes = static_cast<std::int64_t>((std::uint64_t{information.nFileSizeHigh} << 32) |
                                            information.nFileSizeLow);
    return true;
}

// The names in the folder open at handle, from the handle itself.
bool FolderNames(HANDLE handle, std::vector<std::string>& names, DWORD& code) {
    // FILE_FULL_DIR_INFO records, 8-byte aligned.
    std::vector<std::uint64_t> buffer(8192);
    const DWORD size = static_cast<DWORD>(buffer.size() * sizeof buffer[0]);
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;;
         kind = FileFullDirectoryInfo) {
        if (!GetFileInformationByHandleEx(handle, kind, buffer.data(), size)) {
            code = GetLastError();
            return code == ERROR_NO_MORE_FILES;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
        for (std::size_t at = 0;;) {
            const auto* record = reinterpret_cast<const FILE_FULL_DIR_INFO*>(bytes + at);
            const std::string name = Utf8FromWide(
                record->FileName, static_cast<int>(record->FileNameLength / sizeof(wchar_t)));
            if (!name.empty() && name != "." && name != "..") {
                names.push_back(name);
            }
            if (record->NextEntryOffset == 0) {
                break;
            }
            at += record->NextEntryOffset;
        }
    }
}

// Every regular file under the folder open at handle, whose path is path. Every name the list
// gives is opened in its place, a link as itself (FILE_FLAG_OPEN_REPARSE_POINT), and judged by
// what that handle says: a link is left out, so the walk never leaves the tree; a file gives its
// identity; a folder is walked through its own handle, held (OpenFolder) as long as the walk is
// under it. above holds the identities of the folders from the one given down to this one: a
// folder among them met again is a link the system shows as none (one a server follows for an
// SMB share, say), and is left out as a link. error keeps the first failure, in Spanish
// (SystemReason); the walk goes on past it.
void WalkOpenFolder(HANDLE handle, const std::string& path, std::vector<TFileIdentity>& above,
                    std::vector<TFileItem>& found, std::string& error) {
    std::vector<std::string> names;
    DWORD code = ERROR_SUCCESS;
    if (!FolderNames(handle, names, code) && error.empty()) {
        error = ShownPath(path) + ": " + SystemReason(static_cast<int>(code));
    }
    for (const std::string& name : names) {
        const std::string child = Joined(path, name);
        std::wstring wide;
        if (!WidePath(child, wide)) {
            if (error.empty()) {
                error = ShownPath(child) + ": " + SystemReason(ERROR_INVALID_NAME);
            }
            continue;
        }
        TEntry entry;
        {
            // Its attributes only: no share mode of another program's refuses that.
            const THandle look(CreateFileW(
                wide.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            code = look.Valid() ? ERROR_SUCCESS : GetLastError();
            if (look.Valid() && !LookAt(look.Get(), entry, code)) {
                entry.Opened = false;
            }
        }
        if (!entry.Opened) {
            // Gone since the folder was read: nothing to take.
            if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND && error.empty()) {
                error = ShownPath(child) + ": " + SystemReason(static_cast<int>(code));
            }
            continue;
        }
        if (entry.Link) {
            continue;
        }
        if (!entry.Folder) {
            TFileItem item = Item(child, entry.Bytes);
            item.Found = entry.Identity;
            found.push_back(std::move(item));
            continue;
        }
        const THandle below(OpenFolder(child, false, code));
        if (!below.Valid()) {
            if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND && error.empty()) {
                error = ShownPath(child) + ": " + SystemReason(static_cast<int>(code));
            }
            continue;
        }
        // The folder held now is the one looked at, not a link put in its place meanwhile.
        TEntry held;
        if (LookAt(below.Get(), held, code) && held.Folder && !held.Link &&
            held.Identity == entry.Identity) {
            if (std::find(above.begin(), above.end(), held.Identity) == above.end()) {
                above.push_back(held.Identity);
                WalkOpenFolder(below.Get(), child, above, found, error);
                above.pop_back();
            }
        } else if (error.empty()) {
            error = ShownPath(child) + ": ha cambiado mientras se recorría la carpeta";
        }
    }
}

void WalkFolder(const std::string& folder, std::vector<TFileItem>& found, std::string& error) {
    // The folder given is opened as given, a link to it included.
    DWORD code = ERROR_SUCCESS;
    const THandle handle(OpenFolder(folder, true, code));
    TEntry top;
    if (!handle.Valid() || !LookAt(handle.Get(), top, code)) {
        error = SystemReason(static_cast<int>(code));
        return;
    }
    std::vector<TFileIdentity> above = {top.Identity};
    WalkOpenFolder(handle.Get(), folder, above, found, error);
}

#else

// The names in the folder open at descriptor, which stays open.
bool FolderNames(int descriptor, std::vector<std::string>& names, int& code) {
    const int listed = ::dup(descriptor);
    DIR* folder = listed < 0 ? nullptr : ::fdopendir(listed);
    if (folder == nullptr) {
        code = errno;
        if (listed >= 0) {
            ::close(listed);
        }
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
        errno = 0;
    }
    code = errno;
    ::closedir(folder);
    return code == 0;
}

std::string Joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// Every regular file under the folder open at descriptor, whose path is path. Each name is
// looked at where the folder's descriptor is, without following a link, and each folder below is
// opened from its parent's descriptor with O_NOFOLLOW and checked to be the one looked at: no
// path is resolved again, so a name swapped for a link meanwhile is never followed out of the
// tree. error keeps the first failure; the walk goes on past it.
void WalkOpenFolder(int descriptor, const std::string& path, std::vector<TFileItem>& found,
                    std::string& error) {
    std::vector<std::string> names;
    int code = 0;
    if (!FolderNames(descriptor, names, code) && error.empty()) {
        error = ShownPath(path) + ": " + SystemReason(code);
    }
    for (const std::string& name : names) {
        const std::string child = Joined(path, name);
        struct stat status;
        if (::fstatat(descriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the folder was read: nothing to take.
            if (errno != ENOENT && error.empty()) {
                error = ShownPath(child) + ": " + SystemReason(errno);
            }
            continue;
        }
        if (S_ISREG(status.st_mode)) {
            TFileItem item = Item(child, status.st_size);
            item.Found = TFileIdentity{static_cast<std::uint64_t>(status.st_dev),
                                       static_cast<std::uint64_t>(status.st_ino)};
            found.push_back(std::move(item));
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            continue;
        }
        const int below =
            ::openat(descriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0) {
            if (error.empty()) {
                error = ShownPath(child) + ": " + SystemReason(errno);
            }
            continue;
        }
        struct stat opened;
        if (::fstat(below, &opened) == 0 && opened.st_dev == status.st_dev &&
            opened.st_ino == status.st_ino) {
            WalkOpenFolder(below, child, found, error);
        } else if (error.empty()) {
            error = ShownPath(child) + ": ha cambiado mientras se recorría la carpeta";
        }
        ::close(below);
    }
}

void WalkFolder(const std::string& folder, std::vector<TFileItem>& found, std::string& error) {
    // The folder given is opened as given, a link to it included.
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        error = SystemReason(errno);
        return;
    }
    WalkOpenFolder(descriptor, folder, found, error);
    ::close(descriptor);
}

#endif

// Every regular file under folder, in the order of their paths.
void AddFolder(const std::string& folder, std::vector<TFileItem>& items) {
    std::vector<TFileItem> found;
    std::string error;
    WalkFolder(folder, found, error);
    std::sort(found.begin(), found.end(),
              [](const TFileItem& a, const TFileItem& b) { return a.Path < b.Path; });
    items.insert(items.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
    if (!error.empty()) {
        items.push_back(Item(folder, 0,
                             (found.empty() ? "no se puede leer la carpeta: "
                                            : "no se pudo leer toda la carpeta: ") +
                                 error));
    }
}

// What a word names, a link followed: a folder, or a file of bytes (0 when unknown).
bool IsFolder(const std::string& word, std::int64_t& bytes) {
    bytes = 0;
#ifdef _WIN32
    // The long-path form: std::filesystem does not reach beyond MAX_PATH here.
    std::wstring wide;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!WidePath(word, wide) ||
        !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return true;
    }
    bytes =
        static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
    return false;
#else
    // One look: for thousands of small files, a second one cost as much as their hashes.
    struct stat status;
    if (::stat(word.c_str(), &status) != 0) {
        return false;
    }
    bytes = S_ISREG(status.st_mode) ? static_cast<std::int64_t>(status.st_size) : 0;
    return S_ISDIR(status.st_mode);
#endif
}

}  // namespace

std::vector<TFileItem> ListFiles(const std::vector<std::string>& words, bool recursive) {
    std::vector<TFileItem> items;
    for (const std::string& word : words) {
        std::int64_t bytes = 0;
        if (IsFolder(word, bytes)) {
            if (recursive) {
                AddFolder(word, items);
            } else {
                items.push_back(Item(word, 0, "es una carpeta; use --recursive para sus archivos"));
            }
            continue;
        }
        // A file that is missing or cannot be opened is the job's to report, as the window does.
        items.push_back(Item(word, bytes));
    }
    return items;
}

bool ReadNameList(const std::string& path, bool nullSeparated, std::vector<std::string>& names,
                  std::string& error) {
    TInput input;
    int code = 0;
    if (!input.Open(path, code)) {
        error =
            "no se puede abrir la lista de nombres " + ShownPath(path) + ": " + SystemReason(code);
        return false;
    }
    const TLinesEnd end = ReadLines(
        input, nullSeparated ? '\0' : '\n',
        [&](std::string_view name) {
            if (!nullSeparated && name.ends_with('\r')) {
                name.remove_suffix(1);
            }
            if (!name.empty()) {
                names.emplace_back(name);
            }
            return true;
        },
        code);
    if (end == TLinesEnd::TooLong) {
        error = "la lista de nombres " + ShownPath(path) + " tiene un nombre de más de 64 KiB" +
                (nullSeparated ? "" : " (¿una lista separada por ceros, que pide --null?)");
        return false;
    }
    if (end == TLinesEnd::Failed) {
        error =
            "no se puede leer la lista de nombres " + ShownPath(path) + ": " + SystemReason(code);
        return false;
    }
    return true;
}

std::vector<std::vector<std::string>> DropRepeatedFiles(std::vector<TFileItem>& items,
                                                        TFileSystem& files) {
    using TKey = std::variant<std::pair<std::uint64_t, std::uint64_t>, std::string>;
    // Each file's first item, and the group of its names when it has more than one.
    std::map<TKey, std::size_t> first;
    std::map<std::size_t, std::vector<std::string>> groups;
    std::vector<TFileItem> kept;
    for (TFileItem& item : items) {
        if (!item.Refusal.empty()) {
            kept.push_back(std::move(item));
            continue;
        }
        std::optional<TFileIdentity> identity = item.Found;
        if (!identity) {
            identity = files.IdentityOf(item.Path);
        }
        const TKey key = identity ? TKey(std::make_pair(identity->Volume, identity->Index))
                                  : TKey(AbsolutePath(item.Path));
        const auto [at, isNew] = first.emplace(key, kept.size());
        if (isNew) {
            kept.push_back(std::move(item));
            continue;
        }
        std::vector<std::string>& group = groups[at->second];
        if (group.empty()) {
            group.push_back(kept[at->second].Shown);
        }
        group.push_back(item.Shown);
    }
    items = std::move(kept);
    std::vector<std::vector<std::string>> named;
    for (auto& [index, group] : groups) {
        named.push_back(std::move(group));
    }
    return named;
}

std::string WhyNotOpened(const std::string& path, TFileAccess access) {
#ifdef _WIN32
    if (HasWildcard(path)) {
        // A pattern left as typed: it matched nothing, or was quoted.
        return PatternMatches(path).empty()
                   ? "ningún archivo coincide con el patrón"
                   : "el nombre de un archivo no puede llevar * ni ?, y entre comillas el patrón "
                     "no se expande";
    }
    std::wstring wide;
    if (!WidePath(path, wide)) {
        return SystemReason(ERROR_INVALID_NAME);
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return SystemReason(static_cast<int>(GetLastError()));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "es una carpeta";
    }
    if (access == TFileAccess::ReadWrite && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return "tiene el atributo de solo lectura";
    }
    const DWORD desired =
        access == TFileAccess::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    HANDLE handle = CreateFileW(wide.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return SystemReason(static_cast<int>(GetLastError()));
    }
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    return disk ? std::string() : std::string("no es un archivo normal, sino un dispositivo");
#else
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        return SystemReason(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return "es una carpeta";
    }
    if (S_ISFIFO(status.st_mode)) {
        return "no es un archivo normal, sino una tubería con nombre (FIFO)";
    }
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
        return "no es un archivo normal, sino un dispositivo";
    }
    if (S_ISSOCK(status.st_mode)) {
        return "no es un archivo normal, sino un socket";
    }
    if (!S_ISREG(status.st_mode)) {
        return "no es un archivo normal";
    }
    // A regular file: only its open can say what the system refuses.
    const int descriptor =
        ::open(path.c_str(), (access == TFileAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK |
                                 O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return SystemReason(errno);
    }
    ::close(descriptor);
    if (access == TFileAccess::ReadWrite && (status.st_mode & 0222) == 0) {
        return "nadie tiene permiso para escribir en él";
    }
    return {};
#endif
}

namespace {

// A file of the job's file system: the inner one, whose opens of the job's path are checked.
class TCheckedFile final : public TFile {
  public:
    TCheckedFile(TJobFiles& owner, std::unique_ptr<TFile> inner)
        : Owner(owner), Inner(std::move(inner)) {}
    bool Open(const std::string& path, TFileAccess access) override {
        if (!Inner->Open(path, access)) {
            return false;
        }
        if (path == Owner.JobPath()) {
            bool meets = false;
            try {
                meets = Owner.Meets(Inner->Identity());
            } catch (const TFileError&) {
            }
            if (!meets) {
                Inner->CloseQuietly();
                return false;
            }
        }
        return true;
    }
    std::int64_t Tell() override { return Inner->Tell(); }
    void Seek(std::int64_t position) override { Inner->Seek(position); }
    std::int32_t Read(void* buffer, std::int32_t count) override {
        return Inner->Read(buffer, count);
    }
    void Write(const void* buffer, std::int32_t count) override { Inner->Write(buffer, count); }
    void Close() override { Inner->Close(); }
    void CloseQuietly() noexcept override { Inner->CloseQuietly(); }
    void Flush() override { Inner->Flush(); }
    void BeginFlush(std::int64_t position, std::int64_t count) override {
        Inner->BeginFlush(position, count);
    }
    std::int64_t Length() override { return Inner->Length(); }
    TFileIdentity Identity() override { return Inner->Identity(); }
    std::uint64_t Birth() override { return Inner->Birth(); }
    bool TryLock() override { return Inner->TryLock(); }
    bool TryLockShared() override { return Inner->TryLockShared(); }
    // The program's own files (its records) keep the inner layer's checks of who owns them; they
    // are never the job's file.
    bool OpenOwn(const std::string& path, TFileAccess access, std::string& refusal) override {
        return path != Owner.JobPath() && Inner->OpenOwn(path, access, refusal);
    }

  private:
    TJobFiles& Owner;
    std::unique_ptr<TFile> Inner;
};

}  // namespace

std::unique_ptr<TFile> TJobFiles::NewFile() {
    return std::make_unique<TCheckedFile>(*this, Inner.NewFile());
}

std::optional<TFileIdentity> TJobFiles::IdentityOf(const std::string& path) {
    const auto file = NewFile();
    if (!file->Open(path, TFileAccess::ReadOnly)) {
        return std::nullopt;
    }
    TQuietClose close(*file);
    return file->Identity();
}

bool TJobFiles::Meets(const TFileIdentity& identity) {
    const std::lock_guard lock(Lock);
    if (Expected && !(*Expected == identity)) {
        WentAstray = true;
        return false;
    }
    LastMet = identity;
    return true;
}

bool TJobFiles::Strayed() {
    const std::lock_guard lock(Lock);
    return WentAstray;
}

std::optional<TFileIdentity> TJobFiles::Met() {
    const std::lock_guard lock(Lock);
    return LastMet;
}

std::string ShownPath(const std::string& path) {
    return PrintablePath(TextOfFilePath(path)).toStdString();
}
