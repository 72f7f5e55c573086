#pragma once

// The ONVIF driver: cameras that implement the ONVIF device, media and PTZ
// web services (SOAP 1.2 over HTTP). Start-up asks the device service for the
// camera's identity and service addresses, the media service for its profiles
// and the RTSP address of the chosen one; video then comes over RTSP and
// continuous PTZ moves go to the PTZ service. OnvifInitRequestParser reads the
// replies and writes what the later requests need into the camera.
//
// Every SOAP request carries the security header that the camera's parameter
// 150 selects: the WS-Security UsernameToken (PasswordDigest) or an empty
// header. It is put into the template as template text by getDeviceRequest, so
// that its own placeholders (the user name, and the nonce, creation time and
// digest that the request writer fills at sending time) are filled like the
// rest of the template and never taken from a stored value.
//
// Read-only after construction; any thread.

#include <string>

#include "QVLib/Container/BaseHttpApi.h"

namespace QVLib {

class OnvifIpCamera : public BaseHttpApi {
  public:
    // The security choices of parameter 150, in fall-back order.
    static constexpr const char* kSecure = "secure";
    static constexpr const char* kPlain = "plain";
    // Parameter 150 (it has no key).
    static constexpr ParamName kSecurityParam = static_cast<ParamName>(150);

    // The generic instance (" ONVIF.IpCamera"), created on the first call
    // (thread-safe) and never destroyed.
    static OnvifIpCamera* getInstance();
    // A brand's instance ("ONVIF." + brand, brand + " | ONVIF"); behaves
    // exactly like the generic one. Lives as long as the program.
    OnvifIpCamera(std::string typeName, std::string friendlyName);

    // True exactly for the generic instance.
    static bool isOnvifApi(const IHttpApi* api);
    // Capability 150: StringEnum "secure", "plain" (each shown as itself), default "secure".
    static Capability securityCapability();
    // The header text for a mode word: "<soap:Header></soap:Header>" for
    // "plain", the UsernameToken header (ending with a line break) for any other.
    static std::string securityHeader(const std::string& mode);
    // The header text that a stored parameter 150 stands for: the plain header
    // for "plain" or the plain header text, the UsernameToken header for
    // anything else (the mode word "secure", that header's text, empty or an
    // unknown text). Only these two texts ever reach a request.
    static std::string securityHeaderFor(const std::string& parameter150);

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return friendlyName_; }
    std::string getTypeName() const override { return typeName_; }
    // The IP-camera set, RtspDriver and capability 150; one list for all instances.
    const CapabilityList* getCapabilities() const override;
    // A new OnvifInitRequestParser for every id.
    int getInitRequestParser(int requestId, Network::Parser::IInitRequestParserPtr& out) const override;
    // The template with "{150}" replaced by the device's security header text.
    bool getDeviceRequest(int id, const Container* device, Request& out) const override;

  private:
    std::string typeName_;
    std::string friendlyName_;
};

}  // namespace QVLib
