// The source of a new recording file's location and path.
#pragma once

#include <cstdint>
#include <string>

namespace QVLib::Recorder {

class IFilenameGenerator {
  public:
    virtual ~IFilenameGenerator() = default;
    // Chooses a location for a file of the camera starting at startTicks,
    // creates its folder and hands out the file's full path and the
    // location's PATHS id. 0 on success, else a non-zero code (logged).
    // Service thread.
    virtual int generateFileName(unsigned cameraId, uint64_t startTicks, int& outPathId,
                                 std::string& outPath) = 0;
};

}  // namespace QVLib::Recorder
