#pragma once

// A disk in memory for the rewrite's tests: its files and one folder of names, what of them is
// durable and what is only in the system's cache, the files' locks, and a log of every write and
// flush. A flush starts and ends: it covers the writes of its file made before it started, not
// those made while it runs. From the log, a kill is made by replaying a prefix of it (the cache
// survives, the process and its locks do not), and a power cut by replaying a prefix and then
// keeping some of the writes that no flush covered, 512-byte sector by sector.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "filesystem.h"

using TBytes = std::vector<std::uint8_t>;

// What of the writes no flush covered survives a power cut. Names created or removed since the
// last flush of their folder survive as a whole or not at all.
enum class TCrashPattern { AllDropped, AllKept, EvenSectorsKept, OddSectorsKept, Random1, Random2 };

inline const char* PatternName(TCrashPattern pattern) {
    static const char* const Names[] = {"AllDropped",     "AllKept", "EvenSectorsKept",
                                        "OddSectorsKept", "Random1", "Random2"};
    return Names[static_cast<int>(pattern)];
}

inline constexpr TCrashPattern AllCrashPatterns[] = {
    TCrashPattern::AllDropped,     TCrashPattern::AllKept, TCrashPattern::EvenSectorsKept,
    TCrashPattern::OddSectorsKept, TCrashPattern::Random1, TCrashPattern::Random2};

class TMemoryDisk {
  public:
    struct TPendingWrite {
        std::uint64_t Sequence;
        std::int64_t Position;
        TBytes Bytes;
    };
    struct TNode {
        std::uint64_t Index;
        TBytes Current;
        TBytes Durable;
        // The writes no flush has covered yet, in order.
        std::vector<TPendingWrite> Pending;
        // The file object that holds the file's exclusive lock, if one does, and those that hold
        // its shared lock.
        const void* LockedBy = nullptr;
        std::set<const void*> SharedBy = {};
        // The volume's number: one for the whole disk until Renumber.
        std::uint64_t Volume = 7;
    };

    // A flush logs FlushBegin when it starts and Flush when it ends; Sequence is then the last
    // write it covers (of every file; those of its own file count).
    // A rename logs Name as the old name and NewName as the new one.
    enum class TEventKind { Write, FlushBegin, Flush, Create, Remove, FlushFolder, Rename };
    struct TEvent {
        TEventKind Kind;
        std::string Name = {};
        std::int64_t Position = 0;
        TBytes Bytes = {};
        std::uint64_t Sequence = 0;
        std::string NewName = {};
    };

    // A durable file.
    void AddFile(const std::string& name, const TBytes& content) {
        std::lock_guard lock(Lock);
        auto node = std::make_shared<TNode>(TNode{NextIndex++, content, content, {}});
        Current[name] = node;
        Durable[name] = node;
    }

    // Replaces the content of a file in place, durably: the same file, other bytes.
    void SetContent(const std::string& name, const TBytes& content) {
        std::lock_guard lock(Lock);
        TNode& node = *Current.at(name);
        node.Current = node.Durable = content;
        node.Pending.clear();
    }

    // Gives a file another identity in place, durably, as a device numbered anew does: the file
    // keeps its index on a volume of another number.
    void Renumber(const std::string& name) {
        std::lock_guard lock(Lock);
        Current.at(name)->Volume = 100 + NextIndex++;
    }
    // Gives the file at name a second name, durably, as a hard link does: one file, one identity.
    void Link(const std::string& name, const std::string& newName) {
        std::lock_guard lock(Lock);
        Current[newName] = Current.at(name);
        Durable = Current;
    }
    // Gives the file at name a name of its own in the same folder, durably, as a rename does: it
    // keeps its identity, and name is free.
    void Move(const std::string& name, const std::string& newName) {
        std::lock_guard lock(Lock);
        Current[newName] = Current.at(name);
        Current.erase(name);
        Durable = Current;
    }

    bool Exists(const std::string& name) {
        std::lock_guard lock(Lock);
        return Current.count(name) > 0;
    }
    TBytes Content(const std::string& name) {
        std::lock_guard lock(Lock);
        return Current.at(name)->Current;
    }
    TBytes Content(const TNode& node) {
        std::lock_guard lock(Lock);
        return node.Current;
    }
    std::vector<std::string> Names() {
        std::lock_guard lock(Lock);
        std::vector<std::string> names;
        for (const auto& entry : Current) {
            names.push_back(entry.first);
        }
        return names;
    }
    // Called before each event is carried out and after it, outside the disk's lock. Before may
    // throw TFileError to fail the operation, or act on the run, as a cancel part-way does, or
    // hold it until another thread has done something.
    std::function<void(const TEvent&)> BeforeEvent;
    std::function<void(const TEvent&)> AfterEvent;
    // Called before each read, outside the disk's lock, with the file's name and the position;
    // reads are not logged.
    std::function<void(const std::string& name, std::int64_t position)> BeforeRead;

    void Reading(const TNode& node, std::int64_t position) {
        if (BeforeRead) {
            BeforeRead(NameOfLocked(node), position);
        }
    }

    std::vector<TEvent> Log() {
        std::lock_guard lock(Lock);
        return Events;
    }

    // This disk after the first count events of log, replayed on it, and a kill: the writes stay
    // in the system's cache, durable or not as the replay left them, and no file is locked. The
    // log is that of a run on a copy of this disk.
    std::unique_ptr<TMemoryDisk> Killed(const std::vector<TEvent>& log, std::size_t count) {
        auto disk = Copy();
        for (std::size_t i = 0; i < count; ++i) {
            disk->Replay(log[i]);
        }
        disk->Events.clear();
        return disk;
    }

    // This disk after the first count events of log, replayed on it, and a power cut with the
    // given pattern. The log is that of a run on a copy of this disk.
    std::unique_ptr<TMemoryDisk> Crashed(const std::vector<TEvent>& log, std::size_t count,
                                         TCrashPattern pattern) {
        return Killed(log, count)->AfterCrash(pattern);
    }

    // The disk as it is, cache and all, with no file locked and an empty log.
    std::unique_ptr<TMemoryDisk> Copy() {
        std::lock_guard lock(Lock);
        auto disk = std::make_unique<TMemoryDisk>();
        std::map<const TNode*, std::shared_ptr<TNode>> copies;
        const auto copyOf = [&](const std::shared_ptr<TNode>& node) {
            auto& copy = copies[node.get()];
            if (!copy) {
                copy = std::make_shared<TNode>(*node);
                copy->LockedBy = nullptr;
                copy->SharedBy.clear();
            }
            return copy;
        };
        for (const auto& [name, node] : Current) {
            disk->Current[name] = copyOf(node);
        }
        for (const auto& [name, node] : Durable) {
            disk->Durable[name] = copyOf(node);
        }
        disk->NextIndex = NextIndex;
        disk->NextWrite = NextWrite;
        return disk;
    }

    // --- the file operations, called by the file system below --------------------------------

    std::shared_ptr<TNode> Find(const std::string& name) {
        std::lock_guard lock(Lock);
        const auto found = Current.find(name);
        return found == Current.end() ? nullptr : found->second;
    }

    std::shared_ptr<TNode> Create(const std::string& name) {
        const TEvent event{TEventKind::Create, name};
        Before(event);
        std::shared_ptr<TNode> node;
        {
            std::lock_guard lock(Lock);
            if (Current.count(name) > 0) {
                return nullptr;
            }
            node = std::make_shared<TNode>(TNode{NextIndex++, {}, {}, {}});
            Current[name] = node;
            Events.push_back(event);
        }
        After(event);
        return node;
    }

    bool Remove(const std::string& name) {
        const TEvent event{TEventKind::Remove, name};
        Before(event);
        {
            std::lock_guard lock(Lock);
            if (Current.erase(name) == 0) {
                return false;
            }
            Events.push_back(event);
        }
        After(event);
        return true;
    }

    // False when from is missing or to exists, as a rename that keeps an existing name fails.
    bool Rename(const std::string& from, const std::string& to) {
        TEvent event{TEventKind::Rename, from};
        event.NewName = to;
        Before(event);
        {
            std::lock_guard lock(Lock);
            const auto found = Current.find(from);
            if (found == Current.end() || Current.count(to) > 0) {
                return false;
            }
            Current[to] = found->second;
            Current.erase(from);
            Events.push_back(event);
        }
        After(event);
        return true;
    }

    void FlushFolder() {
        const TEvent event{TEventKind::FlushFolder};
        Before(event);
        {
            std::lock_guard lock(Lock);
            Durable = Current;
            Events.push_back(event);
        }
        After(event);
    }

    void Write(TNode& node, std::int64_t position, const std::uint8_t* bytes, std::int32_t count) {
        TEvent event{TEventKind::Write, NameOfLocked(node), position, TBytes(bytes, bytes + count)};
        Before(event);
        {
            std::lock_guard lock(Lock);
            event.Sequence = WriteLocked(node, position, event.Bytes);
            Events.push_back(event);
        }
        After(event);
    }

    void Flush(TNode& node) {
        TEvent event{TEventKind::FlushBegin, NameOfLocked(node)};
        Before(event);
        {
            std::lock_guard lock(Lock);
            event.Sequence = NextWrite - 1;
            Events.push_back(event);
        }
        After(event);
        // Writes made from here on are not covered: they came after the flush began.
        event.Kind = TEventKind::Flush;
        Before(event);
        {
            std::lock_guard lock(Lock);
            FlushLocked(node, event.Sequence);
            Events.push_back(event);
        }
        After(event);
    }

    // As flock: an exclusive lock excludes every other holder, shared locks only exclusive ones.
    bool TryLock(TNode& node, const void* owner) {
        std::lock_guard lock(Lock);
        if ((node.LockedBy != nullptr && node.LockedBy != owner) ||
            std::any_of(node.SharedBy.begin(), node.SharedBy.end(),
                        [owner](const void* holder) { return holder != owner; })) {
            return false;
        }
        node.SharedBy.erase(owner);
        node.LockedBy = owner;
        return true;
    }
    bool TryLockShared(TNode& node, const void* owner) {
        std::lock_guard lock(Lock);
        if (node.LockedBy != nullptr && node.LockedBy != owner) {
            return false;
        }
        if (node.LockedBy == owner) {
            node.LockedBy = nullptr;
        }
        node.SharedBy.insert(owner);
        return true;
    }
    void Unlock(TNode& node, const void* owner) {
        std::lock_guard lock(Lock);
        if (node.LockedBy == owner) {
            node.LockedBy = nullptr;
        }
        node.SharedBy.erase(owner);
    }

  private:
    void Before(const TEvent& event) {
        if (BeforeEvent) {
            BeforeEvent(event);
        }
    }
    void After(const TEvent& event) {
        if (AfterEvent) {
            AfterEvent(event);
        }
    }

    std::string NameOfLocked(const TNode& node) {
        std::lock_guard lock(Lock);
        return NameOf(node);
    }

    static void Apply(TBytes& content, std::int64_t position, const std::uint8_t* bytes,
                      std::int64_t count) {
        const auto end = static_cast<std::size_t>(position + count);
        if (content.size() < end) {
            content.resize(end);
        }
        std::memcpy(content.data() + position, bytes, static_cast<std::size_t>(count));
    }

    std::uint64_t WriteLocked(TNode& node, std::int64_t position, const TBytes& bytes) {
        Apply(node.Current, position, bytes.data(), static_cast<std::int64_t>(bytes.size()));
        const std::uint64_t sequence = NextWrite++;
        node.Pending.push_back({sequence, position, bytes});
        return sequence;
    }

    // The node's writes up to sequence become durable.
    static void FlushLocked(TNode& node, std::uint64_t sequence) {
        auto covered = node.Pending.begin();
        for (; covered != node.Pending.end() && covered->Sequence <= sequence; ++covered) {
            Apply(node.Durable, covered->Position, covered->Bytes.data(),
                  static_cast<std::int64_t>(covered->Bytes.size()));
        }
        node.Pending.erase(node.Pending.begin(), covered);
    }

    std::string NameOf(const TNode& node) {
        for (const auto& [name, candidate] : Current) {
            if (candidate.get() == &node) {
                return name;
            }
        }
        // An open file whose name was removed; its events are logged without one.
        return {};
    }

    // The event carried out on this disk again, without the hooks, under the numbering this
    // disk's own run gave it.
    void Replay(const TEvent& event) {
        std::lock_guard lock(Lock);
        switch (event.Kind) {
            case TEventKind::Write:
                WriteLocked(*NodeOf(event), event.Position, event.Bytes);
                break;
            case TEventKind::FlushBegin:
                break;
            case TEventKind::Flush:
                FlushLocked(*NodeOf(event), event.Sequence);
                break;
            case TEventKind::Create:
                Current[event.Name] = std::make_shared<TNode>(TNode{NextIndex++, {}, {}, {}});
                break;
            case TEventKind::Remove:
                Current.erase(event.Name);
                break;
            case TEventKind::Rename:
                if (const auto found = Current.find(event.Name); found != Current.end()) {
                    Current[event.NewName] = found->second;
                    Current.erase(found);
                }
                break;
            case TEventKind::FlushFolder:
                Durable = Current;
                break;
        }
    }

    // The node an event names; an event of a file whose name was removed goes to a node of no
    // name, which no later name can reach.
    std::shared_ptr<TNode> NodeOf(const TEvent& event) {
        const auto found = Current.find(event.Name);
        if (!event.Name.empty() && found != Current.end()) {
            return found->second;
        }
        if (!Nameless) {
            Nameless = std::make_shared<TNode>(TNode{NextIndex++, {}, {}, {}});
        }
        return Nameless;
    }

    std::unique_ptr<TMemoryDisk> AfterCrash(TCrashPattern pattern) {
        std::lock_guard lock(Lock);
        std::mt19937 generator(pattern == TCrashPattern::Random1 ? 1 : 2);
        std::size_t piece = 0;
        const auto keep = [&] {
            const std::size_t index = piece++;
            switch (pattern) {
                case TCrashPattern::AllDropped:
                    return false;
                case TCrashPattern::AllKept:
                    return true;
                case TCrashPattern::EvenSectorsKept:
                    return index % 2 == 0;
                case TCrashPattern::OddSectorsKept:
                    return index % 2 == 1;
                default:
                    return generator() % 2 == 0;
            }
        };
        auto disk = std::make_unique<TMemoryDisk>();
        disk->NextIndex = NextIndex;
        disk->NextWrite = NextWrite;
        std::map<const TNode*, std::shared_ptr<TNode>> survivors;
        const auto survivorOf = [&](const std::shared_ptr<TNode>& node) {
            auto& survivor = survivors[node.get()];
            if (!survivor) {
                TBytes content = node->Durable;
                for (const TPendingWrite& write : node->Pending) {
                    // Each 512-byte sector of the file a write touches survives or not.
                    std::int64_t at = write.Position;
                    const std::int64_t end =
                        write.Position + static_cast<std::int64_t>(write.Bytes.size());
                    while (at < end) {
                        const std::int64_t sectorEnd = std::min(end, (at / 512 + 1) * 512);
                        if (keep()) {
                            Apply(content, at, write.Bytes.data() + (at - write.Position),
                                  sectorEnd - at);
                        }
                        at = sectorEnd;
                    }
                }
                survivor = std::make_shared<TNode>(TNode{node->Index, content, content, {}});
                survivor->Volume = node->Volume;
            }
            return survivor;
        };
        const bool namesKept = keep();
        for (const auto& [name, node] : namesKept ? Current : Durable) {
            disk->Current[name] = survivorOf(node);
        }
        disk->Durable = disk->Current;
        return disk;
    }

    std::mutex Lock;
    std::map<std::string, std::shared_ptr<TNode>> Current, Durable;
    std::shared_ptr<TNode> Nameless;
    std::uint64_t NextIndex = 1;
    std::uint64_t NextWrite = 1;
    std::vector<TEvent> Events;
};

// A file of the memory disk. Reads see the disk's current bytes, the system's cache.
class TMemoryFile final : public TFile {
  public:
    explicit TMemoryFile(TMemoryDisk& disk) : Disk(disk) {}
    TMemoryFile(TMemoryDisk& disk, std::shared_ptr<TMemoryDisk::TNode> node)
        : Disk(disk), Node(std::move(node)), Writable(true) {}
    ~TMemoryFile() override { CloseQuietly(); }

    bool Open(const std::string& path, TFileAccess access) override {
        CloseQuietly();
        Node = Disk.Find(path);
        Writable = access == TFileAccess::ReadWrite;
        Position = 0;
        return Node != nullptr;
    }
    std::int64_t Tell() override { return Position; }
    void Seek(std::int64_t position) override { Position = position; }
    std::int32_t Read(void* buffer, std::int32_t count) override {
        Disk.Reading(*Live(), Position);
        const TBytes content = Disk.Content(*Live());
        const std::int64_t available =
            std::max<std::int64_t>(0, static_cast<std::int64_t>(content.size()) - Position);
        const auto done = static_cast<std::int32_t>(std::min<std::int64_t>(count, available));
        if (done > 0) {
            std::memcpy(buffer, content.data() + Position, static_cast<std::size_t>(done));
        }
        Position += done;
        return done;
    }
    void Write(const void* buffer, std::int32_t count) override {
        if (!Writable) {
            throw TFileError(9, "not open for writing");
        }
        Disk.Write(*Live(), Position, static_cast<const std::uint8_t*>(buffer), count);
        Position += count;
    }
    void Close() override { CloseQuietly(); }
    void CloseQuietly() noexcept override {
        if (Node) {
            Disk.Unlock(*Node, this);
            Node = nullptr;
        }
    }
    void Flush() override { Disk.Flush(*Live()); }
    std::int64_t Length() override {
        return static_cast<std::int64_t>(Disk.Content(*Live()).size());
    }
    TFileIdentity Identity() override { return {Live()->Volume, Live()->Index}; }
    bool TryLock() override { return Disk.TryLock(*Live(), this); }
    bool TryLockShared() override { return Disk.TryLockShared(*Live(), this); }

  private:
    TMemoryDisk::TNode* Live() {
        if (!Node) {
            throw TFileError(9, "closed");
        }
        return Node.get();
    }

    TMemoryDisk& Disk;
    std::shared_ptr<TMemoryDisk::TNode> Node;
    bool Writable = false;
    std::int64_t Position = 0;
};

// The memory disk as a file system of one folder: paths are names, the folder's own path is
// ignored, and a path is its own absolute form.
class TMemoryFileSystem final : public TFileSystem {
  public:
    explicit TMemoryFileSystem(TMemoryDisk& disk) : Disk(disk) {}

    std::unique_ptr<TFile> NewFile() override { return std::make_unique<TMemoryFile>(Disk); }
    std::unique_ptr<TFile> CreateNew(const std::string& path) override {
        auto node = Disk.Create(path);
        if (!node) {
            throw TFileError(17, "exists");
        }
        return std::make_unique<TMemoryFile>(Disk, node);
    }
    void Remove(const std::string& path) override {
        if (!Disk.Remove(path)) {
            throw TFileError(2, "no such file");
        }
    }
    void Rename(const std::string& from, const std::string& to) override {
        if (!Disk.Rename(from, to)) {
            throw TFileError(17, "exists");
        }
    }
    void MakeFolder(const std::string&) override {}
    void FlushFolder(const std::string&) override { Disk.FlushFolder(); }
    std::vector<std::string> List(const std::string& folder) override {
        std::vector<std::string> names;
        for (const std::string& name : Disk.Names()) {
            if (name.rfind(folder + "/", 0) == 0) {
                names.push_back(name.substr(folder.size() + 1));
            }
        }
        return names;
    }
    std::optional<TFileIdentity> IdentityOf(const std::string& path) override {
        const auto node = Disk.Find(path);
        if (!node) {
            return std::nullopt;
        }
        return TFileIdentity{node->Volume, node->Index};
    }
    std::string Absolute(const std::string& path) override { return path; }

  private:
    TMemoryDisk& Disk;
};
