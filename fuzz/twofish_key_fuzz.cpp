// TwofishInit at every key length from 0 to 40, and at any other length the input spells.
//
// Lengths 1 .. 32 must key the same cipher as Botan's Twofish under the key extended with zero
// bytes to 16, 24 or 32 bytes, whatever the record held before; IV and Chain become the IV given,
// or zero. Every other length must throw std::runtime_error with the program's fixed text and
// leave every byte of the record as it was, IV and Chain included.

#include <botan/block_cipher.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include "twofish.h"

namespace {

const std::string KeyLengthText =
    "Key (password) has to be between 1 and 32 bytes.\rIf you want to use a longer password please "
    "check\r\"Use Hash of password\" in the password dialog.";

// Every byte of the record from the input's pattern: start + i * step, so that IV, Chain and the
// tables each hold bytes of their own.
void FillRecord(TTwofishContext& context, std::uint8_t start, std::uint8_t step) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(&context);
    for (std::size_t i = 0; i < sizeof context; ++i) {
        bytes[i] = static_cast<std::uint8_t>(start + i * step);
    }
}

// The fields that keying defines; the unused SBoxKeys entries are left out.
bool SameKeying(const TTwofishContext& a, const TTwofishContext& b) {
    return a.KeyBits == b.KeyBits && std::memcmp(a.SubKeys, b.SubKeys, sizeof a.SubKeys) == 0 &&
           std::memcmp(a.SBoxKeys, b.SBoxKeys, sizeof a.SBoxKeys[0] * (a.KeyBits / 64)) == 0 &&
           std::memcmp(a.SBox01, b.SBox01, sizeof a.SBox01) == 0 &&
           std::memcmp(a.SBox23, b.SBox23, sizeof a.SBox23) == 0 && a.IV == b.IV &&
           a.Chain == b.Chain;
}

void CheckRefused(std::int32_t length, const TBytes& key, const TTwofishBlock* iv,
                  std::uint8_t start, std::uint8_t step) {
    TTwofishContext context, before;
    FillRecord(context, start, step);
    before = context;
    bool threw = false;
    try {
        TwofishInit(context, key.empty() ? nullptr : key.data(), length, iv);
    } catch (const std::runtime_error& error) {
        threw = true;
        Require(error.what() == KeyLengthText, "the key length error has another text");
    }
    Require(threw, "a bad key length was accepted");
    Require(SameRecord(context, before), "a refused key changed the record");
}

void CheckKeyed(const TBytes& key, const TTwofishBlock* iv, std::uint8_t start, std::uint8_t step,
                FuzzedDataProvider& input) {
    const auto length = static_cast<std::int32_t>(key.size());
    TTwofishContext context, other;
    FillRecord(context, start, step);
    FillRecord(other, static_cast<std::uint8_t>(~start), static_cast<std::uint8_t>(step + 1));
    TwofishInit(context, key.data(), length, iv);
    TwofishInit(other, key.data(), length, iv);
    Require(SameKeying(context, other), "keying depends on what the record held before");

    const TBytes extended = ZeroExtendedTwofishKey(key);
    Require(context.KeyBits == static_cast<std::int32_t>(8 * extended.size()),
            "KeyBits is not the extended key's size");
    const TTwofishBlock expectedIV = iv != nullptr ? *iv : TTwofishBlock{};
    Require(context.IV == expectedIV && context.Chain == expectedIV,
            "IV and Chain are not the IV given");

    const auto reference = Botan::BlockCipher::create_or_throw("Twofish");
    reference->set_key(extended.data(), extended.size());
    // One block at least, so that every key is checked against the reference cipher.
    do {
        TTwofishBlock block{};
        const TBytes bytes = input.ConsumeBytes<std::uint8_t>(16);
        std::copy(bytes.begin(), bytes.end(), block.begin());
        TTwofishBlock ours, theirs;
        TwofishEncryptECB(context, block, ours);
        reference->encrypt(block.data(), theirs.data());
        Require(ours == theirs, "encryption differs from Botan's Twofish");
        TwofishDecryptECB(context, block, ours);
        reference->decrypt(block.data(), theirs.data());
        Require(ours == theirs, "decryption differs from Botan's Twofish");
    } while (input.remaining_bytes() > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Mostly 0 .. 40; now and then any 32-bit length, negative and huge ones included, for which
    // only the first 40 key bytes exist.
    const std::uint8_t selector = input.ConsumeIntegral<std::uint8_t>();
    const std::int32_t length =
        selector < 41 * 6 ? selector % 41 : input.ConsumeIntegral<std::int32_t>();
    const bool withIV = input.ConsumeBool();
    const std::uint8_t start = input.ConsumeIntegral<std::uint8_t>();
    const std::uint8_t step = input.ConsumeIntegral<std::uint8_t>();

    const std::size_t keySize = length < 0    ? 0
                                : length > 40 ? 40
                                              : static_cast<std::size_t>(length);
    TBytes key = input.ConsumeBytes<std::uint8_t>(keySize);
    key.resize(keySize, 0);  // an allocation of exactly the key's size
    TTwofishBlock iv{};
    const TBytes ivBytes = input.ConsumeBytes<std::uint8_t>(withIV ? 16 : 0);
    std::copy(ivBytes.begin(), ivBytes.end(), iv.begin());

    if (length >= 1 && length <= 32) {
        CheckKeyed(key, withIV ? &iv : nullptr, start, step, input);
    } else {
        CheckRefused(length, key, withIV ? &iv : nullptr, start, step);
    }
    return 0;
}
