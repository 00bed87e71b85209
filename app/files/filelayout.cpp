/*
 * Turns a key digest into a context whose IV and chain are Z, and uses that Z to mask the partial
 * block at a file's end.
 */
#include "filelayout.h"

#include "tools.h"

void KeyFileContext(TTwofishContext& context, const TSHA1Digest& key) {
    TwofishInit(context, key.data(), static_cast<std::int32_t>(key.size()));
    TTwofishBlock z{};
    TwofishEncryptCBC(context, z, z);
    // TwofishReset starts the chain from the IV, so Z must be stored first.
    context.IV = z;
    TwofishReset(context);
}

void ApplyTail(const TTwofishContext& context, std::uint8_t* data, std::int32_t length) {
    constexpr std::int32_t BlockSize = sizeof(TTwofishBlock);
    // A length of 35 gives a tail of 3: byte 32 stays, bytes 33 and 34 are XORed.
    const std::int32_t tailLength = length % BlockSize;
    if (tailLength > 0) {
        std::uint8_t* const tail = data + (length - tailLength);
        XorBlock(tail + 1, context.IV.data() + 1, tail + 1, tailLength - 1);
    }
}
