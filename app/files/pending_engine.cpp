// TEMPORARY stand-in, see pending_engine.h.
#include "pending_engine.h"

#include <filesystem>

#include "filecommands.h"
#include "rewrite.h"

namespace {

// Gives the work on one open file what it needs: NewFile hands out real files, while FlushFolder
// makes nothing durable and List reports every folder as empty.
class TPlainFileSystem final : public TFileSystem {
  public:
    std::unique_ptr<TFile> NewFile() override { return std::make_unique<TPlatformFile>(); }
    std::unique_ptr<TFile> CreateNew(const std::string&) override { throw TFileError(1, "n/a"); }
    void Remove(const std::string& path) override { std::filesystem::remove(path); }
    void MakeFolder(const std::string& path) override { std::filesystem::create_directories(path); }
    void FlushFolder(const std::string&) override {}
    std::vector<std::string> List(const std::string&) override { return {}; }
};

// Encrypts a zero block to get Z and makes it the IV. The reset has to follow, as it starts the
// chain from the IV. RewriteFile's undo calls this a second time to bring the chain back to its
// start.
void Prepare(TTwofishContext& context, const TSHA1Digest& key) {
    TwofishInit(context, key.data(), static_cast<std::int32_t>(key.size()));
    TTwofishBlock scratch{};
    TwofishEncryptCBC(context, scratch, scratch);
    context.IV = scratch;
    TwofishReset(context);
}

}  // namespace

TFileSystem& PlatformFileSystem() {
    static TPlainFileSystem files;
    return files;
}

// Reads until a chunk comes back short, so a file of exactly two chunks takes a third read of 0
// bytes, and an empty file gives the SHA-1 of no data.
THashOutcome HashFileContents(TFileSystem& files, const std::string& path, TProgress* progress,
                              TSHA1Digest& digest) {
    const std::unique_ptr<TFile> file = files.NewFile();
    if (!file->Open(path, TFileAccess::ReadOnly)) {
        return THashOutcome::NotOpened;
    }
    std::error_code ignored;
    if (progress)
        progress->Start(std::filesystem::file_size(path, ignored), TProgress::TPhase::Working);
    TSHA1Context context;
    SHA1Init(context);
    TFileChunk buffer;
    std::int32_t count;
    try {
        do {
            if (progress && progress->CancelRequested()) {
                file->CloseQuietly();
                // After a cancel the digest covers only the chunks read so far; it stands for the
                // file only with Done.
                SHA1Final(context, digest);
                return THashOutcome::Cancelled;
            }
            count = file->Read(buffer.data(), FileChunkSize);
            SHA1Update(context, buffer.data(), count);
            if (progress)
                progress->Advance(count);
        } while (count == FileChunkSize);
        file->Close();
    } catch (...) {
        file->CloseQuietly();
        throw;
    }
    SHA1Final(context, digest);
    return THashOutcome::Done;
}

// Converts the file in place, with one CBC chain running through all chunks. done is both the
// offset of the next chunk and the length that undo has to turn back.
TRewriteResult RewriteFile(const std::string& path, const TSHA1Digest& key,
                           TCipherDirection direction, const TRewriteOptions& options) {
    const std::unique_ptr<TFile> file = options.Files->NewFile();
    if (!file->Open(path, TFileAccess::ReadWrite)) {
        return {TRewriteOutcome::NotOpened, {}};
    }
    std::error_code ignored;
    TProgress* const progress = options.Progress;
    if (progress)
        progress->Start(std::filesystem::file_size(path, ignored), TProgress::TPhase::Working);
    TTwofishContext context;
    Prepare(context, key);
    TFileChunk buffer;
    std::int64_t done = 0;
    const auto undo = [&](TRewriteOutcome outcome, const std::string& error) -> TRewriteResult {
        try {
            if (progress)
                progress->Start(done, TProgress::TPhase::Undoing);
            // The first block was converted with the chain at Z, so undo keys the context again
            // and goes through the chunks from offset 0 in order. It applies the opposite cipher
            // direction and no longer looks at the cancel request.
            Prepare(context, key);
            for (std::int64_t at = 0; at < done; at += FileChunkSize) {
                file->Seek(at);
                const std::int32_t count = file->Read(buffer.data(), FileChunkSize);
                if (direction == TCipherDirection::Encrypt) {
                    TwofishDecryptCBCBlocks(context, buffer.data(), count / 16);
                } else {
                    TwofishEncryptCBCBlocks(context, buffer.data(), count / 16);
                }
                file->Seek(at);
                file->Write(buffer.data(), count);
                if (progress)
                    progress->Advance(count);
            }
            file->Close();
        } catch (const TFileError&) {
            file->CloseQuietly();
            TwofishBurn(context);
            // The error reported is the one that led to the undo, not the one caught here.
            return {TRewriteOutcome::FailedHalfDone, error};
        }
        TwofishBurn(context);
        return {outcome, error};
    };
    try {
        std::int32_t count;
        do {
            // Looked at only between chunks, so done is then a whole number of chunks and holds no
            // tail.
            if (progress && progress->CancelRequested()) {
                return undo(TRewriteOutcome::Cancelled, {});
            }
            file->Seek(done);
            count = file->Read(buffer.data(), FileChunkSize);
            // A count of 40 gives 2 blocks: bytes 0 to 31 go through CBC, byte 32 stays, and bytes
            // 33 to 39 are XORed below.
            const std::int32_t blocks = count / 16;
            if (direction == TCipherDirection::Encrypt) {
                TwofishEncryptCBCBlocks(context, buffer.data(), blocks);
            } else {
                TwofishDecryptCBCBlocks(context, buffer.data(), blocks);
            }
            if (count % 16 > 0) {
                // CBC XORs its input with the chain before encrypting. Feeding it the chain itself
                // therefore encrypts a zero block, which gives Z in either direction, wherever the
                // chain stands. This changes the chain, which is harmless only because a short
                // chunk is the last one.
                TTwofishBlock scratch = context.Chain;
                TwofishEncryptCBC(context, scratch, scratch);
                for (int j = 1; j < count % 16; ++j)
                    buffer[blocks * 16 + j] ^= scratch[j];
            }
            // The read moved the position past the chunk, so it has to go back before the result
            // is written over the same bytes.
            file->Seek(done);
            file->Write(buffer.data(), count);
            done += count;
            if (progress)
                progress->Advance(count);
        } while (count == FileChunkSize);
        file->Close();
    } catch (const TFileError& error) {
        return undo(TRewriteOutcome::FailedUndone, error.what());
    }
    TwofishBurn(context);
    return {TRewriteOutcome::Completed, {}};
}

// RewriteFile above writes no records, so there are none to report.
std::vector<TUnfinishedRewrite> UnfinishedRewrites(const TRewriteOptions&) {
    return {};
}
std::optional<TUnfinishedRewrite> UnfinishedRewriteOf(const std::string&, const TRewriteOptions&) {
    return std::nullopt;
}
