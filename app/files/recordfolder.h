#pragma once

// A file's record in the records folder: first the record named by the file's identity, and when
// there is none, one that names the file's path and length (the identity changes when a device is
// numbered anew: a disk plugged in again, LVM, btrfs). A record is acted on only under its lock:
// the run that owns a record holds the lock for the run's whole length, so no other run deletes
// it, takes it over or lists it as unfinished.

#include <cstdint>
#include <memory>
#include <string>

#include "filesystem.h"
#include "recordformat.h"

struct TFoundRecord {
    enum class TKind { None, Live, Torn, Valid, Damaged, OtherVersion };
    TKind Kind = TKind::None;
    // The record file's path.
    std::string Path;
    // Torn, Valid, Damaged, OtherVersion: the record, open and locked.
    std::unique_ptr<TFile> File;
    TDecodedHeader Decoded;
};

// The record at path, opened with access and locked; Kind None when there is none, Live when
// another run holds it.
TFoundRecord OpenRecord(TFileSystem& files, const std::string& path, TFileAccess access);

// The record of the file of the given identity, absolute path and length. A torn record under the
// file's identity is removed when removeTorn (the caller holds the file's lock): it holds no block,
// so no byte of the file was changed under it.
TFoundRecord FindRecord(TFileSystem& files, const std::string& folder,
                        const TFileIdentity& identity, const std::string& absolutePath,
                        std::int64_t length, TFileAccess access, bool removeTorn);

// A record that names absolutePath, whatever length it gives: for a file that is gone.
TFoundRecord FindRecordByPath(TFileSystem& files, const std::string& folder,
                              const std::string& absolutePath, TFileAccess access);
