// Moving a camera, for the PTZ endpoints.
//
// Every method runs on the service thread.
#pragma once

#include "QVLib/Container/Container.h"

namespace QVLib::Recorder::CRUD {

class IRecorderPTZ {
  public:
    // The camera has no recording graph (no device API) and cannot be moved.
    static constexpr int kNoGraph = -1;

    virtual ~IRecorderPTZ() = default;

    // The camera with that Id; null (logged "invalid camera ID") when there
    // is none.
    virtual AutoContainer getPtzCamera(int cameraId) = 0;

    // Sends the camera's go-to-preset request for its preset child with that
    // Id. kNoGraph, else the camera client's result: 0 sent, -1 no camera,
    // -2 the driver has no such request, -3 no such preset.
    virtual int gotoPreset(int cameraId, int presetId) = 0;

    // Sends the request of a PTZ command (1 to 22). kNoGraph, else the
    // camera client's result: 0 sent, -1 no camera, -2 a command outside 1
    // to 22, -3 the driver has no request for it.
    virtual int ptzMove(int cameraId, int command) = 0;
};

}  // namespace QVLib::Recorder::CRUD
