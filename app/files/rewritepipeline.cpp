#include "rewritepipeline.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// Windows in flight: one each with the reader and the writer, two with the cipher (the decryption
// pool works on the next while it finishes one), and one to spare.
constexpr std::int64_t PipelineWindows = 5;
// Decrypt checks at most LeadWindows (1 GiB of the file) ahead of the writer, and flushes the
// record only to keep the blocks on the disk FlushMargin windows (256 MiB) ahead of the writer, or
// once every block is written. A flush waits for the data written before it, which the disk takes
// longer to write the further the run has gone, so a flush late in the run is dear: measured on a
// virtual disk, one took 0.6 s. A checker far ahead lets a few early flushes cover the file, and
// the margin lets the writer go on while a flush waits.
constexpr std::int64_t FlushMargin = 64;
constexpr std::int64_t LeadWindows = 256;
// The pieces in which a record is copied when it has to be written anew.
constexpr std::int32_t CopyPiece = 1 << 20;

TFileError RecordLostError() {
    return TFileError(0,
                      "El registro de la operación ha desaparecido de su carpeta o ha sido "
                      "sustituido mientras se trabajaba");
}

// Reads exactly count bytes at position, or fewer at the end of the file.
std::int32_t ReadAt(TFile& file, std::int64_t position, std::uint8_t* buffer, std::int32_t count) {
    file.Seek(position);
    return file.Read(buffer, count);
}

// Reads window k of the file whole.
void ReadWindow(TFile& file, const TRecordHeader& header, std::int64_t k, std::uint8_t* buffer) {
    const std::int32_t length = header.WindowLength(k);
    if (ReadAt(file, header.WindowStart(k), buffer, length) != length) {
        throw TFileError(0, "El archivo se ha acortado mientras se trabajaba en él");
    }
}

// The checks of the window's sectors as its bytes are now.
void CheckSectors(const TRecordHeader& header, TWindowWork& window) {
    const std::int32_t sectors = header.WindowSectorCount(window.Index);
    window.Checks.resize(static_cast<std::size_t>(sectors));
    for (std::int32_t s = 0; s < sectors; ++s) {
        window.Checks[static_cast<std::size_t>(s)] = SectorCheck(
            header, header.SectorIndex(window.Index, s), window.Data.data() + s * SectorSize,
            std::min(SectorSize, window.Length - s * SectorSize));
    }
}

// Who the record at path is, as its name tells it, which is how StillOurs asks: a handle renamed
// since it was opened may tell its volume otherwise (Wine then gives 0). The open file's own
// answer where the name is gone.
TFileIdentity IdentityByName(TFileSystem& files, const std::string& path, TFile& file) {
    return files.IdentityOf(path).value_or(file.Identity());
}

// Removes the file at path if there is one.
void RemoveIfThere(TFileSystem& files, const std::string& path) {
    if (files.IdentityOf(path)) {
        files.Remove(path);
    }
}

// The bytes a window buffer needs: a window, or the whole file when it is shorter.
std::size_t WindowBufferBytes(const TRecordHeader& header) {
    return static_cast<std::size_t>(std::min(header.WindowBytes(), header.Length));
}

}  // namespace

void RequireInvariant(bool holds, const char* what) {
    if (!holds) {
        throw std::logic_error(std::string("Regla de la reescritura incumplida: ") + what);
    }
}

std::string TemporaryRecordPath(const std::string& path) {
    return path + ".new";
}

bool TakeRecordLock(TFileSystem& files, TFile& record, const std::string& path) {
    const TFileIdentity identity = record.Identity();
    for (int attempt = 0;; ++attempt) {
        if (record.TryLock()) {
            return true;
        }
        // Refused: by an owner, or by readers only, which a shared lock of our own meets.
        const auto probe = files.NewFile();
        std::string refusal;
        if (!probe->OpenOwn(path, TFileAccess::ReadOnly, refusal) ||
            !(probe->Identity() == identity) || !probe->TryLockShared()) {
            return false;
        }
        probe->CloseQuietly();
        // A reader holds the lock while it reads one record; after a while, give it the processor.
        if (attempt < 1000) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// --- the record on the disk -----------------------------------------------------------------

std::unique_ptr<TRecordOnDisk> TRecordOnDisk::Create(TFileSystem& files, const std::string& folder,
                                                     const std::string& path,
                                                     TRecordHeader& header) {
    const std::vector<std::uint8_t> bytes = EncodeHeader(header);
    files.MakeFolder(folder);
    // Version 1 is written in place, as the release before this one wrote it (for tests).
    const bool inPlace = header.Version == OldRecordVersion;
    const std::string temporary = inPlace ? path : TemporaryRecordPath(path);
    if (!inPlace) {
        // One that a crash left: only a run that holds this file's lock, as this one does,
        // writes it.
        RemoveIfThere(files, temporary);
    }
    std::unique_ptr<TFile> file = files.CreateNew(temporary);
    bool named = inPlace;
    try {
        // Only this run knows the temporary name's file, so its lock is free.
        RequireInvariant(file->TryLock(), "un registro nuevo está bloqueado");
        file->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        file->Flush();
        if (!inPlace) {
            files.Rename(temporary, path);
            named = true;
        }
        files.FlushFolder(folder);
    } catch (...) {
        try {
            files.Remove(named ? path : temporary);
        } catch (const TFileError&) {
            // A record left behind holds no block: the next command takes it for torn.
        }
        file->CloseQuietly();
        throw;
    }
    return std::make_unique<TRecordOnDisk>(files, folder, path, std::move(file), header);
}

TRecordOnDisk::TRecordOnDisk(TFileSystem& files, std::string folder, std::string path,
                             std::unique_ptr<TFile> record, const TRecordHeader& header)
    : Files(files),
      Folder(std::move(folder)),
      RecordPath(std::move(path)),
      File(std::move(record)),
      RecordHeader(header),
      Identity(IdentityByName(Files, RecordPath, *File)) {}

TBlockState TRecordOnDisk::ReadBlock(std::int64_t k, std::vector<std::uint64_t>& checks) {
    BlockBytes.resize(static_cast<std::size_t>(RecordHeader.BlockUsedBytes(k)));
    const std::int32_t read = ReadAt(*File, RecordHeader.BlockOffset(k), BlockBytes.data(),
                                     static_cast<std::int32_t>(BlockBytes.size()));
    BlockBytes.resize(static_cast<std::size_t>(read));
    return DecodeBlock(RecordHeader, k, BlockBytes, checks);
}

std::int64_t TRecordOnDisk::BlocksHeld() {
    const std::int64_t past = File->Length() - RecordHeader.Size;
    return past <= 0 ? 0 : (past + RecordHeader.BlockBytes() - 1) / RecordHeader.BlockBytes();
}

bool TRecordOnDisk::ReadHeldChecks(std::int64_t k, std::vector<TSurvivingCheck>& checks) {
    std::vector<std::uint64_t> all;
    switch (ReadBlock(k, all)) {
        case TBlockState::Valid:
            checks.clear();
            for (std::size_t s = 0; s < all.size(); ++s) {
                checks.push_back({static_cast<std::int32_t>(s), all[s]});
            }
            return true;
        case TBlockState::Torn:
            return SurvivingChecks(RecordHeader, k, BlockBytes, checks);
        case TBlockState::Damaged:
            break;
    }
    return false;
}

void TRecordOnDisk::StartBlocksAt(std::int64_t first) {
    RequireInvariant(first <= OnDisk.load(),
                     "la reescritura sigue tras bloques que no están en el disco");
    Written.store(first);
    OnDisk.store(first);
}

void TRecordOnDisk::WriteBlock(std::int64_t k, const std::vector<std::uint8_t>& block) {
    RequireInvariant(k == Written.load(), "los bloques del registro se escriben en orden");
    File->Seek(RecordHeader.BlockOffset(k));
    File->Write(block.data(), static_cast<std::int32_t>(block.size()));
    Written.store(k + 1);
}

void TRecordOnDisk::Flush() {
    // Only what was written before the flush began is covered by it (3).
    const std::int64_t covered = Written.load();
    File->Flush();
    if (!StillOurs()) {
        throw RecordLostError();
    }
    OnDisk.store(std::max(OnDisk.load(), covered));
}

void TRecordOnDisk::MakeDurable(std::int64_t blocks, bool undo) {
    if (!IsLost && !StillOurs()) {
        try {
            WriteAnew();
        } catch (const TFileError&) {
            if (!undo) {
                throw;
            }
            IsLost = true;
        }
    }
    if (!IsLost) {
        File->Flush();
        Files.FlushFolder(Folder);
    }
    OnDisk.store(std::max(OnDisk.load(), blocks));
    Written.store(std::max(Written.load(), blocks));
}

void TRecordOnDisk::Reopen() {
    if (!Closed) {
        return;
    }
    auto file = Files.NewFile();
    std::string refusal;
    if (!file->OpenOwn(RecordPath, TFileAccess::ReadWrite, refusal) ||
        !(file->Identity() == Identity) || !TakeRecordLock(Files, *file, RecordPath)) {
        throw TFileError(0, "El registro de la operación no se ha podido abrir de nuevo");
    }
    File = std::move(file);
    Closed = false;
}

void TRecordOnDisk::CloseQuietly() noexcept {
    Closed = true;
    File->CloseQuietly();
}

void TRecordOnDisk::Remove() {
    Closed = true;
    TQuietClose close(*File);
    if (IsLost || !StillOurs()) {
        File->Close();
        return;
    }
    Files.Remove(RecordPath);
    // Its name is gone: what the close of a file no one can open again reports changes nothing.
    File->CloseQuietly();
    try {
        Files.FlushFolder(Folder);
    } catch (const TFileError&) {
        // The data are on the disk and the record is gone from the folder; should its removal
        // not survive a crash, the next command on the file finds the work done.
    }
}

bool TRecordOnDisk::StillOurs() {
    return Files.IdentityOf(RecordPath) == Identity;
}

void TRecordOnDisk::WriteAnew() {
    // The bytes of the record removed from the folder live on in this run's open file. They go
    // under the temporary name, locked, and then to the record's, as a new record does. A name
    // taken by another file is left alone, and the undo then fails rather than write unguarded.
    Files.MakeFolder(Folder);
    const std::string temporary = TemporaryRecordPath(RecordPath);
    RemoveIfThere(Files, temporary);
    std::unique_ptr<TFile> copy = Files.CreateNew(temporary);
    try {
        RequireInvariant(copy->TryLock(), "un registro nuevo está bloqueado");
        std::vector<std::uint8_t> piece(CopyPiece);
        const std::int64_t length = File->Length();
        for (std::int64_t at = 0; at < length; at += CopyPiece) {
            const auto count =
                static_cast<std::int32_t>(std::min<std::int64_t>(CopyPiece, length - at));
            if (ReadAt(*File, at, piece.data(), count) != count) {
                throw RecordLostError();
            }
            copy->Write(piece.data(), count);
        }
        copy->Flush();
        Files.Rename(temporary, RecordPath);
    } catch (...) {
        try {
            Files.Remove(temporary);
        } catch (const TFileError&) {
        }
        copy->CloseQuietly();
        throw;
    }
    File->CloseQuietly();
    File = std::move(copy);
    Identity = IdentityByName(Files, RecordPath, *File);
}

// --- the pipeline ---------------------------------------------------------------------------

TWindowPipeline::TWindowPipeline(TFile& reader, TFile& checker, TFile& writer,
                                 TRecordOnDisk& record, std::int64_t first, TProgress* progress,
                                 TWindowHints& hints)
    : Reader(reader),
      Checker(checker),
      Writer(writer),
      Record(record),
      Header(record.Header()),
      Next(first),
      NextToWrite(first),
      Progress(progress),
      Hints(hints),
      Threads([this] {
          {
              std::lock_guard lock(Lock);
              Stopping = true;
          }
          Changed.notify_all();
      }) {
    record.StartBlocksAt(first);
    // A short file or the last windows need fewer buffers, and smaller ones.
    Windows.resize(static_cast<std::size_t>(
        std::clamp<std::int64_t>(Header.Windows() - first, 0, PipelineWindows)));
    for (TWindowWork& window : Windows) {
        window.Data.resize(WindowBufferBytes(Header));
        Free.push_back(&window);
    }
    Threads.Start([this] { Read(); });
    if (Header.Direction == TCipherDirection::Encrypt) {
        Threads.Start([this] { Flush(); });
    } else {
        Threads.Start([this, first] { CheckAhead(first); });
        Threads.Start([this] { FlushChecked(); });
    }
    Threads.Start([this] { Write(); });
}

TWindowWork* TWindowPipeline::Take() {
    std::unique_lock lock(Lock);
    Changed.wait(lock, [this] { return !Filled.empty() || ReadAll || Error; });
    if (Error || Filled.empty()) {
        return nullptr;
    }
    TWindowWork* window = Filled.front();
    Filled.pop_front();
    return window;
}

void TWindowPipeline::Submit(TWindowWork* window) {
    {
        std::lock_guard lock(Lock);
        (Header.Direction == TCipherDirection::Encrypt ? Queue : ToWrite).push_back(window);
    }
    Changed.notify_all();
}

void TWindowPipeline::Drain() {
    std::unique_lock lock(Lock);
    Changed.wait(lock, [this] {
        return (Queue.empty() && !Flushing && ToWrite.empty() && !Writing) || Error;
    });
    if (Error) {
        std::rethrow_exception(Error);
    }
}

void TWindowPipeline::Notify() {
    { std::lock_guard lock(Lock); }
    Changed.notify_all();
}

void TWindowPipeline::Read() {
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

void TWindowPipeline::WriteBlock(TWindowWork& window) {
    EncodeBlock(Header, window.Index, window.Checks, window.Block);
    Record.WriteBlock(window.Index, window.Block);
}

// Encrypt's flusher. The windows queued when it comes round go out together: their blocks, then
// one flush of the record for the lot, which is what a slow disk's flush asks for. The writer
// takes a window only after that flush (2); a block beyond one that did not reach the disk is
// never read.
void TWindowPipeline::Flush() {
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
        }
        Changed.notify_all();
    }
}

// Decrypt's checker: reads the windows from first on into a buffer of its own and writes their
// blocks, at most LeadWindows ahead of the writer.
void TWindowPipeline::CheckAhead(std::int64_t first) {
    try {
        TWindowWork ahead;
        ahead.Data.resize(WindowBufferBytes(Header));
        for (std::int64_t k = first; k < Header.Windows(); ++k) {
            {
                std::unique_lock lock(Lock);
                Changed.wait(
                    lock, [this, k] { return Stopping || Error || k < NextToWrite + LeadWindows; });
                if (Stopping || Error) {
                    return;
                }
            }
            ahead.Index = k;
            ahead.Length = Header.WindowLength(k);
            ReadWindow(Checker, Header, k, ahead.Data.data());
            CheckSectors(Header, ahead);
            WriteBlock(ahead);
            Notify();
        }
    } catch (...) {
        Fail();
    }
}

// Decrypt's flusher: flushes the record when written blocks wait for it and either the blocks on
// the disk are less than FlushMargin windows ahead of the writer or the checker is done. A writer
// that waits has the blocks on the disk behind it, and the checker is never held below it, so a
// flush follows.
void TWindowPipeline::FlushChecked() {
    for (;;) {
        {
            std::unique_lock lock(Lock);
            Changed.wait(lock, [this] {
                const std::int64_t written = Record.BlocksWritten();
                const std::int64_t onDisk = Record.BlocksOnDisk();
                return Stopping || Error || onDisk == Header.Windows() ||
                       (written > onDisk &&
                        (onDisk < NextToWrite + FlushMargin || written == Header.Windows()));
            });
            if (Stopping || Error || Record.BlocksOnDisk() == Header.Windows()) {
                return;
            }
        }
        try {
            Record.Flush();
        } catch (...) {
            Fail();
            return;
        }
        Notify();
    }
}

void TWindowPipeline::Write() {
    for (;;) {
        TWindowWork* window;
        {
            std::unique_lock lock(Lock);
            Changed.wait(lock, [this] {
                return Stopping || Error ||
                       (!ToWrite.empty() && ToWrite.front()->Index < Record.BlocksOnDisk());
            });
            if (Stopping || Error) {
                return;
            }
            window = ToWrite.front();
            ToWrite.pop_front();
            Writing = true;
        }
        try {
            RequireInvariant(window->Index < Record.BlocksOnDisk(),
                             "los datos de una ventana se escriben antes que su bloque");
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

template <typename TUpdate>
void TWindowPipeline::Fail(TUpdate idle) {
    {
        std::lock_guard lock(Lock);
        idle();
        if (!Error) {
            Error = std::current_exception();
        }
    }
    Changed.notify_all();
}

void TWindowPipeline::Fail() {
    Fail([] {});
}
