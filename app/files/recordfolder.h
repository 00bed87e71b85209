#pragma once

// A file's record in the records folder. A record is named by its file's identity and the hash of
// its path (RecordName), so that the folder's names alone lead to it:
//   - the name of the file's identity and path: the record of this file, unless it was renamed
//     since, or the record is of version 1, which is named by the identity alone (OldRecordName);
//   - a name of the file's identity with another path: this file's, renamed since;
//   - a name of the path's hash, whose header then names the path and the file's length: the
//     record of a file whose identity changed, as a device numbered anew changes it (a disk
//     plugged in again, LVM, btrfs). Only when the record names another volume than the file's,
//     though: one on the file's own volume, with another file index, belongs to another file that
//     stood at this path and may still stand under another name. It is left alone (TKind::Others).
// The folder's names are read once for a listing or for a command-line run (TRecordListing).
//
// A record is acted on only under its exclusive lock, which the run that owns it holds for the
// run's whole length; whoever only reads it holds its shared lock meanwhile (rewritepipeline.h).
// Records are opened as the user's own files (TFile::OpenOwn): one that another user owns or may
// write to, or a symbolic link, is refused and never followed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "filesystem.h"
#include "recordformat.h"

// The names of a records folder, by what each names: read once, for the look-ups of one listing
// or of one command-line run.
struct TRecordIndex {
    std::vector<std::string> Names;  // every name of the folder, records or not
    // Positions in Names of the records of version 2, by identity and by path hash, and of those
    // of version 1, which name their path in their header only.
    std::unordered_multimap<std::uint64_t, std::size_t> ByIdentity, ByPath;
    std::vector<std::size_t> Old;
    std::vector<TRecordNameParts> Parts;  // of each name in Names; empty Identity where none
};

// A records folder's index, read the first time it is asked for and kept. Safe to share among
// threads. A record made or removed since is not in it: it serves to find the records of files
// renamed or renumbered, which no run of this one makes.
class TRecordListing {
  public:
    std::shared_ptr<const TRecordIndex> Index(TFileSystem& files, const std::string& folder);

  private:
    std::mutex Lock;
    std::string Folder;
    std::shared_ptr<const TRecordIndex> Read;
};

// The index of listing, or of a listing of its own when there is none.
std::shared_ptr<const TRecordIndex> IndexOf(TRecordListing* listing, TFileSystem& files,
                                            const std::string& folder);

enum class TRecordLock {
    // For the run that owns the record, and for one that removes it.
    Exclusive,
    // For one that only reads it.
    Shared,
};

struct TFoundRecord {
    enum class TKind {
        None,
        // Its owner holds it: a run of its file is at work.
        Live,
        // Nothing past its header: no block was written, so no byte of the file changed.
        Torn,
        Valid,
        Damaged,
        OtherVersion,
        // Not the user's own, or a symbolic link: Refusal says which and why.
        Untrusted,
        // Names the file's path, but belongs to another file of the file's volume; not opened.
        Others,
    };
    TKind Kind = TKind::None;
    // The record file's path.
    std::string Path;
    // Torn, Valid, Damaged, OtherVersion: the record, open and locked as asked.
    std::unique_ptr<TFile> File;
    TDecodedHeader Decoded;
    std::string Refusal;
};

// The record at path, opened (for reading and writing when exclusive) and locked; Kind None when
// there is none, Live when its owner holds it.
TFoundRecord OpenRecord(TFileSystem& files, const std::string& path, TRecordLock lock);

// The record of the file of the given identity, absolute path and length. A torn record of the
// file is removed when removeTorn (the caller holds the file's lock, and asks for the exclusive
// one): it holds no block, so no byte of the file was changed under it. listing: the folder's
// names when they were read already; null to read them when needed.
TFoundRecord FindRecord(TFileSystem& files, const std::string& folder,
                        const TFileIdentity& identity, const std::string& absolutePath,
                        std::int64_t length, TRecordLock lock, bool removeTorn,
                        TRecordListing* listing);

// A record that names absolutePath, whatever length it gives: for a file that is gone.
TFoundRecord FindRecordByPath(TFileSystem& files, const std::string& folder,
                              const std::string& absolutePath, TRecordLock lock,
                              TRecordListing* listing);

// What the blocks of a record with a valid header say, read from the record alone: Damaged when a
// block is damaged, or when past one that is torn the record holds what no crash leaves (a block
// that is there whole and does not check out, or a sector that names another block); Torn when a
// block is torn, which only the file can still tell from damage (the walk in rewrite.cpp); Valid
// when every block checks out.
TBlockState JudgeBlocks(TFile& record, const TRecordHeader& header);

// Removes a record found with the exclusive lock: its name first, then its file.
void RemoveRecord(TFileSystem& files, const std::string& folder, TFoundRecord& found);
