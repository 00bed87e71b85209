#include "filesystem.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cwchar>

namespace {

bool IsSeparator(char character) {
#ifdef _WIN32
    return character == '/' || character == '\\';
#else
    return character == '/';
#endif
}

// The length of the root at path's start, which no one makes: 0 on POSIX, where "/" is skipped
// as a separator; on Windows "C:", "\\server\share", "\\?\C:" and "\\?\UNC\server\share".
std::size_t RootLength(const std::string& path) {
#ifdef _WIN32
    const auto separatorAt = [&](std::size_t at) {
        return at < path.size() && IsSeparator(path[at]);
    };
    // Past two names: a server's and its share's.
    const auto pastShare = [&](std::size_t at) {
        for (int name = 0; name < 2; ++name) {
            while (at < path.size() && !IsSeparator(path[at])) {
                ++at;
            }
            if (name == 0 && at < path.size()) {
                ++at;
            }
        }
        return at;
    };
    if (separatorAt(0) && separatorAt(1) && path.size() > 2 && (path[2] == '?' || path[2] == '.') &&
        separatorAt(3)) {
        if (path.compare(4, 3, "UNC") == 0 && separatorAt(7)) {
            return pastShare(8);
        }
        return path.size() >= 6 && path[5] == ':' ? 6 : 4;
    }
    if (separatorAt(0) && separatorAt(1)) {
        return pastShare(2);
    }
    if (path.size() >= 2 && path[1] == ':') {
        return 2;
    }
#else
    static_cast<void>(path);
#endif
    return 0;
}

}  // namespace

std::vector<std::string> FolderChain(const std::string& path) {
    std::vector<std::string> chain;
    const std::size_t root = RootLength(path);
    for (std::size_t at = root + 1; at < path.size(); ++at) {
        if (IsSeparator(path[at]) && !IsSeparator(path[at - 1])) {
            chain.push_back(path.substr(0, at));
        }
    }
    if (path.size() > root) {
        chain.push_back(path);
    }
    return chain;
}

namespace {

class TPlatformFileSystem final : public TFileSystem {
  public:
    std::unique_ptr<TFile> NewFile() override { return std::make_unique<TPlatformFile>(); }

    std::unique_ptr<TFile> CreateNew(const std::string& path) override {
        auto file = std::make_unique<TPlatformFile>();
        file->CreateNew(path);
        return file;
    }

    void Remove(const std::string& path) override;
    void Rename(const std::string& from, const std::string& to) override;
    void MakeFolder(const std::string& path) override;
    void FlushFolder(const std::string& path) override;
    std::vector<std::string> List(const std::string& path) override;
    std::string Absolute(const std::string& path) override { return AbsolutePath(path); }
    std::string ForeignFolder(const std::string& path) override;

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

void TPlatformFileSystem::Rename(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing name is kept, and the move fails.
    if (!MoveFileExW(WideOrThrow(from).c_str(), WideOrThrow(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        throw TFileError::FromCode(static_cast<int>(GetLastError()));
    }
}

std::string TPlatformFileSystem::ForeignFolder(const std::string&) {
    // The folder's access lies in its ACL, which the program leaves to the user and Windows.
    return {};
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

void TPlatformFileSystem::Rename(const std::string& from, const std::string& to) {
#ifdef __linux__
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        throw TFileError::FromCode(errno);
    }
    // A file system that cannot promise to keep an existing name (some network ones): the name
    // is looked at first, which only the owner of the file's lock gives a record.
#endif
    struct stat status;
    if (::lstat(to.c_str(), &status) == 0) {
        throw TFileError::FromCode(EEXIST);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throw TFileError::FromCode(errno);
    }
}

std::string TPlatformFileSystem::ForeignFolder(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return {};
    }
    return NotOwnReason(path, true, status.st_uid, status.st_mode);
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
