// The worker of one motion search over recordings: a thread of its own, at
// the lowest scheduling class, reads the given movie files one at a time,
// decodes their key frames (JPEG pictures and H.264 IDR frames), runs the
// motion detector on at most about three pictures per second of recording
// and collects motion events, which the owner reads while the search runs.
//
// Threads: the constructor, the getters and the destructor run on the owner's
// thread (the recorder service thread); the search runs on its own thread.
// Results and status are shared under one mutex, held only for short copies;
// reading and decoding a file and running the detector happen outside it.
// The destructor asks the search to stop and waits for it; the search checks
// that request before each file and each key frame, so it returns after at
// most one key frame's decode and analysis.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/Overlay.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Event/EventRecord.h"
#include "QVLib/Util/Time.h"
#include "recorder/Database/RecFileDB.h"

namespace QVLib::Codecs::Video {
class IDecoder;
}

namespace QVLib::Analytics {

class IDetector;

// Whether a time lies in the search's schedule (the recorder passes its
// schedule tester's isIn). An empty function means no schedule.
using ScheduleTest = std::function<bool(Time)>;

// The scheduling of the search thread: the idle class for every search of
// the recorder; the normal class only where a measurement must not depend on
// the machine's other load (benchmarks).
enum class SearchPriority { Idle, Normal };

// What a client polls: progress is (current - first) / (last - first).
struct MotionSearchStatus {
    Time first;
    Time current;
    Time last;
    int error = 0;  // always 0: files that cannot be searched are skipped
    size_t eventCount = 0;
    bool completed = false;
};

class MotionSearchThread {
  public:
    // Pictures closer than this to the last analysed one are passed over.
    static constexpr double kMinAnalysisSpacingSeconds = 0.3;
    // Stillness that closes an open event.
    static constexpr double kEventCloseSeconds = 4.0;
    // The event picture is the last analysed picture of the event's first
    // second.
    static constexpr uint64_t kEventPictureTicks = Time::kTicksPerSecond;
    // No further file is taken once more events than this were found.
    static constexpr size_t kMaxEvents = 10000;
    // Event pictures are halved while taller than this.
    static constexpr int kThumbnailMaxHeight = 120;
    static constexpr double kThumbnailQuality = 0.5;

    // The detector of a search; the default is createMotionSearchDetector.
    using DetectorFactory = std::function<std::shared_ptr<IDetector>(const Polygons& areas)>;

    // Starts the search over files (in start-time order) for the range
    // [start, end]. Throws std::system_error when the thread cannot be
    // started.
    MotionSearchThread(RecordedFileList files, Time start, Time end, int scheduleId, const Polygons& areas,
                       int sensitivity, ScheduleTest schedule, DetectorFactory detectorFactory = {},
                       SearchPriority priority = SearchPriority::Idle);
    // Asks the search to stop and waits for its thread.
    ~MotionSearchThread();

    MotionSearchThread(const MotionSearchThread&) = delete;
    MotionSearchThread& operator=(const MotionSearchThread&) = delete;

    // A copy of the events found so far (their pictures are shared, not
    // copied).
    EventList getEvents();
    MotionSearchStatus getStatus();
    // The JPEG picture of event number index (0-based); empty when there is
    // no such event.
    AutoVideoSample getImage(size_t index);
    int getScheduleId() const { return scheduleId_; }

  private:
    void run();
    // Lowers the calling thread to the idle scheduling class.
    static void lowerPriority();
    // false when the search was asked to stop.
    bool scanFile(const RecordedFile& file);
    void analyse(const AutoVideoSample& picture, double fallbackTime);
    // Ends the open event at `ticks` and adds it to the results.
    void closeEvent(uint64_t ticks);
    static AutoVideoSample makeThumbnail(const AutoVideoSample& picture);

    int scheduleId_;
    Polygons areas_;
    int sensitivity_;
    SearchPriority priority_;
    ScheduleTest schedule_;
    DetectorFactory detectorFactory_;
    RecordedFileList files_;
    std::thread thread_;
    std::mutex mutex_;
    bool stopRequested_ = false;

    // Search thread only.
    MediaTypePtr mediaType_;
    std::shared_ptr<Codecs::Video::IDecoder> decoder_;
    std::shared_ptr<IDetector> detector_;
    double lastAnalysedTime_ = -1.0e300;
    double lastMotionTime_ = -1.0e300;
    bool eventOpen_ = false;
    EventRecord event_;
    bool firstFileSeen_ = false;

    // Under mutex_.
    EventList results_;
    MotionSearchStatus status_;
};

}  // namespace QVLib::Analytics
