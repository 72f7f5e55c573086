#pragma once

// Drivers of Sony network cameras: the plain one polls the camera's
// motion-JPEG stream only; the PTZ one adds relative pan, tilt and zoom
// steps, preset recall and the preset inquiry, whose reply
// SonyPtzInitRequestParser reads.
//
// Each driver is a process-wide singleton made on first use and never
// destroyed; its lists are built once under thread-safe static
// initialisation. Any thread.

#include <string>

#include "QVLib/Container/BaseHttpApi.h"

namespace QVLib {

class SonyIpCamera : public BaseHttpApi {
  public:
    static SonyIpCamera* getInstance();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "Sony"; }
    std::string getTypeName() const override { return "Sony.IpCamera"; }
    // The IP-camera set only.
    const CapabilityList* getCapabilities() const override;

  protected:
    SonyIpCamera();
};

class SonyPTZIpCamera : public SonyIpCamera {
  public:
    static SonyPTZIpCamera* getInstance();

    std::string getFriendlyName() const override { return "Sony | PTZ"; }
    std::string getTypeName() const override { return "Sony.IpCamera.PTZ"; }
    // A new SonyPtzInitRequestParser for every id.
    int getInitRequestParser(int requestId, Network::Parser::IInitRequestParserPtr& out) const override;

  private:
    SonyPTZIpCamera();
};

}  // namespace QVLib
