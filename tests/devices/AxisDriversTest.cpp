// The six Axis drivers: identities, registration, request tables as they
// expand for a camera, settings.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DriverRegistry.h"
#include "devices/Axis/AxisIpCameras.h"
#include "devices/BuiltinDrivers.h"
#include "devices/DriverTestUtil.h"
#include "devices/ONVIF/OnvifIpCamera.h"

namespace QVLib {
namespace {

struct Driver {
    IHttpApi* api;
    const char* typeName;
    const char* friendlyName;
    bool listed;
    int generation;
    bool fourInputs;
};

std::vector<Driver> drivers() {
    return {
        {AxisVapix3IpCamera::getInstance(), "Axis.IpCamera.VAPIX3", "Axis | JPEG (Autodetect Camera Model)",
         true, 3, false},
        {AxisVapix2IpCamera::getInstance(), "Axis.IpCamera.VAPIX2", "Axis | JPEG (Old Models: Version 2)",
         false, 2, false},
        {AxisVapix1IpCamera::getInstance(), "Axis.IpCamera.VAPIX1", "Axis | JPEG (Old Models: Version 1)",
         false, 1, false},
        {AxisVapix3IpCamera4Channels::getInstance(), "Axis.IpCamera.VAPIX3.4channels",
         "Axis | JPEG (Autodetect Camera Model)", false, 3, true},
        {AxisVapix2IpCamera4Channels::getInstance(), "Axis.IpCamera.VAPIX2.4channels",
         "Axis | JPEG (Old Models: Version 2)", false, 2, true},
        {AxisVapix1IpCamera4Channels::getInstance(), "Axis.IpCamera.VAPIX1.4channels",
         "Axis | JPEG (Old Models: Version 1)", false, 1, true},
    };
}

TEST(AxisDriversTest, IdentitiesRegistrationAndAnswers) {
    DriverRegistry registry;
    Devices::registerBuiltinDrivers(registry);
    EXPECT_EQ(registry.findApi(" ONVIF.IpCamera"), OnvifIpCamera::getInstance());
    const DriverRegistry::BrandModels brands = registry.getBrandsInCategory(IpCameraKind);
    EXPECT_EQ(brands.at("Axis").at("JPEG (Autodetect Camera Model)"), AxisVapix3IpCamera::getInstance());
    EXPECT_EQ(brands.at(" Generic").at("ONVIF-Compatible IP Camera"), OnvifIpCamera::getInstance());

    for (const Driver& d : drivers()) {
        SCOPED_TRACE(d.typeName);
        EXPECT_EQ(d.api->getTypeName(), d.typeName);
        EXPECT_EQ(d.api->getFriendlyName(), d.friendlyName);
        EXPECT_EQ(d.api->getKind(), IpCameraKind);
        EXPECT_EQ(registry.findApi(d.typeName), d.api);
        bool enumerated = false;
        for (int i = 0; i < registry.countApisOfKind(IpCameraKind); ++i)
            enumerated |= registry.getApiOfKind(IpCameraKind, i) == d.api;
        EXPECT_EQ(enumerated, d.listed);

        const bool quality = d.generation >= 2;
        EXPECT_EQ(d.api->hasQualityLevels(), quality);
        const std::vector<std::pair<int, std::string>> levels = {
            {-1, "60"}, {0, "60"}, {1, "45"}, {2, "30"}, {7, "30"}};
        for (const auto& [level, value] : levels)
            EXPECT_EQ(d.api->getQualityValue(level), quality ? value : "");
        EXPECT_FALSE(d.api->hasRecordedVideo());
        EXPECT_EQ(d.api->getPtzCapabilities(), 0);
        EXPECT_EQ(d.api->getDefaultPort(), 80);
        EXPECT_EQ(d.api->getBonjourPrefixes(),
                  d.generation == 3 ? std::vector<std::string>{"AXIS"} : std::vector<std::string>{});
        EXPECT_EQ(d.api->getInfo(InfoProductLink).empty(), d.generation != 3);
        ASSERT_NE(d.api->getResolutions(), nullptr);
        std::vector<std::string> commands;
        for (const Resolution& r : *d.api->getResolutions()) commands.push_back(r.command);
        EXPECT_EQ(commands, (std::vector<std::string>{"160x120", "320x240", "640x480"}));

        for (int id : {0, 101, 103, 104, 200, 207, 211, 222, 300}) {
            const bool expected = d.generation == 3 || (d.generation == 2 && id != 104 && id != 300) ||
                                  (d.generation == 1 && (id == 0 || id == 101));
            EXPECT_EQ(d.api->hasRequest(id), expected) << id;
        }
        Network::Parser::IInitRequestParserPtr parser;
        EXPECT_EQ(d.api->getInitRequestParser(0, parser), 0);
        EXPECT_NE(parser, nullptr);

        // Settings: the IP-camera set, Quality (VAPIX 3 and 2 ... and 1),
        // FramesPerSecond for VAPIX 3, InputChannel for four inputs.
        const CapabilityList& caps = *d.api->getCapabilities();
        std::vector<ParamName> ids = {ParamName::Name,     ParamName::Address,  ParamName::Port,
                                      ParamName::UserName, ParamName::Password, ParamName::Protocol,
                                      ParamName::Quality};
        if (d.generation == 3) ids.push_back(ParamName::FramesPerSecond);
        if (d.fourInputs) ids.push_back(ParamName::InputChannel);
        std::vector<ParamName> got = Testing::idsOf(caps);
        std::sort(got.begin(), got.end());
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(got, ids);
        Testing::expectCapability(caps, {ParamName::Quality,
                                         Capability::StringEnum,
                                         "60",
                                         0,
                                         0,
                                         {"Good", "Better", "Best"},
                                         {"60", "45", "30"}});
        if (d.fourInputs) {
            Testing::expectCapability(caps, {ParamName::InputChannel,
                                             Capability::StringEnum,
                                             "0",
                                             0,
                                             0,
                                             {"1", "2", "3", "4"},
                                             {"0", "1", "2", "3"}});
        }
        if (d.generation == 3) {
            const Capability& fps = Testing::capabilityOf(caps, ParamName::FramesPerSecond);
            EXPECT_EQ(fps.getValueCount(), 31);
            EXPECT_EQ(fps.stringDefault, "5");
            EXPECT_EQ(fps.getValue(30), "30");
        }
    }
    // The variants share their base's templates.
    Request a, b;
    ASSERT_TRUE(AxisVapix2IpCamera::getInstance()->getRequest(arGetJpeg, a));
    ASSERT_TRUE(AxisVapix2IpCamera4Channels::getInstance()->getRequest(arGetJpeg, b));
    EXPECT_EQ(a.url, b.url);
}

AutoContainer axisCamera(IHttpApi* api) {
    AutoContainer camera = Container::create();
    camera->setApi(api);
    camera->setParam(ParamName::Protocol, "http");
    camera->setParam(ParamName::Address, "10.0.0.7");
    camera->setParamInt(ParamName::Port, 8080);
    return camera;
}

std::string expand(IHttpApi* api, int id, const AutoContainer& camera, Request* out = nullptr) {
    Request request;
    EXPECT_TRUE(api->getDeviceRequest(id, camera.get(), request)) << id;
    if (out) *out = request;
    return Container::expandTemplate(camera.get(), request.url, TemplateEncoding::Url);
}

TEST(AxisDriversTest, RequestsExpandForACamera) {
    IHttpApi* v3 = AxisVapix3IpCamera::getInstance();
    IHttpApi* v2 = AxisVapix2IpCamera::getInstance();
    IHttpApi* v1 = AxisVapix1IpCamera::getInstance();

    AutoContainer camera = axisCamera(v3);
    camera->setParam(ParamName::ResolutionCmd, "640x480");
    camera->setParam(ParamName::Quality, "60");
    camera->setParamInt(ParamName::InputChannel, 2);
    Request request;
    EXPECT_EQ(expand(v3, arGetJpeg, camera, &request),
              "http://10.0.0.7:8080/axis-cgi/mjpg/video.cgi?resolution=640x480&compression=60&camera=3");
    EXPECT_EQ(request.mode, Request::ModeStream);
    camera->setParam(ParamName::FramesPerSecond, "5");
    EXPECT_EQ(
        expand(v3, arGetJpeg, camera),
        "http://10.0.0.7:8080/axis-cgi/mjpg/video.cgi?resolution=640x480&compression=60&fps=5&camera=3");
    EXPECT_EQ(expand(v3, arInit0, camera, &request), "http://10.0.0.7:8080/axis-cgi/param.cgi?action=list");
    EXPECT_EQ(request.parseErrorReplies, 1);
    EXPECT_EQ(request.mode, Request::ModeOne);
    EXPECT_EQ(expand(v3, arGetResolutions, camera),
              "http://10.0.0.7:8080/axis-cgi/param.cgi?action=list&group=root.Properties.Image.Resolution");
    EXPECT_EQ(expand(v3, arMotionEvents, camera, &request),
              "http://10.0.0.7:8080/axis-cgi/motion/motiondata.cgi");
    EXPECT_EQ(request.mode, Request::ModeStream);
    EXPECT_EQ(expand(v3, arGetAudio, camera),
              "http://10.0.0.7:8080/axis-cgi/audio/receive.cgi?httptype=singlepart");

    // PTZ: positive pan right, positive tilt up; VAPIX 2 the same.
    const struct {
        int id;
        const char* query;
    } ptz[] = {
        {arPtzUp, "continuouspantiltmove=0,10"},          {arPtzDown, "continuouspantiltmove=0,-10"},
        {arPtzLeft, "continuouspantiltmove=-10,0"},       {arPtzRight, "continuouspantiltmove=10,0"},
        {arPtzUpLeft, "continuouspantiltmove=-10,10"},    {arPtzUpRight, "continuouspantiltmove=10,10"},
        {arPtzDownLeft, "continuouspantiltmove=-10,-10"}, {arPtzDownRight, "continuouspantiltmove=10,-10"},
        {arPtzZoomIn, "continuouszoommove=20"},           {arPtzZoomOut, "continuouszoommove=-20"},
        {arPtzStop, "continuouspantiltmove=0,0"},         {arPtzZoomStop, "continuouszoommove=0"},
    };
    for (IHttpApi* api : {v3, v2}) {
        for (const auto& p : ptz) {
            EXPECT_EQ(expand(api, p.id, camera),
                      std::string("http://10.0.0.7:8080/axis-cgi/com/ptz.cgi?") + p.query)
                << p.id;
        }
    }
    AutoContainer preset = Container::create();
    camera->addChild(preset.get());
    preset->setParamInt(ParamName::Id, 4);
    EXPECT_EQ(expand(v3, arPtzGotoPreset, preset),
              "http://10.0.0.7:8080/axis-cgi/com/ptz.cgi?gotoserverpresetno=4");

    // VAPIX 2: a picture per request, with the camera's own address as Referer.
    EXPECT_EQ(expand(v2, arInit0, camera, &request),
              "http://10.0.0.7:8080/axis-cgi/view/param.cgi?action=list");
    EXPECT_EQ(request.parseErrorReplies, 0);
    EXPECT_EQ(expand(v2, arGetJpeg, camera, &request),
              "http://10.0.0.7:8080/axis-cgi/jpg/image.cgi?resolution=640x480&compression=60&camera=3");
    EXPECT_EQ(request.mode, Request::ModeOne);
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0].first, "Referer");
    EXPECT_EQ(Container::expandTemplate(camera.get(), request.headers[0].second), "http://10.0.0.7:8080");

    // VAPIX 1: the optional part opens the query itself.
    EXPECT_EQ(expand(v1, arGetJpeg, camera, &request),
              "http://10.0.0.7:8080/axis-cgi/jpg/image.cgi?camera=3");
    EXPECT_EQ(request.mode, Request::ModeOne);
    camera->removeParam(ParamName::InputChannel);
    EXPECT_EQ(expand(v1, arGetJpeg, camera), "http://10.0.0.7:8080/axis-cgi/jpg/image.cgi");
    EXPECT_EQ(expand(v1, arInit0, camera), "http://10.0.0.7:8080/axis-cgi/jpg/image.cgi");
}

}  // namespace
}  // namespace QVLib
