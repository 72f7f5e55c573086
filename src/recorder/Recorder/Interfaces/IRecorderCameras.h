// The recorder's cameras as the cameras endpoint sees them: the Cameras
// collection of the configuration, and adding, removing and changing a camera
// together with its recording chain.
//
// Every method runs on the service thread, like everything that touches the
// configuration tree.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "QVLib/Container/Container.h"

namespace QVLib::Recorder::CRUD {

class IRecorderCameras {
  public:
    virtual ~IRecorderCameras() = default;

    // The Cameras collection; null when the configuration has none. Callers
    // keep no pointer into it across a change made through this interface.
    virtual Container* getCameras() = 0;

    // Builds a camera from the description (type, address, settings), starts
    // its recording chain and saves. 0, or -10 when no camera can be built
    // from the description. `details` is for the details of a refusal.
    virtual int addCamera(Container* description,
                          std::vector<std::pair<std::string, std::string>>& details) = 0;

    // Stops the camera's recording chain, removes it and saves; its
    // recordings are removed by the next clean-up of the recording folders.
    // 0, or -1 when no camera has that Id.
    virtual int removeCamera(int cameraId) = 0;

    // Copies the given Container's parameters (all but Id, UUID and
    // CurrentUUID) into the camera with its Id, restarts the camera and
    // saves. 0, or -1 when no camera has that Id.
    virtual int updateCamera(Container* camera) = 0;
};

}  // namespace QVLib::Recorder::CRUD
