// The PTZ operations of the recorder: a camera is moved through the camera
// client of its recording graph.
//
// Service thread only.
#pragma once

#include <functional>
#include <memory>

#include "recorder/Recorder/Interfaces/IRecorderPTZ.h"
#include "recorder/Recorder/Operations/ConfigurationAccess.h"

namespace QVLib::Recorder {

class CameraClient;

class PtzOperations final : public CRUD::IRecorderPTZ {
  public:
    // The camera client of the camera's running graph; null when the camera
    // has no graph (or no such camera is running).
    using CameraClientOf = std::function<std::shared_ptr<CameraClient>(int cameraId)>;

    // Both are required (std::invalid_argument otherwise).
    PtzOperations(ConfigurationRoot root, CameraClientOf clientOf);

    AutoContainer getPtzCamera(int cameraId) override;
    int gotoPreset(int cameraId, int presetId) override;
    int ptzMove(int cameraId, int command) override;

  private:
    ConfigurationRoot root_;
    CameraClientOf clientOf_;
};

}  // namespace QVLib::Recorder
