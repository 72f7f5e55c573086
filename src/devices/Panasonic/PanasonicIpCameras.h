#pragma once

// Drivers of Panasonic network cameras. The newer models answer the "nph"
// commands (motion JPEG from "nphMotionJpeg", PTZ through "Set?Func=");
// users pick that driver. The older ones hand out a session id through
// "cgi-bin/getuid" and move through "cgi-bin/directctrl"; that driver is
// found by type name only, and the start-up reply parser
// (PanasonicInitRequestParser) moves a camera to it when the model it reports
// is one of the older ones. Neither driver states PTZ of its own: the parser
// sets a camera's PTZ bits and presets from its reply at each start.
//
// Each driver is a process-wide singleton made on first use and never
// destroyed; resolution sets and the capability list are built once under
// thread-safe static initialisation. Any thread.

#include <string>
#include <vector>

#include "QVLib/Container/BaseHttpApi.h"

namespace QVLib {

class PanasonicNewIpCamera : public BaseHttpApi {
  public:
    static PanasonicNewIpCamera* getInstance();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "Panasonic"; }
    std::string getTypeName() const override { return "Panasonic.IpCamera.New"; }
    // 320x240 "320" and 640x480 "640".
    const ResolutionSet* getResolutions() const override;
    bool hasQualityLevels() const override { return true; }
    // Level 0 or below "Motion", 1 "Standard", 2 or above "Clarity".
    std::string getQualityValue(int level) const override;
    // The shared Panasonic list: the IP-camera set, Quality and FramesPerSecond.
    const CapabilityList* getCapabilities() const override;
    std::vector<std::string> getBonjourPrefixes() const override { return {"PANASONIC"}; }
    // A new PanasonicInitRequestParser for every id.
    int getInitRequestParser(int requestId, Network::Parser::IInitRequestParserPtr& out) const override;

  private:
    PanasonicNewIpCamera();
};

class PanasonicOldIpCamera : public BaseHttpApi {
  public:
    static PanasonicOldIpCamera* getInstance();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "Panasonic v1"; }
    std::string getTypeName() const override { return "Panasonic.IpCamera.Old"; }
    const ResolutionSet* getResolutions() const override;
    // The same list object as the new-model driver's.
    const CapabilityList* getCapabilities() const override;
    std::vector<std::string> getBonjourPrefixes() const override { return {"PANASONIC"}; }
    int getInitRequestParser(int requestId, Network::Parser::IInitRequestParserPtr& out) const override;
    // A new PanasonicInitVideoRequestParser: reads the session id from the
    // reply of the live-id request (116).
    Network::Parser::IInitVideoParserPtr getInitVideoParser() const override;

  private:
    PanasonicOldIpCamera();
};

}  // namespace QVLib
