// The PTZ and preset endpoints through the real listener: which requests
// reach the recorder (only POST or PUT, only for cameras the user may see,
// only whole preset ids) and the replies of each outcome.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/endpoints/PtzCRUD.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Recorder/Interfaces/IRecorderPTZ.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using QVLib::HttpServer::CRUD::PTZCRUD;
using QVLib::HttpServer::CRUD::PTZPresets;
using QVTest::EndpointHarness;
using QVTest::HttpReply;

// Cameras 3 (presets 1 to 3, running) and 4 (no presets, not running); the
// driver of camera 3 has no zoom requests. Every call is recorded.
class FakePtz final : public QVLib::Recorder::CRUD::IRecorderPTZ {
  public:
    FakePtz() {
        for (int id : {3, 4}) {
            AutoContainer camera = Container::create();
            camera->setParamInt(ParamName::Id, id);
            cameras.push_back(camera);
        }
        for (int preset = 1; preset <= 3; ++preset) {
            Container* child = cameras[0]->createChild();
            child->clearParams();
            child->setParamInt(ParamName::Id, preset);
            child->setParamInt(ParamName::Name, preset);
        }
    }
    AutoContainer getPtzCamera(int cameraId) override {
        for (const AutoContainer& camera : cameras)
            if (camera->getParamInt(ParamName::Id, false) == cameraId) return camera;
        return {};
    }
    int gotoPreset(int cameraId, int presetId) override {
        calls.emplace_back("goto", cameraId, presetId);
        if (cameraId != 3) return kNoGraph;
        return cameras[0]->findChild(ParamName::Id, presetId) ? 0 : -3;
    }
    int ptzMove(int cameraId, int command) override {
        calls.emplace_back("move", cameraId, command);
        if (cameraId != 3) return kNoGraph;
        return command == 9 || command == 10 || command == 21 || command == 22 ? -3 : 0;
    }

    std::vector<AutoContainer> cameras;
    std::vector<std::tuple<std::string, int, int>> calls;
};

class PtzEndpointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        h_.add("/qvnvr/ptz", std::make_shared<PTZCRUD>(&ptz_));
        h_.add("/qvnvr/presets", std::make_shared<PTZPresets>(&ptz_));
        // A restricted user who may see no camera.
        h_.addUser(5, "blind", "secret5", 2);
        // An endpoint with the base's updates, beside them.
        h_.add("/qvnvr/other", std::make_shared<QVLib::HttpServer::BaseCrud>());
        h_.start();
    }
    std::vector<std::tuple<std::string, int, int>> takeCalls() {
        std::vector<std::tuple<std::string, int, int>> calls;
        h_.onService([&] { calls = std::exchange(ptz_.calls, {}); });
        return calls;
    }

    FakePtz ptz_;
    EndpointHarness h_;
};

TEST(PtzCommands, NamesGiveTheirCodesExactly) {
    const std::vector<std::pair<const char*, int>> names = {
        {"continuousUpLeft", 1},   {"continuousUp", 2},        {"continuousUpRight", 3},
        {"continuousLeft", 4},     {"continuousRight", 5},     {"continuousDownLeft", 6},
        {"continuousDown", 7},     {"continuousDownRight", 8}, {"continuousZoomIn", 9},
        {"continuousZoomOut", 10}, {"continuousZoomStop", 11}, {"continuousStop", 12},
        {"relativeUpLeft", 13},    {"relativeUp", 14},         {"relativeUpRight", 15},
        {"relativeLeft", 16},      {"relativeRight", 17},      {"relativeDownLeft", 18},
        {"relativeDown", 19},      {"relativeDownRight", 20},  {"relativeZoomIn", 21},
        {"relativeZoomOut", 22},
    };
    for (const auto& [name, code] : names) EXPECT_EQ(PTZCRUD::commandCode(name), code) << name;
    for (const char* name : {"ContinuousUp", "continuousup", "continuousUp ", "", "relativeStop", "1"})
        EXPECT_FALSE(PTZCRUD::commandCode(name)) << name;
}

TEST_F(PtzEndpointTest, CommandsMoveOnlyThroughWritesOfVisibleCameras) {
    struct Case {
        const char* method;
        std::string path;
        const char* user;      // nullptr: the local token
        std::string expected;  // the message, or the status when not 200
        std::optional<int> sentCode;
    };
    const std::vector<Case> cases = {
        {"POST", "/qvnvr/ptz/3?cmd=continuousUp", nullptr, PTZCRUD::kQueued, 2},
        {"PUT", "/qvnvr/ptz/3?cmd=relativeLeft", nullptr, PTZCRUD::kQueued, 16},
        {"POST", "/qvnvr/ptz/3?cmd=continuousStop", nullptr, PTZCRUD::kQueued, 12},
        {"POST", "/qvnvr/ptz/3?cmd=continuousZoomIn", nullptr, PTZCRUD::kFailed, 9},
        {"POST", "/qvnvr/ptz/4?cmd=continuousUp", nullptr, PTZCRUD::kFailed, 2},
        {"POST", "/qvnvr/ptz/3?cmd=ContinuousUp", nullptr, PTZCRUD::kMisspelledCmd, std::nullopt},
        {"POST", "/qvnvr/ptz/5", nullptr, PTZCRUD::kMissingCmd, std::nullopt},
        {"POST", "/qvnvr/ptz/3x?cmd=continuousUp", nullptr, "incorrect request", std::nullopt},
        // A GET never moves a camera.
        {"GET", "/qvnvr/ptz/3?cmd=continuousUp", nullptr, PTZCRUD::kUsePost, std::nullopt},
        {"GET", "/qvnvr/ptz/3?cmd=continuousUp&_method=PUT", nullptr,
         "unexpected HTTP method. use GET to query the device; POST or PUT to update resource", std::nullopt},
        // A restricted user steers the cameras it may see; others answer as
        // ones that do not exist, and nothing reaches them.
        {"POST", "/qvnvr/ptz/3?cmd=continuousUp", "viewer", PTZCRUD::kQueued, 2},
        {"PUT", "/qvnvr/ptz/3?cmd=relativeLeft", "viewer", PTZCRUD::kQueued, 16},
        {"POST", "/qvnvr/ptz/4?cmd=continuousUp", "viewer", PTZCRUD::kFailed, std::nullopt},
        {"POST", "/qvnvr/ptz/9?cmd=continuousUp", "viewer", PTZCRUD::kFailed, std::nullopt},
        {"POST", "/qvnvr/ptz/3?cmd=continuousUp", "blind", PTZCRUD::kFailed, std::nullopt},
        {"GET", "/qvnvr/ptz/3?cmd=continuousUp", "viewer", PTZCRUD::kUsePost, std::nullopt},
        // Steering is an update: deleting through the endpoint stays refused.
        {"DELETE", "/qvnvr/ptz/3?cmd=continuousUp", "viewer", "401", std::nullopt},
        {"POST", "/qvnvr/ptz/3?cmd=continuousUp&_method=DELETE", "viewer", "401", std::nullopt},
    };
    for (const Case& c : cases) {
        const HttpReply reply =
            h_.request(c.method, c.path, "", c.user ? std::optional(h_.as(c.user)) : std::nullopt);
        EXPECT_EQ(reply.status == 200 ? reply.message() : std::to_string(reply.status), c.expected)
            << c.method << " " << c.path;
        const auto calls = takeCalls();
        if (c.sentCode) {
            ASSERT_EQ(calls.size(), 1u) << c.path;
            EXPECT_EQ(std::get<2>(calls[0]), *c.sentCode) << c.path;
        } else {
            EXPECT_TRUE(calls.empty()) << c.method << " " << c.path;
        }
    }
}

TEST_F(PtzEndpointTest, PresetsAreListedAndGoneToByWholeIds) {
    const std::string three =
        "[{\n    \"Id\": \"1\",\n    \"Name\": \"1\"\n}\n,{\n    \"Id\": \"2\",\n    \"Name\": "
        "\"2\"\n}\n,{\n    \"Id\": \"3\",\n    \"Name\": \"3\"\n}\n]";
    EXPECT_EQ(h_.get("/qvnvr/presets/3").body, three);
    EXPECT_EQ(h_.get("/qvnvr/presets/3", h_.as("viewer")).body, three);
    EXPECT_EQ(h_.get("/qvnvr/presets/4").body, "[]");
    EXPECT_EQ(h_.get("/qvnvr/presets/9").message(), PTZPresets::kNotAvailable);
    // Camera 4 exists but is not the viewer's: it is not told apart from
    // one that does not exist.
    EXPECT_EQ(h_.get("/qvnvr/presets/4", h_.as("viewer")).message(), PTZPresets::kNotAvailable);
    EXPECT_EQ(h_.get("/qvnvr/presets/x3").message(), "incorrect request");

    struct Case {
        const char* method;
        std::string path;
        std::string expected;
        std::optional<int> sentPreset;
    };
    const std::vector<Case> cases = {
        {"POST", "/qvnvr/presets/3?goto=2", PTZPresets::kQueued, 2},
        {"PUT", "/qvnvr/presets/3?goto=+3", PTZPresets::kQueued, 3},
        {"POST", "/qvnvr/presets/3?goto=7", PTZPresets::kFailed, 7},
        {"POST", "/qvnvr/presets/4?goto=1", PTZPresets::kFailed, 1},
        {"POST", "/qvnvr/presets/3?goto=2x", "incorrect request", std::nullopt},
        {"POST", "/qvnvr/presets/3?goto=1.5", "incorrect request", std::nullopt},
        {"POST", "/qvnvr/presets/3?goto=", PTZPresets::kMissingGoto, std::nullopt},
        {"POST", "/qvnvr/presets/3?goto=99999999999", "incorrect request", std::nullopt},
        {"POST", "/qvnvr/presets/3", PTZPresets::kMissingGoto, std::nullopt},
        {"GET", "/qvnvr/presets/3?goto=2", PTZPresets::kUsePost, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(h_.request(c.method, c.path).message(), c.expected) << c.method << " " << c.path;
        const auto calls = takeCalls();
        if (c.sentPreset) {
            ASSERT_EQ(calls.size(), 1u) << c.path;
            EXPECT_EQ(calls[0], std::make_tuple(std::string("goto"), c.path[15] - '0', *c.sentPreset));
        } else {
            EXPECT_TRUE(calls.empty()) << c.method << " " << c.path;
        }
    }
    // A restricted user moves the cameras it may see to their presets, and
    // no other.
    EXPECT_EQ(h_.post("/qvnvr/presets/3?goto=1", "", h_.as("viewer")).message(), PTZPresets::kQueued);
    EXPECT_EQ(takeCalls(), (std::vector<std::tuple<std::string, int, int>>{{"goto", 3, 1}}));
    EXPECT_EQ(h_.post("/qvnvr/presets/4?goto=1", "", h_.as("viewer")).message(), PTZPresets::kFailed);
    EXPECT_EQ(h_.post("/qvnvr/presets/3?goto=1", "", h_.as("blind")).message(), PTZPresets::kFailed);
    EXPECT_TRUE(takeCalls().empty());
}

// The opening is PTZ's own: other endpoints' updates stay closed to
// restricted users.
TEST_F(PtzEndpointTest, OtherEndpointsStayClosedToRestrictedUsers) {
    EXPECT_EQ(h_.request("PUT", "/qvnvr/other/3", "{}", h_.as("viewer")).status, 401);
    EXPECT_EQ(h_.request("POST", "/qvnvr/other", "{}", h_.as("viewer")).status, 401);
    EXPECT_EQ(h_.request("PUT", "/qvnvr/other/3", "{}").message(),
              QVLib::HttpServer::BaseCrud::kUpdateRefused);
}

}  // namespace
