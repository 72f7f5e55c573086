// A camera's live pictures and live samples, as the picture endpoints and
// the live video streamers reach them.
//
// Every method runs on the service thread.
#pragma once

#include <memory>

#include "QVLib/Container/VideoSample.h"

namespace QVLib::Recorder {
class ILiveVideoDelegate;
}

namespace QVLib::Recorder::CRUD {

class ILiveImages {
  public:
    virtual ~ILiveImages() = default;

    // -1 when the camera has no recording graph; else 0 with `out` holding
    // the newest picture that reached motion analysis (empty while none
    // has). The size, quality and scale arguments are not used.
    virtual int getLiveImage(int cameraId, AutoVideoSample& out, unsigned width, unsigned height,
                             unsigned quality, float scale) = 0;

    // Appends the listener to the camera's graph, which then hands it every
    // sample. A camera that runs only while it is watched is started by its
    // first listener. -1 when the camera has no graph, else the graph's
    // result (0).
    virtual int addLiveListener(int cameraId, const std::shared_ptr<ILiveVideoDelegate>& listener) = 0;

    // Removes the listener; a camera that is then no longer needed stops a
    // little later. -1 when the camera has no graph, else the graph's
    // result (0).
    virtual int removeLiveListener(int cameraId, const std::shared_ptr<ILiveVideoDelegate>& listener) = 0;
};

}  // namespace QVLib::Recorder::CRUD
