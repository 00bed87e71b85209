#include "recordfolder.h"

#include <algorithm>
#include <optional>

#include "rewritepipeline.h"

namespace {

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

// The record's first bytes, as many as bytes, or as the record holds.
std::vector<std::uint8_t> HeadOf(TFile& record, std::int64_t bytes) {
    std::vector<std::uint8_t> head(static_cast<std::size_t>(bytes));
    record.Seek(0);
    head.resize(
        static_cast<std::size_t>(record.Read(head.data(), static_cast<std::int32_t>(head.size()))));
    return head;
}

// The pieces in which a record is read through.
constexpr std::int32_t ReadPiece = 1 << 20;

// Whether the record, length bytes long, holds anything but zero bytes past its header: a block,
// or part of one. The first block's first sector says so for every record but one cut by a crash
// before that sector.
bool HoldsBlocks(TFile& record, const TRecordHeader& header, std::int64_t length) {
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(ReadPiece));
    for (std::int64_t at = header.Size, size = SectorSize; at < length;
         at += size, size = ReadPiece) {
        record.Seek(at);
        const std::int32_t read = record.Read(piece.data(), static_cast<std::int32_t>(size));
        if (std::any_of(piece.begin(), piece.begin() + read,
                        [](std::uint8_t byte) { return byte != 0; })) {
            return true;
        }
        if (read < size) {
            break;
        }
    }
    return false;
}

TFoundRecord::TKind KindOf(THeaderState state) {
    switch (state) {
        case THeaderState::Valid:
            return TFoundRecord::TKind::Valid;
        case THeaderState::Damaged:
            return TFoundRecord::TKind::Damaged;
        case THeaderState::OtherVersion:
            return TFoundRecord::TKind::OtherVersion;
        // Torn shares the return after the switch, which also covers a value outside the
        // enumeration.
        case THeaderState::Torn:
            break;
    }
    return TFoundRecord::TKind::Torn;
}

// What the header of the record at path names, read without a lock: a cheap look before the
// record is opened for good, for a record that may name a path of pathBytes bytes. Only the
// header's fixed part and that many bytes of its path are read: a header that names a longer
// path gives no look, as one that cannot be read, and either way names another path. Empty when
// there is none that this program reads.
std::optional<THeaderPeek> PeekAt(TFileSystem& files, const std::string& path,
                                  std::size_t pathBytes) {
    const auto record = files.NewFile();
    std::string refusal;
    if (!record->OpenOwn(path, TFileAccess::ReadOnly, refusal)) {
        return std::nullopt;
    }
    TQuietClose close(*record);
    constexpr std::int32_t fixedBytes =
        std::max(HeaderFixedBytes(RecordVersion), HeaderFixedBytes(OldRecordVersion));
    return PeekHeader(HeadOf(*record, fixedBytes + static_cast<std::int64_t>(pathBytes)));
}

// Whether a found record is one to act on: not missing, not live, not torn.
bool Usable(const TFoundRecord& found) {
    return found.Kind != TFoundRecord::TKind::None && found.Kind != TFoundRecord::TKind::Live &&
           found.Kind != TFoundRecord::TKind::Torn;
}

}  // namespace

namespace {

std::uint64_t IdentityKey(const TFileIdentity& identity) {
    return identity.Volume * 0x9E3779B97F4A7C15 ^ identity.Index;
}

// The records that may name absolutePath: those whose names carry its hash, and every record of
// version 1, whose path is in its header only.
std::vector<std::size_t> PathCandidates(const TRecordIndex& index,
                                        const std::string& absolutePath) {
    std::vector<std::size_t> candidates = index.Old;
    const auto [first, last] = index.ByPath.equal_range(RecordPathHash(absolutePath));
    for (auto at = first; at != last; ++at) {
        candidates.push_back(at->second);
    }
    return candidates;
}

}  // namespace

std::shared_ptr<const TRecordIndex> IndexOf(TRecordListing* listing, TFileSystem& files,
                                            const std::string& folder) {
    TRecordListing local;
    return (listing != nullptr ? *listing : local).Index(files, folder);
}

std::shared_ptr<const TRecordIndex> TRecordListing::Index(TFileSystem& files,
                                                          const std::string& folder) {
    const std::lock_guard guard(Lock);
    if (Read && Folder == folder) {
        return Read;
    }
    auto index = std::make_shared<TRecordIndex>();
    index->Names = files.List(folder);
    index->Parts.resize(index->Names.size());
    for (std::size_t i = 0; i < index->Names.size(); ++i) {
        const auto parts = ParseRecordName(index->Names[i]);
        if (!parts) {
            continue;
        }
        index->Parts[i] = *parts;
        if (parts->PathHash) {
            index->ByIdentity.emplace(IdentityKey(parts->Identity), i);
            index->ByPath.emplace(*parts->PathHash, i);
        } else {
            index->Old.push_back(i);
        }
    }
    Folder = folder;
    Read = index;
    return Read;
}

TFoundRecord OpenRecord(TFileSystem& files, const std::string& path, TRecordLock lock) {
    TFoundRecord found;
    found.Path = path;
    auto record = files.NewFile();
    const bool exclusive = lock == TRecordLock::Exclusive;
    if (!record->OpenOwn(path, exclusive ? TFileAccess::ReadWrite : TFileAccess::ReadOnly,
                         found.Refusal)) {
        if (!found.Refusal.empty()) {
            found.Kind = TFoundRecord::TKind::Untrusted;
        }
        return found;
    }
    if (exclusive ? !TakeRecordLock(files, *record, path) : !record->TryLockShared()) {
        found.Kind = TFoundRecord::TKind::Live;
        return found;
    }
    // Opened before its owner removed it, and locked once the owner let go: what the open file
    // holds is no record of the folder any more.
    if (files.IdentityOf(path) != record->Identity()) {
        return found;
    }
    const std::int64_t length = record->Length();
    found.Decoded =
        DecodeHeader(HeadOf(*record, std::min<std::int64_t>(length, MaxHeaderBytes)), length);
    found.Kind = KindOf(found.Decoded.State);
    // A header with nothing behind it: whole, but torn before its first block all the same.
    if (found.Kind == TFoundRecord::TKind::Valid &&
        !HoldsBlocks(*record, found.Decoded.Header, length)) {
        found.Kind = TFoundRecord::TKind::Torn;
    }
    found.File = std::move(record);
    return found;
}

void RemoveRecord(TFileSystem& files, const std::string& folder, TFoundRecord& found) {
    TQuietClose close(*found.File);
    files.Remove(found.Path);
    found.File->Close();
    files.FlushFolder(folder);
}

TFoundRecord FindRecord(TFileSystem& files, const std::string& folder,
                        const TFileIdentity& identity, const std::string& absolutePath,
                        std::int64_t length, TRecordLock lock, bool removeTorn,
                        TRecordListing* listing) {
    // Opens the record named; hands it back when it is one to act on. A torn one of this file is
    // removed when asked, then the look goes on.
    const auto own = [&](const std::string& path) -> std::optional<TFoundRecord> {
        TFoundRecord found = OpenRecord(files, path, lock);
        if (found.Kind == TFoundRecord::TKind::Torn) {
            if (removeTorn && lock == TRecordLock::Exclusive) {
                RemoveRecord(files, folder, found);
            }
            return std::nullopt;
        }
        if (found.Kind == TFoundRecord::TKind::None) {
            return std::nullopt;
        }
        return found;
    };
    for (const std::string& name : {RecordName(identity, absolutePath), OldRecordName(identity)}) {
        if (auto found = own(InFolder(folder, name))) {
            return std::move(*found);
        }
    }
    const auto index = IndexOf(listing, files, folder);
    // The file's own, under the name of a path it had before.
    const auto [first, last] = index->ByIdentity.equal_range(IdentityKey(identity));
    for (auto at = first; at != last; ++at) {
        if (index->Parts[at->second].Identity == identity) {
            if (auto found = own(InFolder(folder, index->Names[at->second]))) {
                return std::move(*found);
            }
        }
    }
    // Another identity's that names the path.
    bool others = false;
    for (const std::size_t candidate : PathCandidates(*index, absolutePath)) {
        if (index->Parts[candidate].Identity == identity) {
            continue;
        }
        const std::string path = InFolder(folder, index->Names[candidate]);
        const auto peek = PeekAt(files, path, absolutePath.size());
        if (!peek || peek->Path != absolutePath || peek->Length != length ||
            peek->Identity == identity) {
            continue;
        }
        if (peek->Identity.Volume == identity.Volume) {
            others = true;
            continue;
        }
        TFoundRecord found = OpenRecord(files, path, lock);
        // A live record that names the path is another file's, which was there before; a torn
        // one names nothing.
        if (Usable(found)) {
            return found;
        }
    }
    TFoundRecord none;
    if (others) {
        none.Kind = TFoundRecord::TKind::Others;
    }
    return none;
}

TFoundRecord FindRecordByPath(TFileSystem& files, const std::string& folder,
                              const std::string& absolutePath, TRecordLock lock,
                              TRecordListing* listing) {
    const auto index = IndexOf(listing, files, folder);
    for (const std::size_t candidate : PathCandidates(*index, absolutePath)) {
        const std::string path = InFolder(folder, index->Names[candidate]);
        const auto peek = PeekAt(files, path, absolutePath.size());
        if (peek && peek->Path == absolutePath) {
            TFoundRecord found = OpenRecord(files, path, lock);
            if (Usable(found)) {
                return found;
            }
        }
    }
    return {};
}

TBlockState JudgeBlocks(TFile& record, const TRecordHeader& header) {
    const std::int64_t length = record.Length();
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> checks;
    std::vector<TSurvivingCheck> surviving;
    bool torn = false;
    for (std::int64_t k = 0; k < header.Windows() && header.BlockOffset(k) < length; ++k) {
        bytes.resize(static_cast<std::size_t>(header.BlockUsedBytes(k)));
        record.Seek(header.BlockOffset(k));
        bytes.resize(static_cast<std::size_t>(
            record.Read(bytes.data(), static_cast<std::int32_t>(bytes.size()))));
        const TBlockState state = DecodeBlock(header, k, bytes, checks);
        if (state == TBlockState::Damaged ||
            (state == TBlockState::Torn && !SurvivingChecks(header, k, bytes, surviving))) {
            return TBlockState::Damaged;
        }
        torn = torn || state == TBlockState::Torn;
    }
    return torn ? TBlockState::Torn : TBlockState::Valid;
}
