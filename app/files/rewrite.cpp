#include "rewrite.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>

#include "cryptpool.h"
#include "filelayout.h"
#include "pagebuffer.h"
#include "recordfolder.h"
#include "rewritepipeline.h"
#include "twofish.h"

namespace {

constexpr std::int32_t CipherBlockSize = sizeof(TTwofishBlock);
// Decryption spreads over the pool's threads only for files long enough to pay for starting them.
constexpr std::int64_t BytesPerCryptThread = 1 << 20;

// --- the cipher -------------------------------------------------------------------------------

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

TCipherDirection Opposite(TCipherDirection direction) {
    return direction == TCipherDirection::Encrypt ? TCipherDirection::Decrypt
                                                  : TCipherDirection::Encrypt;
}

// The failure being handled, for the caller's report: its text, and the system's code for a
// failure of the file layer.
struct TFailure {
    std::string Text;
    int Code = 0;
};

TFailure CurrentFailure() {
    try {
        throw;
    } catch (const TFileError& failure) {
        return {failure.what(), failure.Code};
    } catch (const std::exception& failure) {
        return {failure.what()};
    } catch (...) {
        return {"Error desconocido"};
    }
}

TFileError ReopenError() {
    return TFileError(0, "El archivo no se ha podido abrir de nuevo");
}

// How a walk over the record's windows ended.
struct TWalk {
    enum class TEnd {
        // Every window with a valid block fits: Windows of them, from the file's start.
        Fits,
        // A sector fits neither side of its block: the file changed since.
        Neither,
        // A block is damaged, or what the record holds does not fit what the file shows: the
        // record can no longer tell the sides.
        Damaged,
        // A sector fits both sides of its block: the record cannot tell which it is on.
        Ambiguous,
    };
    TEnd End = TEnd::Fits;
    std::int64_t Windows = 0;
};

// How a walk takes a block that is torn.
enum class TTornBlock {
    // At rest, after a crash: it ends the walk, once the file has shown that no data of its window
    // or beyond were written (TRewrite::TornAsItSays).
    EndsTheWalk,
    // Within a run, over blocks known to be on the disk: it was damaged since.
    IsDamage,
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
        KeyFileContext(Context, key);
    }

    TRewriteResult Run();
    // How the file at Path fits the record found for it, sector by sector.
    TWalk::TEnd Fits(TFoundRecord& found);
    // Whether the key is the one the record's rewrite ran under.
    bool KeyMatches(const TRecordHeader& header) const {
        return header.KeyCheck == KeyCheck(header, Context.IV);
    }

  private:
    TRewriteResult Fresh(TFile& file, std::int64_t length, const std::string& absolute);
    TRewriteResult Resume(TFile& file, TFoundRecord& found, std::int64_t length,
                          const std::string& absolute);
    // Runs work, false meaning a cancel, then completes; a cancel or any failure ends in the undo.
    template <typename TWork>
    TRewriteResult Guarded(TFile& file, TRecordOnDisk& record, TWork&& work);
    // The forward run from window first to the end; false when stopped by a cancel.
    bool Forward(TFile& file, TRecordOnDisk& record, std::int64_t first);
    // The recovery walk over the windows whose blocks check out, from the file's start with
    // Chain = Z, at most limit of them. Each sector is tested against its check on both sides: as
    // it stands (the ciphertext side) and encrypted from the chain (as the plain side); the side
    // that fits is taken, and the side it does not hold computed. A sector that fits both, or
    // neither, ends the walk. With a target, every sector is then brought to that side. Afterwards
    // Chain is the last ciphertext block of the windows walked.
    TWalk Walk(TFile& file, TRecordOnDisk& record, std::optional<TSide> target, std::int64_t limit,
               TTornBlock torn);
    // Whether a tear at block torn, where a walk at rest ended with Chain after window torn - 1,
    // is one that a crash left: Fits when so, Damaged when what the record holds for window torn
    // and beyond shows data there rewritten, or is what no crash leaves.
    TWalk::TEnd TornAsItSays(TFile& file, TRecordOnDisk& record, std::int64_t torn);
    // Puts the record on the disk (4), then brings the windows that a verifying walk found to
    // fit to target. An undo reports its progress over the windows it walks, and goes on even
    // when its record is lost for good. A walk that no longer fits is thrown as a failure.
    void Bring(TFile& file, TRecordOnDisk& record, std::int64_t windows, TSide target, bool undo);
    // Walks once to verify, then brings the file to target; a file that does not fit is thrown
    // as a failure. Only the windows whose blocks this run put on the disk can have been
    // rewritten by it, so its own undo walks those and leaves a block it was writing alone.
    void Recover(TFile& file, TRecordOnDisk& record, TSide target, bool undo, std::int64_t limit);
    // The data to the disk: a failure here is the work's, and is undone.
    static void FlushAndClose(TFile& file);
    // The data are on the disk, so the work is done (7): the record away (5), and result as it
    // is, with a record that will not go left and said.
    static TRewriteResult Finish(TRewriteResult result, TRecordOnDisk& record);
    // After a failure or a cancel: the file back to its state before the record's command,
    // through a file object opened anew. outcome when that works.
    TRewriteResult Undo(const TRewriteResult& outcome, TRecordOnDisk& record);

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
    TFileIdentity Identity{};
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
    if (Folder.empty()) {
        return {TRewriteOutcome::NoRecord, "No hay carpeta para los registros de las operaciones"};
    }
    try {
        Identity = file->Identity();
        const std::int64_t length = file->Length();
        // The lock lives on a file object of its own, so that the rewrite may close and reopen
        // its file and still hold it to the end. The path must still name the file opened. It is
        // the one guard against a second rewrite of the file (rewritepipeline.h).
        const auto lock = Files.NewFile();
        if (!lock->Open(Path, TFileAccess::ReadOnly) || !(lock->Identity() == Identity)) {
            return {TRewriteOutcome::NotOpened, {}};
        }
        TQuietClose closeLock(*lock);
        if (!lock->TryLock()) {
            return {TRewriteOutcome::Busy, {}};
        }
        if (const std::string refusal = Files.ForeignFolder(Folder); !refusal.empty()) {
            return {TRewriteOutcome::Untrusted, refusal};
        }
        const std::string absolute = Files.Absolute(Path);
        TFoundRecord found = FindRecord(Files, Folder, Identity, absolute, length,
                                        TRecordLock::Exclusive, true, Options.Listing);
        switch (found.Kind) {
            case TFoundRecord::TKind::None:
            case TFoundRecord::TKind::Torn:
                return Fresh(*file, length, absolute);
            case TFoundRecord::TKind::Others: {
                TRewriteResult result = Fresh(*file, length, absolute);
                result.OthersRecordLeft = true;
                return result;
            }
            case TFoundRecord::TKind::Live:
                return {TRewriteOutcome::Busy, {}};
            case TFoundRecord::TKind::Valid:
                return Resume(*file, found, length, absolute);
            case TFoundRecord::TKind::Damaged:
                return {TRewriteOutcome::Damaged, {}};
            case TFoundRecord::TKind::OtherVersion:
                return {TRewriteOutcome::OtherVersion, {}};
            case TFoundRecord::TKind::Untrusted:
                return {TRewriteOutcome::Untrusted, found.Refusal};
        }
    } catch (...) {
        // Before the record is written or read whole, nothing of the file has changed.
        const TFailure failure = CurrentFailure();
        return {TRewriteOutcome::FailedUndone, failure.Text, failure.Code};
    }
    return {TRewriteOutcome::FailedUndone, {}};
}

TRewriteResult TRewrite::Fresh(TFile& file, std::int64_t length, const std::string& absolute) {
    TRecordHeader header;
    header.Direction = Direction;
    header.Length = length;
    header.Identity = Identity;
    header.WindowSectors = Options.WindowSectors;
    header.Path = absolute;
    header.Version = Options.RecordFormat;
    const bool old = header.Version == OldRecordVersion;
    if (!old) {
        header.Salt = NewRecordSalt(Identity, absolute);
    }
    header.KeyCheck = KeyCheck(header, Context.IV);
    const std::string name = old ? OldRecordName(Identity) : RecordName(Identity, absolute);
    std::unique_ptr<TRecordOnDisk> record;
    try {
        record = TRecordOnDisk::Create(Files, Folder, Folder + "/" + name, header);
    } catch (const TFileError& error) {
        return {TRewriteOutcome::NoRecord, error.what(), error.Code};
    }
    return Guarded(file, *record, [&] {
        StartProgress(length, TProgress::TPhase::Working);
        return Forward(file, *record, 0);
    });
}

TRewriteResult TRewrite::Resume(TFile& file, TFoundRecord& found, std::int64_t length,
                                const std::string& absolute) {
    const TRecordHeader& header = found.Decoded.Header;
    if (!KeyMatches(header)) {
        return {TRewriteOutcome::WrongPassword, {}};
    }
    // Found under the file's identity, or, after the device was numbered anew, by its path.
    if (header.Length != length || !(header.Identity == Identity || header.Path == absolute)) {
        return {TRewriteOutcome::Changed, {}};
    }
    TRecordOnDisk record(Files, Folder, found.Path, std::move(found.File), header);
    TWalk verified;
    try {
        verified = Walk(file, record, std::nullopt, header.Windows(), TTornBlock::EndsTheWalk);
    } catch (...) {
        const TFailure failure = CurrentFailure();
        return {TRewriteOutcome::FailedUndone, failure.Text, failure.Code};
    }
    switch (verified.End) {
        case TWalk::TEnd::Fits:
            break;
        case TWalk::TEnd::Neither:
            record.CloseQuietly();
            return {TRewriteOutcome::Changed, {}};
        case TWalk::TEnd::Damaged:
            record.CloseQuietly();
            return {TRewriteOutcome::Damaged, {}};
        case TWalk::TEnd::Ambiguous:
            record.CloseQuietly();
            return {TRewriteOutcome::Ambiguous, {}};
    }
    const bool finish = header.Direction == Direction;
    return Guarded(file, record, [&] {
        if (finish) {
            StartProgress(header.Length, TProgress::TPhase::Working);
        }
        Bring(file, record, verified.Windows, ResultSide(Direction), !finish);
        return !finish || Forward(file, record, verified.Windows);
    });
}

template <typename TWork>
TRewriteResult TRewrite::Guarded(TFile& file, TRecordOnDisk& record, TWork&& work) {
    try {
        if (!work()) {
            file.CloseQuietly();
            return Undo({TRewriteOutcome::Cancelled, {}}, record);
        }
        FlushAndClose(file);
    } catch (...) {
        const TFailure failure = CurrentFailure();
        file.CloseQuietly();
        return Undo({TRewriteOutcome::FailedUndone, failure.Text, failure.Code}, record);
    }
    return Finish({TRewriteOutcome::Completed, {}}, record);
}

TWalk::TEnd TRewrite::Fits(TFoundRecord& found) {
    const auto file = Files.NewFile();
    if (!file->Open(Path, TFileAccess::ReadOnly)) {
        return TWalk::TEnd::Neither;
    }
    TQuietClose closeFile(*file);
    const TRecordHeader& header = found.Decoded.Header;
    if (!KeyMatches(header) || header.Length != file->Length()) {
        return TWalk::TEnd::Neither;
    }
    TRecordOnDisk record(Files, Folder, found.Path, std::move(found.File), header);
    const TWalk::TEnd end =
        Walk(*file, record, std::nullopt, header.Windows(), TTornBlock::EndsTheWalk).End;
    found.File = record.Release();
    return end;
}

bool TRewrite::Forward(TFile& file, TRecordOnDisk& record, std::int64_t first) {
    const TRecordHeader& header = record.Header();
    if (first == header.Windows()) {
        return true;
    }
    // Opens a file object for reading that is the file being rewritten.
    const auto openForReading = [&](TFile& reader) {
        if (!reader.Open(Path, TFileAccess::ReadOnly) || !(reader.Identity() == Identity)) {
            throw ReopenError();
        }
    };
    const auto reader = Files.NewFile();
    TQuietClose closeReader(*reader);
    openForReading(*reader);
    // Decrypt's checker reads ahead of the reader, through a file object of its own.
    const bool decrypt = header.Direction == TCipherDirection::Decrypt;
    const auto checker = Files.NewFile();
    TQuietClose closeChecker(*checker);
    if (decrypt) {
        openForReading(*checker);
    }
    TWindowPipeline pipeline(*reader, *checker, file, record, first, Options.Progress, Hints);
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
        const std::int64_t left = header.Length - header.WindowStart(first);
        const unsigned threads = Options.Threads > 0 ? Options.Threads : DefaultCryptThreads();
        TCryptPool pool(static_cast<unsigned>(
            std::clamp<std::int64_t>(left / BytesPerCryptThread, 1, threads)));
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

TWalk TRewrite::Walk(TFile& file, TRecordOnDisk& record, std::optional<TSide> target,
                     std::int64_t limit, TTornBlock torn) {
    const TRecordHeader& header = record.Header();
    TwofishReset(Context);
    // disk: the window as the file holds it; known: one side of each sector, the disk's own
    // but in the hint's window; other: the side known does not hold.
    const auto bufferBytes =
        static_cast<std::size_t>(std::min(header.WindowBytes(), header.Length));
    TPageBytes disk(bufferBytes), known(bufferBytes), other(bufferBytes);
    std::vector<std::uint64_t> checks;
    std::vector<TSide> sides(static_cast<std::size_t>(header.WindowSectors));
    TWalk walk;
    const auto ended = [&](TWalk::TEnd end) {
        walk.End = end;
        return walk;
    };
    for (std::int64_t& k = walk.Windows; k < std::min(limit, header.Windows()); ++k) {
        const TBlockState block = record.ReadBlock(k, checks);
        if (block == TBlockState::Torn) {
            if (torn == TTornBlock::IsDamage) {
                return ended(TWalk::TEnd::Damaged);
            }
            return ended(TornAsItSays(file, record, k));
        }
        if (block == TBlockState::Damaged) {
            return ended(TWalk::TEnd::Damaged);
        }
        const std::int32_t length = header.WindowLength(k);
        const auto hint = Hints.find(k);
        const bool hinted = hint != Hints.end();
        file.Seek(header.WindowStart(k));
        if (file.Read(disk.data(), length) != length) {
            // Shorter than the record says: no side of it is there any more.
            return ended(TWalk::TEnd::Neither);
        }
        std::memcpy(known.data(), hinted ? hint->second.Bytes.data() : disk.data(),
                    static_cast<std::size_t>(length));
        std::memcpy(other.data(), known.data(), static_cast<std::size_t>(length));
        const auto sectors = static_cast<std::int32_t>(checks.size());
        for (std::int32_t s = 0; s < sectors; ++s) {
            const std::uint8_t* const sector = known.data() + s * SectorSize;
            std::uint8_t* const opposite = other.data() + s * SectorSize;
            const std::int32_t sectorLength = std::min(SectorSize, length - s * SectorSize);
            const std::uint64_t check = checks[static_cast<std::size_t>(s)];
            const std::int64_t index = header.SectorIndex(k, s);
            const auto fits = [&](const std::uint8_t* bytes) {
                return SectorCheck(header, index, bytes, sectorLength) == check;
            };
            bool cipher;
            if (hinted) {
                cipher = hint->second.Side == TSide::Cipher;
                if (!cipher) {
                    EncryptBytes(Context, opposite, sectorLength);
                }
                if (!fits(cipher ? sector : opposite)) {
                    return ended(TWalk::TEnd::Neither);
                }
            } else {
                // Both readings: the sector as its plain side, encrypted from the chain, and as
                // its ciphertext side. A sector that fits both is lost to the record unless its
                // sides are the same bytes (a one-byte file, whose byte the layout keeps).
                const TTwofishBlock chain = Context.Chain;
                EncryptBytes(Context, opposite, sectorLength);
                const bool plainFits = fits(opposite);
                cipher = fits(sector);
                if (cipher && plainFits &&
                    std::memcmp(sector, opposite, static_cast<std::size_t>(sectorLength)) != 0) {
                    return ended(TWalk::TEnd::Ambiguous);
                }
                if (!cipher && !plainFits) {
                    return ended(TWalk::TEnd::Neither);
                }
                if (cipher) {
                    std::memcpy(opposite, sector, static_cast<std::size_t>(sectorLength));
                    Context.Chain = chain;
                }
            }
            sides[static_cast<std::size_t>(s)] = cipher ? TSide::Cipher : TSide::Plain;
            if (!cipher) {
                continue;  // opposite holds its ciphertext side, and Chain follows it
            }
            if (target == TSide::Plain) {
                DecryptBytes(Context, opposite, sectorLength);
            } else if (sectorLength >= CipherBlockSize) {
                // Its plain side is not needed; the chain goes on from its last whole block.
                std::memcpy(
                    Context.Chain.data(),
                    sector + sectorLength / CipherBlockSize * CipherBlockSize - CipherBlockSize,
                    CipherBlockSize);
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
                RequireInvariant(record.BlocksOnDisk() > k,
                                 "la recuperación escribe antes de que su registro esté en el "
                                 "disco");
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
    return walk;
}

TWalk::TEnd TRewrite::TornAsItSays(TFile& file, TRecordOnDisk& record, std::int64_t torn) {
    // By rule 2 no data of window torn or beyond were written, so every check the record still
    // holds for those windows, in later blocks or in what is left of the torn ones, is that of
    // the side they had before the command: Decrypt's windows as they stand, Encrypt's encrypted
    // on from the chain. One that does not fit shows data past the tear rewritten.
    const TRecordHeader& header = record.Header();
    const bool plainBefore = header.Direction == TCipherDirection::Encrypt;
    TPageBytes window(static_cast<std::size_t>(std::min(header.WindowBytes(), header.Length)));
    std::vector<TSurvivingCheck> held;
    const std::int64_t blocks = std::min(record.BlocksHeld(), header.Windows());
    for (std::int64_t j = torn; j < blocks; ++j) {
        if (!record.ReadHeldChecks(j, held)) {
            return TWalk::TEnd::Damaged;
        }
        if (held.empty() && !plainBefore) {
            continue;
        }
        const std::int32_t length = header.WindowLength(j);
        file.Seek(header.WindowStart(j));
        if (file.Read(window.data(), length) != length) {
            return TWalk::TEnd::Neither;
        }
        if (plainBefore) {
            EncryptBytes(Context, window.data(), length);
        }
        for (const TSurvivingCheck& check : held) {
            const std::int32_t from = check.Sector * SectorSize;
            if (SectorCheck(header, header.SectorIndex(j, check.Sector), window.data() + from,
                            std::min(SectorSize, length - from)) != check.Check) {
                return TWalk::TEnd::Damaged;
            }
        }
    }
    return TWalk::TEnd::Fits;
}

void TRewrite::Bring(TFile& file, TRecordOnDisk& record, std::int64_t windows, TSide target,
                     bool undo) {
    record.MakeDurable(windows, undo);
    if (undo) {
        StartProgress(std::min(record.Header().Length, windows * record.Header().WindowBytes()),
                      TProgress::TPhase::Undoing);
    }
    const TWalk walked = Walk(file, record, target, windows, TTornBlock::IsDamage);
    if (walked.End != TWalk::TEnd::Fits || walked.Windows != windows) {
        throw TFileError(0, "El archivo ha cambiado mientras se trabajaba en él");
    }
}

void TRewrite::Recover(TFile& file, TRecordOnDisk& record, TSide target, bool undo,
                       std::int64_t limit) {
    const TWalk verified = Walk(file, record, std::nullopt, limit, TTornBlock::IsDamage);
    if (verified.End != TWalk::TEnd::Fits) {
        throw TFileError(0, verified.End == TWalk::TEnd::Neither
                                ? "El archivo ha cambiado mientras se trabajaba en él"
                                : "El registro de la operación se ha dañado mientras se trabajaba");
    }
    Bring(file, record, verified.Windows, target, undo);
}

void TRewrite::FlushAndClose(TFile& file) {
    file.Flush();
    file.Close();
}

TRewriteResult TRewrite::Finish(TRewriteResult result, TRecordOnDisk& record) {
    try {
        record.Remove();
    } catch (const std::exception& error) {
        result.RecordLeft = true;
        result.RecordError = error.what();
    }
    return result;
}

TRewriteResult TRewrite::Undo(const TRewriteResult& outcome, TRecordOnDisk& record) {
    // The first failure is the one reported; a cancel has none, and reports the undo's.
    const auto halfDone = [&](const TFailure& undoFailure) {
        const bool first = !outcome.Error.empty();
        return TRewriteResult{
            record.Lost() ? TRewriteOutcome::FailedUnrecorded : TRewriteOutcome::FailedHalfDone,
            first ? outcome.Error : undoFailure.Text, first ? outcome.ErrorCode : undoFailure.Code,
            record.Header().Direction};
    };
    try {
        const auto file = Files.NewFile();
        if (!file->Open(Path, TFileAccess::ReadWrite) || !(file->Identity() == Identity)) {
            return halfDone({ReopenError().what()});
        }
        TQuietClose closeFile(*file);
        record.Reopen();
        Recover(*file, record, ResultSide(Opposite(record.Header().Direction)), true,
                record.BlocksOnDisk());
        FlushAndClose(*file);
    } catch (...) {
        return halfDone(CurrentFailure());
    }
    return Finish(outcome, record);
}

// What the folder says of one record found in it, as the lists show it; none for a record that
// is not to be listed (none there, torn, another file's, and for the list a live one).
std::optional<TUnfinishedRewrite> Listed(TFoundRecord& found) {
    const TRecordHeader& header = found.Decoded.Header;
    switch (found.Kind) {
        case TFoundRecord::TKind::None:
        case TFoundRecord::TKind::Torn:
        case TFoundRecord::TKind::Others:
            return std::nullopt;
        case TFoundRecord::TKind::Live:
            return TUnfinishedRewrite{{}, header.Direction, TRecordState::Live, {}};
        case TFoundRecord::TKind::Valid:
            return TUnfinishedRewrite{header.Path,
                                      header.Direction,
                                      JudgeBlocks(*found.File, header) == TBlockState::Damaged
                                          ? TRecordState::Damaged
                                          : TRecordState::Unfinished,
                                      {}};
        case TFoundRecord::TKind::Damaged:
            return TUnfinishedRewrite{found.Decoded.PathReadable ? header.Path : std::string(),
                                      header.Direction,
                                      TRecordState::Damaged,
                                      {}};
        case TFoundRecord::TKind::OtherVersion:
            return TUnfinishedRewrite{{}, header.Direction, TRecordState::OtherVersion, {}};
        case TFoundRecord::TKind::Untrusted:
            return TUnfinishedRewrite{{}, header.Direction, TRecordState::Untrusted, found.Refusal};
    }
    return std::nullopt;
}

}  // namespace

TRewriteResult RewriteFile(const std::string& path, const TSHA1Digest& key,
                           TCipherDirection direction, const TRewriteOptions& options) {
    TRewrite rewrite(path, key, direction, options);
    return rewrite.Run();
}

// --- what the records folder holds, for the window and the command line ----------------------

TUnfinishedList UnfinishedRewrites(const TRewriteOptions& options, std::size_t limit) {
    TUnfinishedList list;
    TFileSystem& files = *options.Files;
    const std::string& folder = options.RecordFolder;
    if (folder.empty()) {
        return list;
    }
    list.Refusal = files.ForeignFolder(folder);
    if (!list.Refusal.empty()) {
        return list;
    }
    const auto index = IndexOf(options.Listing, files, folder);
    const std::vector<std::string>& names = index->Names;
    std::size_t read = 0;
    for (; read < names.size() && list.Shown.size() < limit; ++read) {
        if (!IsRecordName(names[read])) {
            continue;
        }
        try {
            TFoundRecord found = OpenRecord(files, folder + "/" + names[read], TRecordLock::Shared);
            if (found.Kind == TFoundRecord::TKind::Live) {
                continue;
            }
            if (auto listed = Listed(found)) {
                list.Shown.push_back(std::move(*listed));
            }
        } catch (const TFileError&) {
        }
    }
    list.More = static_cast<std::size_t>(
        std::count_if(names.begin() + static_cast<std::ptrdiff_t>(read), names.end(),
                      [](const std::string& name) { return IsRecordName(name); }));
    return list;
}

std::optional<TUnfinishedRewrite> UnfinishedRewriteOf(const std::string& path,
                                                      const TRewriteOptions& options) {
    TFileSystem& files = *options.Files;
    const auto file = files.NewFile();
    if (options.RecordFolder.empty() || !file->Open(path, TFileAccess::ReadOnly)) {
        return std::nullopt;
    }
    TQuietClose closeFile(*file);
    try {
        if (const std::string refusal = files.ForeignFolder(options.RecordFolder);
            !refusal.empty()) {
            return TUnfinishedRewrite{
                {}, TCipherDirection::Encrypt, TRecordState::Untrusted, refusal};
        }
        TFoundRecord found =
            FindRecord(files, options.RecordFolder, file->Identity(), files.Absolute(path),
                       file->Length(), TRecordLock::Shared, false, options.Listing);
        return Listed(found);
    } catch (const TFileError&) {
    }
    return std::nullopt;
}

TForgetResult ForgetRewrite(const std::string& path, const TSHA1Digest* key, bool force,
                            const TRewriteOptions& options) {
    TFileSystem& files = *options.Files;
    const std::string& folder = options.RecordFolder;
    if (folder.empty()) {
        return {TForgetOutcome::NoRecord, {}};
    }
    try {
        if (const std::string refusal = files.ForeignFolder(folder); !refusal.empty()) {
            return {TForgetOutcome::Failed, refusal};
        }
        const std::string absolute = files.Absolute(path);
        const auto file = files.NewFile();
        TQuietClose closeFile(*file);
        TFoundRecord found;
        bool fits = false;
        if (file->Open(path, TFileAccess::ReadOnly)) {
            if (!file->TryLock()) {
                return {TForgetOutcome::Busy, {}};
            }
            const TFileIdentity identity = file->Identity();
            const std::int64_t length = file->Length();
            found = FindRecord(files, folder, identity, absolute, length, TRecordLock::Exclusive,
                               true, options.Listing);
            const TRecordHeader& header = found.Decoded.Header;
            // A record that cannot be read cannot say the file left it.
            fits = found.Kind != TFoundRecord::TKind::Valid ||
                   (header.Length == length &&
                    (header.Identity == identity || header.Path == absolute));
            // Only a sector that fits neither side says so; damage or a sector that fits both
            // does not.
            if (fits && !force && key != nullptr && found.Kind == TFoundRecord::TKind::Valid) {
                TRewrite rewrite(path, *key, header.Direction, options);
                if (!rewrite.KeyMatches(header)) {
                    return {TForgetOutcome::WrongPassword, {}};
                }
                fits = rewrite.Fits(found) != TWalk::TEnd::Neither;
            }
        } else {
            // The file is gone: a record that names its path describes nothing there any more.
            found =
                FindRecordByPath(files, folder, absolute, TRecordLock::Exclusive, options.Listing);
        }
        switch (found.Kind) {
            case TFoundRecord::TKind::None:
            case TFoundRecord::TKind::Torn:
            case TFoundRecord::TKind::Others:
                return {TForgetOutcome::NoRecord, {}};
            case TFoundRecord::TKind::Live:
                return {TForgetOutcome::Busy, {}};
            case TFoundRecord::TKind::Untrusted:
                return {TForgetOutcome::Failed, found.Refusal};
            default:
                break;
        }
        if (fits && !force) {
            return {TForgetOutcome::StillFits, {}};
        }
        RemoveRecord(files, folder, found);
    } catch (const std::exception& error) {
        return {TForgetOutcome::Failed, error.what()};
    }
    return {TForgetOutcome::Forgotten, {}};
}
