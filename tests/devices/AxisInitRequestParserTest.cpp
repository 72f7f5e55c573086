// Axis init replies (VAPIX parameter lists and VAPIX 1 pictures) and what they
// leave in the camera: settings, presets and the driver generation.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/StringUtils.h"
#include "devices/Axis/AxisInitRequestParser.h"
#include "devices/Axis/AxisIpCameras.h"
#include "devices/DriverTestUtil.h"
#include "support/LogCapture.h"

namespace QVLib {
namespace {

using Devices::AxisInitRequestParser;
using QVLib::findBytes;

std::string list(const std::string& lines, const char* status = "200 OK") {
    return std::string("HTTP/1.0 ") + status + "\r\nContent-Type: text/plain\r\n\r\n" + lines;
}

AutoContainer camera(IHttpApi* api) {
    AutoContainer c = Container::create();
    c->setApi(api);
    c->setParam(ParamName::Address, "10.0.0.7");
    return c;
}

int parse(int id, const std::string& text, Container* c, std::string& error) {
    AxisInitRequestParser parser;
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    return parser.parse(id, data, data + text.size(), c, error);
}

std::vector<std::string> commands(const Container* c) {
    std::vector<std::string> out;
    for (const Resolution& r : c->getResolutions()) out.push_back(r.command);
    return out;
}

TEST(AxisInitRequestParserTest, OneInputCamera) {
    AutoContainer cam = camera(AxisVapix3IpCamera::getInstance());
    std::string error;
    EXPECT_EQ(parse(0,
                    list("root.ImageSource.NbrOfSources=1\r\n"
                         "root.Properties.Image.Resolution=640x480,320x240\r\n"
                         "root.Brand.ProdShortName = AXIS M1065-L\r\n"),
                    cam.get(), error),
              0);
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(cam->getParamInt(ParamName::CapsNumberOfInputs, false), 1);
    EXPECT_EQ(commands(cam.get()), (std::vector<std::string>{"320x240", "640x480"}));
    EXPECT_EQ(cam->getParamInt(ParamName::Width, false), 640);
    EXPECT_EQ(cam->getParamInt(ParamName::Height, false), 480);
    EXPECT_EQ(cam->getParam(ParamName::ModelName, false), "AXIS M1065-L");
    EXPECT_EQ(cam->getParam(ParamName::NeedAudio, false), "0");
    EXPECT_EQ(cam->getParamInt(ParamName::IsCamera, false), 1);
    EXPECT_EQ(cam->getApi(), AxisVapix3IpCamera::getInstance());
    EXPECT_FALSE(cam->hasParam(ParamName::PtzCapabilities, false));
    // Driver defaults fill what the camera lacks.
    EXPECT_EQ(cam->getParam(ParamName::Quality, false), "60");
    EXPECT_EQ(cam->getParam(ParamName::FramesPerSecond, false), "5");
}

TEST(AxisInitRequestParserTest, NamesWithControlCharactersAreNotStored) {
    AutoContainer cam = camera(AxisVapix3IpCamera::getInstance());
    std::string error;
    EXPECT_EQ(parse(0,
                    list("root.ImageSource.NbrOfSources=1\nroot.Brand.ProdShortName=AXIS\x1b[2J\n"
                         "root.PTZ.PresetPos.P1.Label=Door\x1b[0m\nroot.PTZ.PresetPos.P2.Label=Gate\n"),
                    cam.get(), error),
              0);
    EXPECT_FALSE(cam->hasParam(ParamName::ModelName, false));
    ASSERT_EQ(cam->getChildCount(), 1);
    EXPECT_EQ(cam->getChild(0)->getParam(ParamName::Name, false), "Gate");
}

TEST(AxisInitRequestParserTest, SeveralInputsMoveToTheFourInputVariant) {
    const struct {
        IHttpApi* from;
        IHttpApi* to;
    } cases[] = {
        {AxisVapix3IpCamera::getInstance(), AxisVapix3IpCamera4Channels::getInstance()},
        {AxisVapix3IpCamera4Channels::getInstance(), AxisVapix3IpCamera4Channels::getInstance()},
        {AxisVapix2IpCamera::getInstance(), AxisVapix2IpCamera4Channels::getInstance()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from->getTypeName());
        AutoContainer cam = camera(c.from);
        std::string error;
        EXPECT_EQ(parse(0, list("root.ImageSource.NbrOfSources=4\n"), cam.get(), error), 0);
        EXPECT_EQ(cam->getApi(), c.to);
        EXPECT_EQ(cam->getParam(ParamName::DeviceType, false), c.to->getTypeName());
        EXPECT_EQ(cam->getParamInt(ParamName::CapsNumberOfInputs, false), 4);
        Testing::expectCapability(cam->getCapabilities(), {ParamName::InputChannel,
                                                           Capability::StringEnum,
                                                           "0",
                                                           0,
                                                           0,
                                                           {"1", "2", "3", "4"},
                                                           {"0", "1", "2", "3"}});
        EXPECT_EQ(cam->getParam(ParamName::InputChannel, false), "0");
    }

    // A driver outside the family: failure, logged, no error text.
    AutoContainer other = camera(nullptr);
    std::string error;
    EXPECT_EQ(parse(1, list("root.ImageSource.NbrOfSources=2\n"), other.get(), error), -1);
    EXPECT_TRUE(error.empty());
}

// A reply that is no parameter list moves the camera one generation down and
// restarts; VAPIX 1 then decides by the picture.
TEST(AxisInitRequestParserTest, GenerationFallBack) {
    AutoContainer cam = camera(AxisVapix3IpCamera::getInstance());
    std::string error;
    EXPECT_EQ(parse(0, list("<html><body>404 Not Found</body></html>", "404 Not Found"), cam.get(), error),
              1);
    EXPECT_EQ(cam->getApi(), AxisVapix2IpCamera::getInstance());
    EXPECT_EQ(cam->getParam(ParamName::DeviceType, false), "Axis.IpCamera.VAPIX2");
    EXPECT_EQ(parse(0, list("root.Brand.ProdShortName=Old\n"), cam.get(), error), 1);
    EXPECT_EQ(cam->getApi(), AxisVapix1IpCamera::getInstance());

    std::string jpeg = list(std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, 'j') + "\xFF\xD9");
    EXPECT_EQ(parse(0, jpeg, cam.get(), error), 0);
    EXPECT_EQ(cam->getParamInt(ParamName::IsCamera, false), 1);
    EXPECT_EQ(parse(0, list("short"), cam.get(), error), -1);
    EXPECT_EQ(error, "Could not get JPEG image from the camera");
    error.clear();
    EXPECT_EQ(parse(0, list(std::string(200, 'x')), cam.get(), error), -2);
    EXPECT_EQ(error, "Could not get JPEG image from the camera");
    EXPECT_EQ(cam->getApi(), AxisVapix1IpCamera::getInstance());

    // Only the init request switches; a list without an input count on a
    // later request or on another driver just fails.
    AutoContainer later = camera(AxisVapix3IpCamera::getInstance());
    error.clear();
    EXPECT_EQ(parse(1, list("root.Brand.ProdShortName=X\n"), later.get(), error), -1);
    EXPECT_EQ(error, "Unexpected number of inputs");
    EXPECT_EQ(later->getApi(), AxisVapix3IpCamera::getInstance());

    // The four-input VAPIX 1 variant asks for a picture too, and checks it.
    AutoContainer fourV1 = camera(AxisVapix1IpCamera4Channels::getInstance());
    error.clear();
    EXPECT_EQ(parse(0, jpeg, fourV1.get(), error), 0);
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(parse(0, list("root.ImageSource.NbrOfSources=4\n"), fourV1.get(), error), -1);
    EXPECT_EQ(error, "Could not get JPEG image from the camera");
    EXPECT_EQ(fourV1->getApi(), AxisVapix1IpCamera4Channels::getInstance());
}

TEST(AxisInitRequestParserTest, ResolutionLists) {
    const struct {
        const char* value;
        std::vector<std::string> commands;
        int width;  // 0: Width left alone
    } cases[] = {
        {"CIF,QCIF", {"QCIF", "CIF"}, 0},
        {"cif", {"320x240"}, 0},
        {"", {"320x240"}, 0},
        {"0x480,abc,1280x720,D1,4CIF,16CIF", {"4CIF", "D1", "1280x720", "16CIF"}, 1280},
        {"-5x10,640x-1", {"320x240"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        AutoContainer cam = camera(AxisVapix3IpCamera::getInstance());
        cam->addResolution(100, 100);
        std::string error;
        EXPECT_EQ(
            parse(0,
                  list(std::string("root.ImageSource.NbrOfSources=1\nroot.Properties.Image.Resolution=") +
                       c.value + "\n"),
                  cam.get(), error),
            0);
        EXPECT_EQ(commands(cam.get()), c.commands);
        EXPECT_EQ(cam->getParamInt(ParamName::Width, false), c.width);
    }

    // A camera with a Width keeps it; without a resolution line the set stays.
    AutoContainer cam = camera(AxisVapix3IpCamera::getInstance());
    cam->setParamInt(ParamName::Width, 800);
    cam->addResolution(100, 100);
    std::string error;
    EXPECT_EQ(parse(0, list("root.ImageSource.NbrOfSources=1\n"), cam.get(), error), 0);
    EXPECT_EQ(commands(cam.get()), (std::vector<std::string>{"100x100"}));
    EXPECT_EQ(parse(0, list("root.ImageSource.NbrOfSources=1\nroot.Properties.Image.Resolution=640x480\n"),
                    cam.get(), error),
              0);
    EXPECT_EQ(cam->getParamInt(ParamName::Width, false), 800);
}

TEST(AxisInitRequestParserTest, PtzAndPresets) {
    AutoContainer cam = camera(AxisVapix3IpCamera::getInstance());
    cam->createChild()->setParam(ParamName::Name, "stale");
    std::string error;
    EXPECT_EQ(parse(0,
                    list("root.ImageSource.NbrOfSources=1\n"
                         "root.PTZ.PresetPos.P0.Label=Zero\n"
                         "root.PTZ.PresetPos.P1.Label=Door\n"
                         "root.PTZ.PresetPos.P1.Pan=10\n"
                         "root.PTZ.Preset.P0.Position.P3.Name=Yard\n"
                         "root.PTZ.Preset.P0.Position.P3.Data=tilt=1\n"
                         "root.PTZ.PresetPos.P2.Label = Gate \r\n"
                         "root.PTZ.PresetPos.Px.Label=NoNumber\n"),
                    cam.get(), error),
              0);
    EXPECT_EQ(cam->getParamInt(ParamName::PtzCapabilities, false), 71);
    ASSERT_EQ(cam->getChildCount(), 3);
    const std::vector<std::pair<int, std::string>> expected = {{1, "Door"}, {3, "Yard"}, {2, "Gate"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cam->getChild(i)->getParamInt(ParamName::Id, false), expected[i].first);
        EXPECT_EQ(cam->getChild(i)->getParam(ParamName::Name, false), expected[i].second);
    }
}

TEST(AxisInitRequestParserTest, MotionAndAudio) {
    const struct {
        const char* label;
        const char* lines;
        int codec;  // -1: none offered
    } cases[] = {
        {"g711", "root.Audio.A0.Enabled=yes\nroot.AudioSource.A0.AudioEncoding=g711\n", 0},
        {"g726 32k",
         "root.Audio.A0.Enabled=1\nroot.AudioSource.A0.AudioEncoding=g726\n"
         "root.AudioSource.A0.BitRate=32000\n",
         1},
        {"g726 24k",
         "root.Audio.A0.Enabled=yes\nroot.AudioSource.A0.AudioEncoding=g726\n"
         "root.AudioSource.A0.BitRate=24000\n",
         2},
        {"g726 16k",
         "root.Audio.A0.Enabled=yes\nroot.AudioSource.A0.AudioEncoding=g726\n"
         "root.AudioSource.A0.BitRate=16000\n",
         -1},
        {"disabled", "root.Audio.A0.Enabled=no\nroot.AudioSource.A0.AudioEncoding=g711\n", -1},
        {"aac", "root.Audio.A0.Enabled=true\nroot.AudioSource.A0.AudioEncoding=aac\n", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AutoContainer cam = camera(AxisVapix3IpCamera::getInstance());
        cam->setParamInt(ParamName::NeedAudio, 1);
        std::string error;
        EXPECT_EQ(
            parse(0, list(std::string("root.ImageSource.NbrOfSources=1\n") + c.lines), cam.get(), error), 0);
        EXPECT_EQ(cam->getCapabilities().hasCapability(ParamName::NeedAudio), c.codec >= 0);
        if (c.codec >= 0) {
            EXPECT_EQ(cam->getParamInt(ParamName::AudioCodec, false), c.codec);
            EXPECT_EQ(cam->getParamInt(ParamName::NeedAudio, false), 1);  // the user's choice stays
        } else {
            EXPECT_EQ(cam->getParamInt(ParamName::NeedAudio, false), 0);
        }
    }

    AutoContainer cam = camera(AxisVapix3IpCamera::getInstance());
    std::string error;
    EXPECT_EQ(parse(0,
                    list("root.ImageSource.NbrOfSources=1\nroot.Motion.M0.Name=Zone\n"
                         "root.Audio.A0.Enabled=yes\nroot.AudioSource.A0.AudioEncoding=g711\n"),
                    cam.get(), error),
              0);
    Testing::expectCapability(cam->getCapabilities(),
                              {ParamName::NeedMonitorCameraMD, Capability::Bool, "", 0, 0, {}, {}});
    Testing::expectCapability(cam->getCapabilities(),
                              {ParamName::NeedAudio, Capability::Bool, "", 0, 0, {}, {}});
    EXPECT_EQ(cam->getParam(ParamName::NeedMonitorCameraMD, false), "0");
    EXPECT_EQ(cam->getParam(ParamName::NeedAudio, false), "0");
}

// A camera's input count builds one choice per input: a count beyond what
// any camera has is refused (logged, the start-up fails) before anything is
// built, and the camera keeps its driver generation.
TEST(AxisInitRequestParserTest, InputCountsBeyondWhatACameraHasAreRefused) {
    const struct {
        const char* count;
        bool accepted;
    } cases[] = {
        // The first refused case comes first: without the bound it is built,
        // and the ones after it would take the process's memory.
        {"65", false},
        {"64", true},
        {"100000", false},
        {"2147483647", false},
        {"99999999999999999999", false},
    };
    for (const IHttpApi* driver : {static_cast<IHttpApi*>(AxisVapix3IpCamera::getInstance()),
                                   static_cast<IHttpApi*>(AxisVapix2IpCamera::getInstance())}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(driver->getTypeName() + " " + c.count);
            Testing::ScopedLogCapture log;
            AutoContainer cam = camera(const_cast<IHttpApi*>(driver));
            std::string error;
            const int result = parse(0, list(std::string("root.ImageSource.NbrOfSources=") + c.count + "\n"),
                                     cam.get(), error);
            if (c.accepted) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(
                    Testing::capabilityOf(cam->getCapabilities(), ParamName::InputChannel).values.size(),
                    64u);
                continue;
            }
            ASSERT_LT(result, 0);
            EXPECT_NE(result, -1) << "not taken for a reply of an older generation";
            EXPECT_EQ(error, "Unexpected number of inputs");
            EXPECT_EQ(cam->getApi(), driver);
            EXPECT_FALSE(cam->getCapabilities().hasCapability(ParamName::InputChannel));
            EXPECT_FALSE(cam->hasParam(ParamName::CapsNumberOfInputs, false));
            EXPECT_FALSE(cam->hasParam(ParamName::IsCamera, false));
            bool logged = false;
            for (const auto& call : log.calls())
                logged |= call.message.find("input count") != std::string::npos;
            EXPECT_TRUE(logged);
        }
    }
}

// Presets and resolutions are one line or item each: beyond what a camera
// has, the rest is refused and the refusal logged once.
TEST(AxisInitRequestParserTest, PresetAndResolutionListsAreBounded) {
    std::string lines = "root.ImageSource.NbrOfSources=1\nroot.Properties.Image.Resolution=";
    for (int i = 1; i <= 1000; ++i) lines += (i > 1 ? "," : "") + std::to_string(i) + "x" + std::to_string(i);
    lines += "\n";
    for (int i = 1; i <= 1000; ++i) lines += "root.PTZ.PresetPos.P" + std::to_string(i) + ".Label=P\n";

    Testing::ScopedLogCapture log;
    AutoContainer cam = camera(AxisVapix3IpCamera::getInstance());
    std::string error;
    ASSERT_EQ(parse(0, list(lines), cam.get(), error), 0);
    EXPECT_EQ(cam->getChildCount(), kMaxPtzPresets);
    EXPECT_EQ(cam->getChild(kMaxPtzPresets - 1)->getParamInt(ParamName::Id, false), kMaxPtzPresets);
    EXPECT_EQ(static_cast<int>(cam->getResolutions().size()),
              Devices::AxisInitRequestParser::kMaxResolutions);
    int refusals = 0;
    for (const auto& call : log.calls()) refusals += call.message.find("refused") != std::string::npos;
    EXPECT_EQ(refusals, 2);
}

TEST(AxisInitRequestParserTest, FindBytes) {
    const uint8_t data[] = {1, 2, 3, 0xFF, 0xD8, 0xFF};
    const uint8_t soi[] = {0xFF, 0xD8, 0xFF};
    const uint8_t two[] = {2, 3};
    EXPECT_EQ(findBytes(data, 6, soi, 3), data + 3);
    EXPECT_EQ(findBytes(data, 6, two, 2), data + 1);
    EXPECT_EQ(findBytes(data, 6, data, 6), data);
    EXPECT_EQ(findBytes(data, 5, soi, 3), nullptr);
    EXPECT_EQ(findBytes(data, 6, soi, 0), nullptr);
    EXPECT_EQ(findBytes(data, 2, soi, 3), nullptr);
    EXPECT_EQ(findBytes(nullptr, 6, soi, 3), nullptr);
    EXPECT_EQ(findBytes(data, 6, nullptr, 3), nullptr);
    EXPECT_EQ(findBytes(data, -1, soi, 3), nullptr);
}

}  // namespace
}  // namespace QVLib
