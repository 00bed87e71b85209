#include "filelist.h"

#include <QString>
#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <variant>

#include "console.h"
#include "input.h"
#include "paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace fs = std::filesystem;

namespace {

// The conversion between the file layer's paths and std::filesystem's: the same bytes on POSIX,
// UTF-8 and UTF-16 on Windows.
[[maybe_unused]] fs::path FsPath(const std::string& path) {
#ifdef _WIN32
    return fs::path(std::u8string(path.begin(), path.end()));
#else
    return fs::path(path);
#endif
}

TFileItem Item(const std::string& path, std::int64_t bytes, std::string refusal = {}) {
    return {path, ShownPath(path), bytes, std::move(refusal), std::nullopt};
}

#ifdef _WIN32

std::string LayerPath(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Every regular file under folder, found by std::filesystem, which follows no link under it.
// Left for the Windows walk, which is to open each folder by its handle with no reparse point
// followed and give each file its identity (TFileItem::Found), as the POSIX walk does.
void WalkFolder(const std::string& folder, std::vector<TFileItem>& found, std::string& error) {
    std::error_code failure;
    fs::recursive_directory_iterator walk(FsPath(folder), fs::directory_options::none, failure);
    for (; !failure && walk != fs::recursive_directory_iterator(); walk.increment(failure)) {
        const fs::file_status status = walk->symlink_status(failure);
        if (failure) {
            break;
        }
        if (fs::is_regular_file(status)) {
            std::error_code sizeFailure;
            const std::uintmax_t size = walk->file_size(sizeFailure);
            found.push_back(
                Item(LayerPath(walk->path()), sizeFailure ? 0 : static_cast<std::int64_t>(size)));
        }
    }
    if (failure) {
        error = failure.message();
    }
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

// What a FILE word names: a folder, or a file of a size (0 when it is no regular file or cannot
// be looked at).
struct TWordKind {
    bool Folder = false;
    std::int64_t Size = 0;
};

TWordKind KindOfWord(const std::string& word) {
#ifdef _WIN32
    std::error_code error;
    const fs::file_status status = fs::status(FsPath(word), error);
    if (!error && fs::is_directory(status)) {
        return {true, 0};
    }
    const std::uintmax_t size =
        error || !fs::is_regular_file(status) ? 0 : fs::file_size(FsPath(word), error);
    return {false, error ? 0 : static_cast<std::int64_t>(size)};
#else
    // One look at each: for thousands of small files, a second cost as much as their hashes.
    struct stat status;
    if (::stat(word.c_str(), &status) != 0) {
        return {};
    }
    return {S_ISDIR(status.st_mode), S_ISREG(status.st_mode) ? status.st_size : 0};
#endif
}

}  // namespace

std::vector<TFileItem> ListFiles(const std::vector<std::string>& words, bool recursive) {
    std::vector<TFileItem> items;
    for (const std::string& word : words) {
        const TWordKind kind = KindOfWord(word);
        if (kind.Folder) {
            if (recursive) {
                AddFolder(word, items);
            } else {
                items.push_back(Item(word, 0, "es una carpeta; use --recursive para sus archivos"));
            }
            continue;
        }
        // A file that is missing or cannot be opened is the job's to report, as the window does.
        items.push_back(Item(word, kind.Size));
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
    bool TryLock() override { return Inner->TryLock(); }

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
