#include "filecommands.h"

#include "tools.h"

namespace {

constexpr std::int32_t BlockSize = sizeof(TTwofishBlock);

// Tail rule: the block that enters the cipher is Chain XOR Chain, the all-zero block, so the
// scratch block becomes Z whatever the chain held. Tail byte 0 is left as it is.
void CryptTail(TTwofishContext& context, std::uint8_t* tail, std::int32_t length) {
    TTwofishBlock scratch = context.Chain;
    TwofishEncryptCBC(context, scratch, scratch);
    XorBlock(tail + 1, scratch.data() + 1, tail + 1, length - 1);
}

}  // namespace

void CryptChunks(TFile& file, TTwofishContext& context, TCipherDirection direction,
                 TFileChunk& buffer) {
    std::int32_t count;
    do {
        const std::int64_t chunkStart = file.Tell();
        count = file.Read(buffer.data(), FileChunkSize);
        const std::int32_t blocks = count / BlockSize;
        if (direction == TCipherDirection::Encrypt) {
            TwofishEncryptCBCBlocks(context, buffer.data(), blocks);
        } else {
            TwofishDecryptCBCBlocks(context, buffer.data(), blocks);
        }
        // Only the last read can end inside a block: the loop goes on after full chunks only.
        if (count % BlockSize > 0) {
            CryptTail(context, buffer.data() + blocks * BlockSize, count % BlockSize);
        }
        file.Seek(chunkStart);
        file.Write(buffer.data(), count);
    } while (count == FileChunkSize);
}

bool CryptFile(TFile& file, TTwofishContext& context, const std::string& path,
               const TSHA1Digest& key, TCipherDirection direction) {
    TwofishInit(context, key.data(), static_cast<std::int32_t>(key.size()));
    // Z, the encryption of the all-zero block (Chain is zero after the key setup), is the IV.
    TTwofishBlock scratch{};
    TwofishEncryptCBC(context, scratch, scratch);
    context.IV = scratch;
    TwofishReset(context);

    if (!file.Open(path, TFileAccess::ReadWrite)) {
        TwofishBurn(context);
        return false;
    }
    try {
        TFileChunk buffer;
        CryptChunks(file, context, direction, buffer);
        file.Close();
    } catch (...) {
        file.CloseQuietly();
        TwofishBurn(context);
        throw;
    }
    TwofishBurn(context);
    return true;
}

bool CryptFile(const std::string& path, const TSHA1Digest& key, TCipherDirection direction) {
    TPlatformFile file;
    TTwofishContext context;
    return CryptFile(file, context, path, key, direction);
}

bool HashFileContents(TFile& file, const std::string& path, TSHA1Digest& digest) {
    if (!file.Open(path, TFileAccess::ReadOnly)) {
        return false;
    }
    try {
        TSHA1Context context;
        SHA1Init(context);
        TFileChunk buffer;
        std::int32_t count;
        do {
            count = file.Read(buffer.data(), FileChunkSize);
            SHA1Update(context, buffer.data(), count);
        } while (count == FileChunkSize);
        file.Close();
        SHA1Final(context, digest);
    } catch (...) {
        file.CloseQuietly();
        throw;
    }
    return true;
}

bool HashFileContents(const std::string& path, TSHA1Digest& digest) {
    TPlatformFile file;
    return HashFileContents(file, path, digest);
}

std::string DigestHexText(const TSHA1Digest& digest) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    text.reserve(2 + 2 * digest.size());
    for (const std::uint8_t byte : digest) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0x0F];
    }
    return text;
}
