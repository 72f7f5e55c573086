// How much each camera has recorded, for the space-used endpoint.
//
// Runs on the service thread.
#pragma once

#include <cstdint>
#include <vector>

#include "QVLib/Util/Time.h"

namespace QVLib::Recorder::CRUD {

// One camera's recordings. "Since" counts the files that end after the
// asked time.
struct SpaceUsedEntry {
    int cameraId = 0;
    Time firstStart;          // start of the first file since
    Time oldestStart;         // start of the camera's oldest file
    int images = 0;           // since
    int durationSeconds = 0;  // since
    int64_t bytes = 0;        // since
    int64_t totalBytes = 0;   // every file of the camera
};

class IRecSpaceUsed {
  public:
    // Results of getSpaceUsed.
    static constexpr int kBadInterval = -1;  // the asked time lies after now

    virtual ~IRecSpaceUsed() = default;

    // Appends one entry for every camera, in the Cameras collection's order,
    // with at least one file overlapping the span from `since` to now (one
    // that ends after `since` and starts before now); a camera without one
    // gets no entry. 0, or kBadInterval (nothing appended).
    virtual int getSpaceUsed(Time since, std::vector<SpaceUsedEntry>& out) = 0;
};

}  // namespace QVLib::Recorder::CRUD
