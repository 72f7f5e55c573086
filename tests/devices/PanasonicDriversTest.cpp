// The Panasonic drivers (new and old models) and their panasonicReply parsers: the
// model, PTZ and presets a start-up panasonicReply leaves in the camera, the move to
// the old-model driver, and the session id of the live-id panasonicReply.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DriverRegistry.h"
#include "devices/BuiltinDrivers.h"
#include "devices/DriverTestUtil.h"
#include "devices/Panasonic/PanasonicInitRequestParser.h"
#include "devices/Panasonic/PanasonicIpCameras.h"
#include "support/LogCapture.h"

namespace QVLib {
namespace {

using Devices::PanasonicInitRequestParser;
using Devices::PanasonicInitVideoRequestParser;

PanasonicNewIpCamera* newApi() {
    return PanasonicNewIpCamera::getInstance();
}
PanasonicOldIpCamera* oldApi() {
    return PanasonicOldIpCamera::getInstance();
}

std::string panasonicReply(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
}

AutoContainer camera(IHttpApi* api) {
    AutoContainer c = Container::create();
    c->setApi(api);
    c->setParam(ParamName::Address, "10.0.0.7");
    c->setParamInt(ParamName::Port, 80);
    c->setParam(ParamName::Protocol, "http");
    return c;
}

int parse(const std::string& text, Container* c, std::string& error) {
    PanasonicInitRequestParser parser;
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    return parser.parse(0, data, data + text.size(), c, error);
}

// The presets as "id:name" texts.
std::vector<std::string> presets(const Container* c) {
    std::vector<std::string> out;
    for (int i = 0; i < c->getChildCount(); ++i)
        out.push_back(c->getChild(i)->getParam(ParamName::Id, false) + ":" +
                      c->getChild(i)->getParam(ParamName::Name, false));
    return out;
}

const std::vector<std::string> kNinePresets = {"1:1", "2:2", "3:3", "4:4", "5:5", "6:6", "7:7", "8:8", "9:9"};

std::string expand(IHttpApi* api, int id, const Container* c) {
    Request r;
    EXPECT_TRUE(api->getRequest(id, r)) << id;
    return Container::expandTemplate(c, r.url, TemplateEncoding::Url);
}

TEST(PanasonicDriversTest, IdentityAndRegistration) {
    EXPECT_EQ(newApi()->getTypeName(), "Panasonic.IpCamera.New");
    EXPECT_EQ(newApi()->getFriendlyName(), "Panasonic");
    EXPECT_EQ(oldApi()->getTypeName(), "Panasonic.IpCamera.Old");
    EXPECT_EQ(oldApi()->getFriendlyName(), "Panasonic v1");
    for (IHttpApi* api : {static_cast<IHttpApi*>(newApi()), static_cast<IHttpApi*>(oldApi())}) {
        EXPECT_EQ(api->getKind(), IpCameraKind);
        EXPECT_EQ(api->getBonjourPrefixes(), std::vector<std::string>{"PANASONIC"});
        EXPECT_EQ(api->getPtzCapabilities(), 0);
        EXPECT_EQ(api->getPresetCount(), 0);
        EXPECT_FALSE(api->hasRecordedVideo());
        EXPECT_TRUE(api->getDefaultUserName().empty());
        EXPECT_TRUE(api->getDefaultPassword().empty());
        ASSERT_NE(api->getResolutions(), nullptr);
        std::vector<std::string> commands;
        for (const Resolution& r : *api->getResolutions())
            commands.push_back(std::to_string(r.width) + "x" + std::to_string(r.height) + " " + r.command);
        EXPECT_EQ(commands, (std::vector<std::string>{"320x240 320", "640x480 640"}));
        // A parser for any id, also one the driver has no request for.
        for (int id : {0, 5, 999}) {
            Network::Parser::IInitRequestParserPtr parser;
            EXPECT_EQ(api->getInitRequestParser(id, parser), 0);
            EXPECT_TRUE(parser);
        }
    }
    EXPECT_FALSE(newApi()->getInitVideoParser());
    EXPECT_TRUE(oldApi()->getInitVideoParser());
    EXPECT_FALSE(newApi()->getInfo(InfoProductLink).empty());
    EXPECT_TRUE(oldApi()->getInfo(InfoProductLink).empty());

    DriverRegistry registry;

    Devices::registerBuiltinDrivers(registry);
    EXPECT_EQ(registry.findApi("Panasonic.IpCamera.New"), newApi());
    EXPECT_EQ(registry.findApi("Panasonic.IpCamera.Old"), oldApi());
    // The old-model driver is found by name only.
    bool listed = false;
    for (int i = 0; i < registry.countApisOfKind(IpCameraKind); ++i)
        listed |= registry.getApiOfKind(IpCameraKind, i) == oldApi();
    EXPECT_FALSE(listed);
}

TEST(PanasonicDriversTest, QualityAndCapabilities) {
    const std::pair<int, const char*> levels[] = {
        {-1, "Motion"}, {0, "Motion"}, {1, "Standard"}, {2, "Clarity"}, {7, "Clarity"}};
    for (const auto& [level, text] : levels) EXPECT_EQ(newApi()->getQualityValue(level), text) << level;
    EXPECT_TRUE(newApi()->hasQualityLevels());
    EXPECT_FALSE(oldApi()->hasQualityLevels());

    const CapabilityList* list = newApi()->getCapabilities();
    EXPECT_EQ(list, oldApi()->getCapabilities());
    Testing::expectCapability(*list, {ParamName::Quality,
                                      Capability::StringEnum,
                                      "Motion",
                                      0,
                                      Testing::capabilityOf(*list, ParamName::Quality).flags,
                                      {"Good", "Better", "Best"},
                                      {"Motion", "Standard", "Clarity"}});
    const Capability& fps = Testing::capabilityOf(*list, ParamName::FramesPerSecond);
    ASSERT_EQ(fps.values.size(), 30u);
    EXPECT_EQ(fps.values.front(), "1");
    EXPECT_EQ(fps.values.back(), "30");
    EXPECT_EQ(fps.stringDefault, "5");
    EXPECT_EQ(Testing::capabilityOf(*list, ParamName::Protocol).stringDefault, "http");
}

TEST(PanasonicDriversTest, RequestTables) {
    // New models: one step per command, no diagonals, no stops, no live id.
    for (int id : {116, 204, 205, 206, 207, 210, 211}) EXPECT_FALSE(newApi()->hasRequest(id)) << id;
    EXPECT_FALSE(oldApi()->hasRequest(arGetAudio));
    EXPECT_TRUE(oldApi()->hasRequest(arGetLiveId));

    AutoContainer c = camera(newApi());
    c->setParam(ParamName::ResolutionCmd, "640");
    c->setParam(ParamName::Quality, "Standard");
    c->setParam(ParamName::FramesPerSecond, "10");
    c->setParam(ParamName::Session, "A1&B");
    Container* preset = c->createChild();
    preset->setParam(ParamName::Id, "4");
    const std::string base = "http://10.0.0.7:80";
    const struct {
        IHttpApi* api;
        int id;
        const Container* on;
        int mode;
        std::string url;
    } cases[] = {
        {newApi(), 0, c.get(), Request::ModeOne, base + "/Get?Func=Model&Kind=1"},
        {newApi(), 101, c.get(), Request::ModeStream,
         base + "/nphMotionJpeg?Resolution=640&Quality=Standard&Framerate=10"},
        {newApi(), 103, c.get(), Request::ModeStream, base + "/nphAudio?Mode=Mixed"},
        {newApi(), 200, c.get(), Request::ModeOne, base + "/Set?Func=Tilt&Kind=0&DegMode=8"},
        {newApi(), 209, c.get(), Request::ModeOne, base + "/Set?Func=Zoom&Kind=0&ZoomMode=6"},
        {newApi(), 222, preset, Request::ModeOne,
         base + "/nphControlCamera?Direction=Preset&PresetOperation=Move&Data=4"},
        {oldApi(), 0, c.get(), Request::ModeOne, base + "/cgi-bin/getinfo?FILE=1"},
        {oldApi(), 116, c.get(), Request::ModeOne, base + "/cgi-bin/getuid?FILE=2&vcodec=jpeg"},
        // The session id from the camera is encoded for the query.
        {oldApi(), 101, c.get(), Request::ModeStream,
         base + "/cgi-bin/jpeg?connect=start&framerate=5&resolution=640&UID=A1%26B"},
        {oldApi(), 206, c.get(), Request::ModeOne, base + "/cgi-bin/directctrl?rpan=-80&rtilt=80"},
        {oldApi(), 211, c.get(), Request::ModeOne, base + "/cgi-bin/directctrl?rzoom=0"},
        {oldApi(), 222, preset, Request::ModeOne, base + "/cgi-bin/camctrl?preset=4"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.api->getTypeName() + " " + std::to_string(k.id));
        Request r;
        ASSERT_TRUE(k.api->getRequest(k.id, r));
        EXPECT_EQ(r.mode, k.mode);
        EXPECT_EQ(r.method, Request::MethodGet);
        EXPECT_TRUE(r.body.empty());
        EXPECT_TRUE(r.headers.empty());
        EXPECT_EQ(expand(k.api, k.id, k.on), k.url);
    }
}

TEST(PanasonicInitRequestParserTest, NewModelFunctionCodes) {
    const struct {
        const char* model;
        const char* code;
        int ptz;  // 0: none
    } cases[] = {
        {"BB-HCM735", "1d00", 69}, {"BB-HCM735", "1900", 65}, {"BB-HCM735", "12", 0},
        {"BL-C131", "1b", 65},     {"BL-C230", "1f", 69},     {"BL-C111", "", 0},
        {"BB-HCM311", "01", 65},   {"BL-C30", "07", 69},      {"BL-C30", "1e", 0},
        {"WV-SW352", "1e", 69},    {"WV-SW352", "00", 0},     {"XX-SC385X", "1e0", 69},
        {"WV-SP508", "12", 69},    {"WV-SP508", "", 69},      {"WV-SP508", "1", 69},
        {"WV-SP508", "00", 0},     {"WV-SP508", "0012", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.model) + " " + k.code);
        AutoContainer c = camera(newApi());
        std::string error;
        EXPECT_EQ(
            parse(panasonicReply(std::string("ModelName:") + k.model + "\r\nFunction:" + k.code + "\r\n"),
                  c.get(), error),
            0);
        EXPECT_TRUE(error.empty());
        EXPECT_EQ(c->getParam(ParamName::ModelName, false), std::string("Panasonic ") + k.model);
        EXPECT_EQ(c->getParamInt(ParamName::IsCamera, false), 1);
        EXPECT_EQ(c->getApi(), newApi());
        if (k.ptz == 0) {
            EXPECT_FALSE(c->hasParam(ParamName::PtzCapabilities, false));
            EXPECT_EQ(c->getChildCount(), 0);
        } else {
            EXPECT_EQ(c->getParamInt(ParamName::PtzCapabilities, false), k.ptz);
            EXPECT_EQ(presets(c.get()), kNinePresets);
        }
    }
}

TEST(PanasonicInitRequestParserTest, NewModelLineForms) {
    // A Function line before ModelName is judged against an empty model name;
    // blanks around keys and values are trimmed; a later ModelName wins.
    AutoContainer c = camera(newApi());
    std::string error;
    EXPECT_EQ(
        parse(panasonicReply("Function:12\r\n  ModelName : BB-HCM311 \r\nOther\r\nModelName:BB-HCM580\r\n"),
              c.get(), error),
        0);
    EXPECT_EQ(c->getParamInt(ParamName::PtzCapabilities, false), 69);
    EXPECT_EQ(c->getParam(ParamName::ModelName, false), "Panasonic BB-HCM580");

    // Keys are compared exactly.
    AutoContainer lower = camera(newApi());
    EXPECT_EQ(parse(panasonicReply("modelname:BB-HCM311\r\n"), lower.get(), error), -2);
    EXPECT_EQ(error, "unknown model");
}

TEST(PanasonicInitRequestParserTest, OldModels) {
    const struct {
        const char* label;
        IHttpApi* start;
        const char* body;
        IHttpApi* driver;
        int ptz;
        const char* model;  // "" when not set
    } cases[] = {
        {"old PTZ model", oldApi(), "TYPE:1 NAME:WV-NS202A\tVER:2", oldApi(), 71, ""},
        {"old fixed model", oldApi(), "NAME:WV-NP244 X", oldApi(), 0, ""},
        {"new model answering the old request", oldApi(), "NAME:BB-HCM735", oldApi(), 0,
         "Panasonic BB-HCM735"},
        {"old model on the new driver", newApi(), "ModelName:WJ-NT314\r\nFunction:00\r\n", oldApi(), 71, ""},
        {"prefix order", oldApi(), "NAME:DG-SP304V2", oldApi(), 0, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        AutoContainer c = camera(k.start);
        std::string error;
        EXPECT_EQ(parse(panasonicReply(k.body), c.get(), error), 0);
        EXPECT_EQ(c->getApi(), k.driver);
        EXPECT_EQ(c->getParam(ParamName::DeviceType, false), k.driver->getTypeName());
        EXPECT_EQ(c->getParam(ParamName::ModelName, false), k.model);
        EXPECT_EQ(c->hasParam(ParamName::IsCamera, false), std::string(k.model) != "");
        if (k.ptz) {
            EXPECT_EQ(c->getParamInt(ParamName::PtzCapabilities, false), k.ptz);
            EXPECT_EQ(presets(c.get()), kNinePresets);
        } else {
            EXPECT_FALSE(c->hasParam(ParamName::PtzCapabilities, false));
        }
    }
}

TEST(PanasonicInitRequestParserTest, PresetsAreSetOnceWhateverTheReplySays) {
    // A new model with an old PTZ model's name and a Function line sets the
    // presets in both steps; a panasonicReply with many Function lines sets them for
    // each. The camera holds nine either way.
    std::string lines = "ModelName:WV-SC385\r\n";
    for (int i = 0; i < 1000; ++i) lines += "Function:1e\r\n";
    AutoContainer c = camera(newApi());
    std::string error;
    EXPECT_EQ(parse(panasonicReply(lines), c.get(), error), 0);
    EXPECT_EQ(c->getApi(), oldApi());
    EXPECT_EQ(c->getParamInt(ParamName::PtzCapabilities, false), 71);
    EXPECT_EQ(presets(c.get()), kNinePresets);
}

TEST(PanasonicInitRequestParserTest, Failures) {
    const struct {
        const char* label;
        IHttpApi* driver;
        std::string text;
        int result;
        const char* error;
    } cases[] = {
        {"no blank line", newApi(), "HTTP/1.0 200 OK\r\nModelName:BB-HCM735\r\n", -1, ""},
        {"empty panasonicReply", newApi(), "", -1, ""},
        {"no model line", newApi(), panasonicReply("Function:1d\r\n"), -2, "unknown model"},
        {"empty model", newApi(), panasonicReply("ModelName:\r\n"), -2, "unknown model"},
        {"no NAME token", oldApi(), panasonicReply("TYPE:1 VER:2"), -2, "unknown model"},
        {"NAME in the header only", oldApi(), "HTTP/1.0 200 OK\r\nNAME:WV-NP244\r\n\r\nX", -2,
         "unknown model"},
        {"overlong model", oldApi(), panasonicReply("NAME:" + std::string(200, 'W')), -2, "unknown model"},
        {"model with a control character", newApi(), panasonicReply(std::string("ModelName:BB\x01HCM\r\n")),
         -2, "unknown model"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        Testing::ScopedLogCapture log;
        AutoContainer c = camera(k.driver);
        std::string error;
        EXPECT_EQ(parse(k.text, c.get(), error), k.result);
        EXPECT_EQ(error, k.error);
        EXPECT_FALSE(c->hasParam(ParamName::ModelName, false));
        EXPECT_EQ(c->getApi(), k.driver);
    }
}

TEST(PanasonicInitVideoRequestParserTest, SessionId) {
    const struct {
        const char* label;
        std::string text;
        int result;
        std::vector<std::string> sessions;
    } cases[] = {
        {"UID among tokens", panasonicReply("UID=12345 X=1"), 0, {"12345"}},
        {"UID on the second line", panasonicReply("A=1\r\nB=2 UID=77\r\n"), 0, {"77"}},
        {"first UID wins", panasonicReply("UID=1 UID=2"), 0, {"1"}},
        {"no UID", panasonicReply("X=1 uid=3"), -2, {}},
        {"UID without a value", panasonicReply("UID="), -2, {}},
        {"overlong UID", panasonicReply("UID=" + std::string(300, '7')), -2, {}},
        {"no blank line", "HTTP/1.0 200 OK\r\nUID=5", -1, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        PanasonicInitVideoRequestParser parser;
        std::vector<std::pair<ParamName, std::string>> out;
        const auto* data = reinterpret_cast<const uint8_t*>(k.text.data());
        EXPECT_EQ(parser.parse(data, data + k.text.size(), out), k.result);
        std::vector<std::string> sessions;
        for (const auto& [id, value] : out) {
            EXPECT_EQ(id, ParamName::Session);
            sessions.push_back(value);
        }
        EXPECT_EQ(sessions, k.sessions);
    }
}

}  // namespace
}  // namespace QVLib
