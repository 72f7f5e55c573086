#pragma once

// Reader of the replies to the ONVIF driver's five start-up requests
// (GetDeviceInformation, GetCapabilities, GetProfiles, GetStreamUri,
// GetVideoEncoderConfigurations). It writes what it learns into the camera:
// ModelName, the media and PTZ service addresses, the RTP transport and
// profile choices, the PTZ bits and the stream URI, and it runs the security
// header fall-back when the camera refuses the device-information request.
//
// Replies are outside input: the XML reader bounds their size and nesting,
// and a missing element is a failure result, never an exception. Every
// address a reply reports is stored with the camera's own protocol, address
// and port (Container::setReportedUrl), so a reply cannot send later requests
// to another host.
//
// Holds no state; made per request and run on the service thread.

#include "QVLib/Container/IHttpApi.h"

namespace QVLib::Devices {

// Failure results of OnvifInitRequestParser::parse.
enum OnvifParseError : int {
    OnvifNoHeaderEnd = -1,
    OnvifMalformedXml = -2,
    OnvifUnexpectedRequest = -3,
    OnvifNoMediaOrSecurityExhausted = -10,
    OnvifNoProfiles = -20,
    OnvifNoJpegOrH264Profile = -30,
    OnvifNoStreamUri = -40,
};

class OnvifInitRequestParser : public Network::Parser::IInitRequestParser {
  public:
    // The most media profiles offered as choices of the camera's Profile
    // setting (ONVIF devices keep a few, rarely more than 32); the profiles
    // after these are refused and the refusal logged.
    static constexpr int kMaxProfiles = 64;

    int parse(int requestId, const uint8_t* begin, const uint8_t* end, Container* camera,
              std::string& error) override;
};

}  // namespace QVLib::Devices
