#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DriverRegistry.h"
#include "devices/DriverTestUtil.h"
#include "devices/GenericDrivers.h"

namespace QVLib {
namespace {

using Testing::expectCapability;
using Testing::ExpectedCapability;
using Testing::idsOf;

constexpr int32_t kOptionalDriver = 1;

// Every request id a caller may ask for.
std::vector<int> definedRequestIds(const IHttpApi& api) {
    std::vector<int> ids;
    for (int id = -1; id <= 400; ++id) {
        Request scratch;
        if (api.getRequest(id, scratch)) ids.push_back(id);
    }
    return ids;
}

// A camera made from the driver as the settings screens make one: the driver
// set, then the capability defaults applied.
AutoContainer cameraFor(IHttpApi* api) {
    AutoContainer camera = Container::create();
    camera->setApi(api);
    camera->resetResolutionAndDefaults();
    return camera;
}

std::string expandVideoUrl(const IHttpApi& api, const Container* camera) {
    Request request;
    EXPECT_TRUE(api.getRequest(arGetJpeg, request));
    // As the URL loaders and input streams expand a request's URL.
    return Container::expandTemplate(camera, request.url, TemplateEncoding::Url);
}

TEST(GenericDriversTest, SingletonsDescribeThemselves) {
    const struct {
        IHttpApi* api;
        const char* typeName;
        const char* friendlyName;
        const char* info;
        int32_t mode;
        bool hasBaseUrlProbe;
    } cases[] = {
        {RtspIpCamera::getInstance(), " IpCamera.rtsp", "RTSP Stream", "Any H.264 or JPEG RTSP Video Stream",
         Request::ModeRtp, false},
        {MjpegIpCamera::getInstance(), " IpCamera.mjpeg", "MJPEG Stream", "Any MJPEG Video Stream",
         Request::ModeStream, true},
        {JpegIpCamera::getInstance(), " IpCamera.jpeg", "JPEG Image", "Any JPEG Image", Request::ModeOne,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typeName);
        const IHttpApi& api = *c.api;
        EXPECT_EQ(api.getKind(), IpCameraKind);
        EXPECT_EQ(api.getTypeName(), c.typeName);
        EXPECT_EQ(api.getFriendlyName(), c.friendlyName);
        EXPECT_EQ(api.getModelName(), c.friendlyName);
        EXPECT_EQ(api.getInfo(InfoDescription), c.info);
        EXPECT_EQ(api.getInfo(InfoProductLink), "");

        // Exactly one request, 101: the camera's StreamUri, no body, no headers, GET.
        Request video;
        ASSERT_TRUE(api.getRequest(arGetJpeg, video));
        EXPECT_EQ(video.url, "{41}");
        EXPECT_EQ(video.mode, c.mode);
        EXPECT_EQ(video.method, Request::MethodGet);
        EXPECT_EQ(Request::methodName(video), "GET");
        EXPECT_TRUE(video.body.empty() && video.bodyBytes.empty() && video.headers.empty());
        EXPECT_EQ(video.parseErrorReplies, 0);
        EXPECT_EQ(definedRequestIds(api), (std::vector<int>{arBaseUrl, arGetJpeg}));
        EXPECT_EQ(api.hasRequest(arBaseUrl), c.hasBaseUrlProbe);
        EXPECT_TRUE(api.hasRequest(arGetJpeg));
        EXPECT_FALSE(api.hasRequest(arInit0));
        EXPECT_FALSE(api.hasRequest(arOInit0));
        EXPECT_FALSE(api.hasRequest(arGetLiveId));

        // The base answers: nothing to start, no PTZ, no resolutions.
        EXPECT_FALSE(api.hasRecordedVideo());
        EXPECT_EQ(api.getResolutions(), nullptr);
        EXPECT_FALSE(api.hasQualityLevels());
        EXPECT_EQ(api.getPtzCapabilities(), 0);
        EXPECT_EQ(api.getPresetCount(), 0);
        EXPECT_TRUE(api.getBonjourPrefixes().empty());
        EXPECT_EQ(api.getDefaultPort(), 80);
        EXPECT_EQ(api.getDefaultUserName(), "");
        Network::Parser::IInitRequestParserPtr parser;
        EXPECT_EQ(api.getInitRequestParser(arInit0, parser), -1);
        EXPECT_EQ(api.getInitVideoParser(), nullptr);

        // Without a Port capability the camera client never runs the base-URL probe.
        EXPECT_FALSE(api.getCapabilities()->hasCapability(ParamName::Port));
        EXPECT_EQ(api.getCapabilities(), api.getCapabilities());
    }
    EXPECT_EQ(RtspIpCamera::getInstance(), RtspIpCamera::getInstance());
}

TEST(GenericDriversTest, CapabilityLists) {
    const std::string rtspDefault = "rtsp://192.0.2.10:554/live";
    const CapabilityList& rtsp = *RtspIpCamera::getInstance()->getCapabilities();
    EXPECT_EQ(idsOf(rtsp), (std::vector<ParamName>{ParamName::Name, ParamName::UserName, ParamName::Password,
                                                   ParamName::TransportProtocol, ParamName::StreamUri,
                                                   ParamName::RtspDriver}));
    const ExpectedCapability common[] = {
        {ParamName::Name, Capability::String, "", 0, 0, {}, {}},
        {ParamName::UserName, Capability::String, "", 0, kOptionalDriver, {}, {}},
        {ParamName::Password, Capability::String, "", 0, kOptionalDriver, {}, {}},
    };
    for (const auto& e : common) expectCapability(rtsp, e);
    expectCapability(rtsp, {ParamName::StreamUri, Capability::String, rtspDefault, 0, 0, {}, {}});
    expectCapability(rtsp, {ParamName::TransportProtocol,
                            Capability::StringEnum,
                            "TCP",
                            0,
                            0,
                            {"UDP", "TCP", "HTTP"},
                            {"UDP", "TCP", "HTTP"}});
    // The labels name all three RTSP clients, Live555 included, whichever of
    // them the program has; the input-stream factory maps an unavailable one.
    expectCapability(rtsp, {ParamName::RtspDriver,
                            Capability::StringEnum,
                            "0",
                            0,
                            0,
                            {"Live555", "ffmpeg", "Velmora"},
                            {"0", "1", "2"}});

    const struct {
        const CapabilityList* list;
        const char* streamUri;
    } http[] = {
        {MjpegIpCamera::getInstance()->getCapabilities(), "http://192.0.2.10:80/video.mjpg"},
        {JpegIpCamera::getInstance()->getCapabilities(), "http://192.0.2.10:80/image.jpg"},
    };
    for (const auto& c : http) {
        SCOPED_TRACE(c.streamUri);
        EXPECT_EQ(idsOf(*c.list), (std::vector<ParamName>{ParamName::Name, ParamName::UserName,
                                                          ParamName::Password, ParamName::StreamUri}));
        for (const auto& e : common) expectCapability(*c.list, e);
        expectCapability(*c.list, {ParamName::StreamUri, Capability::String, c.streamUri, 0, 0, {}, {}});
    }
}

// The video URL of a generic camera is its StreamUri, whole: a query, a port,
// credentials in the authority and an IPv6 host all come through as the user
// typed them.
TEST(GenericDriversTest, VideoUrlIsTheStreamUri) {
    const char* const uris[] = {
        "rtsp://10.0.0.7:554/live/ch0",
        "rtsp://cam.example:8554/Streaming/Channels/101?transportmode=unicast&profile=Profile_1",
        "http://10.0.0.8/axis-cgi/mjpg/video.cgi?resolution=640x480&fps=10",
        "http://[fe80::1]:8080/snapshot.jpg",
        "rtsp://user:pa%40ss@10.0.0.9/stream1",
    };
    for (IHttpApi* api : {static_cast<IHttpApi*>(RtspIpCamera::getInstance()),
                          static_cast<IHttpApi*>(MjpegIpCamera::getInstance()),
                          static_cast<IHttpApi*>(JpegIpCamera::getInstance())}) {
        for (const char* uri : uris) {
            AutoContainer camera = cameraFor(api);
            camera->setParam(ParamName::StreamUri, uri);
            EXPECT_EQ(expandVideoUrl(*api, camera.get()), uri) << api->getTypeName();
        }
    }
}

TEST(GenericDriversTest, NewCameraStartsWithTheDefaultStreamUri) {
    const struct {
        IHttpApi* api;
        const char* url;
    } cases[] = {
        {RtspIpCamera::getInstance(), "rtsp://192.0.2.10:554/live"},
        {MjpegIpCamera::getInstance(), "http://192.0.2.10:80/video.mjpg"},
        {JpegIpCamera::getInstance(), "http://192.0.2.10:80/image.jpg"},
    };
    for (const auto& c : cases) {
        AutoContainer camera = cameraFor(c.api);
        EXPECT_EQ(expandVideoUrl(*c.api, camera.get()), c.url);
        // A camera whose StreamUri was emptied has an empty video URL.
        camera->setParam(ParamName::StreamUri, "");
        EXPECT_EQ(expandVideoUrl(*c.api, camera.get()), "");
    }
    // A new generic RTSP camera gets the defaults of its settings: TCP transport
    // and RtspDriver "0".
    AutoContainer rtsp = cameraFor(RtspIpCamera::getInstance());
    EXPECT_EQ(rtsp->getParam(ParamName::TransportProtocol, false), "TCP");
    EXPECT_EQ(rtsp->getParam(ParamName::RtspDriver, false), "0");
    EXPECT_FALSE(rtsp->hasParam(ParamName::Port, false));
}

TEST(BaseRtspIpCameraTest, OneDriverPerCatalogueRow) {
    BaseRtspIpCamera api(RtspModelRow{"Acme | Dome 2", "/live/ch0", "admin", "4321"});
    EXPECT_EQ(api.getKind(), IpCameraKind);
    EXPECT_EQ(api.getTypeName(), "RTSP.Acme | Dome 2");
    EXPECT_EQ(api.getFriendlyName(), "Acme | Dome 2");
    EXPECT_EQ(api.getInfo(InfoDescription), "");
    // The row's credentials reach a camera only through the capability defaults.
    EXPECT_EQ(api.getDefaultUserName(), "");
    EXPECT_EQ(api.getDefaultPassword(), "");
    EXPECT_EQ(api.getDefaultPort(), 80);
    EXPECT_TRUE(api.hasRequest(arBaseUrl));  // base answer; no Port capability, so never run
    EXPECT_EQ(definedRequestIds(api), (std::vector<int>{arBaseUrl, arGetJpeg}));

    Request video;
    ASSERT_TRUE(api.getRequest(arGetJpeg, video));
    EXPECT_EQ(video.url, "rtsp://{3}:{86}/live/ch0");
    EXPECT_EQ(video.mode, Request::ModeRtp);
    EXPECT_EQ(video.method, Request::MethodGet);
    EXPECT_TRUE(video.body.empty() && video.headers.empty());

    const CapabilityList& list = *api.getCapabilities();
    EXPECT_EQ(idsOf(list), (std::vector<ParamName>{ParamName::Name, ParamName::Address, ParamName::UserName,
                                                   ParamName::Password, ParamName::TransportProtocol,
                                                   ParamName::PortRTSP, ParamName::RtspDriver}));
    expectCapability(list, {ParamName::Name, Capability::String, "", 0, 0, {}, {}});
    expectCapability(list, {ParamName::Address, Capability::String, "", 0, 0, {}, {}});
    expectCapability(list, {ParamName::UserName, Capability::String, "admin", 0, kOptionalDriver, {}, {}});
    expectCapability(list, {ParamName::Password, Capability::String, "4321", 0, kOptionalDriver, {}, {}});
    expectCapability(list, {ParamName::PortRTSP, Capability::Int, "", 554, 0, {}, {}});
    expectCapability(list,
                     {ParamName::TransportProtocol, Capability::StringEnum, "UDP", 0, 0, {"UDP"}, {"UDP"}});
    expectCapability(list, {ParamName::RtspDriver,
                            Capability::StringEnum,
                            "0",
                            0,
                            0,
                            {"Live555", "ffmpeg", "Velmora"},
                            {"0", "1", "2"}});

    // A camera at 10.0.0.7 with the default RTSP port.
    AutoContainer camera = Container::create();
    camera->setApi(&api);
    camera->setParam(ParamName::Address, "10.0.0.7");
    camera->resetResolutionAndDefaults();
    EXPECT_EQ(camera->getParam(ParamName::UserName, false), "admin");
    EXPECT_EQ(camera->getParam(ParamName::Password, false), "4321");
    EXPECT_EQ(expandVideoUrl(api, camera.get()), "rtsp://10.0.0.7:554/live/ch0");

    // Address and port from the user; an Address inherited from a parent counts too.
    const struct {
        const char* address;
        const char* port;
        const char* url;
    } cases[] = {
        {"cam.example", "8554", "rtsp://cam.example:8554/live/ch0"},
        {"192.168.1.20", "10554", "rtsp://192.168.1.20:10554/live/ch0"},
    };
    for (const auto& c : cases) {
        camera->setParam(ParamName::Address, c.address);
        camera->setParam(ParamName::PortRTSP, c.port);
        EXPECT_EQ(expandVideoUrl(api, camera.get()), c.url);
    }
    AutoContainer site = Container::create();
    site->setParam(ParamName::Address, "10.1.1.1");
    Container* child = site->createChild();
    child->setApi(&api);
    child->setParamInt(ParamName::PortRTSP, 554);
    EXPECT_EQ(expandVideoUrl(api, child), "rtsp://10.1.1.1:554/live/ch0");
}

// Two catalogue rows with one friendly name register one type name: the later
// row's driver is the one found.
TEST(BaseRtspIpCameraTest, LaterRowWithTheSameNameReplacesTheEarlier) {
    static BaseRtspIpCamera first(RtspModelRow{"Test Row", "/a", "", ""});
    static BaseRtspIpCamera second(RtspModelRow{"Test Row", "/b", "", ""});
    DriverRegistry registry;
    registry.registerApi(first.getTypeName(), &first);
    registry.registerApi(second.getTypeName(), &second);
    IHttpApi* found = registry.findApi("RTSP.Test Row");
    ASSERT_EQ(found, &second);
    Request video;
    ASSERT_TRUE(found->getRequest(arGetJpeg, video));
    EXPECT_EQ(video.url, "rtsp://{3}:{86}/b");
}

}  // namespace
}  // namespace QVLib
