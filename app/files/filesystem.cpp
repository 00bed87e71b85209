#include "filesystem.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cwchar>

namespace {

// The folders from the outermost one that may be missing to path itself: "a/b/c" gives "a",
// "a/b", "a/b/c". Both separators count on Windows.
std::vector<std::string> FolderChain(const std::string& path) {
    std::vector<std::string> chain;
    for (std::size_t at = 1; at < path.size(); ++at) {
#ifdef _WIN32
        const bool separator = path[at] == '/' || path[at] == '\\';
#else
        const bool separator = path[at] == '/';
#endif
        if (separator && path[at - 1] != '/' && path[at - 1] != ':') {
            chain.push_back(path.substr(0, at));
        }
    }
    chain.push_back(path);
    return chain;
}

class TPlatformFileSystem final : public TFileSystem {
  public:
    std::unique_ptr<TFile> NewFile() override { return std::make_unique<TPlatformFile>(); }

    std::unique_ptr<TFile> CreateNew(const std::string& path) override {
        auto file = std::make_unique<TPlatformFile>();
        file->CreateNew(path);
        return file;
    }

    void Remove(const std::string& path) override;
    void MakeFolder(const std::string& path) override;
    void FlushFolder(const std::string& path) override;
    std::vector<std::string> List(const std::string& path) override;
    std::string Absolute(const std::string& path) override { return AbsolutePath(path); }

    std::optional<TFileIdentity> IdentityOf(const std::string& path) override {
        TPlatformFile file;
        if (!file.Open(path, TFileAccess::ReadOnly)) {
            return std::nullopt;
        }
        return file.Identity();
    }
};

#ifdef _WIN32

std::wstring WideOrThrow(const std::string& path) {
    std::wstring wide;
    if (!WidePath(path, wide)) {
        throw TFileError::FromCode(ERROR_INVALID_NAME);
    }
    return wide;
}

void TPlatformFileSystem::Remove(const std::string& path) {
    // A file that another handle holds open without sharing its deletion cannot be removed
    // meanwhile: another run looking over the records folder, an indexer or a virus scanner,
    // each for a moment. The removal is tried again for a while before it fails.
    const std::wstring wide = WideOrThrow(path);
    for (int attempt = 0;; ++attempt) {
        if (DeleteFileW(wide.c_str())) {
            return;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_SHARING_VIOLATION || attempt == 100) {
            throw TFileError::FromCode(static_cast<int>(code));
        }
        Sleep(10);
    }
}

void TPlatformFileSystem::MakeFolder(const std::string& path) {
    for (const std::string& folder : FolderChain(path)) {
        if (!CreateDirectoryW(WideOrThrow(folder).c_str(), nullptr)) {
            const DWORD code = GetLastError();
            // A drive's root answers ERROR_ACCESS_DENIED rather than ERROR_ALREADY_EXISTS; the
            // attributes tell whether the folder is there either way.
            const DWORD attributes = GetFileAttributesW(WideOrThrow(folder).c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES ||
                (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                throw TFileError::FromCode(static_cast<int>(code));
            }
        }
    }
}

void TPlatformFileSystem::FlushFolder(const std::string&) {
    // NTFS journals the creation and removal of names itself; a folder has no flush of its own.
}

std::vector<std::string> TPlatformFileSystem::List(const std::string& path) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((WideOrThrow(path) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            continue;
        }
        const std::string name =
            Utf8FromWide(found.cFileName, static_cast<int>(std::wcslen(found.cFileName)));
        if (!name.empty()) {
            names.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

#else

// The folder that holds path: "a/b" gives "a", "/a" gives "/", "a" gives ".".
std::string ParentOf(const std::string& path) {
    const std::size_t at = path.rfind('/');
    if (at == std::string::npos) {
        return ".";
    }
    return at == 0 ? "/" : path.substr(0, at);
}

void TPlatformFileSystem::Remove(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        throw TFileError::FromCode(errno);
    }
}

void TPlatformFileSystem::MakeFolder(const std::string& path) {
    for (const std::string& folder : FolderChain(path)) {
        if (::mkdir(folder.c_str(), 0700) == 0) {
            // A new folder survives a power cut only once its parent's names are on the disk.
            FlushFolder(ParentOf(folder));
            continue;
        }
        const int code = errno;
        struct stat status;
        if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            // A file in the folder's place: the system's word for it is "not a directory".
            throw TFileError::FromCode(code == EEXIST ? ENOTDIR : code);
        }
    }
}

void TPlatformFileSystem::FlushFolder(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        throw TFileError::FromCode(errno);
    }
    int result;
    do {
        result = ::fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    const int code = errno;
    ::close(descriptor);
    if (result != 0) {
        throw TFileError::FromCode(code);
    }
}

std::vector<std::string> TPlatformFileSystem::List(const std::string& path) {
    std::vector<std::string> names;
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(folder);
    return names;
}

#endif

}  // namespace

TFileSystem& PlatformFileSystem() {
    static TPlatformFileSystem files;
    return files;
}
