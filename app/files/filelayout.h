#pragma once

// The encrypted file's layout, shared by every routine that encrypts or decrypts a file's bytes:
// whole 16-byte blocks in CBC under the key with the IV Z (the encryption of the all-zero block),
// and the tail rule for a final partial block.

#include <cstdint>

#include "sha1.h"
#include "twofish.h"

// Keys context with the key digest as the layout does: IV and Chain are Z.
void KeyFileContext(TTwofishContext& context, const TSHA1Digest& key);

// The tail rule, its own inverse, on the final partial block of length bytes that end at the
// file's end, if there is one: its byte 0 stays, bytes 1 to n-1 are XORed with bytes 1 to n-1
// of Z (the context's IV).
void ApplyTail(const TTwofishContext& context, std::uint8_t* data, std::int32_t length);
