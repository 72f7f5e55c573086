#pragma once

// Driver of JVC network cameras reached through their "/api" interface: JPEG
// pictures polled one request at a time at an optional frame rate, relative
// pan, tilt and zoom steps, and ten numbered presets.
//
// A process-wide singleton made on first use and never destroyed; its
// capability list is built once under thread-safe static initialisation.
// Any thread.

#include <string>

#include "QVLib/Container/BaseHttpApi.h"

namespace QVLib {

class JvcIpCamera : public BaseHttpApi {
  public:
    static JvcIpCamera* getInstance();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "JVC"; }
    std::string getTypeName() const override { return "JVC.IpCamera"; }
    // The IP-camera set and FramesPerSecond ("1" to "10", default "5").
    const CapabilityList* getCapabilities() const override;
    // Relative pan and tilt in eight directions, relative zoom, presets.
    int32_t getPtzCapabilities() const override;
    int getPresetCount() const override { return 10; }

  private:
    JvcIpCamera();
};

}  // namespace QVLib
