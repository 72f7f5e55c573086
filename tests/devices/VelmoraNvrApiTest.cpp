// The recorder API driver: its request table as a client expands it, its
// identity, and the camera list and request bodies it reads and writes.

#include <string>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DriverRegistry.h"
#include "devices/BuiltinDrivers.h"
#include "devices/DriverTestUtil.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "support/LogCapture.h"

namespace QVLib {
namespace {

VelmoraNvrApi* api() {
    return VelmoraNvrApi::getInstance();
}

// A recorder at 10.0.0.9:47127 over https with one camera (Id 3), and
// `child` (Id 7) under that camera: an event, preset or job of the camera.
struct Recorder {
    AutoContainer server = Container::create();
    Container* camera = nullptr;
    Container* child = nullptr;
    Recorder() {
        server->setApi(api());
        server->setParam(ParamName::Address, "10.0.0.9");
        server->setParamInt(ParamName::Port, 47127);
        server->setParam(ParamName::Protocol, "https");
        camera = server->createChild();
        camera->setParamInt(ParamName::Id, 3);
        child = camera->createChild();
        child->setParamInt(ParamName::Id, 7);
    }
};

std::string expand(int id, const Container* c) {
    Request r;
    EXPECT_TRUE(api()->getRequest(id, r)) << id;
    return Container::expandTemplate(c, r.url, TemplateEncoding::Url);
}

TEST(VelmoraNvrApiTest, IdentityAndRegistration) {
    EXPECT_EQ(api()->getKind(), RecorderKind);
    EXPECT_EQ(api()->getFriendlyName(), "Sorimel");
    EXPECT_EQ(api()->getTypeName(), "Velmora.NVR");
    EXPECT_EQ(api()->getDefaultPort(), 47127);
    EXPECT_TRUE(api()->hasRecordedVideo());
    EXPECT_EQ(api()->getBonjourPrefixes(), std::vector<std::string>{"Velmora"});
    EXPECT_EQ(api()->getPtzCapabilities(), 0);
    EXPECT_TRUE(api()->getDefaultUserName().empty());
    EXPECT_TRUE(api()->getDefaultPassword().empty());
    Network::Parser::IInitRequestParserPtr parser;
    EXPECT_EQ(api()->getInitRequestParser(0, parser), -1);
    EXPECT_FALSE(parser);

    DriverRegistry registry;

    Devices::registerBuiltinDrivers(registry);
    EXPECT_EQ(registry.findApi("Velmora.NVR"), api());
    EXPECT_EQ(registry.countServerApis(), 1);
    EXPECT_EQ(registry.getServerApi(0), api());
}

TEST(VelmoraNvrApiTest, CapabilitiesAreOneListWithHttpsByDefault) {
    const CapabilityList* list = api()->getCapabilities();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list, api()->getCapabilities());
    EXPECT_EQ(Testing::idsOf(*list),
              (std::vector<ParamName>{ParamName::Name, ParamName::Address, ParamName::Port,
                                      ParamName::UserName, ParamName::Password, ParamName::Protocol}));
    EXPECT_EQ(Testing::capabilityOf(*list, ParamName::Protocol).stringDefault, "https");
    // The Port capability keeps 80 although the driver's default port is 47127.
    EXPECT_EQ(Testing::capabilityOf(*list, ParamName::Port).intDefault, 80);
}

TEST(VelmoraNvrApiTest, TableIdsMethodsAndModes) {
    // Every id of the table, and nothing else (31 is every driver's base-URL probe).
    std::vector<int> ids;
    for (int id = 0; id < 400; ++id)
        if (api()->hasRequest(id)) ids.push_back(id);
    std::vector<int> expected = {0, 1, 31, 101, 102, 107, 108, 109, 110, 111, 112, 113, 114, 126, 129};
    for (int id = 130; id <= 152; ++id) expected.push_back(id);
    for (int id = 157; id <= 180; ++id) expected.push_back(id);
    for (int id = 200; id <= 224; ++id) expected.push_back(id);
    for (int id = 226; id <= 233; ++id) expected.push_back(id);
    EXPECT_EQ(ids, expected);

    const struct {
        int id;
        int method;
        int mode;
        const char* body;
    } cases[] = {
        {0, Request::MethodGet, Request::ModeOne, ""},
        {101, Request::MethodGet, Request::ModeStream, ""},
        {107, Request::MethodGet, Request::ModeStream, ""},
        {110, Request::MethodDelete, Request::ModeOne, ""},
        {129, Request::MethodGet, Request::ModeRtp, ""},
        {133, Request::MethodPost, Request::ModeOne, "{84}"},
        {136, Request::MethodPut, Request::ModeOne, ""},
        {139, Request::MethodPost, Request::ModeOne, "{84}"},
        {143, Request::MethodPost, Request::ModeOne, "{84}"},
        {149, Request::MethodPost, Request::ModeOne, "{84}"},
        {163, Request::MethodPost, Request::ModeOne, ""},
        {175, Request::MethodPost, Request::ModeOne, ""},
        {176, Request::MethodDelete, Request::ModeOne, ""},
        // Moves are state changes, which the recorder takes by POST only.
        {200, Request::MethodPost, Request::ModeOne, ""},
        {211, Request::MethodPost, Request::ModeOne, ""},
        {221, Request::MethodPost, Request::ModeOne, ""},
        {222, Request::MethodPost, Request::ModeOne, ""},
        {223, Request::MethodGet, Request::ModeOne, ""},
        {224, Request::MethodPut, Request::ModeOne, ""},
        {233, Request::MethodDelete, Request::ModeOne, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Request r;
        ASSERT_TRUE(api()->getRequest(c.id, r));
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(r.body, c.body);
        EXPECT_TRUE(r.headers.empty());
        EXPECT_EQ(r.parseErrorReplies, 0);
    }
    // A client that prefers the live-id request falls back to 101.
    Request untouched;
    untouched.url = "kept";
    EXPECT_FALSE(api()->getRequest(116, untouched));
    EXPECT_EQ(untouched.url, "kept");
}

TEST(VelmoraNvrApiTest, ExpandedUrls) {
    Recorder r;
    r.child->setParam(ParamName::StartTime, "2026-01-02T03:04:05Z");
    r.child->setParamInt(ParamName::EndTime, 600);
    const std::string base = "https://10.0.0.9:47127/qvnvr/";
    const struct {
        int id;
        const Container* on;
        std::string url;
    } cases[] = {
        {0, r.server.get(), base + "system/system"},
        {1, r.server.get(), base + "devices"},
        // Without Width and Height no size part is left.
        {101, r.child, base + "video/live/video/3?uuid=7&audio=1"},
        {102, r.camera, base + "video/live/image/3?a=a"},
        {107, r.child, base + "video/rec/video/7?start=2026-01-02T03%3A04%3A05Z&duration=600&h264=1&audio=1"},
        {108, r.child, base + "video/rec/info/7?start=2026-01-02T03%3A04%3A05Z&duration=600"},
        {113, r.server.get(), base + "events/-20?overlay=1"},
        {129, r.camera, "rtsp://10.0.0.9:47128/qvnvr/live/3"},
        {200, r.camera, base + "ptz/3?cmd=continuousUp"},
        {211, r.camera, base + "ptz/3?cmd=continuousZoomStop"},
        {212, r.camera, base + "ptz/3?cmd=continuousUp"},
        {221, r.camera, base + "ptz/3?cmd=continuousZoomOut"},
        {222, r.child, base + "presets/3?goto=7"},
        {231, r.child, base + "analytics/search/3?event=7&count=100"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand(c.id, c.on), c.url) << c.id;

    // The optional parts appear with their parameters.
    r.child->setParamInt(ParamName::Width, 640);
    r.child->setParamInt(ParamName::Height, 480);
    r.child->setParam(static_cast<ParamName>(85), "2");
    r.child->setParam(static_cast<ParamName>(120), "10");
    r.child->setParam(static_cast<ParamName>(126), "Europe/Paris");
    r.child->setParam(static_cast<ParamName>(103), "5");
    EXPECT_EQ(expand(101, r.child), base + "video/live/video/3?uuid=7&w=640&h=480&audio=1");
    EXPECT_EQ(expand(107, r.child),
              base +
                  "video/rec/video/7?start=2026-01-02T03%3A04%3A05Z&duration=600&w=640&h=480"
                  "&speed=2&tl=10&tz=Europe%2FParis&h264=1&audio=1");
    EXPECT_EQ(expand(108, r.child),
              base + "video/rec/info/7?start=2026-01-02T03%3A04%3A05Z&duration=600&count=5");
}

TEST(VelmoraNvrApiTest, ValuesFromTheRecorderAreInsertedOnce) {
    Recorder r;
    // A camera name or id that holds placeholders stays text: it never pulls
    // in the password and cannot add a path segment or a query field.
    r.server->setParam(ParamName::Password, "secret");
    r.child->setParam(ParamName::Id, "{12}/../x?a=b");
    const std::string url = expand(126, r.child);
    EXPECT_EQ(url.find("secret"), std::string::npos) << url;
    EXPECT_EQ(url, "https://10.0.0.9:47127/qvnvr/eventthumbnail/%7B12%7D%2F%2E%2E%2Fx%3Fa=b");
}

TEST(VelmoraNvrApiTest, ParseDevices) {
    const struct {
        const char* label;
        const char* json;
        int result;
        int children;
    } cases[] = {
        {"empty array", "[]", 0, 0},
        {"two cameras", R"([{"Id": "1", "Name": "Gate"}, {"Id": "2", "Name": "Yard"}])", 0, 2},
        {"an object of cameras", R"({"a": {"Id": "4"}})", 0, 1},
        {"not JSON", "<html>", -1, 0},
        {"cut short", R"([{"Id": "1"},)", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Testing::ScopedLogCapture log;
        AutoContainer parent = Container::create();
        std::string error;
        EXPECT_EQ(VelmoraNvrApi::parseDevices(c.json, parent.get(), error), c.result);
        EXPECT_EQ(parent->getChildCount(), c.children);
        EXPECT_EQ(error, c.result == 0 ? "" : VelmoraNvrApi::kUnexpectedList);
    }

    // Only the listed parameters are read; children of a camera are not.
    AutoContainer parent = Container::create();
    std::string error;
    ASSERT_EQ(VelmoraNvrApi::parseDevices(
                  R"([{"Id": "5", "Name": "Gate", "DeviceType": " IpCamera.rtsp", "Password": "pw",)"
                  R"( "PtzCapabilities": "71", "children": [{"Id": "1"}]}])",
                  parent.get(), error),
              0);
    ASSERT_EQ(parent->getChildCount(), 1);
    const Container* camera = parent->getChild(0);
    EXPECT_EQ(camera->getParam(ParamName::Name, false), "Gate");
    EXPECT_EQ(camera->getParamInt(ParamName::PtzCapabilities, false), 71);
    EXPECT_FALSE(camera->hasParam(ParamName::Password, false));
    EXPECT_EQ(camera->getChildCount(), 0);
}

TEST(VelmoraNvrApiTest, ParseDevicesLogsTheListWithoutSecrets) {
    Testing::ScopedLogCapture log;
    AutoContainer parent = Container::create();
    std::string error;
    EXPECT_EQ(VelmoraNvrApi::parseDevices(R"([{"Password": "hunter2", )", parent.get(), error), -1);
    ASSERT_FALSE(log.calls().empty());
    for (const auto& call : log.calls()) {
        EXPECT_EQ(call.comment.find("hunter2"), std::string::npos) << call.comment;
        EXPECT_EQ(call.message.find("hunter2"), std::string::npos) << call.message;
    }
}

TEST(VelmoraNvrApiTest, ContainerToJson) {
    EXPECT_EQ(VelmoraNvrApi::containerToJson(nullptr, true), "");
    AutoContainer c = Container::create();
    c->setParam(ParamName::Name, "Gate");
    c->createChild()->setParam(ParamName::Name, "Preset");
    const std::string with = VelmoraNvrApi::containerToJson(c.get(), true);
    const std::string without = VelmoraNvrApi::containerToJson(c.get(), false);
    EXPECT_NE(with.find("\"Name\": \"Gate\""), std::string::npos) << with;
    EXPECT_NE(with.find("Preset"), std::string::npos) << with;
    EXPECT_EQ(without.find("Preset"), std::string::npos) << without;
    // What parseDevices reads back.
    AutoContainer parent = Container::create();
    std::string error;
    ASSERT_EQ(VelmoraNvrApi::parseDevices("[" + without + "]", parent.get(), error), 0);
    EXPECT_EQ(parent->getChild(0)->getParam(ParamName::Name, false), "Gate");
}

}  // namespace
}  // namespace QVLib
