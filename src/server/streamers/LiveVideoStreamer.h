// Carries the live video of one camera to one client as a multipart sample
// stream (server/streamers/MultipartStream.h). The live video endpoint makes
// one per request and registers it with the Recorder as a listener of the
// camera; the Recorder then hands it every sample of the camera.
//
// A client that falls behind never delays the camera or another client:
// each sample costs one look at the connection's send queue, and samples
// are dropped by type when it is long (JPEG first, audio next; H.264 skips
// from one key frame to a later one once the queue is very long). Samples
// are never buffered here; the connection holds what it has queued. A
// sample that cannot be framed (a JPEG picture without its start code) is
// passed over: the stream goes on with the next one. Dropped and skipped
// samples are counted and logged at most once per kDropLogPeriod each.
//
// Threads: every operation runs on the recorder service thread and returns
// at once; nothing takes a lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"
#include "recorder/Recorder/Interfaces/ILiveVideoDelegate.h"
#include "server/common/Responder.h"

namespace QVLib::HttpServer::Streamers {

class LiveVideoStreamer : public Recorder::ILiveVideoDelegate {
  public:
    // Send items queued on the connection beyond which a sample of the type
    // is dropped. A JPEG part is one send item, an H.264 or audio part two.
    static constexpr std::size_t kMaxQueueForJpeg = 2;
    static constexpr std::size_t kMaxQueueForAudio = 4;
    // A key frame that finds at least this many items queued starts a skip
    // of (queue / 2) seconds of sample time: the frames up to the first key
    // frame after it are dropped.
    static constexpr std::size_t kQueueStartingSkip = 101;
    // Inside a skip, a key frame is still written while the queue is at most
    // this long.
    static constexpr std::size_t kMaxQueueForKeyFrameInSkip = 10;
    // A client whose queue has grown past this has stopped reading: its
    // stream is closed rather than holding more pictures for it.
    static constexpr std::size_t kMaxQueueForStalledClient = 200;
    // The idle time after which the endpoint's sweep closes a stream
    // (closeIfIdle).
    static constexpr int kIdleSeconds = 20;
    // Dropped (and skipped) samples are logged at most once per this span.
    static constexpr std::chrono::milliseconds kDropLogPeriod{1000};

    // `clock` dates the arrival of samples (idle check) and spaces the drop
    // log; required.
    LiveVideoStreamer(std::shared_ptr<Responder> responder, int cameraId, bool audioEnabled, std::string uuid,
                      std::shared_ptr<IClock> clock);
    // Closes the stream, so a streamer dropped before it was ever registered
    // still finishes its connection.
    ~LiveVideoStreamer() override;
    LiveVideoStreamer(const LiveVideoStreamer&) = delete;
    LiveVideoStreamer& operator=(const LiveVideoStreamer&) = delete;

    int32_t kind() const override { return 8; }
    void onLiveSample(const AutoVideoSample& sample) override;
    // The camera's stream has ended: close.
    void onEOS() override;

    // Ends the stream: the connection closes once what is queued has been
    // sent, and the responder is released. Later samples are ignored.
    void close();
    // Closes the stream when more than `seconds` have passed since the last
    // sample arrived (or since construction, before any).
    void closeIfIdle(int seconds);

    int getCameraId() const { return cameraId_; }
    const std::string& getUuid() const { return uuid_; }
    bool isClosed() const { return closed_; }
    void setAudioEnabled(bool enabled) { audioEnabled_ = enabled; }
    // Samples dropped because the client fell behind, since the start.
    uint64_t getDroppedCount() const { return dropped_.total; }
    // Samples passed over because they cannot be framed, since the start.
    uint64_t getSkippedCount() const { return skipped_.total; }

  private:
    enum class Decision { kWrite, kDrop, kIgnore };
    Decision decideH264(const VideoSample& sample, std::size_t queue);
    void writeVideo(const AutoVideoSample& sample);
    // Samples left out for one reason, logged at most once per
    // kDropLogPeriod.
    struct LeftOut {
        const char* message;
        const char* reason;
        uint64_t total = 0;
        uint64_t sinceLog = 0;
        std::optional<std::chrono::steady_clock::time_point> lastLog;
    };
    void note(LeftOut& counter);
    void log(LeftOut& counter);
    void noteDropped() { note(dropped_); }
    void noteSkipped() { note(skipped_); }

    std::shared_ptr<Responder> responder_;
    bool audioEnabled_;
    int cameraId_;
    std::string uuid_;
    bool closed_ = false;
    // Reference seconds up to which H.264 frames are skipped; none while not
    // skipping.
    std::optional<double> skipUntil_;
    // Format of the first video sample written; null until then.
    MediaTypePtr mediaType_;
    // A video sample without a format was met before the stream opened.
    bool formatlessLogged_ = false;
    std::shared_ptr<IClock> clock_;
    Time lastSampleTime_;

    LeftOut dropped_{"live samples dropped", "client too slow", 0, 0, std::nullopt};
    LeftOut skipped_{"live samples skipped", "sample cannot be framed", 0, 0, std::nullopt};
};

}  // namespace QVLib::HttpServer::Streamers
