#pragma once

// Assembles a camera's analytics group from its settings, and the one-detector
// group of the motion search.

#include <memory>

#include "QVLib/Container/Overlay.h"
#include "media/Analytics/Group/Group.h"

namespace QVLib {
class Container;
}

namespace QVLib::Analytics {

constexpr int kMotionEventType = 3000;
constexpr int kFaceEventType = 3002;
// The camera's threshold setting (0 to 10) times this is the motion level
// that must be exceeded.
constexpr int kMotionThresholdScale = 5;
constexpr int kFaceThreshold = 50;
constexpr int kMotionSearchThreshold = 10;

// Motion detection (parameter 6000, threshold 6001, background filter 6002,
// areas in 7000) and face detection (6010, when supported), read with
// inheritance. Returns the group even when it has no entries.
std::shared_ptr<Group> createGroup(const Container* camera);

std::shared_ptr<IDetector> createMotionSearchDetector(const Polygons& areas);

bool isMotionDetectionSupported();

}  // namespace QVLib::Analytics
