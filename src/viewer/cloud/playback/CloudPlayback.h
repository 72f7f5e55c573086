// Playback of recordings uploaded to cloud storage. Each recording is a
// short movie file whose name carries the camera, the start and the length
// ("x/y/c<camera>/YYYYMMDD/HHMMSSmmm_<length ms>[_<event id>].mp4", read by
// QVLib::parseRecordedFileName). A segment record and an event record are
// made from such names, a file source plays one downloaded file's samples
// at their own pace, and the input stream plays a list of segments one file
// after the other, fetching each through a downloader.
//
// Times are seconds since 2001-01-01. Threads: main thread only; delays run
// on the timer service given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "bridge/streams/InputStream.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "media/QuickTime/QtFileFormat.h"
#include "platform/core/Timers.h"
#include "viewer/support/Segments.h"

namespace Viewer {

// A recorded stretch named by a recorded file.
class QVFileSegmentRecord final : public SegmentRecord {
  public:
    // Null (the name and the parser's answer logged) when the name does not
    // read.
    static std::shared_ptr<QVFileSegmentRecord> create(const std::string& fileName);
    const std::string& filename() const { return filename_; }

    QVFileSegmentRecord(double start, double end, std::string fileName)
        : SegmentRecord(start, end), filename_(std::move(fileName)) {}

  private:
    std::string filename_;
};

// A motion event named by a recorded file that carries an event id.
class QVFileEventRecord final : public Bridge::QVEventRecord {
  public:
    static constexpr int kMotionDetected = 3000;

    // Null (logged) unless the name reads and names a camera and an event.
    static std::shared_ptr<QVFileEventRecord> create(const std::string& fileName);
    QVFileEventRecord(std::string fileName, int deviceId, double time, int eventId, double duration);
    const std::string& filename() const { return filename_; }

  private:
    std::string filename_;
};

class QVSegmentFileSource;

class QVSegmentFileSourceDelegate {
  public:
    virtual ~QVSegmentFileSourceDelegate() = default;
    // An empty holder: the file has ended.
    virtual void fileSourceOnSample(QVSegmentFileSource& source, const QVLib::AutoVideoSample& sample) = 0;
};

// Plays the samples of one movie file held in memory, each at its absolute
// time, spaced by the differences of their times (at most kMaxGap).
class QVSegmentFileSource final : public std::enable_shared_from_this<QVSegmentFileSource> {
  public:
    static constexpr std::chrono::milliseconds kFirstDelay{10};
    static constexpr std::chrono::milliseconds kMaxGap{500};

    explicit QVSegmentFileSource(std::shared_ptr<Platform::ITimerService> timers);
    ~QVSegmentFileSource();
    QVSegmentFileSource(const QVSegmentFileSource&) = delete;
    QVSegmentFileSource& operator=(const QVSegmentFileSource&) = delete;

    // Reads the file's sample tables; sample times become `startTime` plus
    // their time in the file. 0, or the reader's error (logged with the
    // segment's name).
    int openFile(std::span<const uint8_t> bytes, const QVFileSegmentRecord& segment, double startTime,
                 double endTime, bool startOnIFrame);
    // Chooses the first sample and sends it shortly: -1 when the file has
    // none, else 0.
    int start();
    void sendSample();
    // Audio is never a key frame; without an H.264 media type every picture
    // is; an H.264 picture is when its first NAL unit is an IDR picture.
    bool isBaseVideoFrame(const QVLib::QuickTime::QtSampleEntry& entry) const;

    // Not owned; the owner clears it before it goes.
    void setDelegate(QVSegmentFileSourceDelegate* delegate) { delegate_ = delegate; }
    QVSegmentFileSourceDelegate* delegate() const { return delegate_; }
    std::size_t sampleCount() const { return samples_.size(); }
    uint32_t currentSampleIndex() const { return currentSampleIndex_; }

  private:
    std::shared_ptr<Platform::ITimerService> timers_;
    Platform::DelayedCall sendCall_;
    std::vector<uint8_t> bytes_;
    std::vector<QVLib::QuickTime::QtSampleEntry> samples_;
    QVLib::MediaTypePtr mt_;
    uint32_t currentSampleIndex_ = 0;
    bool startOnIFrame_ = false;
    QVSegmentFileSourceDelegate* delegate_ = nullptr;
    double speed_ = 1.0;
    double startTime_ = 0;
    double endTime_ = 0;
};

// Fetches a recorded file by its name. The completion runs once, on the
// main thread, with an error text (none on success) and the file's bytes,
// valid for the call.
class QVIFileDownloader {
  public:
    using Completion =
        std::function<void(const std::optional<std::string>& error, std::span<const uint8_t> bytes)>;
    virtual ~QVIFileDownloader() = default;
    virtual void downloadFile(const std::string& fileName, Completion completion) = 0;
};

// Plays a list of recorded files (in time order) from `startTime` to the
// first sample past `endTime`. A file that cannot be fetched or read is
// logged and skipped; the end of the list, or the first sample past the
// end, is reported as the connection lost.
class QVCloudInputStream final : public Bridge::QVInputStreamProtocol,
                                 public QVSegmentFileSourceDelegate,
                                 public std::enable_shared_from_this<QVCloudInputStream> {
  public:
    enum PlayState : int { kStopped = 0, kFetching = 1, kPlaying = 2 };
    // Added to where the previous file ended, so a sample is not sent twice.
    static constexpr double kNextFileOffsetSeconds = 0.01;

    static std::shared_ptr<QVCloudInputStream> create(
        std::vector<std::shared_ptr<QVFileSegmentRecord>> segments,
        std::shared_ptr<QVIFileDownloader> downloader, std::shared_ptr<Platform::ITimerService> timers,
        double startTime, double endTime, double speed);
    ~QVCloudInputStream() override;

    int startStream() override;
    int stopStream() override;
    void setDelegate(Bridge::InputStreamDelegatePtr delegate) override {
        streamDelegate_ = std::move(delegate);
    }
    int setUrl(const std::string&, const Bridge::Credentials&, bool) override { return 0; }
    int getState() override { return playState_; }

    void fileSourceOnSample(QVSegmentFileSource& source, const QVLib::AutoVideoSample& sample) override;

    double startTime() const { return startTime_; }

  private:
    QVCloudInputStream(std::vector<std::shared_ptr<QVFileSegmentRecord>> segments,
                       std::shared_ptr<QVIFileDownloader> downloader,
                       std::shared_ptr<Platform::ITimerService> timers, double startTime, double endTime,
                       double speed);
    void playNextFile();
    void onDownloaded(const std::optional<std::string>& error, std::span<const uint8_t> bytes);
    void dropSource();
    void reportEnd();

    Bridge::InputStreamDelegatePtr streamDelegate_;
    std::shared_ptr<QVIFileDownloader> downloader_;
    std::shared_ptr<Platform::ITimerService> timers_;
    double startTime_;
    double endTime_;
    double speed_;
    std::vector<std::shared_ptr<QVFileSegmentRecord>> segments_;
    std::shared_ptr<QVSegmentFileSource> sourceFile_;
    std::shared_ptr<QVFileSegmentRecord> segment_;
    bool isFirstFile_ = true;
    int playState_ = kStopped;
    // Tells a download's completion whether the fetch it answers is still
    // the one wanted.
    uint64_t fetchGeneration_ = 0;
};

}  // namespace Viewer
