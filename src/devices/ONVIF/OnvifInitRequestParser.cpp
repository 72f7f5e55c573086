#include "devices/ONVIF/OnvifInitRequestParser.h"

#include <exception>
#include <optional>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/TextForms.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/XmlParser.h"
#include "devices/ONVIF/OnvifIpCamera.h"

namespace QVLib::Devices {

namespace {

using Util::XmlParser;

// A failed reply is logged with its start; a whole reply may be a megabyte.
constexpr std::size_t kLoggedBodyLength = 2048;

constexpr const char* kNoJpegOrH264Profile =
    "The camera does not have JPEG/H264 profiles setup. Please configure at least one JPEG or H264 profile "
    "at "
    "the camera at try again.";

const std::string kDeviceInformation = "Envelope/Body/GetDeviceInformationResponse/";
const std::string kCapabilities = "Envelope/Body/GetCapabilitiesResponse/Capabilities/";

std::optional<std::string> read(const boost::property_tree::ptree& node, const std::string& path) {
    return XmlParser::getAttribute(node, path);
}

// Addresses, tokens of enumerations and booleans are XML Schema types whose
// white space collapses (anyURI, xs:boolean, the encoding enumeration), so
// blanks around them are not part of the value.
std::optional<std::string> readCollapsed(const boost::property_tree::ptree& node, const std::string& path) {
    std::optional<std::string> value = read(node, path);
    if (value) *value = trimSpace(*value);
    return value;
}

// Stores an address from a reply under the camera's own scheme (or the one
// given), address and port. False when the reported text is no URL.
bool storeReportedUrl(Container* camera, ParamName id, const std::string& url, const char* scheme) {
    std::string reportedScheme, host, path;
    int port = 0;
    if (parseUrl(url, reportedScheme, host, path, port, 80) != 0) return false;
    return camera->setReportedUrl(id, url, scheme);
}

// Puts `capability` under `id` into a copy of the camera's own list and
// makes the copy the camera's list.
void setOwnCapability(Container* camera, ParamName id, const Capability& capability) {
    CapabilityList own = camera->getCapabilities();
    own.setCapability(id, capability);
    camera->setCapabilities(own);
}

// Stores the model name a camera reported, unless it holds a control
// character: it is shown and stored as it is.
void storeModelName(Container* camera, const std::string& name) {
    if (hasControlCharacter(name)) {
        logError(__FILE__, __LINE__, "model name with a control character ignored", name.size());
        return;
    }
    camera->setParam(ParamName::ModelName, name);
}

int parseDeviceInformation(const XmlParser& doc, Container* camera, std::string& error) {
    const std::optional<std::string> model = read(doc, kDeviceInformation + "Model");
    const std::optional<std::string> manufacturer = read(doc, kDeviceInformation + "Manufacturer");
    if (model && manufacturer) {
        if (!manufacturer->empty() && model->find(*manufacturer) == std::string::npos)
            storeModelName(camera, *manufacturer + " " + *model);
        else
            storeModelName(camera, *model);
        return Network::Parser::InitNext;
    }
    if (manufacturer || model) {
        storeModelName(camera, manufacturer ? *manufacturer : *model);
        return Network::Parser::InitNext;
    }

    // Typically a SOAP fault: the camera refused the security header.
    const std::optional<std::string> reason = read(doc, "Envelope/Body/Fault/Reason/Text");
    error = reason ? *reason : "Invalid ONVIF GetDeviceInformationResponse";
    logError(__FILE__, __LINE__, "GetDeviceInformation refused", error);

    const Capability security = OnvifIpCamera::securityCapability();
    const std::string current = camera->getParam(OnvifIpCamera::kSecurityParam, true);
    const int count = security.getValueCount();
    int match = -1;
    for (int i = 0; i < count && match < 0; ++i) {
        if (OnvifIpCamera::securityHeader(security.getValue(i)) == current) match = i;
    }
    if (match < 0) {
        camera->setParam(OnvifIpCamera::kSecurityParam, OnvifIpCamera::securityHeader(security.getValue(0)));
        return Network::Parser::InitRestart;
    }
    if (match + 1 < count) {
        camera->setParam(OnvifIpCamera::kSecurityParam,
                         OnvifIpCamera::securityHeader(security.getValue(match + 1)));
        return Network::Parser::InitRestart;
    }
    return OnvifNoMediaOrSecurityExhausted;
}

int parseCapabilities(const XmlParser& doc, Container* camera) {
    const std::optional<std::string> media = readCollapsed(doc, kCapabilities + "Media/XAddr");
    if (!media || !storeReportedUrl(camera, ParamName::MediaServiceAddress, *media, nullptr)) {
        logError(__FILE__, __LINE__, "missing media", media ? Util::redact(*media) : std::string());
        return OnvifNoMediaOrSecurityExhausted;
    }

    const std::optional<std::string> ptz = readCollapsed(doc, kCapabilities + "PTZ/XAddr");
    if (!ptz || !storeReportedUrl(camera, ParamName::PTZServiceAddress, *ptz, nullptr))
        camera->removeParam(ParamName::PTZServiceAddress);

    Capability transport;
    transport.type = Capability::StringEnum;
    transport.addValue("UDP", "UDP");
    transport.stringDefault = "UDP";
    const std::string streaming = kCapabilities + "Media/StreamingCapabilities/";
    if (readCollapsed(doc, streaming + "RTP_TCP") == "true" ||
        readCollapsed(doc, streaming + "RTP_RTSP_TCP") == "true") {
        transport.addValue("TCP", "TCP");
        transport.stringDefault = "TCP";
    }
    if (!camera->hasParam(ParamName::TransportProtocol, true)) {
        setOwnCapability(camera, ParamName::TransportProtocol, transport);
        camera->setParam(ParamName::TransportProtocol, transport.stringDefault);
    }
    return Network::Parser::InitNext;
}

int parseProfiles(const XmlParser& doc, Container* camera, std::string& error) {
    const std::vector<Util::XmlParserPtr> profiles =
        XmlParser::getChildren(doc, "Envelope/Body/GetProfilesResponse/Profiles");
    if (profiles.empty()) {
        logError(__FILE__, __LINE__, "no profiles are found", "");
        return OnvifNoProfiles;
    }

    std::string current = camera->getParam(ParamName::Profile, true);
    Capability choices;
    choices.type = Capability::StringEnum;
    int32_t ptzBits = 0;
    for (const Util::XmlParserPtr& profile : profiles) {
        const std::optional<std::string> token = read(*profile, "@token");
        const std::optional<std::string> encoding =
            readCollapsed(*profile, "VideoEncoderConfiguration/Encoding");
        if (!token || !encoding || (*encoding != "JPEG" && *encoding != "H264")) continue;
        if (choices.getValueCount() == OnvifInitRequestParser::kMaxProfiles) {
            logError(__FILE__, __LINE__, "profiles beyond the limit refused",
                     camera->getParam(ParamName::Address, true));
            break;
        }
        const std::optional<std::string> name = read(*profile, "Name");
        const std::optional<std::string> width = read(*profile, "VideoEncoderConfiguration/Resolution/Width");
        const std::optional<std::string> height =
            read(*profile, "VideoEncoderConfiguration/Resolution/Height");
        const std::optional<std::string> quality = read(*profile, "VideoEncoderConfiguration/Quality");
        const bool panTilt =
            read(*profile, "PTZConfiguration/DefaultContinuousPanTiltVelocitySpace").has_value();
        const bool zoom = read(*profile, "PTZConfiguration/DefaultContinuousZoomVelocitySpace").has_value();

        std::string display;
        if (name) display += *name + " | ";
        display += *encoding + " ";
        if (width && height) display += *width + "x" + *height + " ";
        if (quality) display += *quality + "%";
        choices.addValue(display, *token);

        if (choices.getValueCount() == 1) {
            choices.stringDefault = *token;
            if (current.empty()) current = *token;
        }
        if (*token == current && panTilt) ptzBits = PtzContinuousPanTilt | (zoom ? PtzContinuousZoom : 0);
    }

    if (choices.getValueCount() == 0) {
        error = kNoJpegOrH264Profile;
        logError(__FILE__, __LINE__, "no JPEG profiles are found", "");
        return OnvifNoJpegOrH264Profile;
    }
    setOwnCapability(camera, ParamName::Profile, choices);
    if (!camera->hasParam(ParamName::Profile, true))
        camera->setParam(ParamName::Profile, choices.stringDefault);
    camera->setParamInt(ParamName::PtzCapabilities, ptzBits);
    return Network::Parser::InitNext;
}

int parseStreamUri(const XmlParser& doc, Container* camera) {
    const std::optional<std::string> uri =
        readCollapsed(doc, "Envelope/Body/GetStreamUriResponse/MediaUri/Uri");
    if (!uri || !storeReportedUrl(camera, ParamName::StreamUri, *uri, "rtsp")) {
        logError(__FILE__, __LINE__, "missing StreamUriResponse", uri ? Util::redact(*uri) : std::string());
        return OnvifNoStreamUri;
    }
    return Network::Parser::InitNext;
}

}  // namespace

int OnvifInitRequestParser::parse(int requestId, const uint8_t* begin, const uint8_t* end, Container* camera,
                                  std::string& error) {
    const char* first = reinterpret_cast<const char*>(begin);
    const char* last = reinterpret_cast<const char*>(end);
    const char* bodyStart = nullptr;
    if (camera == nullptr || begin == nullptr || end < begin ||
        findHeaderEnd(first, last, &bodyStart) == nullptr) {
        logError(__FILE__, __LINE__, "missing empty line", requestId);
        return OnvifNoHeaderEnd;
    }
    const std::string body(bodyStart, last);

    std::optional<XmlParser> doc;
    try {
        doc.emplace(body);
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, Util::redact(body.substr(0, kLoggedBodyLength)));
        return OnvifMalformedXml;
    }

    switch (requestId) {
        case arInit0:
            return parseDeviceInformation(*doc, camera, error);
        case arInit1:
            return parseCapabilities(*doc, camera);
        case arInit2:
            return parseProfiles(*doc, camera, error);
        case arInit3:
            return parseStreamUri(*doc, camera);
        case arInit4:
            return Network::Parser::InitComplete;
        default:
            return OnvifUnexpectedRequest;
    }
}

}  // namespace QVLib::Devices
