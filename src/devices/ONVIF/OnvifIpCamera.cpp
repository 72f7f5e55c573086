#include "devices/ONVIF/OnvifIpCamera.h"

#include <utility>
#include <vector>

#include "QVLib/Container/Container.h"
#include "devices/CameraCapabilities.h"
#include "devices/ONVIF/OnvifInitRequestParser.h"

namespace QVLib {

namespace {

// Namespaces as ONVIF and OASIS publish them.
constexpr const char* kSoapEnvelopeNs = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kDeviceServiceNs = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* kMediaServiceNs = "http://www.onvif.org/ver10/media/wsdl";
constexpr const char* kPtzServiceNs = "http://www.onvif.org/ver20/ptz/wsdl";
constexpr const char* kSchemaNs = "http://www.onvif.org/ver10/schema";
constexpr const char* kWsseNs =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kWsuNs =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
// WS-Security UsernameToken Profile 1.0, section 3.1.
constexpr const char* kPasswordDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
// ONVIF PTZ Service Specification, generic velocity spaces: -1 to 1, a
// positive velocity turning right (clockwise) or up, and zooming in.
constexpr const char* kPanTiltVelocitySpace =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace";
constexpr const char* kZoomVelocitySpace = "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace";

constexpr const char* kPlainHeader = "<soap:Header></soap:Header>";
constexpr const char* kSecurityPlaceholder = "{150}";

const char* const kDeviceServiceUrl = "{15}://{3}:{9}/onvif/device_service";
const char* const kMediaServiceUrl = "{40}";
const char* const kPtzServiceUrl = "{54}";

enum class WithSchema { No, Yes };

// The body of every SOAP request: declaration, envelope with the prefixes,
// the security header placeholder and the operation.
std::string envelope(const char* serviceNs, WithSchema schema, const std::string& operation) {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    body += "<soap:Envelope xmlns:soap=\"";
    body += kSoapEnvelopeNs;
    body += "\" xmlns:wsdl=\"";
    body += serviceNs;
    body += "\" xmlns:wsse=\"";
    body += kWsseNs;
    body += "\" xmlns:wsu=\"";
    body += kWsuNs;
    body += "\"";
    if (schema == WithSchema::Yes) {
        body += " xmlns:sch=\"";
        body += kSchemaNs;
        body += "\"";
    }
    body += ">\n";
    body += kSecurityPlaceholder;
    body += "<soap:Body>";
    body += operation;
    body += "</soap:Body>\n</soap:Envelope>\n";
    return body;
}

Request soapRequest(const char* url, const char* serviceNs, const char* operationName, WithSchema schema,
                    const std::string& operation, int32_t parseErrorReplies = 0) {
    const std::string contentType =
        std::string("application/soap+xml;charset=UTF-8;action=\"") + serviceNs + "/" + operationName + "\"";
    const Request::HeaderTemplate header{"Content-Type", contentType.c_str()};
    return Request(url, envelope(serviceNs, schema, operation), &header, 1, Request::ModeOne,
                   Request::MethodByBody, parseErrorReplies);
}

std::string panTiltMove(const char* x, const char* y) {
    return std::string(
               "<wsdl:ContinuousMove><wsdl:ProfileToken>{37}</wsdl:ProfileToken><wsdl:Velocity>"
               "<sch:PanTilt x=\"") +
           x + "\" y=\"" + y + "\" space=\"" + kPanTiltVelocitySpace +
           "\"/></wsdl:Velocity></wsdl:ContinuousMove>";
}

std::string zoomMove(const char* x) {
    return std::string(
               "<wsdl:ContinuousMove><wsdl:ProfileToken>{37}</wsdl:ProfileToken><wsdl:Velocity>"
               "<sch:Zoom x=\"") +
           x + "\" space=\"" + kZoomVelocitySpace + "\"/></wsdl:Velocity></wsdl:ContinuousMove>";
}

// The request table shared by every instance, built once.
const std::vector<std::pair<int, Request>>& requestTable() {
    static const std::vector<std::pair<int, Request>> table = [] {
        std::vector<std::pair<int, Request>> t;
        t.emplace_back(arInit0, soapRequest(kDeviceServiceUrl, kDeviceServiceNs, "GetDeviceInformation",
                                            WithSchema::No, "<wsdl:GetDeviceInformation/>", 1));
        t.emplace_back(arInit1,
                       soapRequest(kDeviceServiceUrl, kDeviceServiceNs, "GetCapabilities", WithSchema::No,
                                   "<wsdl:GetCapabilities><wsdl:Category>All</wsdl:Category>"
                                   "</wsdl:GetCapabilities>"));
        t.emplace_back(arInit2, soapRequest(kMediaServiceUrl, kMediaServiceNs, "GetProfiles", WithSchema::No,
                                            "<wsdl:GetProfiles/>"));
        t.emplace_back(arInit3,
                       soapRequest(kMediaServiceUrl, kMediaServiceNs, "GetStreamUri", WithSchema::Yes,
                                   "<wsdl:GetStreamUri><wsdl:StreamSetup><sch:Stream>RTP-Unicast</sch:Stream>"
                                   "<sch:Transport><sch:Protocol>{38}</sch:Protocol></sch:Transport>"
                                   "</wsdl:StreamSetup><wsdl:ProfileToken>{37}</wsdl:ProfileToken>"
                                   "</wsdl:GetStreamUri>"));
        t.emplace_back(arInit4,
                       soapRequest(kMediaServiceUrl, kMediaServiceNs, "GetVideoEncoderConfigurations",
                                   WithSchema::Yes, "<wsdl:GetVideoEncoderConfigurations/>"));
        t.emplace_back(arGetJpeg,
                       Request("{41}", std::string(), nullptr, 0, Request::ModeRtp, Request::MethodGet));

        // Directions as the ONVIF PTZ service defines its generic velocity
        // space: a positive pan turns right, a positive tilt moves up.
        const struct {
            int id;
            std::string move;
        } moves[] = {
            {arPtzUp, panTiltMove("0", "0.2")},    {arPtzDown, panTiltMove("0", "-0.2")},
            {arPtzLeft, panTiltMove("-0.2", "0")}, {arPtzRight, panTiltMove("0.2", "0")},
            {arPtzZoomIn, zoomMove("0.2")},        {arPtzZoomOut, zoomMove("-0.2")},
        };
        for (const auto& m : moves) {
            t.emplace_back(
                m.id, soapRequest(kPtzServiceUrl, kPtzServiceNs, "ContinuousMove", WithSchema::Yes, m.move));
        }
        t.emplace_back(
            arPtzStop,
            soapRequest(kPtzServiceUrl, kPtzServiceNs, "Stop", WithSchema::No,
                        "<wsdl:Stop><wsdl:ProfileToken>{37}</wsdl:ProfileToken>"
                        "<wsdl:PanTilt>true</wsdl:PanTilt><wsdl:Zoom>true</wsdl:Zoom></wsdl:Stop>"));
        return t;
    }();
    return table;
}

}  // namespace

OnvifIpCamera::OnvifIpCamera(std::string typeName, std::string friendlyName)
    : typeName_(std::move(typeName)), friendlyName_(std::move(friendlyName)) {
    setInfo(InfoDescription, "Most IP Cameras are ONVIF-compatible");
    setInfo(InfoProductLink, "https://www.onvif.org/conformant-products/");
    for (const auto& [id, request] : requestTable()) addRequest(id, request);
}

OnvifIpCamera* OnvifIpCamera::getInstance() {
    // Never destroyed: Containers may point at it until the very end.
    static OnvifIpCamera* const instance = new OnvifIpCamera(" ONVIF.IpCamera", "ONVIF-Compatible IP Camera");
    return instance;
}

bool OnvifIpCamera::isOnvifApi(const IHttpApi* api) {
    return api != nullptr && api == getInstance();
}

Capability OnvifIpCamera::securityCapability() {
    Capability c;
    c.type = Capability::StringEnum;
    c.addValue(kSecure, kSecure);
    c.addValue(kPlain, kPlain);
    c.stringDefault = kSecure;
    return c;
}

std::string OnvifIpCamera::securityHeader(const std::string& mode) {
    if (mode == kPlain) return kPlainHeader;
    std::string header =
        "<soap:Header><wsse:Security><wsse:UsernameToken><wsse:Username>{11}</wsse:Username>";
    header += "<wsse:Password Type=\"";
    header += kPasswordDigestType;
    header += "\">{10011}</wsse:Password><wsse:Nonce>{10012}</wsse:Nonce><wsu:Created>{10102}</wsu:Created>";
    header += "</wsse:UsernameToken></wsse:Security></soap:Header>\n";
    return header;
}

std::string OnvifIpCamera::securityHeaderFor(const std::string& parameter150) {
    if (parameter150 == kPlain || parameter150 == kPlainHeader) return kPlainHeader;
    return securityHeader(kSecure);
}

const CapabilityList* OnvifIpCamera::getCapabilities() const {
    static const CapabilityList list = [] {
        CapabilityList l;
        addIpCameraCapabilities(l);
        addRtspDriverCapability(l);
        l.setCapability(kSecurityParam, securityCapability());
        return l;
    }();
    return &list;
}

int OnvifIpCamera::getInitRequestParser(int /*requestId*/,
                                        Network::Parser::IInitRequestParserPtr& out) const {
    out = std::make_shared<Devices::OnvifInitRequestParser>();
    return 0;
}

bool OnvifIpCamera::getDeviceRequest(int id, const Container* device, Request& out) const {
    Request request;
    if (!getRequest(id, request)) return false;
    const std::size_t at = request.body.find(kSecurityPlaceholder);
    if (at != std::string::npos) {
        const std::string stored = device ? device->getParam(kSecurityParam, true) : std::string();
        request.body.replace(at, std::char_traits<char>::length(kSecurityPlaceholder),
                             securityHeaderFor(stored));
    }
    out = std::move(request);
    return true;
}

}  // namespace QVLib
