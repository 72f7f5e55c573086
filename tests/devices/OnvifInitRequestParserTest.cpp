// The ONVIF start-up replies and what they leave in the camera.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "devices/DriverTestUtil.h"
#include "devices/ONVIF/OnvifInitRequestParser.h"
#include "devices/ONVIF/OnvifIpCamera.h"
#include "support/LogCapture.h"

namespace QVLib {
namespace {

using Devices::OnvifInitRequestParser;

// A reply with the body wrapped in a SOAP envelope of other prefixes than ours.
std::string reply(const std::string& body, const char* status = "200 OK") {
    return std::string("HTTP/1.1 ") + status +
           "\r\nContent-Type: application/soap+xml\r\n\r\n"
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><SOAP-ENV:Body>" +
           body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

const std::string kFault = reply(
    "<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value></SOAP-ENV:Code>"
    "<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">Sender not Authorized</SOAP-ENV:Text></SOAP-ENV:Reason>"
    "</SOAP-ENV:Fault>",
    "400 Bad Request");

AutoContainer camera() {
    AutoContainer c = Container::create();
    c->setApi(OnvifIpCamera::getInstance());
    c->setParam(ParamName::Address, "10.0.0.7");
    c->setParamInt(ParamName::Port, 80);
    c->setParam(ParamName::Protocol, "http");
    return c;
}

int parse(int id, const std::string& text, Container* c, std::string& error) {
    OnvifInitRequestParser parser;
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    return parser.parse(id, data, data + text.size(), c, error);
}

int parse(int id, const std::string& text, Container* c) {
    std::string error;
    return parse(id, text, c, error);
}

TEST(OnvifInitRequestParserTest, DeviceInformationModelName) {
    const struct {
        const char* fields;
        const char* model;
    } cases[] = {
        {"<tds:Manufacturer>ACME</tds:Manufacturer><tds:Model>ACME X1</tds:Model>", "ACME X1"},
        {"<tds:Manufacturer>ACME</tds:Manufacturer><tds:Model>X1</tds:Model>", "ACME X1"},
        {"<tds:Manufacturer></tds:Manufacturer><tds:Model>X1</tds:Model>", "X1"},
        {"<tds:Manufacturer>ACME</tds:Manufacturer>", "ACME"},
        {"<tds:Model>X1</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion>", "X1"},
        // A name with a control character is not stored.
        {"<tds:Manufacturer>ACME</tds:Manufacturer><tds:Model>X1&#27;[2J</tds:Model>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        AutoContainer cam = camera();
        std::string error;
        EXPECT_EQ(parse(0,
                        reply(std::string("<tds:GetDeviceInformationResponse>") + c.fields +
                              "</tds:GetDeviceInformationResponse>"),
                        cam.get(), error),
                  2);
        EXPECT_EQ(cam->getParam(ParamName::ModelName, false), c.model);
        EXPECT_TRUE(error.empty());
    }
}

// Refusals walk the security headers in order: the UsernameToken header, the
// empty header, then failure with the fault's reason.
TEST(OnvifInitRequestParserTest, SecurityFallBackOnFaults) {
    const std::string secure = OnvifIpCamera::securityHeader("secure");
    const std::string plain = OnvifIpCamera::securityHeader("plain");
    for (const char* start : {"", "secure", "something else"}) {
        SCOPED_TRACE(start);
        AutoContainer cam = camera();
        if (*start) cam->setParam(OnvifIpCamera::kSecurityParam, start);
        std::string error;
        EXPECT_EQ(parse(0, kFault, cam.get(), error), 1);
        EXPECT_EQ(cam->getParam(OnvifIpCamera::kSecurityParam, false), secure);
        EXPECT_EQ(error, "Sender not Authorized");
        EXPECT_EQ(parse(0, kFault, cam.get(), error), 1);
        EXPECT_EQ(cam->getParam(OnvifIpCamera::kSecurityParam, false), plain);
        EXPECT_EQ(parse(0, kFault, cam.get(), error), -10);
        EXPECT_EQ(error, "Sender not Authorized");
        EXPECT_EQ(cam->getParam(OnvifIpCamera::kSecurityParam, false), plain);
    }

    // Inherited from a parent; a fault without a reason gets the fixed text.
    AutoContainer parent = Container::create();
    parent->setParam(OnvifIpCamera::kSecurityParam, secure);
    Container* child = parent->createChild();
    std::string error;
    EXPECT_EQ(parse(0, reply("<SOAP-ENV:Fault></SOAP-ENV:Fault>", "500 Internal"), child, error), 1);
    EXPECT_EQ(child->getParam(OnvifIpCamera::kSecurityParam, false), plain);
    EXPECT_EQ(error, "Invalid ONVIF GetDeviceInformationResponse");
}

TEST(OnvifInitRequestParserTest, CapabilitiesAddressesStayOnTheCamera) {
    AutoContainer cam = camera();
    cam->setParam(ParamName::PTZServiceAddress, "http://10.0.0.7:80/old");
    const std::string withPtz = reply(
        "<tds:GetCapabilitiesResponse><tds:Capabilities>"
        "<tt:Device><tt:XAddr>http://203.0.113.9/onvif/device_service</tt:XAddr></tt:Device>"
        "<tt:Media><tt:XAddr> http://192.168.1.10:8000/onvif/Media?x=1 </tt:XAddr><tt:StreamingCapabilities>"
        "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP>"
        "</tt:StreamingCapabilities></tt:Media>"
        "<tt:PTZ><tt:XAddr>https://evil.example:443/onvif/PTZ</tt:XAddr></tt:PTZ>"
        "</tds:Capabilities></tds:GetCapabilitiesResponse>");
    EXPECT_EQ(parse(1, withPtz, cam.get()), 2);
    // Scheme, host and port are the camera's own; the reported path stays.
    EXPECT_EQ(cam->getParam(ParamName::MediaServiceAddress, false), "http://10.0.0.7:80/onvif/Media?x=1");
    EXPECT_EQ(cam->getParam(ParamName::PTZServiceAddress, false), "http://10.0.0.7:80/onvif/PTZ");
    EXPECT_EQ(cam->getParam(ParamName::TransportProtocol, false), "TCP");
    Testing::expectCapability(
        cam->getCapabilities(),
        {ParamName::TransportProtocol, Capability::StringEnum, "TCP", 0, 0, {"UDP", "TCP"}, {"UDP", "TCP"}});

    // No PTZ service: the address goes. A camera with a transport keeps it.
    const std::string noPtz = reply(
        "<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>http://x/media</tt:XAddr>"
        "</tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>");
    EXPECT_EQ(parse(1, noPtz, cam.get()), 2);
    EXPECT_FALSE(cam->hasParam(ParamName::PTZServiceAddress, false));
    EXPECT_EQ(cam->getParam(ParamName::TransportProtocol, false), "TCP");

    AutoContainer fresh = camera();
    EXPECT_EQ(parse(1, noPtz, fresh.get()), 2);
    EXPECT_EQ(fresh->getParam(ParamName::TransportProtocol, false), "UDP");
    Testing::expectCapability(
        fresh->getCapabilities(),
        {ParamName::TransportProtocol, Capability::StringEnum, "UDP", 0, 0, {"UDP"}, {"UDP"}});

    // No usable media address.
    for (const char* media : {"", "<tt:Media><tt:XAddr>http://</tt:XAddr></tt:Media>"}) {
        AutoContainer c = camera();
        EXPECT_EQ(parse(1,
                        reply(std::string("<tds:GetCapabilitiesResponse><tds:Capabilities>") + media +
                              "</tds:Capabilities></tds:GetCapabilitiesResponse>"),
                        c.get()),
                  -10)
            << media;
        EXPECT_FALSE(c->hasParam(ParamName::MediaServiceAddress, false));
    }
}

std::string profile(const char* token, const char* name, const char* encoding, bool ptz, bool zoom,
                    bool size = true, bool quality = true) {
    std::string p = "<trt:Profiles";
    if (token) p += std::string(" token=\"") + token + "\"";
    p += " fixed=\"true\">";
    if (name) p += std::string("<tt:Name>") + name + "</tt:Name>";
    p += "<tt:VideoEncoderConfiguration token=\"v\"><tt:Name>enc</tt:Name>";
    if (encoding) p += std::string("<tt:Encoding>") + encoding + "</tt:Encoding>";
    if (size) p += "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>";
    if (quality) p += "<tt:Quality>70</tt:Quality>";
    p += "</tt:VideoEncoderConfiguration>";
    if (ptz) {
        p += "<tt:PTZConfiguration token=\"p\"><tt:DefaultContinuousPanTiltVelocitySpace>"
             "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace"
             "</tt:DefaultContinuousPanTiltVelocitySpace>";
        if (zoom)
            p += "<tt:DefaultContinuousZoomVelocitySpace>http://www.onvif.org/ver10/tptz/ZoomSpaces/"
                 "VelocityGenericSpace</tt:DefaultContinuousZoomVelocitySpace>";
        p += "</tt:PTZConfiguration>";
    }
    return p + "</trt:Profiles>";
}

std::string profiles(const std::string& inner) {
    return reply("<trt:GetProfilesResponse>" + inner + "</trt:GetProfilesResponse>");
}

TEST(OnvifInitRequestParserTest, ProfilesChoicesAndPtzBits) {
    const std::string list = profiles(profile("m4", "Mpeg", "MPEG4", true, true) +
                                      profile(nullptr, "NoToken", "H264", true, true) +
                                      profile("main", "Profile_1", "H264", false, false) +
                                      profile("ptz", nullptr, "JPEG", true, true, false, false) +
                                      profile("pt", "PanOnly", "H264", true, false, true, false));
    const struct {
        const char* label;
        const char* current;  // null: absent
        const char* chosen;
        int ptzBits;
    } cases[] = {
        {"no profile yet: the first kept one", nullptr, "main", 0},
        {"chosen profile with pan, tilt and zoom", "ptz", "ptz", 5},
        {"chosen profile with pan and tilt only", "pt", "pt", 1},
        {"chosen profile not offered", "gone", "gone", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AutoContainer cam = camera();
        if (c.current) cam->setParam(ParamName::Profile, c.current);
        cam->setParamInt(ParamName::PtzCapabilities, 71);
        EXPECT_EQ(parse(2, list, cam.get()), 2);
        EXPECT_EQ(cam->getParam(ParamName::Profile, false), c.chosen);
        EXPECT_EQ(cam->getParamInt(ParamName::PtzCapabilities, false), c.ptzBits);
        Testing::expectCapability(cam->getCapabilities(),
                                  {ParamName::Profile,
                                   Capability::StringEnum,
                                   "main",
                                   0,
                                   0,
                                   {"Profile_1 | H264 1920x1080 70%", "JPEG ", "PanOnly | H264 1920x1080 "},
                                   {"main", "ptz", "pt"}});
    }

    // The camera's own list keeps its other entries.
    AutoContainer cam = camera();
    CapabilityList own;
    Capability keep;
    keep.type = Capability::String;
    own.setCapability(ParamName::Comment, keep);
    cam->setCapabilities(own);
    EXPECT_EQ(parse(2, list, cam.get()), 2);
    EXPECT_TRUE(cam->getCapabilities().hasCapability(ParamName::Comment));
}

TEST(OnvifInitRequestParserTest, ProfilesFailures) {
    AutoContainer cam = camera();
    std::string error;
    EXPECT_EQ(parse(2, profiles(""), cam.get(), error), -20);
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(
        parse(2, profiles(profile("a", "A", "MPEG4", false, false) + profile("b", "B", "h264", false, false)),
              cam.get(), error),
        -30);
    EXPECT_EQ(error,
              "The camera does not have JPEG/H264 profiles setup. Please configure at least one JPEG or H264 "
              "profile at the camera at try again.");
    EXPECT_FALSE(cam->hasParam(ParamName::Profile, false));
}

// Each profile is a choice of the camera's Profile setting: beyond what a
// camera keeps, the rest is refused, and the refusal logged once.
TEST(OnvifInitRequestParserTest, ProfileChoicesAreBounded) {
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += profile(("t" + std::to_string(i)).c_str(), "P", "H264", false, false);
    Testing::ScopedLogCapture log;
    AutoContainer cam = camera();
    EXPECT_EQ(parse(2, profiles(many), cam.get()), 2);
    const Capability& choices = Testing::capabilityOf(cam->getCapabilities(), ParamName::Profile);
    ASSERT_EQ(choices.values.size(), static_cast<std::size_t>(OnvifInitRequestParser::kMaxProfiles));
    EXPECT_EQ(choices.values.back(), "t" + std::to_string(OnvifInitRequestParser::kMaxProfiles - 1));
    EXPECT_EQ(cam->getParam(ParamName::Profile, false), "t0");
    int refusals = 0;
    for (const auto& call : log.calls()) refusals += call.message == "profiles beyond the limit refused";
    EXPECT_EQ(refusals, 1);
}

TEST(OnvifInitRequestParserTest, StreamUriOnTheCameraWithTheReportedPortAside) {
    const struct {
        const char* reported;
        const char* stored;
        const char* port96;  // null: not stored
    } cases[] = {
        {"rtsp://192.168.1.10:8554/stream", "rtsp://10.0.0.7:80/stream", "8554"},
        {"rtsp://192.168.1.10/live?ch=1&sub=0", "rtsp://10.0.0.7:80/live?ch=1&sub=0", nullptr},
        {"rtsp://user:pw@192.168.1.10:554/a", "rtsp://10.0.0.7:80/a", nullptr},
        {"http://192.168.1.10:80/b", "rtsp://10.0.0.7:80/b", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        AutoContainer cam = camera();
        EXPECT_EQ(
            parse(3,
                  reply(std::string("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>") + c.reported +
                        "</tt:Uri><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>"),
                  cam.get()),
            2);
        EXPECT_EQ(cam->getParam(ParamName::StreamUri, false), c.stored);
        EXPECT_EQ(cam->hasParam(ParamName::ReportedRtspPort, false), c.port96 != nullptr);
        if (c.port96) {
            EXPECT_EQ(cam->getParam(ParamName::ReportedRtspPort, false), c.port96);
        }
    }
    AutoContainer cam = camera();
    EXPECT_EQ(parse(3, reply("<trt:GetStreamUriResponse></trt:GetStreamUriResponse>"), cam.get()), -40);
    EXPECT_FALSE(cam->hasParam(ParamName::StreamUri, false));
    // A line break in the reported path would reach the RTSP request lines.
    EXPECT_EQ(
        parse(3,
              reply("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://192.168.1.10/a&#13;&#10;CSeq: "
                    "9</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>"),
              cam.get()),
        -40);
    EXPECT_FALSE(cam->hasParam(ParamName::StreamUri, false));
}

// Whatever comes back, the result is a code, never a crash or a throw.
TEST(OnvifInitRequestParserTest, MalformedReplies) {
    const std::string ok = reply("<trt:GetVideoEncoderConfigurationsResponse/>");
    const struct {
        int id;
        std::string text;
        int result;
    } cases[] = {
        {4, ok, 0},
        {5, ok, -3},
        {101, ok, -3},
        {0, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", -1},
        {0, "", -1},
        {0, "HTTP/1.1 200 OK\r\n\r\n<a><b></a>", -2},
        {1, "HTTP/1.1 200 OK\r\n\r\n", -10},
        {0, "HTTP/1.1 200 OK\r\n\r\n" + std::string(300, '<'), -2},
        {1, "HTTP/1.1 200 OK\r\n\r\n" + std::string(1024 * 1024 + 1, ' '), -2},
        {2,
         "HTTP/1.1 200 OK\r\n\r\n" +
             [] {
                 std::string deep;
                 for (int i = 0; i < 1000; ++i) deep += "<a>";
                 return deep;
             }(),
         -2},
        {3,
         reply("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>not a url</tt:Uri></trt:MediaUri>"
               "</trt:GetStreamUriResponse>"),
         -40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        SCOPED_TRACE(c.text.substr(0, 80));
        AutoContainer cam = camera();
        std::string error;
        EXPECT_EQ(parse(c.id, c.text, cam.get(), error), c.result);
        EXPECT_TRUE(error.empty());
    }
}

}  // namespace
}  // namespace QVLib
