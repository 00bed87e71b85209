#include "filecommands.h"

#include <memory>

#include "tools.h"

namespace {

// Reads of the hash: as large as one read-ahead of the platform file.
constexpr std::int32_t HashReadSize = 65536;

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

}  // namespace

THashOutcome HashFileContents(TFileSystem& files, const std::string& path, TSHA1Digest& digest,
                              TProgress* progress) {
    const auto file = files.NewFile();
    if (!file->Open(path, TFileAccess::ReadOnly)) {
        return THashOutcome::NotOpened;
    }
    TQuietClose close(*file);
    if (progress != nullptr) {
        progress->Start(file->Length(), TProgress::TPhase::Working);
    }
    TSHA1Context context;
    TSHA1Wipe wipe(context);
    SHA1Init(context);
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(HashReadSize);
    std::int32_t count;
    do {
        if (progress != nullptr && progress->CancelRequested()) {
            return THashOutcome::Cancelled;
        }
        count = file->Read(buffer.get(), HashReadSize);
        SHA1Update(context, buffer.get(), count);
        if (progress != nullptr) {
            progress->Advance(count);
        }
    } while (count == HashReadSize);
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
