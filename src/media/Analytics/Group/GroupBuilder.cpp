#include "media/Analytics/Group/GroupBuilder.h"

#include "QVLib/Container/Container.h"
#include "media/Analytics/Group/MotionDetector.h"
#include "media/Analytics/JSON/OverlaysJson.h"
#include "media/Analytics/OpenCV/FaceDetector.h"

namespace QVLib::Analytics {

namespace {
// The camera's motion areas in the polygon form; the parameter has no text key.
constexpr auto kMotionAreasParam = static_cast<ParamName>(7000);
}  // namespace

std::shared_ptr<Group> createGroup(const Container* camera) {
    auto group = std::make_shared<Group>();
    if (!camera) return group;
    if (camera->getParamInt(ParamName::ServerMotionDetection, true) != 0) {
        const int threshold = camera->getParamInt(ParamName::ServerMotionDetectionThreshold, true);
        const int background = camera->getParamInt(ParamName::BackgroundSubstractor, true);
        const Polygons areas = OverlaysJson::parsePolygons(camera->getParam(kMotionAreasParam, true));
        group->addDetector(kMotionEventType, threshold * kMotionThresholdScale,
                           std::make_shared<MotionDetector>(background, areas, group.get()));
    }
    if (isFaceDetectionSupported() && camera->getParamInt(ParamName::ServerFaceDetection, true) != 0)
        group->addDetector(kFaceEventType, kFaceThreshold,
                           std::make_shared<FaceDetector>(Polygons(), group.get()));
    return group;
}

std::shared_ptr<IDetector> createMotionSearchDetector(const Polygons& areas) {
    auto group = std::make_shared<Group>();
    auto motion = std::make_shared<MotionDetector>(0, areas, group.get());
    group->addDetector(kMotionEventType, kMotionSearchThreshold, motion);
    return std::make_shared<DetectorWrap>(group, motion);
}

bool isMotionDetectionSupported() {
    return true;
}

}  // namespace QVLib::Analytics
