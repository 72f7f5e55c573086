// The ONVIF driver's request table as it reaches the wire: every SOAP
// request is expanded for a camera and written by the HTTP request writer,
// then read back as XML.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/TemplateExpansion.h"
#include "QVLib/Network/Http/HttpRequest.h"
#include "QVLib/Network/Client/UrlLoader/HttpRequestWriter.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/XmlParser.h"
#include "devices/DriverTestUtil.h"
#include "devices/ONVIF/OnvifIpCamera.h"

namespace QVLib {
namespace {

using Util::XmlParser;

constexpr const char* kPasswordDigest =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";

AutoContainer onvifCamera() {
    AutoContainer camera = Container::create();
    camera->setApi(OnvifIpCamera::getInstance());
    camera->setParam(ParamName::Address, "10.0.0.7");
    camera->setParamInt(ParamName::Port, 8080);
    camera->setParam(ParamName::Protocol, "http");
    camera->setParam(ParamName::UserName, "op<&>er");
    camera->setParam(ParamName::Password, "pa{12}ss");
    camera->setParam(ParamName::Profile, "prof&1");
    camera->setParam(ParamName::TransportProtocol, "TCP");
    camera->setParam(ParamName::MediaServiceAddress, "http://10.0.0.7:8080/onvif/media");
    camera->setParam(ParamName::PTZServiceAddress, "http://10.0.0.7:8080/onvif/ptz");
    return camera;
}

struct Written {
    std::string head;
    std::string body;
};

// The request as the loader would send it.
Written write(const AutoContainer& camera, int id) {
    Request request;
    EXPECT_TRUE(camera->getApi()->getDeviceRequest(id, camera.get(), request));
    HttpServer::Request http(request, camera.get());
    std::stringbuf out;
    EXPECT_EQ(Network::Client::writeHttpRequest(out, http, 80, *QVLib::makeSystemClock()), 0);
    const std::string text = out.str();
    const std::size_t end = text.find("\r\n\r\n");
    return {text.substr(0, end), end == std::string::npos ? std::string() : text.substr(end + 4)};
}

TEST(OnvifDriverTest, Identity) {
    OnvifIpCamera* onvif = OnvifIpCamera::getInstance();
    EXPECT_EQ(onvif->getKind(), IpCameraKind);
    EXPECT_EQ(onvif->getTypeName(), " ONVIF.IpCamera");
    EXPECT_EQ(onvif->getFriendlyName(), "ONVIF-Compatible IP Camera");
    EXPECT_EQ(onvif->getInfo(InfoDescription), "Most IP Cameras are ONVIF-compatible");
    EXPECT_FALSE(onvif->getInfo(InfoProductLink).empty());
    EXPECT_TRUE(OnvifIpCamera::isOnvifApi(onvif));

    static OnvifIpCamera brand("ONVIF.Acme", "Acme | ONVIF");
    EXPECT_FALSE(OnvifIpCamera::isOnvifApi(&brand));
    EXPECT_EQ(brand.getTypeName(), "ONVIF.Acme");
    EXPECT_EQ(brand.getCapabilities(), onvif->getCapabilities());
    for (int id : {0, 1, 2, 3, 4, 101, 200, 201, 202, 203, 208, 209, 210}) {
        Request a, b;
        ASSERT_TRUE(onvif->getRequest(id, a)) << id;
        ASSERT_TRUE(brand.getRequest(id, b)) << id;
        EXPECT_EQ(a.body, b.body) << id;
    }
    for (int id : {204, 205, 206, 207, 211, 222}) EXPECT_FALSE(onvif->hasRequest(id)) << id;

    const CapabilityList& caps = *onvif->getCapabilities();
    EXPECT_EQ(Testing::idsOf(caps),
              (std::vector<ParamName>{ParamName::Name, ParamName::Address, ParamName::Port,
                                      ParamName::UserName, ParamName::Password, ParamName::Protocol,
                                      OnvifIpCamera::kSecurityParam, ParamName::RtspDriver}));
    Testing::expectCapability(caps, {OnvifIpCamera::kSecurityParam,
                                     Capability::StringEnum,
                                     "secure",
                                     0,
                                     0,
                                     {"secure", "plain"},
                                     {"secure", "plain"}});

    Network::Parser::IInitRequestParserPtr parser;
    EXPECT_EQ(onvif->getInitRequestParser(3, parser), 0);
    EXPECT_NE(parser, nullptr);

    Request video;
    ASSERT_TRUE(onvif->getRequest(arGetJpeg, video));
    EXPECT_EQ(video.url, "{41}");
    EXPECT_EQ(video.mode, Request::ModeRtp);
    EXPECT_EQ(video.method, Request::MethodGet);
    EXPECT_TRUE(video.headers.empty());
}

// Each SOAP request: its URL, action, operation element and namespaces.
TEST(OnvifDriverTest, SoapRequestsOnTheWire) {
    const struct {
        int id;
        const char* pathInRequestLine;
        const char* action;
        const char* operation;  // path below Envelope/Body
        bool schemaPrefix;
        int parseErrorReplies;
    } cases[] = {
        {0, "POST /onvif/device_service ", "http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation",
         "GetDeviceInformation", false, 1},
        {1, "POST /onvif/device_service ", "http://www.onvif.org/ver10/device/wsdl/GetCapabilities",
         "GetCapabilities", false, 0},
        {2, "POST /onvif/media ", "http://www.onvif.org/ver10/media/wsdl/GetProfiles", "GetProfiles", false,
         0},
        {3, "POST /onvif/media ", "http://www.onvif.org/ver10/media/wsdl/GetStreamUri", "GetStreamUri", true,
         0},
        {4, "POST /onvif/media ", "http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfigurations",
         "GetVideoEncoderConfigurations", true, 0},
        {200, "POST /onvif/ptz ", "http://www.onvif.org/ver20/ptz/wsdl/ContinuousMove", "ContinuousMove",
         true, 0},
        {210, "POST /onvif/ptz ", "http://www.onvif.org/ver20/ptz/wsdl/Stop", "Stop", false, 0},
    };
    AutoContainer camera = onvifCamera();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Request request;
        ASSERT_TRUE(OnvifIpCamera::getInstance()->getRequest(c.id, request));
        EXPECT_EQ(request.method, Request::MethodPost);
        EXPECT_EQ(request.mode, Request::ModeOne);
        EXPECT_EQ(request.parseErrorReplies, c.parseErrorReplies);
        ASSERT_EQ(request.headers.size(), 1u);
        EXPECT_EQ(request.headers[0].first, "Content-Type");
        EXPECT_EQ(request.headers[0].second,
                  std::string("application/soap+xml;charset=UTF-8;action=\"") + c.action + "\"");

        const Written w = write(camera, c.id);
        EXPECT_EQ(w.head.rfind(c.pathInRequestLine, 0), 0u) << w.head;
        EXPECT_EQ(w.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
        XmlParser doc(w.body);
        EXPECT_EQ(XmlParser::getAttribute(doc, "soap:Envelope/@xmlns:soap"),
                  "http://www.w3.org/2003/05/soap-envelope");
        const std::string service(c.action, std::string(c.action).rfind('/'));
        EXPECT_EQ(XmlParser::getAttribute(doc, "soap:Envelope/@xmlns:wsdl"), service);
        EXPECT_EQ(XmlParser::getAttribute(doc, "soap:Envelope/@xmlns:wsse"),
                  "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
        EXPECT_EQ(XmlParser::getAttribute(doc, "soap:Envelope/@xmlns:wsu"),
                  "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd");
        EXPECT_EQ(XmlParser::getAttribute(doc, "soap:Envelope/@xmlns:sch").has_value(), c.schemaPrefix);
        if (c.schemaPrefix) {
            EXPECT_EQ(XmlParser::getAttribute(doc, "soap:Envelope/@xmlns:sch"),
                      "http://www.onvif.org/ver10/schema");
        }
        EXPECT_NE(XmlParser::getFirstChild(doc, std::string("soap:Envelope/soap:Body/wsdl:") + c.operation),
                  nullptr);
        // Every SOAP request carries the camera's security header.
        EXPECT_EQ(XmlParser::getAttribute(doc,
                                          "soap:Envelope/soap:Header/wsse:Security/wsse:UsernameToken/"
                                          "wsse:Username"),
                  "op<&>er");
    }

    // Values land as XML text.
    XmlParser streamUri(write(camera, 3).body);
    const std::string op = "soap:Envelope/soap:Body/wsdl:GetStreamUri/";
    EXPECT_EQ(XmlParser::getAttribute(streamUri, op + "wsdl:StreamSetup/sch:Stream"), "RTP-Unicast");
    EXPECT_EQ(XmlParser::getAttribute(streamUri, op + "wsdl:StreamSetup/sch:Transport/sch:Protocol"), "TCP");
    EXPECT_EQ(XmlParser::getAttribute(streamUri, op + "wsdl:ProfileToken"), "prof&1");
    XmlParser capabilities(write(camera, 1).body);
    EXPECT_EQ(
        XmlParser::getAttribute(capabilities, "soap:Envelope/soap:Body/wsdl:GetCapabilities/wsdl:Category"),
        "All");
    XmlParser stop(write(camera, 210).body);
    EXPECT_EQ(XmlParser::getAttribute(stop, "soap:Envelope/soap:Body/wsdl:Stop/wsdl:ProfileToken"), "prof&1");
    EXPECT_EQ(XmlParser::getAttribute(stop, "soap:Envelope/soap:Body/wsdl:Stop/wsdl:PanTilt"), "true");
    EXPECT_EQ(XmlParser::getAttribute(stop, "soap:Envelope/soap:Body/wsdl:Stop/wsdl:Zoom"), "true");
}

// Positive pan turns right and positive tilt moves up (ONVIF PTZ service,
// generic velocity space), as the Axis driver's moves do.
TEST(OnvifDriverTest, ContinuousMoveDirections) {
    const struct {
        int id;
        const char* x;
        const char* y;  // null: a zoom move
    } cases[] = {
        {arPtzUp, "0", "0.2"},    {arPtzDown, "0", "-0.2"},      {arPtzLeft, "-0.2", "0"},
        {arPtzRight, "0.2", "0"}, {arPtzZoomIn, "0.2", nullptr}, {arPtzZoomOut, "-0.2", nullptr},
    };
    AutoContainer camera = onvifCamera();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        XmlParser doc(write(camera, c.id).body);
        const std::string move = "soap:Envelope/soap:Body/wsdl:ContinuousMove/";
        EXPECT_EQ(XmlParser::getAttribute(doc, move + "wsdl:ProfileToken"), "prof&1");
        if (c.y) {
            const std::string panTilt = move + "wsdl:Velocity/sch:PanTilt/";
            EXPECT_EQ(XmlParser::getAttribute(doc, panTilt + "@x"), c.x);
            EXPECT_EQ(XmlParser::getAttribute(doc, panTilt + "@y"), c.y);
            EXPECT_EQ(XmlParser::getAttribute(doc, panTilt + "@space"),
                      "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace");
            EXPECT_FALSE(XmlParser::getAttribute(doc, move + "wsdl:Velocity/sch:Zoom/@x"));
        } else {
            const std::string zoom = move + "wsdl:Velocity/sch:Zoom/";
            EXPECT_EQ(XmlParser::getAttribute(doc, zoom + "@x"), c.x);
            EXPECT_EQ(XmlParser::getAttribute(doc, zoom + "@space"),
                      "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace");
        }
    }
}

// Parameter 150 selects the header; the UsernameToken is filled at sending
// time with a digest the camera can check.
TEST(OnvifDriverTest, SecurityHeaderOnTheWire) {
    const std::string secureHeader = OnvifIpCamera::securityHeader("secure");
    const std::string plainHeader = OnvifIpCamera::securityHeader("plain");
    EXPECT_EQ(plainHeader, "<soap:Header></soap:Header>");
    EXPECT_EQ(secureHeader.back(), '\n');
    EXPECT_EQ(OnvifIpCamera::securityHeader("anything"), secureHeader);

    const struct {
        const char* label;
        const char* stored;  // null: absent
        bool secure;
    } cases[] = {
        {"absent", nullptr, true},
        {"mode word secure", "secure", true},
        {"mode word plain", "plain", false},
        {"secure header text", nullptr, true},
        {"plain header text", "<soap:Header></soap:Header>", false},
        {"unknown text with placeholders", "<soap:Header>{12}</soap:Header>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AutoContainer camera = onvifCamera();
        if (c.stored) camera->setParam(OnvifIpCamera::kSecurityParam, c.stored);
        if (std::string(c.label) == "secure header text")
            camera->setParam(OnvifIpCamera::kSecurityParam, secureHeader);

        const Written w = write(camera, arInit0);
        EXPECT_EQ(w.body.find("{1"), std::string::npos) << w.body;
        EXPECT_EQ(w.body.find("pa{12}ss"), std::string::npos);
        XmlParser doc(w.body);
        const std::string token = "soap:Envelope/soap:Header/wsse:Security/wsse:UsernameToken/";
        if (!c.secure) {
            EXPECT_NE(w.body.find("<soap:Header></soap:Header>"), std::string::npos);
            EXPECT_FALSE(XmlParser::getAttribute(doc, token + "wsse:Username"));
            continue;
        }
        EXPECT_EQ(XmlParser::getAttribute(doc, token + "wsse:Username"), "op<&>er");
        EXPECT_EQ(XmlParser::getAttribute(doc, token + "wsse:Password/@Type"), kPasswordDigest);
        const std::optional<std::string> nonce = XmlParser::getAttribute(doc, token + "wsse:Nonce");
        const std::optional<std::string> created = XmlParser::getAttribute(doc, token + "wsu:Created");
        const std::optional<std::string> digest = XmlParser::getAttribute(doc, token + "wsse:Password");
        ASSERT_TRUE(nonce && created && digest);
        const std::vector<uint8_t> rawNonce = base64Decode(*nonce);
        EXPECT_EQ(rawNonce.size(), 20u);
        EXPECT_EQ(created->size(), 24u) << *created;  // 2026-12-13T18:00:00.000Z
        EXPECT_EQ(created->back(), 'Z');
        EXPECT_EQ(*digest, sha1Base64(std::string(rawNonce.begin(), rawNonce.end()), *created, "pa{12}ss"));
    }
}

}  // namespace
}  // namespace QVLib
