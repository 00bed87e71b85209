#pragma once

// A disk in memory for the rewrite's tests: its files and one folder of names, what of them is
// durable and what is only written, and a log of every write and flush. A crash is made by
// replaying a prefix of that log and keeping some of the writes that were not flushed, at the
// granularity of 512-byte sectors.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "filesystem.h"

using TBytes = std::vector<std::uint8_t>;

// What of the writes since the last flush of each file survives a crash. Names created or removed
// since the last flush of their folder survive as a whole or not at all.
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
    struct TNode {
        std::uint64_t Index;
        TBytes Current;
        TBytes Durable;
        // The writes since the last flush, in order.
        std::vector<std::pair<std::int64_t, TBytes>> Pending;
    };

    enum class TEventKind { Write, Flush, Create, Remove, FlushFolder };
    struct TEvent {
        TEventKind Kind;
        std::string Name = {};
        std::int64_t Position = 0;
        TBytes Bytes = {};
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
    // Called before each event is carried out, outside the disk's lock; it may throw TFileError
    // to fail the operation, or act on the run, as a cancel part-way does.
    std::function<void(const TEvent&)> BeforeEvent;

    std::vector<TEvent> Log() {
        std::lock_guard lock(Lock);
        return Events;
    }

    // This disk as it would be found after the first count events of log, replayed on it, and a
    // crash with the given pattern. The log is that of a run on a copy of this disk.
    std::unique_ptr<TMemoryDisk> Crashed(const std::vector<TEvent>& log, std::size_t count,
                                         TCrashPattern pattern) {
        auto disk = Copy();
        for (std::size_t i = 0; i < count; ++i) {
            disk->Replay(log[i]);
        }
        return disk->AfterCrash(pattern);
    }

    // The durable state with everything flushed: what a run that ends normally leaves.
    std::unique_ptr<TMemoryDisk> Copy() {
        std::lock_guard lock(Lock);
        auto disk = std::make_unique<TMemoryDisk>();
        std::map<const TNode*, std::shared_ptr<TNode>> copies;
        const auto copyOf = [&](const std::shared_ptr<TNode>& node) {
            auto& copy = copies[node.get()];
            if (!copy) {
                copy = std::make_shared<TNode>(*node);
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
        return disk;
    }

    // --- the file operations, called by the file system below --------------------------------

    std::shared_ptr<TNode> Find(const std::string& name) {
        std::lock_guard lock(Lock);
        const auto found = Current.find(name);
        return found == Current.end() ? nullptr : found->second;
    }

    std::shared_ptr<TNode> Create(const std::string& name) {
        Before({TEventKind::Create, name});
        std::lock_guard lock(Lock);
        if (Current.count(name) > 0) {
            return nullptr;
        }
        auto node = std::make_shared<TNode>(TNode{NextIndex++, {}, {}, {}});
        Current[name] = node;
        Events.push_back({TEventKind::Create, name});
        return node;
    }

    bool Remove(const std::string& name) {
        Before({TEventKind::Remove, name});
        std::lock_guard lock(Lock);
        if (Current.erase(name) == 0) {
            return false;
        }
        Events.push_back({TEventKind::Remove, name});
        return true;
    }

    void FlushFolder() {
        Before({TEventKind::FlushFolder, {}});
        std::lock_guard lock(Lock);
        Durable = Current;
        Events.push_back({TEventKind::FlushFolder, {}});
    }

    void Write(TNode& node, std::int64_t position, const std::uint8_t* bytes, std::int32_t count) {
        Before({TEventKind::Write, NameOfLocked(node), position, TBytes(bytes, bytes + count)});
        std::lock_guard lock(Lock);
        Apply(node.Current, position, bytes, count);
        node.Pending.push_back({position, TBytes(bytes, bytes + count)});
        Events.push_back({TEventKind::Write, NameOf(node), position, TBytes(bytes, bytes + count)});
    }

    void Flush(TNode& node) {
        Before({TEventKind::Flush, NameOfLocked(node)});
        std::lock_guard lock(Lock);
        node.Durable = node.Current;
        node.Pending.clear();
        Events.push_back({TEventKind::Flush, NameOf(node)});
    }

  private:
    void Before(const TEvent& event) {
        if (BeforeEvent) {
            BeforeEvent(event);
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

    std::string NameOf(const TNode& node) {
        for (const auto& [name, candidate] : Current) {
            if (candidate.get() == &node) {
                return name;
            }
        }
        // An open file whose name was removed; writes to it are logged without one.
        return {};
    }

    void Replay(const TEvent& event) {
        switch (event.Kind) {
            case TEventKind::Write:
                Write(*Current.at(event.Name), event.Position, event.Bytes.data(),
                      static_cast<std::int32_t>(event.Bytes.size()));
                break;
            case TEventKind::Flush:
                Flush(*Current.at(event.Name));
                break;
            case TEventKind::Create:
                Create(event.Name);
                break;
            case TEventKind::Remove:
                Remove(event.Name);
                break;
            case TEventKind::FlushFolder:
                FlushFolder();
                break;
        }
    }

    std::unique_ptr<TMemoryDisk> AfterCrash(TCrashPattern pattern) {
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
        std::map<const TNode*, std::shared_ptr<TNode>> survivors;
        const auto survivorOf = [&](const std::shared_ptr<TNode>& node) {
            auto& survivor = survivors[node.get()];
            if (!survivor) {
                TBytes content = node->Durable;
                for (const auto& [position, bytes] : node->Pending) {
                    // Each 512-byte sector of the file a write touches survives or not.
                    std::int64_t at = position;
                    const std::int64_t end = position + static_cast<std::int64_t>(bytes.size());
                    while (at < end) {
                        const std::int64_t sectorEnd = std::min(end, (at / 512 + 1) * 512);
                        if (keep()) {
                            Apply(content, at, bytes.data() + (at - position), sectorEnd - at);
                        }
                        at = sectorEnd;
                    }
                }
                survivor = std::make_shared<TNode>(TNode{node->Index, content, content, {}});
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
    std::uint64_t NextIndex = 1;
    std::vector<TEvent> Events;
};

// A file of the memory disk. Reads see the disk's current bytes.
class TMemoryFile final : public TFile {
  public:
    explicit TMemoryFile(TMemoryDisk& disk) : Disk(disk) {}
    TMemoryFile(TMemoryDisk& disk, std::shared_ptr<TMemoryDisk::TNode> node)
        : Disk(disk), Node(std::move(node)), Writable(true) {}

    bool Open(const std::string& path, TFileAccess access) override {
        Node = Disk.Find(path);
        Writable = access == TFileAccess::ReadWrite;
        Position = 0;
        return Node != nullptr;
    }
    std::int64_t Tell() override { return Position; }
    void Seek(std::int64_t position) override { Position = position; }
    std::int32_t Read(void* buffer, std::int32_t count) override {
        const TBytes content = Disk.Content(*Node);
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
        Disk.Write(*Node, Position, static_cast<const std::uint8_t*>(buffer), count);
        Position += count;
    }
    void Close() override { Node = nullptr; }
    void CloseQuietly() noexcept override { Node = nullptr; }
    void Flush() override { Disk.Flush(*Node); }
    std::int64_t Length() override { return static_cast<std::int64_t>(Disk.Content(*Node).size()); }
    TFileIdentity Identity() override { return {7, Node->Index}; }

  private:
    TMemoryDisk& Disk;
    std::shared_ptr<TMemoryDisk::TNode> Node;
    bool Writable = false;
    std::int64_t Position = 0;
};

// The memory disk as a file system of one folder: paths are names, the folder's own path is
// ignored.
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

  private:
    TMemoryDisk& Disk;
};
