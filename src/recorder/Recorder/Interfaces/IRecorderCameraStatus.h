// The connection report of a running camera.
//
// Every method runs on the service thread.
#pragma once

namespace QVLib::Recorder {
struct CameraStatus;
}

namespace QVLib::Recorder::CRUD {

class IRecorderCameraStatus {
  public:
    virtual ~IRecorderCameraStatus() = default;

    // Fills the report of the camera's recording graph and returns the
    // graph's result; -1 when the camera has no graph (it does not exist, is
    // not running, or its graph has no camera client).
    virtual int getCameraStatus(int cameraId, CameraStatus& status) = 0;
};

}  // namespace QVLib::Recorder::CRUD
