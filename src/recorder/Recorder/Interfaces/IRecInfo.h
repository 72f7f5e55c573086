// What has been recorded of a camera, as stretches of time.
//
// Every method runs on the service thread.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "QVLib/Util/Time.h"

namespace QVLib::Recorder::CRUD {

// A recorded stretch: start and end in ticks (QVLib::Time).
using RecordedInterval = std::pair<uint64_t, uint64_t>;

class IRecInfo {
  public:
    virtual ~IRecInfo() = default;

    // The camera's files between the two times, merged into stretches where
    // they are at most 30 s apart, appended to `out`: 0, or -1 when no file
    // lies in the range (`out` unchanged).
    virtual int getRecordedSegments(int cameraId, Time start, Time end,
                                    std::vector<RecordedInterval>& out) = 0;

    // 0 with the start and end of the camera's oldest file; -1 when it has
    // none or the catalogue cannot be read.
    virtual int getOldestRecording(int cameraId, RecordedInterval& out) = 0;
};

}  // namespace QVLib::Recorder::CRUD
