// The Sony preset inquiry reply: preset pairs become children of the camera,
// the PTZ bits are set whenever the reply lists presets, and what a camera
// sends is held within bounds and never read again as a template.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "devices/Sony/SonyIpCameras.h"
#include "devices/Sony/SonyPtzInitRequestParser.h"
#include "support/LogCapture.h"

namespace QVLib {
namespace {

using Devices::SonyPtzInitRequestParser;
using Presets = std::vector<std::pair<int, std::string>>;

// Records the log for the life of the object.
class LogCapture {
  public:
    LogCapture() { setLogSink(sink_); }
    ~LogCapture() { setLogSink(nullptr); }
    bool contains(const std::string& text) const { return sink_->countContaining(text) > 0; }
    std::string text() const { return sink_->all(); }

  private:
    std::shared_ptr<Testing::CapturingSink> sink_ = std::make_shared<Testing::CapturingSink>();
};

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";

AutoContainer sonyCamera() {
    AutoContainer camera = Container::create();
    camera->setApi(SonyPTZIpCamera::getInstance());
    camera->setParam(ParamName::Address, "10.0.0.7");
    camera->setParamInt(ParamName::Port, 80);
    camera->setParam(ParamName::Protocol, "http");
    return camera;
}

int parse(const std::string& reply, Container* camera, std::string* error = nullptr) {
    std::string scratch;
    const auto* data = reinterpret_cast<const uint8_t*>(reply.data());
    return SonyPtzInitRequestParser().parse(arOInit0, data, data + reply.size(), camera,
                                            error ? *error : scratch);
}

Presets presetsOf(const Container* camera) {
    Presets presets;
    for (int i = 0; i < camera->getChildCount(); ++i) {
        const Container* child = camera->getChild(i);
        presets.emplace_back(child->getParamInt(ParamName::Id, false),
                             child->getParam(ParamName::Name, false));
    }
    return presets;
}

TEST(SonyPtzInitRequestParserTest, RepliesAndWhatTheyLeaveInTheCamera) {
    const struct {
        const char* label;
        std::string reply;
        Presets presets;
        bool ptz;
    } cases[] = {
        {"presets after another field",
         kHead + "PresetPos=1,2&PresetName=1,home,2,door,5,gate",
         {{1, "home"}, {2, "door"}, {5, "gate"}},
         true},
        {"presets opening the body",
         kHead + "PresetName=1,home,2,door&PresetPos=1,2",
         {{1, "home"}, {2, "door"}},
         true},
        {"a number without its name", kHead + "PresetName=1,home,2", {{1, "home"}}, true},
        {"an empty list", kHead + "PresetName=", {}, true},
        {"a single element", kHead + "PresetName=7", {}, true},
        {"a number that is none",
         kHead + "PresetName=x,home, 12abc,door,-3,back",
         {{0, "home"}, {12, "door"}, {-3, "back"}},
         true},
        {"two PresetName fields", kHead + "PresetName=1,a&PresetName=2,b", {{1, "a"}, {2, "b"}}, true},
        {"no PresetName", kHead + "PresetPos=1,2&Other=x", {}, false},
        {"a similar key", kHead + "PresetNames=1,a&presetname=2,b", {}, false},
        {"a field without =", kHead + "PresetName&PresetName=4,four", {{4, "four"}}, true},
        {"LF line breaks only", "HTTP/1.1 200 OK\nX: y\n\nPresetName=3,yard\n", {{3, "yard"}}, true},
        {"an empty body", kHead, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AutoContainer camera = sonyCamera();
        std::string error;
        EXPECT_EQ(parse(c.reply, camera.get(), &error), 0);
        EXPECT_EQ(error, "");
        EXPECT_EQ(presetsOf(camera.get()), c.presets);
        EXPECT_EQ(camera->getParamInt(ParamName::PtzCapabilities, false), c.ptz ? 120 : 0);
        EXPECT_EQ(camera->hasParam(ParamName::PtzCapabilities, false), c.ptz);
    }
}

TEST(SonyPtzInitRequestParserTest, AReplyWithoutItsBlankLineFailsAndChangesNothing) {
    for (const std::string& reply : {std::string("HTTP/1.1 200 OK\r\nPresetName=1,home"), std::string(),
                                     std::string("PresetName=1,a,2,b")}) {
        SCOPED_TRACE(reply);
        LogCapture log;
        AutoContainer camera = sonyCamera();
        std::string error;
        EXPECT_EQ(parse(reply, camera.get(), &error), -1);
        EXPECT_EQ(error, "");
        EXPECT_EQ(camera->getChildCount(), 0);
        EXPECT_FALSE(camera->hasParam(ParamName::PtzCapabilities, false));
        EXPECT_TRUE(log.contains("missing empty line")) << log.text();
    }
}

TEST(SonyPtzInitRequestParserTest, HostileListsAreBounded) {
    // Far more presets than a camera has: the first kMaxPtzPresets are kept.
    std::string many = kHead + "PresetName=";
    for (int i = 1; i <= 5000; ++i) many += std::to_string(i) + ",p" + std::to_string(i) + ",";
    AutoContainer camera = sonyCamera();
    {
        LogCapture log;
        EXPECT_EQ(parse(many, camera.get()), 0);
        EXPECT_TRUE(log.contains("presets beyond the limit refused")) << log.text();
    }
    ASSERT_EQ(camera->getChildCount(), kMaxPtzPresets);
    EXPECT_EQ(camera->getChild(kMaxPtzPresets - 1)->getParamInt(ParamName::Id, false), kMaxPtzPresets);
    EXPECT_EQ(camera->getParamInt(ParamName::PtzCapabilities, false), 120);

    // A name holding a control character is not kept; a huge number saturates.
    AutoContainer other = sonyCamera();
    EXPECT_EQ(parse(kHead + "PresetName=1,a\x1b[2Jb,99999999999999,big,3,ok", other.get()), 0);
    EXPECT_EQ(presetsOf(other.get()), (Presets{{2147483647, "big"}, {3, "ok"}}));
}

// A name that looks like a template is stored and sent as it came: the
// preset request takes only the Id.
TEST(SonyPtzInitRequestParserTest, PresetNamesAreNeverExpandedAgain) {
    AutoContainer camera = sonyCamera();
    camera->setParam(ParamName::Password, "s3cret");
    ASSERT_EQ(parse(kHead + "PresetName=4,{12}[?12 x?]", camera.get()), 0);
    ASSERT_EQ(camera->getChildCount(), 1);
    Container* preset = camera->getChild(0);
    EXPECT_EQ(preset->getParam(ParamName::Name, false), "{12}[?12 x?]");
    Request request;
    ASSERT_TRUE(SonyPTZIpCamera::getInstance()->getDeviceRequest(arPtzGotoPreset, preset, request));
    EXPECT_EQ(Container::expandTemplate(preset, request.url, TemplateEncoding::Url),
              "http://10.0.0.7:80/command/presetposition.cgi?PresetCall=4");
    // A template that names the preset's Name inserts it once, encoded, unexpanded.
    EXPECT_EQ(Container::expandTemplate(preset, "/x?n={2}", TemplateEncoding::Url),
              "/x?n=%7B12%7D%5B%3F12%20x%3F%5D");
}

}  // namespace
}  // namespace QVLib
