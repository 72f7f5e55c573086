#include "recorder/MotionSearch/MotionSearchThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <algorithm>
#include <cstdint>
#include <utility>

#include "QVLib/Util/File.h"
#include "QVLib/Util/Log.h"
#include "media/Analytics/Group/Group.h"
#include "media/Analytics/Group/GroupBuilder.h"
#include "media/Codecs/IDecoder.h"
#include "media/Codecs/Resizers.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "media/QuickTime/QtFileFormat.h"
#include "QVLib/Util/ThreadName.h"

namespace QVLib::Analytics {

namespace {

// The nice value used where the idle class is refused.
constexpr int kFallbackNice = 19;
// Enough of an H.264 sample to tell a key frame: the first NAL unit's length,
// its header and the next byte.
constexpr int32_t kKeyFramePeekBytes = 6;

// Ticks of reference seconds, 0 before 2001 or for non-finite values.
uint64_t ticksOf(double referenceSeconds) {
    return Time::fromCFAbsoluteTime(referenceSeconds).getTicks();
}

// The absolute time of an entry. Movies we write carry one per sample; for a
// movie that does not (made elsewhere, or imported), the file's start time
// plus the sample's time in its track.
uint64_t entryTicks(const QuickTime::QtSampleEntry& entry, const RecordedFile& file) {
    if (entry.ticks != 0) return entry.ticks;
    const double offset = std::isfinite(entry.time) && entry.time > 0 ? entry.time : 0.0;
    return file.startTime + static_cast<uint64_t>(offset * static_cast<double>(Time::kTicksPerSecond));
}

}  // namespace

MotionSearchThread::MotionSearchThread(RecordedFileList files, Time start, Time end, int scheduleId,
                                       const Polygons& areas, int sensitivity, ScheduleTest schedule,
                                       DetectorFactory detectorFactory, SearchPriority priority)
    : scheduleId_(scheduleId),
      areas_(areas),
      sensitivity_(sensitivity),
      priority_(priority),
      schedule_(std::move(schedule)),
      detectorFactory_(std::move(detectorFactory)),
      files_(std::move(files)) {
    status_.first = start;
    status_.current = start;
    status_.last = end;
    event_.type = kEventMotion;
    if (!detectorFactory_) detectorFactory_ = createMotionSearchDetector;
    thread_ = std::thread([this] {
        QVLib::nameThisThread("qv-motion-find");
        run();
    });
}

MotionSearchThread::~MotionSearchThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
    }
    if (thread_.joinable()) thread_.join();
}

EventList MotionSearchThread::getEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
}

MotionSearchStatus MotionSearchThread::getStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    MotionSearchStatus status = status_;
    status.eventCount = results_.size();
    return status;
}

AutoVideoSample MotionSearchThread::getImage(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= results_.size()) return {};
    return results_[index].image;
}

void MotionSearchThread::lowerPriority() {
    // The search must never take time from recording: the idle class runs
    // it only on a core nothing else wants. A system that refuses the class
    // gets the lowest nice value of this thread instead.
    sched_param param{};
    param.sched_priority = 0;
    const int rc = pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    if (rc == 0) return;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kFallbackNice) != 0)
        logError(__FILE__, __LINE__, "could not lower the search's priority", errno);
}

void MotionSearchThread::run() {
    // Writing to a closed pipe must not end the process from this thread.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    if (priority_ == SearchPriority::Idle) lowerPriority();

    detector_ = detectorFactory_(areas_);
    if (!detector_) logError(__FILE__, __LINE__, "could not create the motion detector", 0);

    for (;;) {
        RecordedFile file;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (stopRequested_) return;
            if (files_.empty() || results_.size() > kMaxEvents || !detector_) {
                if (eventOpen_) {
                    // Motion that lasts to the end of what was searched is
                    // an event too: it ends at the last picture analysed.
                    lock.unlock();
                    closeEvent(ticksOf(lastAnalysedTime_));
                    lock.lock();
                }
                status_.completed = true;
                status_.last = status_.current;
                return;
            }
            file = std::move(files_.front());
            files_.pop_front();
        }
        if (!scanFile(file)) return;
    }
}

bool MotionSearchThread::scanFile(const RecordedFile& file) {
    SlowOperationTimer timer(__FILE__, __LINE__, file.path.c_str());
    if (schedule_ && !schedule_(Time(file.startTime)) && !schedule_(Time(file.endTime))) return true;

    std::vector<uint8_t> bytes;
    int rc = File::readFile(file.path, bytes);
    if (rc != 0) {
        logError(__FILE__, __LINE__, "could not read recording " + file.path, rc);
        return true;
    }
    std::vector<QuickTime::QtSampleEntry> entries;
    MediaTypePtr fileType;
    rc = QuickTime::QtFileFormat().readFile(bytes.data(), bytes.size(), entries, fileType);
    if (rc == 0 && entries.empty()) rc = QuickTime::QtError::kNoVideo;
    if (rc != 0) {
        logError(__FILE__, __LINE__, "could not read the movie index of " + file.path, rc);
        return true;
    }
    if (!firstFileSeen_) {
        firstFileSeen_ = true;
        std::lock_guard<std::mutex> lock(mutex_);
        status_.first = Time(entryTicks(entries.front(), file));
    }
    if (!decoder_ || !MediaType::isEqual(fileType.get(), mediaType_.get())) {
        decoder_ = Codecs::Video::VideoCodecFactory::createDecoder(fileType.get());
        mediaType_ = decoder_ ? fileType : MediaTypePtr();
        if (!decoder_) {
            logError(__FILE__, __LINE__, "no decoder for recording " + file.path,
                     fileType ? fileType->getKind() : -1);
            return true;
        }
        decoder_->setOutputType(VideoSample::kBgra32);
    }
    const bool isH264 = fileType && fileType->getIsH264();

    size_t next = 0;
    for (;;) {
        AutoVideoSample waiting;
        if (decoder_->getOutput(&waiting) == 0 && waiting) {
            analyse(waiting, -1.0);
            continue;
        }
        if (next >= entries.size()) return true;
        const QuickTime::QtSampleEntry& entry = entries[next++];
        if (entry.isAudio) continue;
        // Most H.264 samples are not key frames: a sample of their first
        // bytes tells which, without copying the whole picture.
        QuickTime::QtSampleEntry head = entry;
        if (isH264) head.size = std::min(entry.size, kKeyFramePeekBytes);
        AutoVideoSample sample =
            QuickTime::QtFileFormat::createSample(head, fileType, bytes.data(), bytes.size());
        if (!sample) {
            logError(__FILE__, __LINE__, "could not make a sample of " + file.path,
                     static_cast<int>(next - 1));
            return true;
        }
        if (isH264 ? !sample.getIsKeyFrame() : !sample.getIsJpeg()) continue;
        if (isH264)
            sample = QuickTime::QtFileFormat::createSample(entry, fileType, bytes.data(), bytes.size());
        const Time time(entryTicks(entry, file));
        const double seconds = time.getCFAbsoluteTime();
        sample->setTime(seconds);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopRequested_) return false;
            status_.current = time;
        }
        if (schedule_ && !schedule_(time)) continue;
        AutoVideoSample picture;
        if (decoder_->decode(sample.get(), &picture) == 0 && picture) analyse(picture, seconds);
    }
}

void MotionSearchThread::analyse(const AutoVideoSample& picture, double fallbackTime) {
    double t = picture->getTime();
    if (t < 0 && fallbackTime >= 0) t = fallbackTime;
    if (std::fabs(t - lastAnalysedTime_) < kMinAnalysisSpacingSeconds) return;
    lastAnalysedTime_ = t;
    const uint64_t ticks = ticksOf(t);
    if (eventOpen_ && ticks >= event_.startTime && ticks - event_.startTime < kEventPictureTicks)
        event_.image = picture;

    DetectorResult result;
    if (detector_->process(picture.get(), &result) != 0) return;

    if (result.level > sensitivity_) {
        if (!eventOpen_) {
            eventOpen_ = true;
            event_.startTime = ticks;
            event_.endTime = 0;
            event_.image = picture;
            event_.rects = result.overlay.rects;
        }
        lastMotionTime_ = t;
        return;
    }
    if (!eventOpen_ || t - lastMotionTime_ <= kEventCloseSeconds) return;
    closeEvent(ticks);
}

void MotionSearchThread::closeEvent(uint64_t ticks) {
    eventOpen_ = false;
    event_.endTime = ticks;
    // The thumbnail is made outside the lock; only this thread adds results,
    // so the count read here stays right.
    size_t count;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        count = results_.size();
    }
    EventRecord finished = event_;
    finished.id = static_cast<int32_t>(count + 1);
    finished.image = makeThumbnail(event_.image);
    event_.image.release();
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(std::move(finished));
}

AutoVideoSample MotionSearchThread::makeThumbnail(const AutoVideoSample& picture) {
    if (picture) {
        int width = picture->getWidth();
        int height = picture->getHeight();
        while (height > kThumbnailMaxHeight && width % 2 == 0 && height % 2 == 0) {
            width /= 2;
            height /= 2;
        }
        AutoVideoSample jpeg;
        if (OtherSampleResizer::resizeToJpeg(picture.get(), &jpeg, width, height, kThumbnailQuality) == 0 &&
            jpeg) {
            jpeg->copyTimeFrom(picture);
            return jpeg;
        }
        logError(__FILE__, __LINE__, "could not make the event picture", width);
    }
    AutoVideoSample placeholder = VideoSample::createBuiltinJpeg80x60();
    if (placeholder && picture) placeholder->copyTimeFrom(picture);
    return placeholder;
}

}  // namespace QVLib::Analytics
