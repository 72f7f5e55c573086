#pragma once

// Listener of the SSDP discoverer for Internet gateway answers. The router
// port-mapping component implements it and sets it on the SSDP discoverer;
// that component is not started in this system, so no listener is set.

#include <memory>

namespace QVLib {

class SSDPCameraDiscovery;

class IGatewayUpdater {
  public:
    // An Internet gateway answered the gateway search; its LOCATION is the
    // discoverer's getGatewayLocation(). Called on the I/O thread.
    virtual void updateGateway(std::shared_ptr<SSDPCameraDiscovery> discovery) = 0;

    virtual ~IGatewayUpdater() = default;
};

using IGatewayUpdaterPtr = std::shared_ptr<IGatewayUpdater>;

}  // namespace QVLib
