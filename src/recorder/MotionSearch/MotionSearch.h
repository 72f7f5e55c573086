// A motion search over one camera's recordings, made by the recorder for the
// motion-search endpoint: one object per search job, polled for its status,
// its events and their pictures, and destroyed to cancel the search.
//
// The endpoint keeps at most kMaxSearches searches at a time; a finished
// search reports completed in its status.
//
// Threads: construct, poll and destroy on the recorder service thread (the
// constructor reads the recorded-files table). Destruction waits for the
// search thread to finish the key frame it is on.
#pragma once

#include <cstddef>
#include <memory>

#include "recorder/MotionSearch/MotionSearchThread.h"

namespace QVLib::Analytics {

class MotionSearch {
  public:
    // Searches running at once, at most.
    static constexpr size_t kMaxSearches = 4;

    // Prepares the search over the camera's files between start and end and
    // starts its thread; the files are listed from the catalogue at once. sensitivity is the motion level (0
    // to 100) that must be exceeded; schedule, when set, limits the search to the hours it accepts (the
    // recorder passes its schedule tester's isIn). Throws std::system_error ("thread constructor failed")
    // when the thread cannot be started.
    MotionSearch(Catalogue& catalogue, int cameraId, Time start, Time end, int scheduleId,
                 const Polygons& areas, int sensitivity, ScheduleTest schedule);
    virtual ~MotionSearch();

    MotionSearch(const MotionSearch&) = delete;
    MotionSearch& operator=(const MotionSearch&) = delete;

    EventList getEvents() { return thread_->getEvents(); }
    MotionSearchStatus getStatus() { return thread_->getStatus(); }
    AutoVideoSample getImage(size_t index) { return thread_->getImage(index); }

  private:
    std::unique_ptr<MotionSearchThread> thread_;
};

}  // namespace QVLib::Analytics
