// Disk writers and free-space checks that tests hold: a gate blocks the
// worker that reaches it until the test opens it, so a test can prove what
// the main thread does meanwhile without timing anything.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "viewer/session/ClipWriting.h"

namespace SessionTesting {

// A worker that passes the gate waits there until it is opened.
class Gate {
  public:
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // How many workers reached the gate so far.
    int entered() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
};

// What the fake writers were given, one entry per clip; shared with the
// workers, so read under the lock.
struct Disk {
    struct Clip {
        std::string spoolFolder;
        std::vector<QVLib::AutoVideoSample> samples;
        std::string finishedAt;
    };
    mutable std::mutex mutex;
    std::vector<Clip> clips;
    int32_t beginResult = 0;
    int32_t finishResult = 0;
    // Samples after this many are refused (a full spool); -1: none.
    int acceptAtMost = -1;
    std::shared_ptr<Gate> addGate;
    std::shared_ptr<Gate> finishGate;

    std::vector<Clip> snapshot() const {
        std::lock_guard<std::mutex> lock(mutex);
        return clips;
    }
};

class FakeClipWriter final : public Viewer::IClipDiskWriter {
  public:
    explicit FakeClipWriter(std::shared_ptr<Disk> disk) : disk_(std::move(disk)) {
        std::lock_guard<std::mutex> lock(disk_->mutex);
        index_ = disk_->clips.size();
        disk_->clips.emplace_back();
    }
    int32_t begin(const std::string& spoolFolder, int64_t) override {
        std::lock_guard<std::mutex> lock(disk_->mutex);
        disk_->clips[index_].spoolFolder = spoolFolder;
        return disk_->beginResult;
    }
    int32_t add(const QVLib::AutoVideoSample& sample) override {
        if (disk_->addGate) disk_->addGate->pass();
        std::lock_guard<std::mutex> lock(disk_->mutex);
        auto& samples = disk_->clips[index_].samples;
        if (disk_->acceptAtMost >= 0 && static_cast<int>(samples.size()) >= disk_->acceptAtMost) return -1;
        samples.push_back(sample);
        return 0;
    }
    int32_t finish(const std::string& path, Viewer::SavedClip* clip) override {
        if (disk_->finishGate) disk_->finishGate->pass();
        std::lock_guard<std::mutex> lock(disk_->mutex);
        disk_->clips[index_].finishedAt = path;
        if (disk_->finishResult != 0) return disk_->finishResult;
        clip->path = path;
        clip->numSamples = static_cast<int32_t>(disk_->clips[index_].samples.size());
        return 0;
    }

  private:
    std::shared_ptr<Disk> disk_;
    std::size_t index_ = 0;
};

inline Viewer::ClipWriterFactory fakeWriters(const std::shared_ptr<Disk>& disk) {
    return [disk] { return std::make_unique<FakeClipWriter>(disk); };
}

}  // namespace SessionTesting
