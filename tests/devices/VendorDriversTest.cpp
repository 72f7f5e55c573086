// The Sony, Mobotix, CNB, JVC and Ubiquiti drivers: identities and
// registration, their request tables as they expand for a camera, settings,
// PTZ facts and the vendors' factory logins.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DriverRegistry.h"
#include "devices/BuiltinDrivers.h"
#include "devices/CNB/CNBIpCamera.h"
#include "devices/DriverTestUtil.h"
#include "devices/JVC/JvcIpCamera.h"
#include "devices/Mobotix/MobotixIpCameras.h"
#include "devices/Sony/SonyIpCameras.h"
#include "devices/Ubiquiti/UbiquitiIpCamera.h"

namespace QVLib {
namespace {

using Testing::ExpectedCapability;
using Testing::idsOf;

struct Driver {
    IHttpApi* api;
    const char* typeName;
    const char* brand;
    const char* model;
    bool recorded;
    std::vector<std::string> bonjour;
};

std::vector<Driver> drivers() {
    return {
        {SonyIpCamera::getInstance(), "Sony.IpCamera", "Sony", "Sony", false, {}},
        {SonyPTZIpCamera::getInstance(), "Sony.IpCamera.PTZ", "Sony", "PTZ", false, {}},
        {MobotixIpCamera::getInstance(), "MobotixIpCamera", "Mobotix", "Mobotix", true, {"Mobotix"}},
        {MobotixIpCameraM24::getInstance(), "MobotixIpCamera.M24", "Mobotix", "M24", true, {"Mobotix"}},
        {CNBIpCamera::getInstance(), "CNBIpCamera", "CNB", "CNB", false, {"CNB", "XNET"}},
        {JvcIpCamera::getInstance(), "JVC.IpCamera", "JVC", "JVC", false, {}},
        {UbiquitiIpCamera::getInstance(), "IpCamera.Ubiquiti", "Ubiquiti", "Ubiquiti (RTSP)", false, {}},
    };
}

AutoContainer cameraOf(IHttpApi* api) {
    AutoContainer camera = Container::create();
    camera->setApi(api);
    camera->resetResolutionAndDefaults();
    camera->setParam(ParamName::Address, "10.0.0.7");
    camera->setParamInt(ParamName::Port, 8080);
    return camera;
}

std::string expand(IHttpApi* api, int id, Container* target, Request* out = nullptr) {
    Request request;
    EXPECT_TRUE(api->getDeviceRequest(id, target, request)) << id;
    if (out) *out = request;
    return Container::expandTemplate(target, request.url, TemplateEncoding::Url);
}

// A preset child of the camera with the given Id.
Container* presetOf(const AutoContainer& camera, int id) {
    Container* preset = camera->createChild();
    preset->setParamInt(ParamName::Id, id);
    return preset;
}

TEST(VendorDriversTest, IdentitiesAndRegistration) {
    DriverRegistry registry;
    Devices::registerBuiltinDrivers(registry);
    const DriverRegistry::BrandModels brands = registry.getBrandsInCategory(IpCameraKind);
    for (const Driver& d : drivers()) {
        SCOPED_TRACE(d.typeName);
        EXPECT_EQ(d.api->getTypeName(), d.typeName);
        EXPECT_EQ(d.api->getKind(), IpCameraKind);
        EXPECT_EQ(registry.findApi(d.typeName), d.api);
        EXPECT_EQ(brands.at(d.brand).at(d.model), d.api);
        EXPECT_EQ(d.api->hasRecordedVideo(), d.recorded);
        EXPECT_EQ(d.api->getBonjourPrefixes(), d.bonjour);
        EXPECT_EQ(d.api->getDefaultPort(), 80);
        EXPECT_TRUE(d.api->hasRequest(arGetJpeg));
        // None of them has a video parser; only the Sony PTZ driver reads replies.
        EXPECT_EQ(d.api->getInitVideoParser(), nullptr);
        Network::Parser::IInitRequestParserPtr parser;
        const bool reads = d.api == SonyPTZIpCamera::getInstance();
        for (int id : {0, 1, 20, 101}) {
            EXPECT_EQ(d.api->getInitRequestParser(id, parser), reads ? 0 : -1) << id;
            EXPECT_EQ(parser != nullptr, reads) << id;
            parser.reset();
        }
    }
    EXPECT_FALSE(SonyIpCamera::getInstance()->getInfo(InfoProductLink).empty());
    EXPECT_FALSE(MobotixIpCameraM24::getInstance()->getInfo(InfoProductLink).empty());
    EXPECT_FALSE(CNBIpCamera::getInstance()->getInfo(InfoProductLink).empty());
}

TEST(VendorDriversTest, WhichRequestsEachDriverHas) {
    std::vector<int> ptzMoves;
    for (int id = arPtzUp; id <= arPtzZoomOut; ++id) ptzMoves.push_back(id);
    const struct {
        IHttpApi* api;
        std::vector<int> has;
        std::vector<int> hasNot;
    } cases[] = {
        {SonyIpCamera::getInstance(), {101}, {0, 20, 200, 205, 209, 210, 211, 222}},
        {SonyPTZIpCamera::getInstance(), {101, 20, 200, 205, 209, 222}, {0, 21, 210, 211}},
        {MobotixIpCamera::getInstance(), {101, 107, 115}, {0, 20, 200, 210, 222}},
        {MobotixIpCameraM24::getInstance(), {101, 107, 115}, {0, 20, 200, 210, 222}},
        {CNBIpCamera::getInstance(), {0, 1, 101, 200, 205, 209, 210, 222, 300}, {2, 20, 211}},
        {JvcIpCamera::getInstance(), {101, 200, 205, 209, 222}, {0, 20, 210, 211}},
        {UbiquitiIpCamera::getInstance(), {101, 129}, {0, 20, 200, 222}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.api->getTypeName());
        for (int id : c.has) EXPECT_TRUE(c.api->hasRequest(id)) << id;
        for (int id : c.hasNot) EXPECT_FALSE(c.api->hasRequest(id)) << id;
        if (c.api->hasRequest(arPtzUp)) {
            for (int id : ptzMoves) EXPECT_TRUE(c.api->hasRequest(id)) << id;
        }
        // The base-URL probe of every HTTP driver; an RTSP camera has none
        // (its settings have no Protocol: the probe could not be sent).
        EXPECT_EQ(c.api->hasRequest(arBaseUrl), c.api != UbiquitiIpCamera::getInstance());
    }
}

TEST(VendorDriversTest, SonyRequestsExpand) {
    IHttpApi* ptz = SonyPTZIpCamera::getInstance();
    AutoContainer camera = cameraOf(ptz);
    Request request;
    EXPECT_EQ(expand(SonyIpCamera::getInstance(), arGetJpeg, camera.get(), &request),
              "http://10.0.0.7:8080/image");
    EXPECT_EQ(request.mode, Request::ModeStream);
    EXPECT_EQ(expand(ptz, arGetJpeg, camera.get()), "http://10.0.0.7:8080/image");
    EXPECT_EQ(expand(ptz, arOInit0, camera.get(), &request),
              "http://10.0.0.7:8080/command/inquiry.cgi?inq=presetposition");
    EXPECT_EQ(request.mode, Request::ModeOne);
    const struct {
        int id;
        const char* code;
    } moves[] = {
        {arPtzUp, "0803"},     {arPtzDown, "0203"},    {arPtzLeft, "0403"},     {arPtzRight, "0603"},
        {arPtzUpLeft, "0703"}, {arPtzUpRight, "0903"}, {arPtzDownLeft, "0103"}, {arPtzDownRight, "0303"},
        {arPtzZoomIn, "1104"}, {arPtzZoomOut, "1004"},
    };
    for (const auto& m : moves) {
        EXPECT_EQ(expand(ptz, m.id, camera.get(), &request),
                  std::string("http://10.0.0.7:8080/command/ptzf.cgi?relative=") + m.code);
        EXPECT_EQ(request.method, Request::MethodGet);
        EXPECT_EQ(request.mode, Request::ModeOne);
    }
    EXPECT_EQ(expand(ptz, arPtzGotoPreset, presetOf(camera, 5)),
              "http://10.0.0.7:8080/command/presetposition.cgi?PresetCall=5");
    // Sony reports no PTZ facts of its own: only the inquiry's reply gives them.
    EXPECT_EQ(ptz->getPtzCapabilities(), 0);
    EXPECT_EQ(ptz->getPresetCount(), 0);
    EXPECT_EQ(idsOf(*ptz->getCapabilities()), idsOf(*SonyIpCamera::getInstance()->getCapabilities()));
    EXPECT_EQ(idsOf(*ptz->getCapabilities()),
              (std::vector<ParamName>{ParamName::Name, ParamName::Address, ParamName::Port,
                                      ParamName::UserName, ParamName::Password, ParamName::Protocol}));
}

TEST(VendorDriversTest, MobotixPictureSizeQualityAndTheM24) {
    IHttpApi* mobotix = MobotixIpCamera::getInstance();
    IHttpApi* m24 = MobotixIpCameraM24::getInstance();
    const struct {
        int level;
        const char* value;
    } levels[] = {{-3, "40"}, {0, "40"}, {1, "55"}, {2, "70"}, {9, "70"}};
    for (const auto& l : levels) EXPECT_EQ(mobotix->getQualityValue(l.level), l.value) << l.level;
    EXPECT_TRUE(mobotix->hasQualityLevels());
    EXPECT_FALSE(m24->hasQualityLevels());

    ASSERT_NE(mobotix->getResolutions(), nullptr);
    EXPECT_EQ(
        std::vector<Resolution>(mobotix->getResolutions()->begin(), mobotix->getResolutions()->end()).size(),
        4u);
    std::vector<std::string> sizes;
    for (const Resolution& r : *mobotix->getResolutions())
        sizes.push_back(std::to_string(r.width) + "x" + std::to_string(r.height));
    EXPECT_EQ(sizes, (std::vector<std::string>{"160x120", "320x240", "640x480", "1280x960"}));
    EXPECT_EQ(m24->getResolutions(), nullptr);

    AutoContainer camera = cameraOf(mobotix);
    camera->setParamInt(ParamName::Width, 640);
    camera->setParamInt(ParamName::Height, 480);
    camera->setParam(ParamName::Quality, "55");
    Request request;
    EXPECT_EQ(expand(mobotix, arGetJpeg, camera.get(), &request),
              "http://10.0.0.7:8080/cgi-bin/image.jpg?size=640x480&quality=55&textdisplay=disable");
    EXPECT_EQ(request.mode, Request::ModeOne);
    EXPECT_EQ(expand(m24, arGetJpeg, camera.get()), "http://10.0.0.7:8080/record/current.jpg");
    for (IHttpApi* api : {mobotix, m24}) {
        EXPECT_EQ(expand(api, arGetJpegRecorded, camera.get()), "http://10.0.0.7:8080/simulated");
        EXPECT_EQ(expand(api, arGetCameraEvents, camera.get()), "http://10.0.0.7:8080/server/events/");
    }

    // A new camera starts with the Good quality; the M24 offers none.
    AutoContainer fresh = Container::create();
    fresh->setApi(mobotix);
    fresh->resetResolutionAndDefaults();
    EXPECT_EQ(fresh->getParam(ParamName::Quality, false), "40");
    expectCapability(*mobotix->getCapabilities(), ExpectedCapability{ParamName::Quality,
                                                                     Capability::StringEnum,
                                                                     "40",
                                                                     0,
                                                                     0,
                                                                     {"Good", "Better", "Best"},
                                                                     {"40", "55", "70"}});
    EXPECT_FALSE(m24->getCapabilities()->hasCapability(ParamName::Quality));
    EXPECT_TRUE(m24->getCapabilities()->hasCapability(ParamName::Protocol));
}

TEST(VendorDriversTest, CnbRequestsExpand) {
    IHttpApi* cnb = CNBIpCamera::getInstance();
    AutoContainer camera = cameraOf(cnb);
    Request request;
    EXPECT_EQ(expand(cnb, arGetJpeg, camera.get(), &request), "http://10.0.0.7:8080/jpg/image.jpg");
    EXPECT_EQ(request.mode, Request::ModeOne);
    EXPECT_EQ(expand(cnb, arInit0, camera.get()), "http://10.0.0.7:8080/cgi-bin/Param.cgi?action=list");
    EXPECT_EQ(expand(cnb, arInit1, camera.get()),
              "http://10.0.0.7:8080/cgi-bin/Param.cgi?action=update&event.enableflag=1");
    EXPECT_EQ(expand(cnb, arMotionEvents, camera.get(), &request), "http://10.0.0.7:8080/cnb-cgi/event.cgi");
    EXPECT_EQ(request.mode, Request::ModeTcp);
    const struct {
        int id;
        const char* query;
    } moves[] = {
        {arPtzUp, "cmd=65&ps=4&ts=4"},
        {arPtzDown, "cmd=67&ps=4&ts=4"},
        {arPtzLeft, "cmd=69&ps=4&ts=4"},
        {arPtzRight, "cmd=71&ps=4&ts=4"},
        {arPtzUpLeft, "cmd=73&ps=4&ts=4"},
        {arPtzUpRight, "cmd=75&ps=4&ts=4"},
        {arPtzDownLeft, "cmd=77&ps=4&ts=4"},
        {arPtzDownRight, "cmd=79&ps=4&ts=4"},
        {arPtzZoomIn, "cmd=55&ps=4&ts=4"},
        {arPtzZoomOut, "cmd=53&ps=4&ts=4"},
        {arPtzStop, "cmd=255"},
    };
    for (const auto& m : moves)
        EXPECT_EQ(expand(cnb, m.id, camera.get()),
                  std::string("http://10.0.0.7:8080/cnb-cgi/ptzCtl?") + m.query);
    EXPECT_EQ(expand(cnb, arPtzGotoPreset, presetOf(camera, 3)),
              "http://10.0.0.7:8080/cnb-cgi/ptzCtl?cmd=102&pr=3");
    EXPECT_EQ(cnb->getPtzCapabilities(), 0);
    EXPECT_EQ(cnb->getPresetCount(), 0);
}

TEST(VendorDriversTest, JvcFrameRateStepsAndTenPresets) {
    IHttpApi* jvc = JvcIpCamera::getInstance();
    AutoContainer camera = Container::create();
    camera->setApi(jvc);
    camera->setParam(ParamName::Address, "10.0.0.7");
    camera->setParamInt(ParamName::Port, 8080);
    camera->setParam(ParamName::Protocol, "http");
    EXPECT_EQ(expand(jvc, arGetJpeg, camera.get()), "http://10.0.0.7:8080/api/video?encode=jpeg");
    camera->setParam(ParamName::FramesPerSecond, "7");
    EXPECT_EQ(expand(jvc, arGetJpeg, camera.get()), "http://10.0.0.7:8080/api/video?encode=jpeg&framerate=7");

    const struct {
        int id;
        const char* query;
    } moves[] = {
        {arPtzUp, "camera.motion.tilt=-5.00"},
        {arPtzDown, "camera.motion.tilt=+5.00"},
        {arPtzLeft, "camera.motion.pan=+5.00"},
        {arPtzRight, "camera.motion.pan=-5.00"},
        {arPtzUpLeft, "camera.motion.tilt=-5.00&camera.motion.pan=+5.00"},
        {arPtzUpRight, "camera.motion.tilt=-5.00&camera.motion.pan=-5.00"},
        {arPtzDownLeft, "camera.motion.tilt=+5.00&camera.motion.pan=+5.00"},
        {arPtzDownRight, "camera.motion.tilt=+5.00&camera.motion.pan=-5.00"},
        {arPtzZoomIn, "camera.motion.zoom=+5.00"},
        {arPtzZoomOut, "camera.motion.zoom=-5.00"},
    };
    for (const auto& m : moves)
        EXPECT_EQ(expand(jvc, m.id, camera.get()), std::string("http://10.0.0.7:8080/api/param?") + m.query);
    EXPECT_EQ(expand(jvc, arPtzGotoPreset, presetOf(camera, 3)),
              "http://10.0.0.7:8080/api/param?camera.position3.status=goto");

    EXPECT_EQ(jvc->getPtzCapabilities(), 120);
    EXPECT_EQ(jvc->getPresetCount(), 10);
    EXPECT_TRUE(jvc->getPresets().empty());
    std::vector<std::string> rates;
    for (int i = 1; i <= 10; ++i) rates.push_back(std::to_string(i));
    expectCapability(
        *jvc->getCapabilities(),
        ExpectedCapability{ParamName::FramesPerSecond, Capability::StringEnum, "5", 0, 0, rates, rates});
}

TEST(VendorDriversTest, UbiquitiRtspPathChannelAndDefaults) {
    IHttpApi* ubiquiti = UbiquitiIpCamera::getInstance();
    AutoContainer camera = Container::create();
    camera->setApi(ubiquiti);
    camera->resetResolutionAndDefaults();
    // The capability defaults: the RTSP port and the first channel, while the
    // driver's default port stays the HTTP one.
    EXPECT_EQ(camera->getParamInt(ParamName::Port, false), 554);
    EXPECT_EQ(camera->getParam(ParamName::InputChannel, false), "0");
    EXPECT_EQ(camera->getParam(ParamName::TransportProtocol, false), "TCP");
    EXPECT_EQ(ubiquiti->getDefaultPort(), 80);
    EXPECT_FALSE(ubiquiti->getCapabilities()->hasCapability(ParamName::Protocol));

    camera->setParam(ParamName::Address, "10.0.0.7");
    camera->setParam(ParamName::InputChannel, "2");
    Request live;
    Request rtsp;
    EXPECT_EQ(expand(ubiquiti, arGetJpeg, camera.get(), &live), "rtsp://10.0.0.7:554/live/ch02_0");
    EXPECT_EQ(expand(ubiquiti, arRtsp, camera.get(), &rtsp), "rtsp://10.0.0.7:554/live/ch02_0");
    EXPECT_EQ(live.url, rtsp.url);
    EXPECT_EQ(live.mode, Request::ModeRtp);
    EXPECT_EQ(rtsp.mode, Request::ModeRtp);
    EXPECT_EQ(live.method, Request::MethodGet);
    EXPECT_EQ(rtsp.method, Request::MethodGet);
    EXPECT_TRUE(live.body.empty() && live.headers.empty() && rtsp.headers.empty());

    EXPECT_EQ(
        idsOf(*ubiquiti->getCapabilities()),
        (std::vector<ParamName>{ParamName::Name, ParamName::Address, ParamName::Port, ParamName::UserName,
                                ParamName::Password, ParamName::InputChannel, ParamName::TransportProtocol}));
    expectCapability(*ubiquiti->getCapabilities(), ExpectedCapability{ParamName::InputChannel,
                                                                      Capability::StringEnum,
                                                                      "0",
                                                                      0,
                                                                      0,
                                                                      {"0", "1", "2", "3"},
                                                                      {"0", "1", "2", "3"}});
    expectCapability(*ubiquiti->getCapabilities(), ExpectedCapability{ParamName::TransportProtocol,
                                                                      Capability::StringEnum,
                                                                      "TCP",
                                                                      0,
                                                                      0,
                                                                      {"UDP", "TCP"},
                                                                      {"UDP", "TCP"}});
}

// The factory logins are reported for the user to see, but a camera added
// without a password keeps none: nothing sends the factory password unasked.
TEST(VendorDriversTest, FactoryPasswordsAreNeverFilledIn) {
    const struct {
        IHttpApi* api;
        const char* user;
        const char* password;
        const char* userDefault;
    } cases[] = {
        {CNBIpCamera::getInstance(), "root", "admin", ""},
        {UbiquitiIpCamera::getInstance(), "ubnt", "kvqm", "ubnt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.api->getTypeName());
        EXPECT_EQ(c.api->getDefaultUserName(), c.user);
        EXPECT_EQ(c.api->getDefaultPassword(), c.password);
        const Capability& password = Testing::capabilityOf(*c.api->getCapabilities(), ParamName::Password);
        EXPECT_EQ(password.stringDefault, "");
        EXPECT_TRUE(password.getFlag0()) << "optional";
        EXPECT_EQ(Testing::capabilityOf(*c.api->getCapabilities(), ParamName::UserName).stringDefault,
                  c.userDefault);
        AutoContainer camera = Container::create();
        camera->setApi(c.api);
        camera->resetResolutionAndDefaults();
        EXPECT_EQ(camera->getParam(ParamName::Password, false), "");
    }
    for (const Driver& d : drivers()) {
        if (d.api == CNBIpCamera::getInstance() || d.api == UbiquitiIpCamera::getInstance()) continue;
        EXPECT_EQ(d.api->getDefaultUserName(), "") << d.typeName;
        EXPECT_EQ(d.api->getDefaultPassword(), "") << d.typeName;
    }
}

}  // namespace
}  // namespace QVLib
