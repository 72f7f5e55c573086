#include "recorder/Recorder/Operations/PtzOperations.h"

#include <stdexcept>

#include "QVLib/Util/Log.h"
#include "recorder/Recorder/Graph/CameraClient.h"

namespace QVLib::Recorder {

PtzOperations::PtzOperations(ConfigurationRoot root, CameraClientOf clientOf)
    : root_(std::move(root)), clientOf_(std::move(clientOf)) {
    if (!root_) throw std::invalid_argument("root");
    if (!clientOf_) throw std::invalid_argument("clientOf");
}

AutoContainer PtzOperations::getPtzCamera(int cameraId) {
    Container* camera = findChildById(findCollection(root_, ContainerType::Cameras), cameraId);
    if (camera == nullptr) {
        logError(__FILE__, __LINE__, "invalid camera ID", cameraId);
        return {};
    }
    return AutoContainer(camera);
}

int PtzOperations::gotoPreset(int cameraId, int presetId) {
    const std::shared_ptr<CameraClient> client = clientOf_(cameraId);
    if (!client) return kNoGraph;
    return client->ptzGotoPreset(presetId);
}

int PtzOperations::ptzMove(int cameraId, int command) {
    const std::shared_ptr<CameraClient> client = clientOf_(cameraId);
    if (!client) return kNoGraph;
    return client->ptzMove(command);
}

}  // namespace QVLib::Recorder
