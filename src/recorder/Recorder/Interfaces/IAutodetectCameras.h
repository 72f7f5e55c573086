// Camera discovery on the local network, as the autodetection endpoint
// reaches it.
//
// Every method runs on the service thread.
#pragma once

#include <vector>

namespace QVLib {
struct DiscoveredCamera;
}

namespace QVLib::Recorder::CRUD {

class IAutodetectCameras {
  public:
    virtual ~IAutodetectCameras() = default;

    // Starts every discoverer: the discovery's result, or 0 when the service
    // has no camera discovery.
    virtual int startAutodetect() = 0;

    // Merges the cameras found so far into `cameras`: the discovery's
    // result, or 0 (nothing added) when the service has none.
    virtual int getAutodetectedCameras(std::vector<DiscoveredCamera>& cameras) = 0;
};

}  // namespace QVLib::Recorder::CRUD
