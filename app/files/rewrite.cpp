#include "rewrite.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "cryptpool.h"
#include "pagebuffer.h"
#include "tools.h"
#include "twofish.h"

// The record of a rewrite, one per file, named by the file's identity, in the records folder:
//
//   header, a whole number of sectors:
//     0  8 bytes  RecordMagic
//     8  u32      RecordVersion
//    12  u32      direction of the command: 1 Encrypt, 2 Decrypt
//    16  u64      the file's length
//    24  u64, u64 the file's identity: volume, index
//    40  u32      sectors per window (W)
//    44  u32      key check
//    48  u32      length of the path in bytes (P)
//    52  u32      the header's size in bytes
//    56  P bytes  the path the command was given, for the start-up message
//  56+P  SHA-1 of bytes 0 .. 56+P-1
//   then zero bytes to the header's size.
//
//   window block k, at header size + k * WindowBlockBytes(W), for each window of the file:
//     0  u64      k
//     8  u32      the window's sectors (n), W but for the last window
//    12  u32      zero
//    16  n * u64  the check of each sector's ciphertext side
//  16+8n SHA-1 of the header's SHA-1 followed by bytes 0 .. 16+8n-1
//
// Every number is little-endian. The header is flushed, and the folder's names with it, before
// any block is written; the file's data of window k are written only after blocks 0 .. k were
// flushed. A block depends on nothing but the header, its index and the window's ciphertext side,
// so one that checks out is right wherever it stands. So when block k does not check out, no data
// of window k or beyond were written: every sector beyond the windows of the blocks up to the
// first that fails still holds its old bytes.

namespace {

constexpr std::int32_t SectorSize = 512;
constexpr std::int32_t CipherBlockSize = sizeof(TTwofishBlock);
constexpr char RecordMagic[8] = {'Q', 'R', 'V', 'L', 'R', 'W', 'R', 'C'};
constexpr std::uint32_t RecordVersion = 1;
constexpr std::int32_t HeaderFixedBytes = 56;
constexpr std::int32_t MaxRecordPathBytes = 65536;
constexpr std::int32_t WindowBlockFixedBytes = 16;
constexpr char RecordSuffix[] = ".rewrite";
constexpr char KeyCheckLabel[] = "Quarvel rewrite record key check";
// Windows in flight: one each with the reader and the writer, two with the cipher (the decryption
// pool works on the next while it finishes one), and one to spare.
constexpr int PipelineWindows = 5;
// Decrypt checks at most LeadWindows (1 GiB of the file) ahead of the writer, and flushes the
// record only to keep the blocks on the disk FlushMargin windows (256 MiB) ahead of the writer, or
// once every block is written. A flush waits for the data written before it, which the disk takes
// longer to write the further the run has gone, so a flush late in the run is dear: measured on a
// virtual disk, one took 0.6 s. A checker far ahead lets a few early flushes cover the file, and
// the margin lets the writer go on while a flush waits.
constexpr std::int64_t FlushMargin = 64;
constexpr std::int64_t LeadWindows = 256;

// --- small pieces -----------------------------------------------------------------------------

void PutU32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void PutU64(std::uint8_t* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t GetU32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

std::uint64_t GetU64(const std::uint8_t* at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

std::int64_t RoundUpToSector(std::int64_t bytes) {
    return (bytes + SectorSize - 1) / SectorSize * SectorSize;
}

TSHA1Digest Digest(const void* prefix, std::int32_t prefixLength, const void* data,
                   std::int32_t length) {
    TSHA1Context context;
    SHA1Init(context);
    SHA1Update(context, prefix, prefixLength);
    SHA1Update(context, data, length);
    TSHA1Digest digest;
    SHA1Final(context, digest);
    return digest;
}

// The check of one sector: the XOR of its bytes read as little-endian 64-bit words, the last
// partial word padded with zero bytes. The record keeps it for the ciphertext side of each sector
// only, to tell that side from the plain one. The ciphertext is pseudo-random, so whatever the
// plain side holds, its check equals the ciphertext side's with probability 2^-64; and one pass of
// XORs keeps up with the parallel decryption.
std::uint64_t SectorCheck(const std::uint8_t* bytes, std::int32_t length) {
    std::uint64_t check = 0;
    std::int32_t at = 0;
    for (; at + 8 <= length; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        check ^= word;
    }
    if constexpr (std::endian::native != std::endian::little) {
        check = GetU64(reinterpret_cast<const std::uint8_t*>(&check));
    }
    std::uint64_t last = 0;
    for (std::int32_t i = at; i < length; ++i) {
        last |= std::uint64_t{bytes[i]} << (8 * (i - at));
    }
    return check ^ last;
}

// --- the cipher -------------------------------------------------------------------------------

// Keys the context with IV = Chain = Z, the encryption of the all-zero block.
void KeyContext(TTwofishContext& context, const TSHA1Digest& key) {
    TwofishInit(context, key.data(), static_cast<std::int32_t>(key.size()));
    TTwofishBlock z{};
    TwofishEncryptCBC(context, z, z);
    context.IV = z;
    TwofishReset(context);
}

// The first four bytes of SHA-1(KeyCheckLabel || Z), little-endian. Testing a password against it
// takes a key setup and a block encryption, as testing it against the encrypted file does.
std::uint32_t KeyCheck(const TTwofishContext& context) {
    const TSHA1Digest digest =
        Digest(KeyCheckLabel, sizeof KeyCheckLabel - 1, context.IV.data(), CipherBlockSize);
    return GetU32(digest.data());
}

// Tail rule, in both directions, on the final partial block of length bytes, if there is one:
// its byte 0 stays, bytes 1 to n-1 are XORed with bytes 1 to n-1 of Z.
void ApplyTail(const TTwofishContext& context, std::uint8_t* data, std::int32_t length) {
    const std::int32_t tailLength = length % CipherBlockSize;
    if (tailLength > 0) {
        std::uint8_t* const tail = data + (length - tailLength);
        XorBlock(tail + 1, context.IV.data() + 1, tail + 1, tailLength - 1);
    }
}

// Bytes of the file from a whole block on, through Chain; a final partial block, only at the
// file's end, gets the tail rule.
void EncryptBytes(TTwofishContext& context, std::uint8_t* data, std::int32_t length) {
    TwofishEncryptCBCBlocks(context, data, length / CipherBlockSize);
    ApplyTail(context, data, length);
}

// Through Chain as EncryptBytes.
void DecryptBytes(TTwofishContext& context, std::uint8_t* data, std::int32_t length) {
    TwofishDecryptCBCBlocks(context, data, length / CipherBlockSize);
    ApplyTail(context, data, length);
}

// DecryptBytes with the whole blocks handed to the pool: Chain is at once the last ciphertext
// block, the bytes are decrypted when the pool has finished the batch.
void StartDecryptBytes(TTwofishContext& context, std::uint8_t* data, std::int32_t length,
                       TCryptPool& pool) {
    pool.StartDecryptCBC(context, context.Chain, data, length / CipherBlockSize);
    ApplyTail(context, data, length);
}

// --- the record -------------------------------------------------------------------------------

struct TRecordHeader {
    TCipherDirection Direction;
    std::int64_t Length;
    TFileIdentity Identity;
    std::int32_t WindowSectors;
    std::uint32_t KeyCheck;
    std::string Path;
    // Derived from the fields above by EncodeHeader, or read with them.
    std::int64_t Size = 0;
    TSHA1Digest Digest{};

    std::int64_t WindowBytes() const { return std::int64_t{WindowSectors} * SectorSize; }
    std::int64_t Windows() const { return (Length + WindowBytes() - 1) / WindowBytes(); }
    std::int64_t WindowStart(std::int64_t k) const { return k * WindowBytes(); }
    std::int32_t WindowLength(std::int64_t k) const {
        return static_cast<std::int32_t>(std::min(WindowBytes(), Length - WindowStart(k)));
    }
    std::int32_t WindowSectorCount(std::int64_t k) const {
        return static_cast<std::int32_t>(RoundUpToSector(WindowLength(k)) / SectorSize);
    }
    std::int32_t BlockUsedBytes(std::int32_t sectors) const {
        return WindowBlockFixedBytes + 8 * sectors + static_cast<std::int32_t>(sizeof Digest);
    }
    std::int64_t BlockBytes() const { return RoundUpToSector(BlockUsedBytes(WindowSectors)); }
    std::int64_t BlockOffset(std::int64_t k) const { return Size + k * BlockBytes(); }
};

std::uint32_t DirectionCode(TCipherDirection direction) {
    return direction == TCipherDirection::Encrypt ? 1 : 2;
}

TCipherDirection Opposite(TCipherDirection direction) {
    return direction == TCipherDirection::Encrypt ? TCipherDirection::Decrypt
                                                  : TCipherDirection::Encrypt;
}

std::string Hex64(std::uint64_t value) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) {
        text[static_cast<std::size_t>(i)] = Digits[value & 15];
    }
    return text;
}

std::string RecordName(const TFileIdentity& identity) {
    return Hex64(identity.Volume) + "-" + Hex64(identity.Index) + RecordSuffix;
}

std::string RecordPath(const std::string& folder, const TFileIdentity& identity) {
    return folder + "/" + RecordName(identity);
}

// Sets Size and Digest, and returns the header's bytes.
std::vector<std::uint8_t> EncodeHeader(TRecordHeader& header) {
    const auto pathLength = static_cast<std::int32_t>(header.Path.size());
    const std::int32_t used = HeaderFixedBytes + pathLength;
    header.Size = RoundUpToSector(used + static_cast<std::int32_t>(sizeof header.Digest));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(header.Size));
    std::memcpy(bytes.data(), RecordMagic, sizeof RecordMagic);
    PutU32(&bytes[8], RecordVersion);
    PutU32(&bytes[12], DirectionCode(header.Direction));
    PutU64(&bytes[16], static_cast<std::uint64_t>(header.Length));
    PutU64(&bytes[24], header.Identity.Volume);
    PutU64(&bytes[32], header.Identity.Index);
    PutU32(&bytes[40], static_cast<std::uint32_t>(header.WindowSectors));
    PutU32(&bytes[44], header.KeyCheck);
    PutU32(&bytes[48], static_cast<std::uint32_t>(pathLength));
    PutU32(&bytes[52], static_cast<std::uint32_t>(header.Size));
    std::memcpy(&bytes[HeaderFixedBytes], header.Path.data(), header.Path.size());
    header.Digest = Digest(nullptr, 0, bytes.data(), used);
    std::memcpy(&bytes[static_cast<std::size_t>(used)], header.Digest.data(), header.Digest.size());
    return bytes;
}

// Reads exactly count bytes at position, or fewer at the end of the file.
std::int32_t ReadAt(TFile& file, std::int64_t position, std::uint8_t* buffer, std::int32_t count) {
    file.Seek(position);
    return file.Read(buffer, count);
}

enum class THeaderState {
    Valid,
    // Torn or never written whole: no block followed it, so no byte of the file was changed.
    Torn,
    // Written whole by a program of another record format, which alone can tell what it means.
    OtherVersion,
};

THeaderState ReadHeader(TFile& record, TRecordHeader& header) {
    std::uint8_t fixed[HeaderFixedBytes];
    if (ReadAt(record, 0, fixed, HeaderFixedBytes) != HeaderFixedBytes ||
        std::memcmp(fixed, RecordMagic, sizeof RecordMagic) != 0) {
        return THeaderState::Torn;
    }
    // The magic and the version share the first sector, which is written whole or not at all.
    if (GetU32(fixed + 8) != RecordVersion) {
        return THeaderState::OtherVersion;
    }
    const std::uint32_t direction = GetU32(fixed + 12);
    const std::uint64_t length = GetU64(fixed + 16);
    const std::uint32_t windowSectors = GetU32(fixed + 40);
    const std::uint32_t pathLength = GetU32(fixed + 48);
    const std::int32_t used = HeaderFixedBytes + static_cast<std::int32_t>(pathLength);
    if ((direction != 1 && direction != 2) || length > static_cast<std::uint64_t>(INT64_MAX / 2) ||
        windowSectors < 1 || windowSectors > MaxRewriteWindowSectors ||
        pathLength > MaxRecordPathBytes ||
        GetU32(fixed + 52) !=
            RoundUpToSector(used + static_cast<std::int32_t>(sizeof(TSHA1Digest)))) {
        return THeaderState::Torn;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(used) + sizeof(TSHA1Digest));
    if (ReadAt(record, 0, bytes.data(), static_cast<std::int32_t>(bytes.size())) !=
        static_cast<std::int32_t>(bytes.size())) {
        return THeaderState::Torn;
    }
    const TSHA1Digest digest = Digest(nullptr, 0, bytes.data(), used);
    if (!std::equal(digest.begin(), digest.end(), bytes.begin() + used)) {
        return THeaderState::Torn;
    }
    header.Direction = direction == 1 ? TCipherDirection::Encrypt : TCipherDirection::Decrypt;
    header.Length = static_cast<std::int64_t>(length);
    header.Identity = {GetU64(fixed + 24), GetU64(fixed + 32)};
    header.WindowSectors = static_cast<std::int32_t>(windowSectors);
    header.KeyCheck = GetU32(fixed + 44);
    header.Path.assign(reinterpret_cast<const char*>(bytes.data() + HeaderFixedBytes), pathLength);
    header.Size = GetU32(fixed + 52);
    header.Digest = digest;
    return THeaderState::Valid;
}

// Fills block with window block k of the given sector checks; returns its length.
std::int32_t EncodeBlock(const TRecordHeader& header, std::int64_t k,
                         const std::vector<std::uint64_t>& checks, std::int32_t sectors,
                         std::vector<std::uint8_t>& block) {
    const std::int32_t used = header.BlockUsedBytes(sectors);
    const std::int32_t hashed = used - static_cast<std::int32_t>(sizeof(TSHA1Digest));
    block.assign(static_cast<std::size_t>(used), 0);
    PutU64(&block[0], static_cast<std::uint64_t>(k));
    PutU32(&block[8], static_cast<std::uint32_t>(sectors));
    for (std::int32_t s = 0; s < sectors; ++s) {
        PutU64(&block[static_cast<std::size_t>(WindowBlockFixedBytes + 8 * s)],
               checks[static_cast<std::size_t>(s)]);
    }
    const TSHA1Digest digest =
        Digest(header.Digest.data(), static_cast<std::int32_t>(header.Digest.size()), block.data(),
               hashed);
    std::memcpy(&block[static_cast<std::size_t>(hashed)], digest.data(), digest.size());
    return used;
}

// Reads window block k into checks; false when it does not check out.
bool ReadBlock(TFile& record, const TRecordHeader& header, std::int64_t k,
               std::vector<std::uint64_t>& checks) {
    const std::int32_t sectors = header.WindowSectorCount(k);
    const std::int32_t used = header.BlockUsedBytes(sectors);
    const std::int32_t hashed = used - static_cast<std::int32_t>(sizeof(TSHA1Digest));
    std::vector<std::uint8_t> block(static_cast<std::size_t>(used));
    if (ReadAt(record, header.BlockOffset(k), block.data(), used) != used ||
        GetU64(&block[0]) != static_cast<std::uint64_t>(k) ||
        GetU32(&block[8]) != static_cast<std::uint32_t>(sectors)) {
        return false;
    }
    const TSHA1Digest digest =
        Digest(header.Digest.data(), static_cast<std::int32_t>(header.Digest.size()), block.data(),
               hashed);
    if (!std::equal(digest.begin(), digest.end(), block.begin() + hashed)) {
        return false;
    }
    checks.resize(static_cast<std::size_t>(sectors));
    for (std::int32_t s = 0; s < sectors; ++s) {
        checks[static_cast<std::size_t>(s)] =
            GetU64(&block[static_cast<std::size_t>(WindowBlockFixedBytes + 8 * s)]);
    }
    return true;
}

TFileError ShortFileError() {
    return TFileError(0, "El archivo se acortó mientras se trabajaba en él");
}

TFileError ReopenError() {
    return TFileError(0, "El archivo no se pudo abrir de nuevo");
}

// Reads window k of the file whole.
void ReadWindow(TFile& file, const TRecordHeader& header, std::int64_t k, std::uint8_t* buffer) {
    const std::int32_t length = header.WindowLength(k);
    if (ReadAt(file, header.WindowStart(k), buffer, length) != length) {
        throw ShortFileError();
    }
}

// Which side of a sector the file holds: its plain text or its ciphertext.
enum class TSide : std::uint8_t { Plain, Cipher };

// The side a command leaves the file on.
TSide ResultSide(TCipherDirection direction) {
    return direction == TCipherDirection::Encrypt ? TSide::Cipher : TSide::Plain;
}

// One window's bytes on one side, kept from a write that may have failed part-way. A failed
// write can leave a sector that is neither side, torn at any byte; from these bytes and the chain
// before the window both sides of every sector follow, so the undo can still mend it.
struct TWindowHint {
    std::vector<std::uint8_t> Bytes;
    TSide Side = TSide::Plain;
};
// By window index; a window has a hint only while a failed write may have left it torn.
using TWindowHints = std::map<std::int64_t, TWindowHint>;

// --- the pipeline -----------------------------------------------------------------------------

// One window on its way through the forward run.
struct TWindowWork {
    std::int64_t Index = 0;
    TPageBytes Data;
    std::int32_t Length = 0;
    std::vector<std::uint64_t> Checks;
    std::vector<std::uint8_t> Block;
};

// The checks of the window's sectors as its bytes are now.
void CheckSectors(const TRecordHeader& header, TWindowWork& window) {
    const std::int32_t sectors = header.WindowSectorCount(window.Index);
    window.Checks.resize(static_cast<std::size_t>(sectors));
    for (std::int32_t s = 0; s < sectors; ++s) {
        window.Checks[static_cast<std::size_t>(s)] =
            SectorCheck(window.Data.data() + s * SectorSize,
                        std::min(SectorSize, window.Length - s * SectorSize));
    }
}

// The forward run's I/O on threads beside the cipher's: a reader reads the windows ahead in order;
// a flusher puts the windows' blocks on the disk; a writer writes the data of the windows the
// cipher hands back once their blocks are there. So a flush of the record, which waits for the
// disk, goes on while the data of the windows before are written.
// - Encrypt: the checks are of the bytes the cipher wrote, so the flusher takes the windows the
//   cipher hands back, writes their blocks, and flushes the record for the lot.
// - Decrypt: the checks are of the bytes as the file holds them, so a checker reads ahead of the
//   reader with a file object of its own and writes the blocks, while the flusher flushes the
//   record for the blocks written so far; the checker goes on during the flush. On a disk, a
//   flush waits for the data written before it, so the flusher flushes while the run is young
//   and then only as the writer comes near.
// The reader and the checker see only windows the writer has not reached. The destructor stops
// the threads and waits for them on every way out.
class TWindowPipeline {
  public:
    // On a failure of the writer, hints receive the bytes of the window being written.
    // checker: Decrypt's file object for the checker's reads; unused when encrypting.
    TWindowPipeline(TFile& reader, TFile& checker, TFile& writer, TFile& record,
                    const TRecordHeader& header, std::int64_t first, TProgress* progress,
                    TWindowHints& hints)
        : Reader(reader),
          Checker(checker),
          Writer(writer),
          Record(record),
          Header(header),
          Next(first),
          BlocksWritten(first),
          BlocksOnDisk(first),
          NextToWrite(first),
          Progress(progress),
          Hints(hints) {
        for (auto& window : Windows) {
            window.Data.resize(static_cast<std::size_t>(header.WindowBytes()));
            Free.push_back(&window);
        }
        ReaderThread = std::thread([this] { Read(); });
        if (Header.Direction == TCipherDirection::Encrypt) {
            FlusherThread = std::thread([this] { Flush(); });
        } else {
            CheckerThread = std::thread([this, first] { CheckAhead(first); });
            FlusherThread = std::thread([this] { FlushChecked(); });
        }
        WriterThread = std::thread([this] { Write(); });
    }
    TWindowPipeline(const TWindowPipeline&) = delete;
    TWindowPipeline& operator=(const TWindowPipeline&) = delete;
    ~TWindowPipeline() {
        {
            std::lock_guard lock(Lock);
            Stopping = true;
        }
        Changed.notify_all();
        ReaderThread.join();
        if (CheckerThread.joinable()) {
            CheckerThread.join();
        }
        FlusherThread.join();
        WriterThread.join();
    }

    // The next window read, in order; null after the last one, or once a thread has failed.
    TWindowWork* Take() {
        std::unique_lock lock(Lock);
        Changed.wait(lock, [this] { return !Filled.empty() || ReadAll || Error; });
        if (Error || Filled.empty()) {
            return nullptr;
        }
        TWindowWork* window = Filled.front();
        Filled.pop_front();
        return window;
    }

    void Submit(TWindowWork* window) {
        {
            std::lock_guard lock(Lock);
            (Header.Direction == TCipherDirection::Encrypt ? Queue : ToWrite).push_back(window);
        }
        Changed.notify_all();
    }

    // Waits until every submitted window is written; the first failure comes out here.
    void Drain() {
        std::unique_lock lock(Lock);
        Changed.wait(lock, [this] {
            return (Queue.empty() && !Flushing && ToWrite.empty() && !Writing) || Error;
        });
        if (Error) {
            std::rethrow_exception(Error);
        }
    }

  private:
    void Read() {
        for (;;) {
            TWindowWork* window;
            {
                std::unique_lock lock(Lock);
                Changed.wait(lock, [this] {
                    return Stopping || Error || Next == Header.Windows() || !Free.empty();
                });
                if (Stopping || Error || Next == Header.Windows()) {
                    ReadAll = true;
                    Changed.notify_all();
                    return;
                }
                window = Free.front();
                Free.pop_front();
                window->Index = Next++;
            }
            try {
                window->Length = Header.WindowLength(window->Index);
                ReadWindow(Reader, Header, window->Index, window->Data.data());
            } catch (...) {
                Fail();
                return;
            }
            {
                std::lock_guard lock(Lock);
                Filled.push_back(window);
            }
            Changed.notify_all();
        }
    }

    // Writes the block of a window whose checks are in hand.
    void WriteBlock(TWindowWork& window) {
        const std::int32_t length =
            EncodeBlock(Header, window.Index, window.Checks,
                        static_cast<std::int32_t>(window.Checks.size()), window.Block);
        Record.Seek(Header.BlockOffset(window.Index));
        Record.Write(window.Block.data(), length);
    }

    // Encrypt's flusher. The windows queued when it comes round go out together: their blocks,
    // then one flush of the record for the lot, which is what a slow disk's flush asks for. The
    // writer takes a window only after that flush, so the data of window k are written only when
    // blocks 0 .. k are on the disk; a block beyond one that did not reach it is never read.
    void Flush() {
        for (;;) {
            std::vector<TWindowWork*> batch;
            {
                std::unique_lock lock(Lock);
                Changed.wait(lock, [this] { return Stopping || Error || !Queue.empty(); });
                if (Stopping || Error) {
                    return;
                }
                batch.assign(Queue.begin(), Queue.end());
                Queue.clear();
                Flushing = true;
            }
            try {
                for (TWindowWork* window : batch) {
                    CheckSectors(Header, *window);
                    WriteBlock(*window);
                }
                Record.Flush();
            } catch (...) {
                Fail([this] { Flushing = false; });
                return;
            }
            {
                std::lock_guard lock(Lock);
                Flushing = false;
                ToWrite.insert(ToWrite.end(), batch.begin(), batch.end());
                BlocksOnDisk = batch.back()->Index + 1;
            }
            Changed.notify_all();
        }
    }

    // Decrypt's checker: reads the windows from first on into a buffer of its own and writes their
    // blocks, at most LeadWindows ahead of the writer.
    void CheckAhead(std::int64_t first) {
        try {
            TWindowWork ahead;
            ahead.Data.resize(static_cast<std::size_t>(Header.WindowBytes()));
            for (std::int64_t k = first; k < Header.Windows(); ++k) {
                {
                    std::unique_lock lock(Lock);
                    Changed.wait(lock, [this, k] {
                        return Stopping || Error || k < NextToWrite + LeadWindows;
                    });
                    if (Stopping || Error) {
                        return;
                    }
                }
                ahead.Index = k;
                ahead.Length = Header.WindowLength(k);
                ReadWindow(Checker, Header, k, ahead.Data.data());
                CheckSectors(Header, ahead);
                WriteBlock(ahead);
                {
                    std::lock_guard lock(Lock);
                    BlocksWritten = k + 1;
                }
                Changed.notify_all();
            }
        } catch (...) {
            Fail();
        }
    }

    // Decrypt's flusher: flushes the record when written blocks wait for it and either the blocks
    // on the disk are less than FlushMargin windows ahead of the writer or the checker is done.
    // Only the blocks written before a flush began count as on the disk after it; the checker
    // writes on meanwhile.
    // The writer writes window k only when BlocksOnDisk is beyond k, so the data of window k are
    // written only when blocks 0 .. k are on the disk, as for Encrypt. A writer that waits has the
    // blocks on the disk behind it, and the checker is never held below it, so a flush follows.
    void FlushChecked() {
        for (;;) {
            std::int64_t written;
            {
                std::unique_lock lock(Lock);
                Changed.wait(lock, [this] {
                    return Stopping || Error || BlocksOnDisk == Header.Windows() ||
                           (BlocksWritten > BlocksOnDisk &&
                            (BlocksOnDisk < NextToWrite + FlushMargin ||
                             BlocksWritten == Header.Windows()));
                });
                if (Stopping || Error || BlocksOnDisk == Header.Windows()) {
                    return;
                }
                written = BlocksWritten;
            }
            try {
                Record.Flush();
            } catch (...) {
                Fail();
                return;
            }
            {
                std::lock_guard lock(Lock);
                BlocksOnDisk = written;
            }
            Changed.notify_all();
        }
    }

    void Write() {
        for (;;) {
            TWindowWork* window;
            {
                std::unique_lock lock(Lock);
                Changed.wait(lock, [this] {
                    return Stopping || Error ||
                           (!ToWrite.empty() && ToWrite.front()->Index < BlocksOnDisk);
                });
                if (Stopping || Error) {
                    return;
                }
                window = ToWrite.front();
                ToWrite.pop_front();
                Writing = true;
            }
            try {
                Writer.Seek(Header.WindowStart(window->Index));
                Writer.Write(window->Data.data(), window->Length);
                Writer.BeginFlush(Header.WindowStart(window->Index), window->Length);
            } catch (...) {
                Fail([this, window] {
                    Hints[window->Index] = {
                        std::vector<std::uint8_t>(window->Data.begin(),
                                                  window->Data.begin() + window->Length),
                        ResultSide(Header.Direction)};
                    Writing = false;
                });
                return;
            }
            if (Progress != nullptr) {
                Progress->Advance(window->Length);
            }
            {
                std::lock_guard lock(Lock);
                Writing = false;
                NextToWrite = window->Index + 1;
                Free.push_back(window);
            }
            Changed.notify_all();
        }
    }

    // Keeps the first failure of any thread; called in its handler. The thread's own state goes
    // idle under the same lock, so that Drain never sees every thread idle before the failure.
    template <typename TUpdate>
    void Fail(TUpdate idle) {
        {
            std::lock_guard lock(Lock);
            idle();
            if (!Error) {
                Error = std::current_exception();
            }
        }
        Changed.notify_all();
    }
    void Fail() {
        Fail([] {});
    }

    TFile& Reader;
    TFile& Checker;
    TFile& Writer;
    TFile& Record;
    const TRecordHeader& Header;
    std::int64_t Next;           // the window the reader reads next
    std::int64_t BlocksWritten;  // Decrypt: the windows before this one have their blocks written
    std::int64_t BlocksOnDisk;   // the windows before this one have their blocks on the disk
    std::int64_t NextToWrite;    // the window the writer writes next
    TProgress* Progress;
    TWindowHints& Hints;

    TWindowWork Windows[PipelineWindows];
    std::mutex Lock;
    std::condition_variable Changed;
    // A window goes Free -> Filled (read) -> the cipher -> Queue (Encrypt only) -> ToWrite ->
    // written, once its block is on the disk -> Free.
    std::deque<TWindowWork*> Free, Filled, Queue, ToWrite;
    bool ReadAll = false;
    bool Flushing = false;
    bool Writing = false;
    bool Stopping = false;
    std::exception_ptr Error;
    std::thread ReaderThread, CheckerThread, FlusherThread, WriterThread;
};

// --- the rewrite ------------------------------------------------------------------------------

class TRewrite {
  public:
    TRewrite(const std::string& path, const TSHA1Digest& key, TCipherDirection direction,
             const TRewriteOptions& options)
        : Path(path),
          Direction(direction),
          Options(options),
          Files(*options.Files),
          Folder(options.RecordFolder),
          Burn(Context) {
        KeyContext(Context, key);
    }

    TRewriteResult Run();

  private:
    TRewriteResult Fresh(TFile& file, TFileIdentity identity, std::int64_t length);
    TRewriteResult Resume(TFile& file, TFile& record, const TRecordHeader& header);
    // Opens reader on the file for reading, and makes sure it is the file the record describes.
    void OpenForReading(TFile& reader, const TRecordHeader& header);
    // The forward run from window first to the end; false when stopped by a cancel.
    bool Forward(TFile& file, TFile& record, const TRecordHeader& header, std::int64_t first);
    // The recovery walk over the windows whose blocks check out, from the file's start with
    // Chain = Z. Each sector is classified by its check; the side it does not hold is computed.
    // With a target, every sector is then brought to that side. Returns the count of windows
    // walked, or -1 when a sector fits neither side; nothing is written then when the target is
    // empty. Afterwards Chain is the last ciphertext block of the windows walked.
    std::int64_t Walk(TFile& file, TFile& record, const TRecordHeader& header,
                      std::optional<TSide> target);
    // Walks once to verify, then once to bring the file to target; false when a sector fits
    // neither side, with nothing written. Afterwards windows is the count walked. An undo
    // reports its progress over the windows it walks.
    bool Recover(TFile& file, TFile& record, const TRecordHeader& header, TSide target, bool undo,
                 std::int64_t& windows);
    // The data to the disk, then the record away.
    void Complete(TFile& file, TFile& record);
    // After a failure or a cancel: the file back to its state before the record's command,
    // through objects opened anew. outcome when that works, FailedHalfDone otherwise.
    TRewriteResult Undo(TRewriteOutcome outcome, const std::string& error,
                        const TRecordHeader& header);

    void StartProgress(std::int64_t total, TProgress::TPhase phase) {
        if (Options.Progress != nullptr) {
            Options.Progress->Start(total, phase);
        }
    }
    bool CancelRequested() const {
        return Options.Progress != nullptr && Options.Progress->CancelRequested();
    }

    const std::string& Path;
    const TCipherDirection Direction;
    const TRewriteOptions& Options;
    TFileSystem& Files;
    const std::string& Folder;
    std::string RecordFile;
    // The windows a failed write may have torn.
    TWindowHints Hints;
    TTwofishContext Context{};
    TTwofishBurnGuard Burn;
};

TRewriteResult TRewrite::Run() {
    const auto file = Files.NewFile();
    if (!file->Open(Path, TFileAccess::ReadWrite)) {
        return {TRewriteOutcome::NotOpened, {}};
    }
    TQuietClose closeFile(*file);
    TFileIdentity identity;
    std::int64_t length;
    try {
        identity = file->Identity();
        length = file->Length();
    } catch (const TFileError& error) {
        return {TRewriteOutcome::FailedUndone, error.what()};
    }
    if (Folder.empty()) {
        return {TRewriteOutcome::NoRecord, "No hay carpeta para los registros de reescritura"};
    }
    RecordFile = RecordPath(Folder, identity);

    const auto record = Files.NewFile();
    if (record->Open(RecordFile, TFileAccess::ReadWrite)) {
        TQuietClose closeRecord(*record);
        TRecordHeader header;
        try {
            switch (ReadHeader(*record, header)) {
                case THeaderState::Valid:
                    return Resume(*file, *record, header);
                case THeaderState::OtherVersion:
                    return {TRewriteOutcome::OtherVersion, {}};
                case THeaderState::Torn:
                    break;
            }
            record->Close();
            Files.Remove(RecordFile);
            Files.FlushFolder(Folder);
        } catch (const TFileError& error) {
            return {TRewriteOutcome::FailedHalfDone, error.what()};
        }
    }
    return Fresh(*file, identity, length);
}

TRewriteResult TRewrite::Fresh(TFile& file, TFileIdentity identity, std::int64_t length) {
    TRecordHeader header{Direction,         length, identity, Options.WindowSectors,
                         KeyCheck(Context), Path};
    header.WindowSectors = std::clamp(header.WindowSectors, 1, MaxRewriteWindowSectors);
    if (Path.size() > static_cast<std::size_t>(MaxRecordPathBytes)) {
        header.Path.resize(static_cast<std::size_t>(MaxRecordPathBytes));
    }
    const std::vector<std::uint8_t> bytes = EncodeHeader(header);

    std::unique_ptr<TFile> record;
    try {
        Files.MakeFolder(Folder);
        record = Files.CreateNew(RecordFile);
        record->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        record->Flush();
        Files.FlushFolder(Folder);
    } catch (const TFileError& error) {
        if (record) {
            record->CloseQuietly();
            try {
                Files.Remove(RecordFile);
            } catch (const TFileError&) {
                // A record left behind describes no window, so the next command on the
                // file finds nothing done, which is true.
            }
        }
        return {TRewriteOutcome::NoRecord, error.what()};
    }
    TQuietClose closeRecord(*record);

    try {
        StartProgress(length, TProgress::TPhase::Working);
        if (!Forward(file, *record, header, 0)) {
            file.CloseQuietly();
            record->CloseQuietly();
            return Undo(TRewriteOutcome::Cancelled, {}, header);
        }
        Complete(file, *record);
    } catch (const TFileError& error) {
        file.CloseQuietly();
        record->CloseQuietly();
        return Undo(TRewriteOutcome::FailedUndone, error.what(), header);
    }
    return {TRewriteOutcome::Completed, {}};
}

TRewriteResult TRewrite::Resume(TFile& file, TFile& record, const TRecordHeader& header) {
    if (header.KeyCheck != KeyCheck(Context)) {
        return {TRewriteOutcome::WrongPassword, {}};
    }
    try {
        if (header.Length != file.Length() || !(header.Identity == file.Identity())) {
            return {TRewriteOutcome::Changed, {}};
        }
        const bool finish = header.Direction == Direction;
        if (finish) {
            StartProgress(header.Length, TProgress::TPhase::Working);
        }
        std::int64_t windows;
        if (!Recover(file, record, header, ResultSide(Direction), !finish, windows)) {
            return {TRewriteOutcome::Changed, {}};
        }
        if (finish && !Forward(file, record, header, windows)) {
            file.CloseQuietly();
            record.CloseQuietly();
            return Undo(TRewriteOutcome::Cancelled, {}, header);
        }
        Complete(file, record);
    } catch (const TFileError& error) {
        file.CloseQuietly();
        record.CloseQuietly();
        return Undo(TRewriteOutcome::FailedUndone, error.what(), header);
    }
    return {TRewriteOutcome::Completed, {}};
}

void TRewrite::OpenForReading(TFile& reader, const TRecordHeader& header) {
    if (!reader.Open(Path, TFileAccess::ReadOnly) || !(reader.Identity() == header.Identity)) {
        throw ReopenError();
    }
}

bool TRewrite::Forward(TFile& file, TFile& record, const TRecordHeader& header,
                       std::int64_t first) {
    const auto reader = Files.NewFile();
    TQuietClose closeReader(*reader);
    OpenForReading(*reader, header);
    // Decrypt's checker reads ahead of the reader, through a file object of its own.
    const bool decrypt = header.Direction == TCipherDirection::Decrypt;
    const auto checker = Files.NewFile();
    TQuietClose closeChecker(*checker);
    if (decrypt) {
        OpenForReading(*checker, header);
    }
    TWindowPipeline pipeline(*reader, *checker, file, record, header, first, Options.Progress,
                             Hints);
    if (!decrypt) {
        while (TWindowWork* window = pipeline.Take()) {
            if (CancelRequested()) {
                return false;
            }
            EncryptBytes(Context, window->Data.data(), window->Length);
            pipeline.Submit(window);
        }
    } else {
        // Declared after the pipeline, so that it has finished with the windows' bytes before
        // they go. The next window is handed out before the one before is finished, so that
        // the threads go on from one to the next.
        TCryptPool pool(Options.Threads > 0 ? Options.Threads : DefaultCryptThreads());
        std::deque<TWindowWork*> deciphering;
        auto finishOldest = [&] {
            pool.FinishOldest();
            pipeline.Submit(deciphering.front());
            deciphering.pop_front();
        };
        while (TWindowWork* window = pipeline.Take()) {
            if (CancelRequested()) {
                return false;
            }
            StartDecryptBytes(Context, window->Data.data(), window->Length, pool);
            deciphering.push_back(window);
            if (deciphering.size() == TCryptPool::MaxBatchesOut) {
                finishOldest();
            }
        }
        while (!deciphering.empty()) {
            finishOldest();
        }
    }
    pipeline.Drain();
    reader->Close();
    return true;
}

std::int64_t TRewrite::Walk(TFile& file, TFile& record, const TRecordHeader& header,
                            std::optional<TSide> target) {
    TwofishReset(Context);
    // disk: the window as the file holds it; known: one side of each sector, the disk's own
    // but in the hint's window; other: the side known does not hold.
    TPageBytes disk(static_cast<std::size_t>(header.WindowBytes()));
    TPageBytes known(disk.size()), other(disk.size());
    std::vector<std::uint64_t> checks;
    std::vector<TSide> sides(static_cast<std::size_t>(header.WindowSectors));
    std::int64_t k = 0;
    for (; k < header.Windows() && ReadBlock(record, header, k, checks); ++k) {
        const std::int32_t length = header.WindowLength(k);
        const auto hint = Hints.find(k);
        const bool hinted = hint != Hints.end();
        ReadWindow(file, header, k, disk.data());
        std::memcpy(known.data(), hinted ? hint->second.Bytes.data() : disk.data(),
                    static_cast<std::size_t>(length));
        std::memcpy(other.data(), known.data(), static_cast<std::size_t>(length));
        const auto sectors = static_cast<std::int32_t>(checks.size());
        for (std::int32_t s = 0; s < sectors; ++s) {
            std::uint8_t* sector = other.data() + s * SectorSize;
            const std::int32_t sectorLength = std::min(SectorSize, length - s * SectorSize);
            const std::uint64_t check = checks[static_cast<std::size_t>(s)];
            const bool cipher = hinted ? hint->second.Side == TSide::Cipher
                                       : SectorCheck(sector, sectorLength) == check;
            sides[static_cast<std::size_t>(s)] = cipher ? TSide::Cipher : TSide::Plain;
            if (cipher) {
                if (SectorCheck(sector, sectorLength) != check) {
                    return -1;
                }
                if (target == TSide::Plain) {
                    DecryptBytes(Context, sector, sectorLength);
                } else if (sectorLength >= CipherBlockSize) {
                    // Its plain side is not needed; the chain goes on from its last whole block.
                    std::memcpy(
                        Context.Chain.data(),
                        sector + sectorLength / CipherBlockSize * CipherBlockSize - CipherBlockSize,
                        CipherBlockSize);
                }
            } else {
                EncryptBytes(Context, sector, sectorLength);
                if (SectorCheck(sector, sectorLength) != check) {
                    return -1;
                }
            }
        }
        if (target) {
            // The window on the target side, in other.
            for (std::int32_t s = 0; s < sectors; ++s) {
                if (sides[static_cast<std::size_t>(s)] == *target) {
                    const std::int32_t from = s * SectorSize;
                    std::memcpy(other.data() + from, known.data() + from,
                                static_cast<std::size_t>(std::min(SectorSize, length - from)));
                }
            }
            Hints[k] = {std::vector<std::uint8_t>(other.begin(), other.begin() + length), *target};
            // Each run of sectors that differ from the disk in one write, from the first byte
            // that differs to the last: a write that failed part-way before wrote the bytes
            // before some position, and the bytes after it may lie where writing fails.
            const auto differs = [&](std::int32_t s) {
                const std::int32_t from = s * SectorSize;
                return std::memcmp(other.data() + from, disk.data() + from,
                                   static_cast<std::size_t>(std::min(SectorSize, length - from))) !=
                       0;
            };
            for (std::int32_t s = 0; s < sectors;) {
                if (!differs(s)) {
                    ++s;
                    continue;
                }
                std::int32_t end = s;
                while (end < sectors && differs(end)) {
                    ++end;
                }
                std::int32_t from = s * SectorSize;
                std::int32_t to = std::min(end * SectorSize, length);
                while (other[static_cast<std::size_t>(from)] ==
                       disk[static_cast<std::size_t>(from)]) {
                    ++from;
                }
                while (other[static_cast<std::size_t>(to - 1)] ==
                       disk[static_cast<std::size_t>(to - 1)]) {
                    --to;
                }
                file.Seek(header.WindowStart(k) + from);
                file.Write(other.data() + from, to - from);
                s = end;
            }
            // Written whole: the window is on the target side and classifies by its checks.
            Hints.erase(k);
        }
        if (target && Options.Progress != nullptr) {
            Options.Progress->Advance(length);
        }
    }
    return k;
}

bool TRewrite::Recover(TFile& file, TFile& record, const TRecordHeader& header, TSide target,
                       bool undo, std::int64_t& windows) {
    windows = Walk(file, record, header, std::nullopt);
    if (windows < 0) {
        return false;
    }
    if (undo) {
        StartProgress(std::min(header.Length, windows * header.WindowBytes()),
                      TProgress::TPhase::Undoing);
    }
    windows = Walk(file, record, header, target);
    return windows >= 0;
}

void TRewrite::Complete(TFile& file, TFile& record) {
    file.Flush();
    file.Close();
    record.Close();
    Files.Remove(RecordFile);
    try {
        Files.FlushFolder(Folder);
    } catch (const TFileError&) {
        // The data are on the disk and the record is gone from the folder; should its removal
        // not survive a crash, the next command on the file finds the work done.
    }
}

TRewriteResult TRewrite::Undo(TRewriteOutcome outcome, const std::string& error,
                              const TRecordHeader& header) {
    const auto halfDone = [&](const std::string& undoError) {
        return TRewriteResult{TRewriteOutcome::FailedHalfDone, error.empty() ? undoError : error};
    };
    try {
        const auto file = Files.NewFile();
        if (!file->Open(Path, TFileAccess::ReadWrite)) {
            return halfDone(ReopenError().what());
        }
        TQuietClose closeFile(*file);
        const auto record = Files.NewFile();
        if (!record->Open(RecordFile, TFileAccess::ReadWrite)) {
            return halfDone(ReopenError().what());
        }
        TQuietClose closeRecord(*record);
        std::int64_t windows;
        if (!Recover(*file, *record, header, ResultSide(Opposite(header.Direction)), true,
                     windows)) {
            return halfDone("El archivo cambió mientras se trabajaba en él");
        }
        Complete(*file, *record);
    } catch (const TFileError& undoError) {
        return halfDone(undoError.what());
    }
    return {outcome, error};
}

// Reads the header of the record at path; false when there is none that checks out.
bool ReadRecordAt(TFileSystem& files, const std::string& path, TRecordHeader& header) {
    const auto record = files.NewFile();
    if (!record->Open(path, TFileAccess::ReadOnly)) {
        return false;
    }
    TQuietClose closeRecord(*record);
    try {
        return ReadHeader(*record, header) == THeaderState::Valid;
    } catch (const TFileError&) {
        return false;
    }
}

}  // namespace

TRewriteResult RewriteFile(const std::string& path, const TSHA1Digest& key,
                           TCipherDirection direction, const TRewriteOptions& options) {
    TRewrite rewrite(path, key, direction, options);
    return rewrite.Run();
}

TUnfinishedList UnfinishedRewrites(const TRewriteOptions& options, std::size_t limit) {
    TUnfinishedList list;
    const std::vector<std::string> names = options.Files->List(options.RecordFolder);
    std::size_t read = 0;
    for (; read < names.size() && list.Shown.size() < limit; ++read) {
        const std::string& name = names[read];
        const std::size_t suffix = sizeof RecordSuffix - 1;
        if (name.size() <= suffix ||
            name.compare(name.size() - suffix, suffix, RecordSuffix) != 0) {
            continue;
        }
        TRecordHeader header;
        if (ReadRecordAt(*options.Files, options.RecordFolder + "/" + name, header)) {
            list.Shown.push_back({header.Path, header.Direction, TRecordState::Unfinished});
        }
    }
    list.More = names.size() - read;
    return list;
}

std::optional<TUnfinishedRewrite> UnfinishedRewriteOf(const std::string& path,
                                                      const TRewriteOptions& options) {
    const auto file = options.Files->NewFile();
    if (options.RecordFolder.empty() || !file->Open(path, TFileAccess::ReadOnly)) {
        return std::nullopt;
    }
    TQuietClose closeFile(*file);
    TRecordHeader header;
    try {
        const TFileIdentity identity = file->Identity();
        if (!ReadRecordAt(*options.Files, RecordPath(options.RecordFolder, identity), header) ||
            !(header.Identity == identity)) {
            return std::nullopt;
        }
    } catch (const TFileError&) {
        return std::nullopt;
    }
    return TUnfinishedRewrite{header.Path, header.Direction, TRecordState::Unfinished};
}

TForgetResult ForgetRewrite(const std::string& path, const TSHA1Digest* /*key*/, bool force,
                            const TRewriteOptions& options) {
    const auto file = options.Files->NewFile();
    if (options.RecordFolder.empty() || !file->Open(path, TFileAccess::ReadOnly)) {
        return {TForgetOutcome::NoRecord, {}};
    }
    TQuietClose closeFile(*file);
    try {
        const TFileIdentity identity = file->Identity();
        const std::string recordPath = RecordPath(options.RecordFolder, identity);
        const auto record = options.Files->NewFile();
        if (!record->Open(recordPath, TFileAccess::ReadOnly)) {
            return {TForgetOutcome::NoRecord, {}};
        }
        TRecordHeader header;
        const bool fits = ReadHeader(*record, header) == THeaderState::Valid &&
                          header.Identity == identity && header.Length == file->Length();
        record->Close();
        if (fits && !force) {
            return {TForgetOutcome::StillFits, {}};
        }
        options.Files->Remove(recordPath);
        options.Files->FlushFolder(options.RecordFolder);
    } catch (const TFileError& error) {
        return {TForgetOutcome::Failed, error.what()};
    }
    return {TForgetOutcome::Forgotten, {}};
}
