// A camera's uploads to the cloud service.
//
// Every method runs on the service thread.
#pragma once

#include <memory>

namespace QVLib::Recorder::CRUD {

class IRecorderCloudCamera {
  public:
    virtual ~IRecorderCloudCamera() = default;

    // 0 with the camera's CloudUploadMode in `mode`; -1 when no camera has
    // that id.
    virtual int getCloudUploadMode(int cameraId, int& mode) = 0;

    // Sets up the camera with the cloud service, which would answer through
    // `answer`. -1 when no camera has that id; -2 without a cloud endpoint.
    virtual int setCloudCamera(int cameraId, int mode, int option, std::shared_ptr<void> answer) = 0;
};

}  // namespace QVLib::Recorder::CRUD
