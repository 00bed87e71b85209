#pragma once

// The encrypted file layout computed from its definition with OpenSSL's SHA-1 and Botan's
// Twofish, independently of the program's own code, for the tests of the file commands.

#include <botan/block_cipher.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "sha1.h"
#include "testsupport.h"

// The key of a password: the SHA-1 digest of its single-byte text.
inline TSHA1Digest PasswordKey(const std::string& password) {
    return OpenSslSha1(password.data(), password.size());
}

using TBlock = std::array<std::uint8_t, 16>;

// The encrypted layout from its definition: q whole blocks in CBC under K with the IV Z = E(0),
// then a tail whose byte 0 stays and whose bytes j >= 1 are XORed with byte j of Z. A 20-byte
// key is the 192-bit key that ends in four zero bytes.
class TReferenceLayout {
  public:
    explicit TReferenceLayout(const TSHA1Digest& key)
        : Cipher(Botan::BlockCipher::create_or_throw("Twofish")) {
        std::uint8_t extended[24] = {};
        std::memcpy(extended, key.data(), key.size());
        Cipher->set_key(extended, sizeof extended);
        Z = E(TBlock{});
    }

    TBlock E(const TBlock& in) const {
        TBlock out;
        Cipher->encrypt(in.data(), out.data());
        return out;
    }

    TBytes Encrypt(const TBytes& plain) const {
        TBytes out = plain;
        TBlock previous = Z;
        const std::size_t whole = plain.size() / 16 * 16;
        for (std::size_t at = 0; at < whole; at += 16) {
            TBlock block;
            for (int j = 0; j < 16; ++j) {
                block[j] = plain[at + j] ^ previous[j];
            }
            previous = E(block);
            std::copy(previous.begin(), previous.end(), out.begin() + at);
        }
        ApplyTail(out, whole);
        return out;
    }

    TBytes Decrypt(const TBytes& encrypted) const {
        TBytes out = encrypted;
        TBlock previous = Z;
        const std::size_t whole = encrypted.size() / 16 * 16;
        for (std::size_t at = 0; at < whole; at += 16) {
            TBlock in, block;
            std::copy(encrypted.begin() + at, encrypted.begin() + at + 16, in.begin());
            Cipher->decrypt(in.data(), block.data());
            for (int j = 0; j < 16; ++j) {
                out[at + j] = block[j] ^ previous[j];
            }
            previous = in;
        }
        ApplyTail(out, whole);
        return out;
    }

    TBlock Z;

  private:
    void ApplyTail(TBytes& bytes, std::size_t tailStart) const {
        for (std::size_t j = 1; tailStart + j < bytes.size(); ++j) {
            bytes[tailStart + j] ^= Z[j];
        }
    }

    std::unique_ptr<Botan::BlockCipher> Cipher;
};
