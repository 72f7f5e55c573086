// A streaming client whose recorded playbacks the test drives by hand, and
// disk writers whose results the test chooses, for the exporter's tests.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "viewer/clients/StreamingClient.h"
#include "viewer/export/ExportDiskWriter.h"

namespace ExportTesting {

class FakeStreamingClient final : public Viewer::IQVStreamingClient {
  public:
    struct Playback {
        int cameraId = 0;
        std::weak_ptr<Viewer::QVDONvrLiveVideoDelegate> receiver;
        double startTime = 0;
        double duration = 0;
        double speed = 0;
        int timelapse = 0;
        int timezone = 0;
        bool stopped = false;
    };

    int startResult = 0;
    std::vector<Playback> playbacks;
    std::vector<float> speeds;

    // The receiver of the newest playback, when it is still there.
    std::shared_ptr<Viewer::QVDONvrLiveVideoDelegate> receiver() const {
        return playbacks.empty() ? nullptr : playbacks.back().receiver.lock();
    }

    int startLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return -1; }
    int stopLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return -1; }
    int startPlaybackVideo(int cameraId, const Viewer::NvrVideoDelegatePtr& receiver,
                           const Bridge::RecordedSpan& span, double speed, std::chrono::seconds timelapse,
                           int timezoneId) override {
        if (startResult != 0) return startResult;
        playbacks.push_back({cameraId, receiver, Bridge::toReferenceSeconds(span.start),
                             std::chrono::duration<double>(span.length).count(), speed,
                             static_cast<int>(timelapse.count()), timezoneId, false});
        return 0;
    }
    int stopPlaybackVideo(int, const Viewer::NvrVideoDelegatePtr& receiver) override {
        for (Playback& p : playbacks) {
            if (!p.stopped && p.receiver.lock() == receiver) {
                p.stopped = true;
                return 0;
            }
        }
        return -1;
    }
    int setPlaybackSpeed(float speed, int, const Viewer::NvrVideoDelegatePtr&) override {
        speeds.push_back(speed);
        return -1;
    }
    // Holds of the newest playback's reading, in order; -1 for a client
    // that cannot hold.
    int holdResult = 0;
    std::vector<bool> holds;
    bool held() const { return !holds.empty() && holds.back(); }
    int holdPlaybackVideo(int, const Viewer::NvrVideoDelegatePtr& receiver, bool held) override {
        if (playbacks.empty() || playbacks.back().stopped || playbacks.back().receiver.lock() != receiver)
            return -1;
        if (holdResult != 0) return holdResult;
        holds.push_back(held);
        return 0;
    }
    int getOldestSegmentWithBlock(int, Viewer::SegmentsBlock) override { return -2; }
    // The recorded stretches: kept for the test to answer when it says it
    // will; -2 (none asked) otherwise.
    struct SegmentsRequest {
        int cameraId = 0;
        Bridge::RecordedSpan span;
        Viewer::SegmentsBlock block;
    };
    bool hasSegments = false;
    std::vector<SegmentsRequest> segmentRequests;
    int listSegmentsWithBlock(int cameraId, const Bridge::RecordedSpan& span,
                              Viewer::SegmentsBlock block) override {
        if (!hasSegments) return -2;
        segmentRequests.push_back({cameraId, span, std::move(block)});
        return 0;
    }
    // Answers the newest stretches request with [start, end] pairs, or with
    // an error.
    void answerSegments(const std::vector<std::pair<double, double>>& stretches) {
        Viewer::SegmentRecord::List list;
        for (const auto& [start, end] : stretches)
            list.push_back(std::make_shared<Viewer::SegmentRecord>(start, end));
        segmentRequests.back().block(std::nullopt, &list);
    }
    void failSegments() { segmentRequests.back().block(std::string("Error"), nullptr); }
    int listEventsWithBlock(int, const Bridge::RecordedSpan&, int, Viewer::EventsBlock) override {
        return -2;
    }
    int getEventSampleWithBlock(int, Viewer::EventSampleBlock) override { return -2; }
    int removeRecordedVideo(int, double, double, Viewer::RemoveRecordingsBlock) override { return -2; }
    // The schedule list: kept for the test to answer; -1 without one.
    bool hasTimezones = false;
    std::vector<Bridge::RecorderCompletion> timezoneRequests;
    int listTimezones(Bridge::RecorderCompletion completion) override {
        if (!hasTimezones) return -1;
        timezoneRequests.push_back(std::move(completion));
        return 0;
    }
};

// What a scripted disk writer was given and answers; shared with the
// worker, so read and set under the lock.
struct Disk {
    std::mutex mutex;
    std::condition_variable changed;
    int beginResult = 0;
    int addResult = 0;
    int finishResult = 0;
    // While closed, add() waits (a disk that hangs).
    bool open = true;
    // Each add() takes this long (a slow disk).
    std::chrono::milliseconds addDelay{0};
    // add() answers kMovieFull, taking nothing, once this many samples are in.
    std::size_t fullAt = SIZE_MAX;
    int forcedFps = -1;
    std::string folder;
    std::vector<double> times;
    std::string finishedPath;
    bool finished = false;
    bool destroyed = false;

    void setOpen(bool value) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = value;
        }
        changed.notify_all();
    }
    std::size_t added() {
        std::lock_guard<std::mutex> lock(mutex);
        return times.size();
    }
};

class ScriptedWriter final : public Viewer::IExportDiskWriter {
  public:
    explicit ScriptedWriter(std::shared_ptr<Disk> disk) : disk_(std::move(disk)) {}
    ~ScriptedWriter() override {
        std::lock_guard<std::mutex> lock(disk_->mutex);
        disk_->destroyed = true;
    }
    int begin(const std::string& folder, int forcedFps) override {
        std::lock_guard<std::mutex> lock(disk_->mutex);
        disk_->folder = folder;
        disk_->forcedFps = forcedFps;
        return disk_->beginResult;
    }
    int add(const QVLib::AutoVideoSample& sample) override {
        std::unique_lock<std::mutex> lock(disk_->mutex);
        disk_->changed.wait(lock, [this] { return disk_->open; });
        if (disk_->addDelay.count() > 0) {
            lock.unlock();
            std::this_thread::sleep_for(disk_->addDelay);
            lock.lock();
        }
        if (disk_->times.size() >= disk_->fullAt) return Viewer::IExportDiskWriter::kMovieFull;
        disk_->times.push_back(sample->getTime());
        return disk_->addResult;
    }
    int finish(const std::string& path, Viewer::SavedClip* clip) override {
        std::lock_guard<std::mutex> lock(disk_->mutex);
        disk_->finished = true;
        disk_->finishedPath = path;
        if (disk_->finishResult != 0) return disk_->finishResult;
        clip->path = path;
        clip->numSamples = static_cast<int32_t>(disk_->times.size());
        if (!disk_->times.empty()) {
            clip->info.firstSampleTime = disk_->times.front();
            clip->info.lastSampleTime = disk_->times.back();
        }
        return 0;
    }

  private:
    std::shared_ptr<Disk> disk_;
};

inline Viewer::ExportWriterFactory scriptedWriters(const std::shared_ptr<Disk>& disk) {
    return [disk] { return std::make_unique<ScriptedWriter>(disk); };
}

}  // namespace ExportTesting
