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
        // A block is damaged: the record can no longer tell the sides.
        Damaged,
    };
    TEnd End = TEnd::Fits;
    std::int64_t Windows = 0;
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
    // Whether the file at Path fits the record found for it, sector by sector.
    bool Fits(TFoundRecord& found);
    // Whether the key is the one the record's rewrite ran under.
    bool KeyMatches(const TRecordHeader& header) const {
        return header.KeyCheck == KeyCheck(Context.IV);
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
    // Chain = Z, at most limit of them. Each sector is classified by its check; the side it does
    // not hold is computed. With a target, every sector is then brought to that side. Afterwards
    // Chain is the last ciphertext block of the windows walked.
    TWalk Walk(TFile& file, TRecordOnDisk& record, std::optional<TSide> target, std::int64_t limit);
    // Puts the record on the disk (4), then brings the windows that a verifying walk found to
    // fit to target. An undo reports its progress over the windows it walks, and goes on even
    // when its record is lost for good. A walk that no longer fits is thrown as a failure.
    void Bring(TFile& file, TRecordOnDisk& record, std::int64_t windows, TSide target, bool undo);
    // Walks once to verify, then brings the file to target; a file that does not fit is thrown
    // as a failure. Only the windows whose blocks this run put on the disk can have been
    // rewritten by it, so its own undo walks those and leaves a block it was writing alone.
    void Recover(TFile& file, TRecordOnDisk& record, TSide target, bool undo, std::int64_t limit);
    // The data to the disk, then the record away (5).
    void Complete(TFile& file, TRecordOnDisk& record);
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
        // its file and still hold it to the end. The path must still name the file opened.
        const auto lock = Files.NewFile();
        if (!lock->Open(Path, TFileAccess::ReadOnly) || !(lock->Identity() == Identity)) {
            return {TRewriteOutcome::NotOpened, {}};
        }
        TQuietClose closeLock(*lock);
        if (!lock->TryLock()) {
            return {TRewriteOutcome::Busy, {}};
        }
        const std::string absolute = Files.Absolute(Path);
        TFoundRecord found =
            FindRecord(Files, Folder, Identity, absolute, length, TFileAccess::ReadWrite, true);
        switch (found.Kind) {
            case TFoundRecord::TKind::None:
            case TFoundRecord::TKind::Torn:
                return Fresh(*file, length, absolute);
            case TFoundRecord::TKind::Live:
                return {TRewriteOutcome::Busy, {}};
            case TFoundRecord::TKind::Valid:
                return Resume(*file, found, length, absolute);
            case TFoundRecord::TKind::Damaged:
                return {TRewriteOutcome::Damaged, {}};
            case TFoundRecord::TKind::OtherVersion:
                return {TRewriteOutcome::OtherVersion, {}};
        }
    } catch (...) {
        // Before the record is written or read whole, nothing of the file has changed.
        const TFailure failure = CurrentFailure();
        return {TRewriteOutcome::FailedUndone, failure.Text, failure.Code};
    }
    return {TRewriteOutcome::FailedUndone, {}};
}

TRewriteResult TRewrite::Fresh(TFile& file, std::int64_t length, const std::string& absolute) {
    TRecordHeader header{Direction, length, Identity, Options.WindowSectors, KeyCheck(Context.IV),
                         absolute};
    std::unique_ptr<TRecordOnDisk> record;
    try {
        record = TRecordOnDisk::Create(Files, Folder, Folder + "/" + RecordName(Identity), header);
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
    if (header.KeyCheck != KeyCheck(Context.IV)) {
        return {TRewriteOutcome::WrongPassword, {}};
    }
    // Found under the file's identity, or, after the device was numbered anew, by its path.
    if (header.Length != length || !(header.Identity == Identity || header.Path == absolute)) {
        return {TRewriteOutcome::Changed, {}};
    }
    TRecordOnDisk record(Files, Folder, found.Path, std::move(found.File), header);
    TWalk verified;
    try {
        verified = Walk(file, record, std::nullopt, header.Windows());
    } catch (...) {
        const TFailure failure = CurrentFailure();
        return {TRewriteOutcome::FailedUndone, failure.Text, failure.Code};
    }
    if (verified.End != TWalk::TEnd::Fits) {
        record.CloseQuietly();
        return {verified.End == TWalk::TEnd::Damaged ? TRewriteOutcome::Damaged
                                                     : TRewriteOutcome::Changed,
                {}};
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
        Complete(file, record);
    } catch (...) {
        const TFailure failure = CurrentFailure();
        file.CloseQuietly();
        return Undo({TRewriteOutcome::FailedUndone, failure.Text, failure.Code}, record);
    }
    return {TRewriteOutcome::Completed, {}};
}

bool TRewrite::Fits(TFoundRecord& found) {
    const auto file = Files.NewFile();
    if (!file->Open(Path, TFileAccess::ReadOnly)) {
        return false;
    }
    TQuietClose closeFile(*file);
    const TRecordHeader& header = found.Decoded.Header;
    if (header.KeyCheck != KeyCheck(Context.IV) || header.Length != file->Length()) {
        return false;
    }
    TRecordOnDisk record(Files, Folder, found.Path, std::move(found.File), header);
    const bool fits = Walk(*file, record, std::nullopt, header.Windows()).End == TWalk::TEnd::Fits;
    found.File = record.Release();
    return fits;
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
                     std::int64_t limit) {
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
    for (std::int64_t& k = walk.Windows; k < std::min(limit, header.Windows()); ++k) {
        const TBlockState block = record.ReadBlock(k, checks);
        if (block == TBlockState::Torn) {
            break;
        }
        if (block == TBlockState::Damaged) {
            walk.End = TWalk::TEnd::Damaged;
            return walk;
        }
        const std::int32_t length = header.WindowLength(k);
        const auto hint = Hints.find(k);
        const bool hinted = hint != Hints.end();
        file.Seek(header.WindowStart(k));
        if (file.Read(disk.data(), length) != length) {
            // Shorter than the record says: no side of it is there any more.
            walk.End = TWalk::TEnd::Neither;
            return walk;
        }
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
                    walk.End = TWalk::TEnd::Neither;
                    return walk;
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
                    walk.End = TWalk::TEnd::Neither;
                    return walk;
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

void TRewrite::Bring(TFile& file, TRecordOnDisk& record, std::int64_t windows, TSide target,
                     bool undo) {
    record.MakeDurable(windows, undo);
    if (undo) {
        StartProgress(std::min(record.Header().Length, windows * record.Header().WindowBytes()),
                      TProgress::TPhase::Undoing);
    }
    const TWalk walked = Walk(file, record, target, windows);
    if (walked.End != TWalk::TEnd::Fits || walked.Windows != windows) {
        throw TFileError(0, "El archivo ha cambiado mientras se trabajaba en él");
    }
}

void TRewrite::Recover(TFile& file, TRecordOnDisk& record, TSide target, bool undo,
                       std::int64_t limit) {
    const TWalk verified = Walk(file, record, std::nullopt, limit);
    if (verified.End != TWalk::TEnd::Fits) {
        throw TFileError(0, verified.End == TWalk::TEnd::Damaged
                                ? "El registro de la operación se ha dañado mientras se trabajaba"
                                : "El archivo ha cambiado mientras se trabajaba en él");
    }
    Bring(file, record, verified.Windows, target, undo);
}

void TRewrite::Complete(TFile& file, TRecordOnDisk& record) {
    file.Flush();
    file.Close();
    record.Remove();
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
        Complete(*file, record);
    } catch (...) {
        return halfDone(CurrentFailure());
    }
    return outcome;
}

}  // namespace

TRewriteResult RewriteFile(const std::string& path, const TSHA1Digest& key,
                           TCipherDirection direction, const TRewriteOptions& options) {
    TRewrite rewrite(path, key, direction, options);
    return rewrite.Run();
}

TForgetResult ForgetRewrite(const std::string& path, const TSHA1Digest* key, bool force,
                            const TRewriteOptions& options) {
    TFileSystem& files = *options.Files;
    if (options.RecordFolder.empty()) {
        return {TForgetOutcome::NoRecord, {}};
    }
    try {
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
            found = FindRecord(files, options.RecordFolder, identity, absolute, length,
                               TFileAccess::ReadWrite, true);
            const TRecordHeader& header = found.Decoded.Header;
            // A record that cannot be read cannot say the file left it.
            fits = found.Kind != TFoundRecord::TKind::Valid ||
                   (header.Length == length &&
                    (header.Identity == identity || header.Path == absolute));
            if (fits && key != nullptr && found.Kind == TFoundRecord::TKind::Valid) {
                TRewrite rewrite(path, *key, header.Direction, options);
                if (!force && !rewrite.KeyMatches(header)) {
                    return {TForgetOutcome::WrongPassword, {}};
                }
                fits = rewrite.Fits(found);
            }
        } else {
            // The file is gone: a record that names its path describes nothing there any more.
            found = FindRecordByPath(files, options.RecordFolder, absolute, TFileAccess::ReadWrite);
        }
        switch (found.Kind) {
            case TFoundRecord::TKind::None:
            case TFoundRecord::TKind::Torn:
                return {TForgetOutcome::NoRecord, {}};
            case TFoundRecord::TKind::Live:
                return {TForgetOutcome::Busy, {}};
            default:
                break;
        }
        if (fits && !force) {
            return {TForgetOutcome::StillFits, {}};
        }
        found.File->Close();
        files.Remove(found.Path);
        files.FlushFolder(options.RecordFolder);
    } catch (const std::exception& error) {
        return {TForgetOutcome::Failed, error.what()};
    }
    return {TForgetOutcome::Forgotten, {}};
}
