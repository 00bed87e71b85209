#pragma once

// The trace of an encrypt or decrypt run of quarvel-cli: what a re-run needs so that it never
// rewrites a second time a file that an earlier run finished, when that run's lines were lost
// with it (a SIGKILL, a power cut, a standard output that was closed or full).
//
// The rewrite's own record guards a file only while it is rewritten: once the file is whole it
// is removed, and from then on nothing tells a finished file from one never started but the
// line on standard output. So before a file's rewrite starts, the run notes in its trace, on the
// disk, who the file is and a fingerprint of its head as plain text. A later run that meets the
// file with no record reads the head as it stands: the same as then, the file was never changed
// and is rewritten; its decryption (after an encrypt; for a decrypt its encryption) the same as
// then, the earlier run finished it and it is left alone; neither, it has changed since, and
// only forget lets a run rewrite it.
//
// A trace is a text file of lines in the "runs" folder of the records folder, locked by its run
// for as long as the run lives. A run that ends with every line on its output removes its trace;
// one whose output failed keeps it. A trace whose run is gone is taken over by the next run or
// forget, which carries on the lines it did not settle and removes it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filehead.h"
#include "filesystem.h"
#include "recordformat.h"
#include "twofish.h"

// The subfolder of the records folder that holds the traces.
inline constexpr char RunTraceFolderName[] = "runs";

struct TTraceEntry {
    TCipherDirection Direction = TCipherDirection::Encrypt;
    TFileIdentity Identity{};
    std::int64_t Length = 0;
    // TraceKeyCheck of the file and the run's key.
    std::uint32_t KeyCheck = 0;
    // TraceFingerprint of the head's plain side: the head as it stood before an encrypt, or the
    // head decrypted before a decrypt.
    TSHA1Digest Plain{};
};

// SHA-1 of a fixed label, Z (the encryption of the all-zero block under the key, the keyed
// context's IV), the file's length as 8 bytes little-endian and the bytes. Through Z, testing a
// password against it costs a key setup and a block encryption, as KeyCheck does.
TSHA1Digest TraceFingerprint(const TTwofishContext& keyed, std::int64_t length,
                             const std::vector<std::uint8_t>& bytes);

// The first 4 bytes, little-endian, of SHA-1 of a fixed label, the file's identity (volume and
// index, 8 bytes each, little-endian) and Z: a password is tested against it at the cost of a
// key setup and a block encryption, and two entries under one password share nothing, so that
// no entry tells whether another file's password is the same.
std::uint32_t TraceKeyCheck(const TFileIdentity& identity, const TTwofishContext& keyed);

// One line of a trace, and back; false for a line of no entry (a torn last line).
std::string TraceLine(const TTraceEntry& entry);
bool ParseTraceLine(const std::string& line, TTraceEntry& entry);

enum class TTraceVerdict {
    // No earlier run noted the file in this direction.
    None,
    // The file is as it stood before an earlier run's rewrite of it started.
    AsBefore,
    // An earlier run's rewrite finished: the file holds its result.
    Done,
    // An earlier run noted the file under another password.
    WrongPassword,
    // An earlier run noted the file, which is now neither as it stood then nor that run's
    // result (another length, other bytes).
    Changed,
};

// What the earlier runs' entries of one file, in the given direction, say of the file as it stands
// (identity, length, head) under the run's keyed context: Done where any says Done, else the
// first of WrongPassword, Changed, AsBefore that any says.
TTraceVerdict JudgeTraceEntries(const std::vector<TTraceEntry>& entries, TCipherDirection direction,
                                const TTwofishContext& keyed, const TFileHead& head);

// The new entry for a file about to be rewritten.
TTraceEntry NewTraceEntry(TCipherDirection direction, const TFileIdentity& identity,
                          const TTwofishContext& keyed, const TFileHead& head);

// One run's traces: its own, made at its first entry, and those of earlier runs. Owned by the
// run; every routine below may be called from any of its threads.
struct TRunTrace {
    TFileSystem* Files = nullptr;
    std::string Folder;
    std::mutex Lock;
    // Under Lock.
    std::unique_ptr<TFile> Own;
    std::string OwnPath;
    // The entries of the earlier runs' traces; Settled those this run has dealt with.
    struct TEarlier {
        TTraceEntry Entry;
        // From a trace whose run is gone, which this run has taken over.
        bool Taken = false;
        bool Settled = false;
    };
    std::vector<TEarlier> Earlier;
    // The traces taken over, open and locked.
    std::vector<std::unique_ptr<TFile>> TakenFiles;
    std::vector<std::string> TakenPaths;
};

// Reads the traces in the records folder: each one whose run is gone is taken over, the others
// are only read. False with the system's text when the folder cannot be made or read.
bool OpenRunTrace(TRunTrace& trace, TFileSystem& files, const std::string& recordFolder,
                  std::string& error);

// The earlier entries of the file of identity that this run has not settled.
std::vector<TTraceEntry> EarlierTraceEntries(TRunTrace& trace, const TFileIdentity& identity);
// Marks them dealt with: they go when this run ends.
void SettleTraceEntries(TRunTrace& trace, const TFileIdentity& identity);

// Adds entry to this run's own trace and makes it durable before it returns, so that it is on the
// disk before the rewrite removes its record. Throws TFileError.
void NoteTraceEntry(TRunTrace& trace, const TTraceEntry& entry);

// At the run's end: the earlier entries not settled are carried on into a trace that stays, and
// the traces taken over are removed. This run's own entries stay too when keepOwn (its output was
// lost), and go otherwise. Failures are dropped: the traces left then say no less than before.
void CloseRunTrace(TRunTrace& trace, bool keepOwn);
