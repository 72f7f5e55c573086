#pragma once

// Drivers of Axis network cameras and video servers, which speak the vendor's
// VAPIX HTTP interface ("/axis-cgi/"): one per interface generation (3, 2 and
// 1) and a four-input variant of each. Users pick the VAPIX 3 driver; the
// reply parser (AxisInitRequestParser) moves a camera to an older generation
// or to a four-input variant as its answers require.
//
// Each driver is a process-wide singleton made on first use and never
// destroyed; its resolution set and capability list are built once under
// thread-safe static initialisation. Any thread.

#include <string>
#include <vector>

#include "QVLib/Container/BaseHttpApi.h"

namespace QVLib {

// Stores InputChannel (34) for `inputs` inputs in the list, replacing an
// earlier one: StringEnum of the values "0" to inputs-1, shown as "1" to
// inputs, default "0".
void addAxisInputChannelCapability(CapabilityList& list, int inputs);

// VAPIX 3: parameter list, MJPEG stream, audio, PTZ and presets, motion data.
class AxisVapix3IpCamera : public BaseHttpApi {
  public:
    static AxisVapix3IpCamera* getInstance();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "Axis | JPEG (Autodetect Camera Model)"; }
    std::string getTypeName() const override { return "Axis.IpCamera.VAPIX3"; }
    // 160x120, 320x240 and 640x480.
    const ResolutionSet* getResolutions() const override;
    bool hasQualityLevels() const override { return true; }
    // Level 0 or below "60", 1 "45", 2 or above "30" (the VAPIX compression).
    std::string getQualityValue(int level) const override;
    std::vector<std::string> getBonjourPrefixes() const override { return {"AXIS"}; }
    // The IP-camera set, Quality and FramesPerSecond.
    const CapabilityList* getCapabilities() const override;
    // A new AxisInitRequestParser for every id.
    int getInitRequestParser(int requestId, Network::Parser::IInitRequestParserPtr& out) const override;

  protected:
    AxisVapix3IpCamera();
};

// VAPIX 2: the older parameter list and one JPEG picture per request.
class AxisVapix2IpCamera : public BaseHttpApi {
  public:
    static AxisVapix2IpCamera* getInstance();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "Axis | JPEG (Old Models: Version 2)"; }
    std::string getTypeName() const override { return "Axis.IpCamera.VAPIX2"; }
    const ResolutionSet* getResolutions() const override;
    bool hasQualityLevels() const override { return true; }
    std::string getQualityValue(int level) const override;
    // The IP-camera set and Quality (one list shared with VAPIX 1).
    const CapabilityList* getCapabilities() const override;
    int getInitRequestParser(int requestId, Network::Parser::IInitRequestParserPtr& out) const override;

  protected:
    AxisVapix2IpCamera();
};

// VAPIX 1: one JPEG picture per request and nothing else.
class AxisVapix1IpCamera : public BaseHttpApi {
  public:
    static AxisVapix1IpCamera* getInstance();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "Axis | JPEG (Old Models: Version 1)"; }
    std::string getTypeName() const override { return "Axis.IpCamera.VAPIX1"; }
    const ResolutionSet* getResolutions() const override;
    // The IP-camera set and Quality (one list shared with VAPIX 2).
    const CapabilityList* getCapabilities() const override;
    int getInitRequestParser(int requestId, Network::Parser::IInitRequestParserPtr& out) const override;

  protected:
    AxisVapix1IpCamera();
};

// The four-input variants: their base's requests and answers, their own type
// names, and InputChannel for four inputs in their capability lists.
class AxisVapix3IpCamera4Channels : public AxisVapix3IpCamera {
  public:
    static AxisVapix3IpCamera4Channels* getInstance();
    std::string getTypeName() const override { return "Axis.IpCamera.VAPIX3.4channels"; }
    const CapabilityList* getCapabilities() const override;

  private:
    AxisVapix3IpCamera4Channels() = default;
};

class AxisVapix2IpCamera4Channels : public AxisVapix2IpCamera {
  public:
    static AxisVapix2IpCamera4Channels* getInstance();
    std::string getTypeName() const override { return "Axis.IpCamera.VAPIX2.4channels"; }
    // One list shared with the four-input VAPIX 1 variant.
    const CapabilityList* getCapabilities() const override;

  private:
    AxisVapix2IpCamera4Channels() = default;
};

class AxisVapix1IpCamera4Channels : public AxisVapix1IpCamera {
  public:
    static AxisVapix1IpCamera4Channels* getInstance();
    std::string getTypeName() const override { return "Axis.IpCamera.VAPIX1.4channels"; }
    const CapabilityList* getCapabilities() const override;

  private:
    AxisVapix1IpCamera4Channels() = default;
};

}  // namespace QVLib
