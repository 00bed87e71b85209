#include "filelist.h"

#include <QString>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "paths.h"

namespace fs = std::filesystem;

namespace {

// The conversions between the file layer's paths and std::filesystem's: the same bytes on POSIX,
// UTF-8 and UTF-16 on Windows.
fs::path FsPath(const std::string& path) {
#ifdef _WIN32
    return fs::path(std::u8string(path.begin(), path.end()));
#else
    return fs::path(path);
#endif
}

std::string LayerPath(const fs::path& path) {
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.native();
#endif
}

TFileItem Item(const std::string& path, std::int64_t bytes, std::string refusal = {}) {
    return {path, ShownPath(path), bytes, std::move(refusal)};
}

// Every regular file under folder, in the order of their paths.
void AddFolder(const std::string& folder, std::vector<TFileItem>& items) {
    std::vector<TFileItem> found;
    std::error_code error;
    fs::recursive_directory_iterator walk(FsPath(folder), fs::directory_options::none, error);
    if (error) {
        items.push_back(Item(folder, 0, "no se puede leer la carpeta: " + error.message()));
        return;
    }
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) {
            break;
        }
        const fs::file_status status = walk->symlink_status(error);
        if (error) {
            break;
        }
        if (fs::is_regular_file(status)) {
            const std::uintmax_t size = walk->file_size(error);
            found.push_back(
                Item(LayerPath(walk->path()), error ? 0 : static_cast<std::int64_t>(size)));
            error.clear();
        }
    }
    std::sort(found.begin(), found.end(),
              [](const TFileItem& a, const TFileItem& b) { return a.Path < b.Path; });
    items.insert(items.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
    if (error) {
        items.push_back(Item(folder, 0, "no se pudo leer toda la carpeta: " + error.message()));
    }
}

}  // namespace

std::vector<TFileItem> ListFiles(const std::vector<std::string>& words, bool recursive) {
    std::vector<TFileItem> items;
    for (const std::string& word : words) {
        std::error_code error;
        const fs::file_status status = fs::status(FsPath(word), error);
        if (!error && fs::is_directory(status)) {
            if (recursive) {
                AddFolder(word, items);
            } else {
                items.push_back(Item(word, 0, "es una carpeta; use --recursive para sus archivos"));
            }
            continue;
        }
        const std::uintmax_t size = error ? 0 : fs::file_size(FsPath(word), error);
        // A file that is missing or cannot be opened is the job's to report, as the window does.
        items.push_back(Item(word, error ? 0 : static_cast<std::int64_t>(size)));
    }
    return items;
}

std::string ShownPath(const std::string& path) {
    return PrintablePath(TextOfFilePath(path)).toStdString();
}
