#include "filecommands.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <span>

#include "pagebuffer.h"
#include "threads.h"
#include "tools.h"

namespace {

// Every byte of the digest's running state := 0, on every way out.
class TSHA1Wipe {
  public:
    explicit TSHA1Wipe(TSHA1Context& context) : Context(context) {}
    TSHA1Wipe(const TSHA1Wipe&) = delete;
    TSHA1Wipe& operator=(const TSHA1Wipe&) = delete;
    ~TSHA1Wipe() { SecureZero(&Context, sizeof Context); }

  private:
    TSHA1Context& Context;
};

// Reads the file ahead on a thread of its own, so that reading one piece overlaps hashing the
// one before: while the caller hashes one buffer, the thread fills the others. Only this thread
// reads the file while the reader lives. Its destructor stops the thread and waits for it, on
// every way out.
class THashReader {
  public:
    // pieceSize: the bytes of each read, at most HashPieceSize.
    THashReader(TFile& file, std::int32_t pieceSize)
        : File(file), PieceSize(pieceSize), Threads([this] {
              {
                  const std::lock_guard lock(Lock);
                  Stopping = true;
              }
              Changed.notify_all();
          }) {
        for (TPiece& piece : Pieces) {
            piece.Data.resize(static_cast<std::size_t>(PieceSize));
        }
        Threads.Start([this] { Run(); });
    }
    THashReader(const THashReader&) = delete;
    THashReader& operator=(const THashReader&) = delete;

    // The file's next piece, in order; shorter than the piece size only at the end of the file.
    // It stays valid until the next call. A read failure comes out here, at the piece it stopped.
    std::span<const std::uint8_t> Next() {
        std::unique_lock lock(Lock);
        if (Handed) {
            Pieces[Current].Full = false;
            Current = (Current + 1) % PieceCount;
            Changed.notify_all();
        }
        Changed.wait(lock, [this] { return Pieces[Current].Full || Failure; });
        if (!Pieces[Current].Full) {
            std::rethrow_exception(Failure);
        }
        Handed = true;
        return {Pieces[Current].Data.data(), static_cast<std::size_t>(Pieces[Current].Length)};
    }

  private:
    struct TPiece {
        TPageBytes Data;
        std::int32_t Length = 0;
        bool Full = false;  // read and not yet handed back by the caller
    };

    void Run() {
        for (int k = 0;; k = (k + 1) % PieceCount) {
            {
                std::unique_lock lock(Lock);
                Changed.wait(lock, [&] { return Stopping || !Pieces[k].Full; });
                if (Stopping) {
                    return;
                }
            }
            std::int32_t length;
            try {
                length = File.Read(Pieces[k].Data.data(), PieceSize);
            } catch (...) {
                const std::lock_guard lock(Lock);
                Failure = std::current_exception();
                Changed.notify_all();
                return;
            }
            const std::lock_guard lock(Lock);
            Pieces[k].Length = length;
            Pieces[k].Full = true;
            Changed.notify_all();
            if (length < PieceSize) {
                return;
            }
        }
    }

    TFile& File;
    const std::int32_t PieceSize;
    std::mutex Lock;
    std::condition_variable Changed;
    // The reader may be this many pieces ahead, less the one the caller hashes: room for a
    // reader that the system held back to catch up.
    static constexpr int PieceCount = 3;
    TPiece Pieces[PieceCount];
    int Current = 0;      // the piece the caller has or waits for
    bool Handed = false;  // the caller has Pieces[Current]
    bool Stopping = false;
    std::exception_ptr Failure;
    // Last, so that the thread is stopped and joined before the members above go.
    TThreads Threads;
};

// Hashes the pieces next() hands out, until one shorter than pieceSize; false on a cancel.
template <typename TNext>
bool HashPieces(TSHA1Context& context, std::int32_t pieceSize, TProgress* progress, TNext next) {
    std::span<const std::uint8_t> piece;
    do {
        piece = next();
        // Asked after the wait for each piece, the last one too: a cancel while a read was held
        // up is never answered with a digest.
        if (progress != nullptr && progress->CancelRequested()) {
            return false;
        }
        SHA1Update(context, piece.data(), static_cast<std::int32_t>(piece.size()));
        if (progress != nullptr) {
            progress->Advance(static_cast<std::int64_t>(piece.size()));
        }
    } while (piece.size() == static_cast<std::size_t>(pieceSize));
    return true;
}

}  // namespace

THashOutcome HashFileContents(TFileSystem& files, const std::string& path, TSHA1Digest& digest,
                              TProgress* progress, std::int32_t maxPieceSize) {
    const auto file = files.NewFile();
    if (!file->Open(path, TFileAccess::ReadOnly)) {
        return THashOutcome::NotOpened;
    }
    TQuietClose close(*file);
    const std::int64_t length = file->Length();
    if (progress != nullptr) {
        progress->Start(length, TProgress::TPhase::Working);
    }
    // A short file is read in one piece of its own size: the buffers cost nothing then. One more
    // byte, so that the first read ends short as the end does.
    const auto pieceSize = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(length + 1, 4096, std::clamp(maxPieceSize, 4096, HashPieceSize)));
    TSHA1Context context;
    TSHA1Wipe wipe(context);
    SHA1Init(context);
    bool whole;
    if (length < InlineHashBytes) {
        TPageBytes buffer(static_cast<std::size_t>(pieceSize));
        whole = HashPieces(context, pieceSize, progress, [&] {
            return std::span<const std::uint8_t>(
                buffer.data(), static_cast<std::size_t>(file->Read(buffer.data(), pieceSize)));
        });
    } else {
        THashReader reader(*file, pieceSize);
        whole = HashPieces(context, pieceSize, progress, [&] { return reader.Next(); });
    }
    if (!whole) {
        return THashOutcome::Cancelled;
    }
    file->Close();
    SHA1Final(context, digest);
    return THashOutcome::Done;
}

bool HashFileContents(const std::string& path, TSHA1Digest& digest) {
    return HashFileContents(PlatformFileSystem(), path, digest, nullptr) == THashOutcome::Done;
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
