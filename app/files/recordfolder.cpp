/*
 * Finds the records of unfinished rewrites in a folder and tells what state each is in. Every
 * record is opened through OpenRecord, which takes its lock before it decodes the header. The two
 * searches first use Names to pass over records of other paths without locking them, and return
 * the first usable match with its file still open. The last two functions turn what was found into
 * the entries shown to the user, and neither removes anything from the folder.
 */
#include "recordfolder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "rewrite.h"

namespace {

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

// The record's header as far as the record holds one.
TDecodedHeader ReadHeaderOf(TFile& record) {
    const std::int64_t length = record.Length();
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::int64_t>(length, MaxHeaderBytes)));
    record.Seek(0);
    // Cut to what was really read, so that DecodeHeader does not take the buffer's zero filling
    // for header bytes. It also gets the record's full length.
    head.resize(
        static_cast<std::size_t>(record.Read(head.data(), static_cast<std::int32_t>(head.size()))));
    return DecodeHeader(head, length);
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

// Whether the record at path names absolutePath (and length, unless negative), read from its
// fixed part and path only, without its lock: a cheap test before the record is opened for good.
bool Names(TFileSystem& files, const std::string& path, const std::string& absolutePath,
           std::int64_t length) {
    const auto record = files.NewFile();
    if (!record->Open(path, TFileAccess::ReadOnly)) {
        return false;
    }
    TQuietClose close(*record);
    std::uint8_t fixed[HeaderFixedBytes];
    // This read leaves the position right behind the fixed part, where the path begins; the second
    // read relies on that.
    if (record->Read(fixed, HeaderFixedBytes) != HeaderFixedBytes) {
        return false;
    }
    std::uint64_t recordLength = 0;
    std::uint32_t pathLength = 0;
    // Both numbers are stored lowest byte first, so the loops run from the highest byte down. Path
    // length bytes 0A 01 00 00 build up as 0, 0, 1, then 1 * 256 + 10 = 266.
    for (int i = 7; i >= 0; --i) {
        recordLength = (recordLength << 8) | fixed[16 + i];
    }
    for (int i = 3; i >= 0; --i) {
        pathLength = (pathLength << 8) | fixed[48 + i];
    }
    // The stored path length must equal the wanted one before any path is read, so a damaged
    // length never decides the size of the buffer.
    if ((length >= 0 && recordLength != static_cast<std::uint64_t>(length)) ||
        pathLength != absolutePath.size()) {
        return false;
    }
    std::string named(absolutePath.size(), '\0');
    return record->Read(named.data(), static_cast<std::int32_t>(named.size())) ==
               static_cast<std::int32_t>(named.size()) &&
           named == absolutePath;
}

}  // namespace

// File is set only when the lock was obtained, so a Live result has no open file and an undecoded
// header. Otherwise the caller holds the locked record through File, whatever state the header is
// in.
TFoundRecord OpenRecord(TFileSystem& files, const std::string& path, TFileAccess access) {
    TFoundRecord found;
    found.Path = path;
    auto record = files.NewFile();
    if (!record->Open(path, access)) {
        return found;
    }
    if (!record->TryLock()) {
        found.Kind = TFoundRecord::TKind::Live;
        return found;
    }
    found.Decoded = ReadHeaderOf(*record);
    found.Kind = KindOf(found.Decoded.State);
    found.File = std::move(record);
    return found;
}

// Looks first for the record named after the file's identity, which counts even when it is Live
// and is not compared with the path or length. Only when that one is missing or torn does it
// search the other records for one that names the same path and length.
TFoundRecord FindRecord(TFileSystem& files, const std::string& folder,
                        const TFileIdentity& identity, const std::string& absolutePath,
                        std::int64_t length, TFileAccess access, bool removeTorn) {
    const std::string own = InFolder(folder, RecordName(identity));
    {
        TFoundRecord found = OpenRecord(files, own, access);
        if (found.Kind == TFoundRecord::TKind::Torn) {
            // The record has to be closed before it is removed, since Windows refuses to delete a
            // file that is held open without shared deletion. The flush then makes the removal
            // durable.
            found.File->Close();
            if (removeTorn) {
                files.Remove(own);
                files.FlushFolder(folder);
            }
        } else if (found.Kind != TFoundRecord::TKind::None) {
            return found;
        }
    }
    for (const std::string& name : files.List(folder)) {
        const std::string path = InFolder(folder, name);
        if (!IsRecordName(name) || path == own || !Names(files, path, absolutePath, length)) {
            continue;
        }
        TFoundRecord found = OpenRecord(files, path, access);
        // A live record that names the path is another file's, which was there before; a torn
        // one names nothing.
        if (found.Kind != TFoundRecord::TKind::None && found.Kind != TFoundRecord::TKind::Live &&
            found.Kind != TFoundRecord::TKind::Torn) {
            return found;
        }
    }
    return {};
}

// Works without the file itself, so there is no length to compare and -1 switches that test off.
// Unlike the search by path in FindRecord, this one also returns a Live record.
TFoundRecord FindRecordByPath(TFileSystem& files, const std::string& folder,
                              const std::string& absolutePath, TFileAccess access) {
    for (const std::string& name : files.List(folder)) {
        const std::string path = InFolder(folder, name);
        if (IsRecordName(name) && Names(files, path, absolutePath, -1)) {
            TFoundRecord found = OpenRecord(files, path, access);
            if (found.Kind != TFoundRecord::TKind::None &&
                found.Kind != TFoundRecord::TKind::Torn) {
                return found;
            }
        }
    }
    return {};
}

// --- what the records folder holds, for the window and the command line ----------------------

TUnfinishedList UnfinishedRewrites(const TRewriteOptions& options, std::size_t limit) {
    TUnfinishedList list;
    if (options.RecordFolder.empty()) {
        return list;
    }
    const std::vector<std::string> names = options.Files->List(options.RecordFolder);
    std::size_t read = 0;
    // read counts the names looked at, including those that add no entry, so it marks where the
    // count of the rest begins.
    for (; read < names.size() && list.Shown.size() < limit; ++read) {
        if (!IsRecordName(names[read])) {
            continue;
        }
        TFoundRecord found;
        try {
            found = OpenRecord(*options.Files, InFolder(options.RecordFolder, names[read]),
                               TFileAccess::ReadOnly);
        } catch (const TFileError&) {
            // A record that fails to read is left out, so that it does not hide the others.
            continue;
        }
        const TRecordHeader& header = found.Decoded.Header;
        switch (found.Kind) {
            case TFoundRecord::TKind::Valid:
                list.Shown.push_back({header.Path, header.Direction, TRecordState::Unfinished});
                break;
            case TFoundRecord::TKind::Damaged:
                // The path of a damaged header is passed on only if the decoder marked it
                // readable; otherwise it is left empty.
                list.Shown.push_back({found.Decoded.PathReadable ? header.Path : std::string(),
                                      header.Direction, TRecordState::Damaged});
                break;
            case TFoundRecord::TKind::OtherVersion:
                list.Shown.push_back({{}, header.Direction, TRecordState::OtherVersion});
                break;
            case TFoundRecord::TKind::None:
            case TFoundRecord::TKind::Live:
            case TFoundRecord::TKind::Torn:
                break;
        }
    }
    // The rest is counted by name alone, without opening, so More may include live or torn
    // records. With a limit of 2 and five records, the first of them live, three are looked at,
    // two shown, and More is 2.
    list.More = static_cast<std::size_t>(
        std::count_if(names.begin() + static_cast<std::ptrdiff_t>(read), names.end(),
                      [](const std::string& name) { return IsRecordName(name); }));
    return list;
}

std::optional<TUnfinishedRewrite> UnfinishedRewriteOf(const std::string& path,
                                                      const TRewriteOptions& options) {
    const auto file = options.Files->NewFile();
    if (options.RecordFolder.empty() || !file->Open(path, TFileAccess::ReadOnly)) {
        return std::nullopt;
    }
    TQuietClose closeFile(*file);
    try {
        // Opened read-only and with removeTorn false, so that asking about a file leaves its
        // records as they are.
        const TFoundRecord found =
            FindRecord(*options.Files, options.RecordFolder, file->Identity(),
                       options.Files->Absolute(path), file->Length(), TFileAccess::ReadOnly, false);
        const TRecordHeader& header = found.Decoded.Header;
        switch (found.Kind) {
            case TFoundRecord::TKind::None:
            case TFoundRecord::TKind::Torn:
                return std::nullopt;
            case TFoundRecord::TKind::Live:
                // OpenRecord returns before decoding a live record, so Direction has only its
                // default value here and the path is left empty.
                return TUnfinishedRewrite{{}, header.Direction, TRecordState::Live};
            case TFoundRecord::TKind::Valid:
                return TUnfinishedRewrite{header.Path, header.Direction, TRecordState::Unfinished};
            case TFoundRecord::TKind::Damaged:
                return TUnfinishedRewrite{found.Decoded.PathReadable ? header.Path : std::string(),
                                          header.Direction, TRecordState::Damaged};
            case TFoundRecord::TKind::OtherVersion:
                return TUnfinishedRewrite{{}, header.Direction, TRecordState::OtherVersion};
        }
    } catch (const TFileError&) {
    }
    // A record that could not be read gives the same answer as no record.
    return std::nullopt;
}
