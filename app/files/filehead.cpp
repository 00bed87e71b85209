#include "filehead.h"

#include <algorithm>

bool ReadFileHead(TFileSystem& files, const std::string& path, TFileHead& head) {
    const auto file = files.NewFile();
    if (!file->Open(path, TFileAccess::ReadOnly)) {
        return false;
    }
    TQuietClose close(*file);
    head.Length = file->Length();
    head.Bytes.resize(static_cast<std::size_t>(std::min<std::int64_t>(head.Length, FileHeadBytes)));
    std::size_t done = 0;
    while (done < head.Bytes.size()) {
        const std::int32_t count = file->Read(head.Bytes.data() + done,
                                              static_cast<std::int32_t>(head.Bytes.size() - done));
        if (count == 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    // A file that shrank since its length was taken ends where the reads end.
    if (done < head.Bytes.size()) {
        head.Bytes.resize(done);
        head.Length = static_cast<std::int64_t>(done);
    }
    file->Close();
    return true;
}

void RewriteFileHead(const TTwofishContext& keyed, const TFileHead& head,
                     TCipherDirection direction, std::vector<std::uint8_t>& out) {
    constexpr std::int32_t BlockSize = sizeof(TTwofishBlock);
    TTwofishContext context = keyed;
    TTwofishBurnGuard burn(context);
    TwofishReset(context);
    out = head.Bytes;
    const auto length = static_cast<std::int32_t>(out.size());
    if (direction == TCipherDirection::Encrypt) {
        TwofishEncryptCBCBlocks(context, out.data(), length / BlockSize);
    } else {
        TwofishDecryptCBCBlocks(context, out.data(), length / BlockSize);
    }
    // A partial block is the file's tail only at the file's end; the head of a longer file is cut
    // at a whole block.
    if (head.Length == length) {
        ApplyTail(context, out.data(), length);
    }
}
