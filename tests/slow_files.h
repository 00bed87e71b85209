#pragma once

// File systems for the tests that hold up or fail the file work part-way. TSlowFileSystem: the
// test holds, fails or lets go the reads and writes of one file, from its own thread, while the
// command works on it on another. Nothing here sleeps: a held read waits on a condition that the
// test signals.

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filesystem.h"
#include "systemcodes.h"

// The platform's file system, for a fake to override only what it changes.
class TPassThroughFileSystem : public TFileSystem {
  public:
    std::unique_ptr<TFile> NewFile() override { return PlatformFileSystem().NewFile(); }
    std::unique_ptr<TFile> CreateNew(const std::string& path) override {
        return PlatformFileSystem().CreateNew(path);
    }
    void Remove(const std::string& path) override { PlatformFileSystem().Remove(path); }
    void Rename(const std::string& from, const std::string& to) override {
        PlatformFileSystem().Rename(from, to);
    }
    void MakeFolder(const std::string& path) override { PlatformFileSystem().MakeFolder(path); }
    void FlushFolder(const std::string& path) override { PlatformFileSystem().FlushFolder(path); }
    std::vector<std::string> List(const std::string& path) override {
        return PlatformFileSystem().List(path);
    }
    std::optional<TFileIdentity> IdentityOf(const std::string& path) override {
        return PlatformFileSystem().IdentityOf(path);
    }
    std::string Absolute(const std::string& path) override {
        return PlatformFileSystem().Absolute(path);
    }
    std::string ForeignFolder(const std::string& path) override {
        return PlatformFileSystem().ForeignFolder(path);
    }
};

class TSlowFileSystem final : public TPassThroughFileSystem {
  public:
    // Which file is slowed or failed: the others pass straight through.
    std::string Target;

    // From now on, a read of Target at HoldFrom or beyond waits until Release. OnHeld is called,
    // on the worker thread, when the first read waits.
    void Hold(std::int64_t from, std::function<void()> onHeld = {}) {
        const std::lock_guard lock(Mutex);
        Held = true;
        HoldFrom = from;
        OnHeld = std::move(onHeld);
    }
    void Release() {
        {
            const std::lock_guard lock(Mutex);
            Held = false;
        }
        Changed.notify_all();
    }
    // Reads of Target fail with the system's input/output error.
    bool FailReads = false;
    // A write of Target at FailWritesFrom or beyond fails with the system's input/output error, and
    // so does every write of Target after it, wherever it goes: the disk has gone.
    std::int64_t FailWritesFrom = -1;
    // The disk is back: writes pass again, and a later FailWritesFrom fails from its own place.
    void DiskBack() {
        FailWritesFrom = -1;
        DiskGone = false;
    }

    // Called, on the thread at work, after each file is created and before it is written, and
    // at each open with the path opened: a test holds the work there until it has done its part.
    std::function<void(const std::string& path)> AfterCreate;
    std::function<void(const std::string& path)> OnOpen;

    std::unique_ptr<TFile> NewFile() override {
        return std::make_unique<TSlowFile>(*this, TPassThroughFileSystem::NewFile());
    }
    std::unique_ptr<TFile> CreateNew(const std::string& path) override {
        auto file = std::make_unique<TSlowFile>(*this, TPassThroughFileSystem::CreateNew(path));
        if (AfterCreate) {
            AfterCreate(path);
        }
        return file;
    }

  private:
    class TSlowFile final : public TFile {
      public:
        TSlowFile(TSlowFileSystem& owner, std::unique_ptr<TFile> inner)
            : Owner(owner), Inner(std::move(inner)) {}
        bool Open(const std::string& path, TFileAccess access) override {
            IsTarget = path == Owner.Target;
            Owner.Opening(path);
            return Inner->Open(path, access);
        }
        bool OpenOwn(const std::string& path, TFileAccess access, std::string& refusal) override {
            IsTarget = path == Owner.Target;
            Owner.Opening(path);
            return Inner->OpenOwn(path, access, refusal);
        }
        std::int64_t Tell() override { return Inner->Tell(); }
        void Seek(std::int64_t position) override { Inner->Seek(position); }
        std::int32_t Read(void* buffer, std::int32_t count) override {
            if (IsTarget) {
                Owner.WaitIfHeld(Inner->Tell());
                if (Owner.FailReads) {
                    throw TFileError::FromCode(IoErrorCode);
                }
            }
            return Inner->Read(buffer, count);
        }
        void Write(const void* buffer, std::int32_t count) override {
            if (IsTarget && Owner.FailWritesFrom >= 0) {
                if (Inner->Tell() + count > Owner.FailWritesFrom) {
                    Owner.DiskGone = true;
                }
                if (Owner.DiskGone) {
                    throw TFileError::FromCode(IoErrorCode);
                }
            }
            Inner->Write(buffer, count);
        }
        void Close() override { Inner->Close(); }
        void CloseQuietly() noexcept override { Inner->CloseQuietly(); }
        void Flush() override { Inner->Flush(); }
        void BeginFlush(std::int64_t position, std::int64_t count) override {
            Inner->BeginFlush(position, count);
        }
        std::int64_t Length() override { return Inner->Length(); }
        TFileIdentity Identity() override { return Inner->Identity(); }
        bool TryLock() override { return Inner->TryLock(); }
        bool TryLockShared() override { return Inner->TryLockShared(); }

      private:
        TSlowFileSystem& Owner;
        std::unique_ptr<TFile> Inner;
        bool IsTarget = false;
    };

    void Opening(const std::string& path) {
        if (OnOpen) {
            OnOpen(path);
        }
    }

    void WaitIfHeld(std::int64_t position) {
        std::unique_lock lock(Mutex);
        if (!Held || position < HoldFrom) {
            return;
        }
        if (OnHeld) {
            auto onHeld = std::move(OnHeld);
            OnHeld = {};
            lock.unlock();
            onHeld();
            lock.lock();
        }
        Changed.wait(lock, [this] { return !Held; });
    }

    std::mutex Mutex;
    std::condition_variable Changed;
    bool Held = false;
    std::int64_t HoldFrom = 0;
    std::function<void()> OnHeld;
    std::atomic<bool> DiskGone{false};
};
