#include "viewer/cloud/playback/CloudPlayback.h"

#include <algorithm>
#include <cmath>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"

namespace Viewer {

namespace {

// H.264 NAL unit types (ITU-T H.264 table 7-1): an IDR picture, and the
// prefix and extension units whose next byte carries the SVC/MVC IDR flag.
constexpr uint8_t kNalIdr = 5;
constexpr uint8_t kNalPrefix = 14;
constexpr uint8_t kNalExtension = 20;
constexpr uint8_t kIdrFlagByte = 192;
constexpr std::size_t kLengthPrefix = 4;

}  // namespace

std::shared_ptr<QVFileSegmentRecord> QVFileSegmentRecord::create(const std::string& fileName) {
    std::string path = fileName;
    QVLib::Time start, end;
    const int result = QVLib::parseRecordedFileName(path, start, end);
    if (result != 0) {
        QVLib::logError(__FILE__, __LINE__, fileName, result);
        return nullptr;
    }
    return std::make_shared<QVFileSegmentRecord>(start.getCFAbsoluteTime(), end.getCFAbsoluteTime(),
                                                 fileName);
}

std::shared_ptr<QVFileEventRecord> QVFileEventRecord::create(const std::string& fileName) {
    std::string path = fileName;
    QVLib::Time start, end;
    int deviceId = 0;
    int eventId = 0;
    const int result = QVLib::parseRecordedFileName(path, start, end, &deviceId, &eventId);
    if (result != 0 || deviceId == 0 || eventId == 0) {
        QVLib::logError(__FILE__, __LINE__, fileName, result);
        return nullptr;
    }
    const double time = start.getCFAbsoluteTime();
    return std::make_shared<QVFileEventRecord>(fileName, deviceId, time, eventId,
                                               end.getCFAbsoluteTime() - time);
}

QVFileEventRecord::QVFileEventRecord(std::string fileName, int deviceId, double time, int eventId,
                                     double duration)
    : QVEventRecord(kMotionDetected, deviceId, time, eventId), filename_(std::move(fileName)) {
    setDuration(duration);
}

QVSegmentFileSource::QVSegmentFileSource(std::shared_ptr<Platform::ITimerService> timers)
    : timers_(std::move(timers)), sendCall_(*timers_) {}

QVSegmentFileSource::~QVSegmentFileSource() {
    sendCall_.cancel();
}

int QVSegmentFileSource::openFile(std::span<const uint8_t> bytes, const QVFileSegmentRecord& segment,
                                  double startTime, double endTime, bool startOnIFrame) {
    bytes_.assign(bytes.begin(), bytes.end());
    samples_.clear();
    mt_ = QVLib::MediaTypePtr();
    QVLib::QuickTime::QtFileFormat reader;
    const int result = reader.readFile(bytes_.data(), bytes_.size(), samples_, mt_);
    if (result != 0) {
        QVLib::logError(__FILE__, __LINE__, segment.filename(), result);
        samples_.clear();
        return result;
    }
    for (auto& entry : samples_) entry.time += startTime;
    currentSampleIndex_ = 0;
    startTime_ = startTime;
    endTime_ = endTime;
    speed_ = 1.0;
    startOnIFrame_ = startOnIFrame;
    return 0;
}

int QVSegmentFileSource::start() {
    sendCall_.cancel();
    if (samples_.empty()) return -1;
    currentSampleIndex_ = 0;
    // Without the flag: the last sample before the start time. With it: the
    // same when a key frame lies before the start time, else the first key
    // frame at or after it (the last sample when there is none).
    bool taken = false;
    for (uint32_t i = 0; i < samples_.size(); ++i) {
        const auto& entry = samples_[i];
        if (entry.time >= startTime_) {
            if (taken || !startOnIFrame_) break;
            taken = isBaseVideoFrame(entry);
        } else if (!startOnIFrame_ || isBaseVideoFrame(entry)) {
            taken = true;
        }
        currentSampleIndex_ = i;
    }
    sendCall_.start(kFirstDelay, [this] { sendSample(); });
    return 0;
}

void QVSegmentFileSource::sendSample() {
    if (!delegate_) return;
    // The delegate may let this source go while it is being called.
    const std::shared_ptr<QVSegmentFileSource> keep = shared_from_this();
    if (currentSampleIndex_ >= samples_.size()) {
        delegate_->fileSourceOnSample(*this, QVLib::AutoVideoSample());
        return;
    }
    const auto& entry = samples_[currentSampleIndex_];
    QVLib::AutoVideoSample sample =
        QVLib::QuickTime::QtFileFormat::createSample(entry, mt_, bytes_.data(), bytes_.size());
    if (sample) sample->setTime(entry.time);
    delegate_->fileSourceOnSample(*this, sample);
    if (!delegate_) return;
    ++currentSampleIndex_;
    if (currentSampleIndex_ < samples_.size()) {
        const double gap = samples_[currentSampleIndex_].time - entry.time;
        const auto delay = std::clamp(std::chrono::milliseconds(std::lround(std::max(gap, 0.0) * 1000.0)),
                                      std::chrono::milliseconds(0), kMaxGap);
        sendCall_.start(delay, [this] { sendSample(); });
    } else {
        delegate_->fileSourceOnSample(*this, QVLib::AutoVideoSample());
    }
}

bool QVSegmentFileSource::isBaseVideoFrame(const QVLib::QuickTime::QtSampleEntry& entry) const {
    if (entry.isAudio) return false;
    if (!mt_ || !mt_->getIsH264()) return true;
    // The NAL header after the length prefix, and for types 14 and 20 the
    // byte after it; an entry too short to hold them, or lying outside the
    // file, is not a key frame.
    if (entry.offset < 0 || entry.size < 0) return false;
    const std::size_t offset = static_cast<std::size_t>(entry.offset);
    const std::size_t size =
        std::min(static_cast<std::size_t>(entry.size), bytes_.size() - std::min(offset, bytes_.size()));
    if (size <= kLengthPrefix) return false;
    const uint8_t type = bytes_[offset + kLengthPrefix] & 0x1f;
    if (type == kNalIdr) return true;
    if (type == kNalPrefix || type == kNalExtension)
        return size > kLengthPrefix + 1 && bytes_[offset + kLengthPrefix + 1] >= kIdrFlagByte;
    return false;
}

std::shared_ptr<QVCloudInputStream> QVCloudInputStream::create(
    std::vector<std::shared_ptr<QVFileSegmentRecord>> segments, std::shared_ptr<QVIFileDownloader> downloader,
    std::shared_ptr<Platform::ITimerService> timers, double startTime, double endTime, double speed) {
    return std::shared_ptr<QVCloudInputStream>(new QVCloudInputStream(
        std::move(segments), std::move(downloader), std::move(timers), startTime, endTime, speed));
}

QVCloudInputStream::QVCloudInputStream(std::vector<std::shared_ptr<QVFileSegmentRecord>> segments,
                                       std::shared_ptr<QVIFileDownloader> downloader,
                                       std::shared_ptr<Platform::ITimerService> timers, double startTime,
                                       double endTime, double speed)
    : downloader_(std::move(downloader)),
      timers_(std::move(timers)),
      startTime_(startTime),
      endTime_(endTime),
      speed_(speed),
      segments_(std::move(segments)) {}

QVCloudInputStream::~QVCloudInputStream() {
    stopStream();
}

int QVCloudInputStream::startStream() {
    stopStream();
    playState_ = kFetching;
    playNextFile();
    return 0;
}

int QVCloudInputStream::stopStream() {
    dropSource();
    segment_.reset();
    playState_ = kStopped;
    ++fetchGeneration_;
    return 0;
}

void QVCloudInputStream::dropSource() {
    if (sourceFile_) sourceFile_->setDelegate(nullptr);
    sourceFile_.reset();
}

void QVCloudInputStream::reportEnd() {
    if (auto delegate = streamDelegate_) delegate->inputStreamOnConnectionLost(*this);
}

void QVCloudInputStream::playNextFile() {
    // A file that cannot be played moves on to the next one, so this loops
    // instead of recursing through the downloader's completions.
    while (playState_ == kFetching) {
        if (!segment_) {
            const auto found = std::find_if(segments_.begin(), segments_.end(), [this](const auto& segment) {
                return segment->end() >= startTime_;
            });
            if (found == segments_.end()) {
                reportEnd();
                return;
            }
            segment_ = *found;
        } else {
            const auto at = std::find(segments_.begin(), segments_.end(), segment_);
            if (at == segments_.end() || at + 1 == segments_.end()) {
                playState_ = kStopped;
                reportEnd();
                return;
            }
            const auto previous = segment_;
            segment_ = *(at + 1);
            startTime_ = std::max({segment_->start(), previous->end(), startTime_}) + kNextFileOffsetSeconds;
        }
        dropSource();

        // A downloader may answer before downloadFile returns: a file skipped
        // then is followed by the next one here, not by a nested call.
        struct Fetch {
            bool synchronous = true;
            bool skipped = false;
        };
        const auto fetch = std::make_shared<Fetch>();
        const uint64_t generation = ++fetchGeneration_;
        std::weak_ptr<QVCloudInputStream> weak = weak_from_this();
        downloader_->downloadFile(
            segment_->filename(), [weak, generation, fetch](const std::optional<std::string>& error,
                                                            std::span<const uint8_t> bytes) {
                auto self = weak.lock();
                if (!self || self->fetchGeneration_ != generation) return;
                self->onDownloaded(error, bytes);
                const bool skipped = self->playState_ == kFetching && !self->sourceFile_;
                if (fetch->synchronous) {
                    fetch->skipped = skipped;
                } else if (skipped) {
                    self->playNextFile();
                }
            });
        fetch->synchronous = false;
        if (!fetch->skipped) return;
    }
}

void QVCloudInputStream::onDownloaded(const std::optional<std::string>& error,
                                      std::span<const uint8_t> bytes) {
    if (playState_ == kStopped || !segment_) return;
    const std::shared_ptr<QVCloudInputStream> keep = shared_from_this();
    if (error) {
        // Skipped: the rest of the list still plays.
        QVLib::logError(__FILE__, __LINE__, "cloud file not fetched", segment_->filename() + ": " + *error);
        return;
    }
    if (sourceFile_) return;
    auto source = std::make_shared<QVSegmentFileSource>(timers_);
    source->setDelegate(this);
    if (source->openFile(bytes, *segment_, segment_->start(), endTime_, isFirstFile_) != 0 ||
        source->start() != 0) {
        QVLib::logError(__FILE__, __LINE__, "cloud file not played", segment_->filename());
        source->setDelegate(nullptr);
        return;
    }
    isFirstFile_ = false;
    sourceFile_ = std::move(source);
    playState_ = kPlaying;
}

void QVCloudInputStream::fileSourceOnSample(QVSegmentFileSource& source,
                                            const QVLib::AutoVideoSample& sample) {
    if (playState_ == kStopped || &source != sourceFile_.get()) return;
    const std::shared_ptr<QVCloudInputStream> keep = shared_from_this();
    if (sample) {
        if (auto delegate = streamDelegate_) delegate->inputStreamOnSample(*this, sample.get());
        if (playState_ != kStopped && sample->getTime() > endTime_) {
            reportEnd();
            stopStream();
        }
        return;
    }
    if (playState_ == kPlaying) {
        playState_ = kFetching;
        playNextFile();
    }
}

}  // namespace Viewer
