#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "filelayer.h"
#include "sha1.h"
#include "twofish.h"

enum class TCipherDirection { Encrypt, Decrypt };

// The unit of every read and write of the file commands: 512 whole cipher blocks.
inline constexpr std::int32_t FileChunkSize = 8192;
using TFileChunk = std::array<std::uint8_t, FileChunkSize>;

// Transforms the open file in place from its current position to its end, chunk by chunk: each
// chunk is read, its whole blocks go through CBC in the given direction (Chain carries on from
// chunk to chunk), a final partial block gets the tail rule, and the chunk is written back where
// it was read before the next one is read. The context must be keyed with IV = Chain = Z, the
// encryption of the all-zero block. Tail rule, for a tail of n bytes: byte 0 stays, bytes 1 to
// n-1 are XORed with bytes 1 to n-1 of Z, in both directions. A failure of the file propagates
// at the step that meets it; chunks written before it stay transformed.
void CryptChunks(TFile& file, TTwofishContext& context, TCipherDirection direction,
                 TFileChunk& buffer);

// Encrypts or decrypts the file at path in place under the key digest. False when the file
// cannot be opened for reading and writing; it is then untouched. A failure after the open
// propagates as TFileError, after the file has been closed. The context is burned on every way
// out. The first form runs on a file object and a context of the caller's.
bool CryptFile(TFile& file, TTwofishContext& context, const std::string& path,
               const TSHA1Digest& key, TCipherDirection direction);
bool CryptFile(const std::string& path, const TSHA1Digest& key, TCipherDirection direction);

// The SHA-1 digest of the whole content of the file at path, which is only read. False, with
// digest untouched, when the file cannot be opened. A read failure propagates as TFileError,
// after the file has been closed. The first form runs on a file object of the caller's.
bool HashFileContents(TFile& file, const std::string& path, TSHA1Digest& digest);
bool HashFileContents(const std::string& path, TSHA1Digest& digest);

// "0x" and the 20 digest bytes in order, each as two capital hexadecimal digits.
std::string DigestHexText(const TSHA1Digest& digest);
