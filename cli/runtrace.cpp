#include "runtrace.h"

#include <charconv>
#include <random>

#include "tools.h"

namespace {

constexpr char FingerprintLabel[] = "Quarvel command line run trace";
constexpr char KeyCheckLabel[] = "Quarvel command line run trace key check of one file";
constexpr char TraceSuffix[] = ".run";

bool IsTraceName(const std::string& name) {
    return name.ends_with(TraceSuffix) && name.size() > sizeof TraceSuffix - 1;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += Digits[bytes[i] >> 4];
        text += Digits[bytes[i] & 15];
    }
    return text;
}

template <typename TNumber>
bool Number(std::string_view text, int base, TNumber& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The whole of an open trace.
std::string ReadAll(TFile& file) {
    std::string text;
    char buffer[8192];
    for (;;) {
        const std::int32_t count = file.Read(buffer, sizeof buffer);
        if (count == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

std::vector<TTraceEntry> ParseTrace(const std::string& text) {
    std::vector<TTraceEntry> entries;
    std::size_t start = 0;
    // A last line without its line end was cut short by the end of its run.
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        TTraceEntry entry;
        if (ParseTraceLine(text.substr(start, end - start), entry)) {
            entries.push_back(entry);
        }
    }
    return entries;
}

// A trace of the entries, created whole under a new name in folder; its path.
std::unique_ptr<TFile> CreateTrace(TFileSystem& files, const std::string& folder,
                                   std::string& path) {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        const std::uint64_t name = (std::uint64_t{random()} << 32) ^ random();
        path = folder + "/" + Hex64(name) + TraceSuffix;
        std::unique_ptr<TFile> file;
        try {
            file = files.CreateNew(path);
        } catch (const TFileError&) {
            if (attempt == 3) {
                throw;
            }
            continue;
        }
        // Another run that lists the folder between the creation and the lock takes the new
        // trace for one whose run is gone, and removes it at its end; a name of its own again,
        // then.
        if (file->TryLock()) {
            files.FlushFolder(folder);
            return file;
        }
        if (attempt == 3) {
            throw TFileError(0, "no se ha podido crear el rastro de la ejecución");
        }
    }
}

// The bytes of a decrypted head overwritten before they go; an empty one has no memory.
void WipeHead(std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) {
        SecureZero(bytes.data(), bytes.size());
    }
}

void WriteText(TFile& file, const std::string& text) {
    file.Write(text.data(), static_cast<std::int32_t>(text.size()));
}

}  // namespace

TSHA1Digest TraceFingerprint(const TTwofishContext& keyed, std::int64_t length,
                             const std::vector<std::uint8_t>& bytes) {
    TSHA1Context context;
    SHA1Init(context);
    SHA1Update(context, FingerprintLabel, sizeof FingerprintLabel - 1);
    SHA1Update(context, keyed.IV.data(), static_cast<std::int32_t>(keyed.IV.size()));
    std::uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i) {
        lengthBytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> (8 * i));
    }
    SHA1Update(context, lengthBytes, 8);
    if (!bytes.empty()) {
        SHA1Update(context, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    TSHA1Digest digest;
    SHA1Final(context, digest);
    return digest;
}

std::uint32_t TraceKeyCheck(const TFileIdentity& identity, const TTwofishContext& keyed) {
    TSHA1Context context;
    SHA1Init(context);
    SHA1Update(context, KeyCheckLabel, sizeof KeyCheckLabel - 1);
    std::uint8_t identityBytes[16];
    for (int i = 0; i < 8; ++i) {
        identityBytes[i] = static_cast<std::uint8_t>(identity.Volume >> (8 * i));
        identityBytes[8 + i] = static_cast<std::uint8_t>(identity.Index >> (8 * i));
    }
    SHA1Update(context, identityBytes, 16);
    SHA1Update(context, keyed.IV.data(), static_cast<std::int32_t>(keyed.IV.size()));
    TSHA1Digest digest;
    SHA1Final(context, digest);
    return static_cast<std::uint32_t>(digest[0]) | static_cast<std::uint32_t>(digest[1]) << 8 |
           static_cast<std::uint32_t>(digest[2]) << 16 |
           static_cast<std::uint32_t>(digest[3]) << 24;
}

std::string TraceLine(const TTraceEntry& entry) {
    std::uint8_t check[4];
    for (int i = 0; i < 4; ++i) {
        check[i] = static_cast<std::uint8_t>(entry.KeyCheck >> (24 - 8 * i));
    }
    return std::string(entry.Direction == TCipherDirection::Encrypt ? "e " : "d ") +
           Hex64(entry.Identity.Volume) + " " + Hex64(entry.Identity.Index) + " " +
           std::to_string(entry.Length) + " " + Hex(check, 4) + " " +
           Hex(entry.Plain.data(), entry.Plain.size()) + " " + Hex64(entry.Birth);
}

bool ParseTraceLine(const std::string& line, TTraceEntry& entry) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t end = line.find(' ');; end = line.find(' ', start)) {
        fields.emplace_back(std::string_view(line).substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if ((fields.size() != 6 && fields.size() != 7) || (fields[0] != "e" && fields[0] != "d") ||
        fields[5].size() != 2 * entry.Plain.size()) {
        return false;
    }
    entry.Birth = 0;
    if (fields.size() == 7 && (fields[6].size() != 16 || !Number(fields[6], 16, entry.Birth))) {
        return false;
    }
    entry.Direction = fields[0] == "e" ? TCipherDirection::Encrypt : TCipherDirection::Decrypt;
    if (!Number(fields[1], 16, entry.Identity.Volume) ||
        !Number(fields[2], 16, entry.Identity.Index) || !Number(fields[3], 10, entry.Length) ||
        fields[4].size() != 8 || !Number(fields[4], 16, entry.KeyCheck) || entry.Length < 0) {
        return false;
    }
    for (std::size_t i = 0; i < entry.Plain.size(); ++i) {
        if (!Number(fields[5].substr(2 * i, 2), 16, entry.Plain[i])) {
            return false;
        }
    }
    return true;
}

TTraceEntry NewTraceEntry(TCipherDirection direction, const TFileIdentity& identity,
                          const TTwofishContext& keyed, const TFileHead& head) {
    TTraceEntry entry;
    entry.Direction = direction;
    entry.Identity = identity;
    entry.Length = head.Length;
    entry.Birth = head.Birth;
    entry.KeyCheck = TraceKeyCheck(identity, keyed);
    if (direction == TCipherDirection::Encrypt) {
        entry.Plain = TraceFingerprint(keyed, head.Length, head.Bytes);
    } else {
        std::vector<std::uint8_t> plain;
        RewriteFileHead(keyed, head, TCipherDirection::Decrypt, plain);
        entry.Plain = TraceFingerprint(keyed, head.Length, plain);
        WipeHead(plain);
    }
    return entry;
}

TTraceVerdict JudgeTraceEntries(const std::vector<TTraceEntry>& entries, TCipherDirection direction,
                                const TTwofishContext& keyed, const TFileHead& head) {
    std::vector<std::uint8_t> decrypted;
    RewriteFileHead(keyed, head, TCipherDirection::Decrypt, decrypted);
    const TSHA1Digest asItStands = TraceFingerprint(keyed, head.Length, head.Bytes);
    const TSHA1Digest asDecrypted = TraceFingerprint(keyed, head.Length, decrypted);
    WipeHead(decrypted);
    // The head's plain side before the rewrite, and after it.
    const bool encrypt = direction == TCipherDirection::Encrypt;
    const TSHA1Digest& before = encrypt ? asItStands : asDecrypted;
    const TSHA1Digest& after = encrypt ? asDecrypted : asItStands;
    TTraceVerdict verdict = TTraceVerdict::None;
    const auto note = [&](TTraceVerdict found) {
        // Done first: of all the ways to be wrong, rewriting a finished file again is the costly
        // one.
        constexpr TTraceVerdict Order[] = {TTraceVerdict::Done, TTraceVerdict::WrongPassword,
                                           TTraceVerdict::Changed, TTraceVerdict::AsBefore,
                                           TTraceVerdict::None};
        for (const TTraceVerdict first : Order) {
            if (verdict == first || found == first) {
                verdict = first;
                return;
            }
        }
    };
    for (const TTraceEntry& entry : entries) {
        if (entry.Direction != direction) {
            continue;
        }
        if (entry.KeyCheck != TraceKeyCheck(entry.Identity, keyed)) {
            note(TTraceVerdict::WrongPassword);
        } else if (entry.Length != head.Length) {
            note(TTraceVerdict::Changed);
        } else if (entry.Plain == before) {
            // Checked first: where the rewrite changes no byte of the head (a file of one byte,
            // whose tail rule keeps it), the file as it stands is both sides at once, and the
            // rewrite leaves it so.
            note(TTraceVerdict::AsBefore);
        } else if (entry.Plain == after) {
            note(TTraceVerdict::Done);
        } else {
            note(TTraceVerdict::Changed);
        }
    }
    return verdict;
}

bool OpenRunTrace(TRunTrace& trace, TFileSystem& files, const std::string& recordFolder,
                  std::string& error) {
    trace.Files = &files;
    trace.Folder = recordFolder + "/" + RunTraceFolderName;
    try {
        files.MakeFolder(trace.Folder);
        for (const std::string& name : files.List(trace.Folder)) {
            if (!IsTraceName(name)) {
                continue;
            }
            const std::string path = trace.Folder + "/" + name;
            auto file = files.NewFile();
            // Gone meanwhile, when its run has just ended.
            if (!file->Open(path, TFileAccess::ReadWrite)) {
                continue;
            }
            const bool taken = file->TryLock();
            for (const TTraceEntry& entry : ParseTrace(ReadAll(*file))) {
                trace.Earlier.push_back({entry, taken, false});
            }
            if (taken) {
                trace.TakenFiles.push_back(std::move(file));
                trace.TakenPaths.push_back(path);
            }
        }
    } catch (const TFileError& failure) {
        error = failure.what();
        return false;
    }
    return true;
}

std::vector<TTraceEntry> EarlierTraceEntries(TRunTrace& trace, const TFileIdentity& identity,
                                             std::uint64_t birth) {
    const std::lock_guard lock(trace.Lock);
    std::vector<TTraceEntry> entries;
    for (TRunTrace::TEarlier& earlier : trace.Earlier) {
        if (earlier.Settled || !(earlier.Entry.Identity == identity)) {
            continue;
        }
        // Where either birth is unknown, the identity alone tells, as it did before births.
        if (earlier.Entry.Birth != 0 && birth != 0 && earlier.Entry.Birth != birth) {
            earlier.Settled = true;
        } else {
            entries.push_back(earlier.Entry);
        }
    }
    return entries;
}

void SettleTraceEntries(TRunTrace& trace, const TFileIdentity& identity) {
    const std::lock_guard lock(trace.Lock);
    for (TRunTrace::TEarlier& earlier : trace.Earlier) {
        if (earlier.Entry.Identity == identity) {
            earlier.Settled = true;
        }
    }
}

void NoteTraceEntry(TRunTrace& trace, const TTraceEntry& entry) {
    TFile* own;
    {
        const std::lock_guard lock(trace.Lock);
        if (!trace.Own) {
            trace.Own = CreateTrace(*trace.Files, trace.Folder, trace.OwnPath);
        }
        own = trace.Own.get();
        // Whole lines, one write each, at the end: the file's position is shared.
        WriteText(*own, TraceLine(entry) + "\n");
    }
    // Covers at least this entry's write (TFile::Flush), while others may write meanwhile.
    own->Flush();
}

void CloseRunTrace(TRunTrace& trace, bool keepOwn) {
    const std::lock_guard lock(trace.Lock);
    TFileSystem& files = *trace.Files;
    std::string carried;
    for (const TRunTrace::TEarlier& earlier : trace.Earlier) {
        if (earlier.Taken && !earlier.Settled) {
            carried += TraceLine(earlier.Entry) + "\n";
        }
    }
    try {
        if (keepOwn && trace.Own) {
            if (!carried.empty()) {
                WriteText(*trace.Own, carried);
            }
            trace.Own->Flush();
            trace.Own->Close();
        } else {
            if (!carried.empty()) {
                std::string path;
                const auto kept = CreateTrace(files, trace.Folder, path);
                WriteText(*kept, carried);
                kept->Flush();
                kept->Close();
            }
            if (trace.Own) {
                trace.Own->Close();
                files.Remove(trace.OwnPath);
            }
        }
        trace.Own.reset();
        // Only once what they held that still counts is on the disk elsewhere.
        for (std::size_t i = 0; i < trace.TakenFiles.size(); ++i) {
            trace.TakenFiles[i]->Close();
            files.Remove(trace.TakenPaths[i]);
        }
        trace.TakenFiles.clear();
        files.FlushFolder(trace.Folder);
    } catch (const TFileError&) {
        // What stays is read again by the next run; nothing of it is lost.
    }
}
