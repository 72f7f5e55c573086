// Panasonic cameras added to a running qvrecorder through its devices
// endpoint by type name, address, port and credentials, and recorded: a
// newer model (PTZ and presets from its start-up reply), an older model that
// the start-up moves to the old-model driver (video after the live-id
// request), and a camera added without a password to a camera that wants a
// login, which stays without one and whose status says the camera refused.

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <map>
#include <sstream>
#include <ctime>
#include <regex>
#include <string>
#include <thread>

#include "app/recorder/QvrecorderChild.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace {

using namespace QVTest;

// Long enough for each camera's first movie to be cut (a minute) and catalogued.
constexpr std::chrono::seconds kRecordFor{80};
constexpr const char* kUser = "operator";
constexpr const char* kPassword = "p@ss \"w\":rd";

std::string firstMatch(const std::string& text, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

std::string rfc3339(std::time_t time) {
    char text[32];
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

class PanasonicRecording : public Qvrecorder {
  protected:
    CurlReply call(const std::string& method, const std::string& path, const std::string& body = {}) const {
        return api(method, httpUrl(path), body);
    }

    int addCamera(const std::string& name, int port, bool withPassword) {
        std::string json = "{\"DeviceType\": \"Panasonic.IpCamera.New\", \"Name\": \"" + name +
                           "\", \"Address\": \"127.0.0.1\", \"Port\": " + std::to_string(port) +
                           ", \"Schedule\": 1";
        if (withPassword)
            json += std::string(", \"UserName\": \"") + kUser + "\", \"Password\": \"p@ss \\\"w\\\":rd\"";
        const CurlReply reply = call("POST", "/qvnvr/devices", json + "}");
        EXPECT_NE(reply.body.find("\"success\": \"true\""), std::string::npos) << json << "\n" << reply.body;
        const std::string id = firstMatch(reply.body, "\"id\": \"(-?[0-9]+)\"");
        return id.empty() ? -1 : std::stoi(id);
    }

    std::unique_ptr<PeerProcess> startCamera(const std::string& family, const std::string& model,
                                             const std::string& log) {
        return startPythonPeer("panasonic_camera_peer.py",
                               {"--family", family, "--model", model, "--function", "1d00", "--jpeg",
                                std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg", "--user", kUser,
                                "--password", kPassword, "--log", log});
    }

    // The parameters of the camera's entry in the devices list (not its presets).
    std::map<std::string, std::string> listed(int id) const {
        std::map<std::string, std::string> params;
        std::istringstream text(call("GET", "/qvnvr/devices").body);
        boost::property_tree::ptree list;
        try {
            boost::property_tree::read_json(text, list);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            return params;
        }
        for (const auto& [unused, camera] : list) {
            if (camera.get<std::string>("Id", "") != std::to_string(id)) continue;
            for (const auto& [key, value] : camera)
                if (value.empty()) params[key] = value.data();
        }
        return params;
    }
};

TEST_F(PanasonicRecording, PanasonicCamerasAddedThroughTheDevicesEndpointRecord) {
    QV_REQUIRE_PEER(haveProgram("curl"), "curl is needed");
    const fs::space_info disk = fs::space(root_);
    ASSERT_GT(disk.available, disk.capacity / 20) << root_ << " is on a disk the recorder counts as full";

    const fs::path newLog = root_ / "new-camera.log";
    const fs::path oldLog = root_ / "old-camera.log";
    auto newer = startCamera("new", "BB-HCM735", newLog.string());
    auto older = startCamera("old", "WV-NS202A", oldLog.string());
    const fs::path refusingLog = root_ / "refusing-camera.log";
    auto refusing = startCamera("new", "BB-HCM580", refusingLog.string());
    ASSERT_GT(newer->port(), 0);
    ASSERT_GT(older->port(), 0);
    ASSERT_GT(refusing->port(), 0);

    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    ASSERT_NE(httpPort(), 0) << console();

    const std::time_t addedAt = std::time(nullptr);
    const auto since = std::chrono::steady_clock::now();
    const int newId = addCamera("Porch", newer->port(), true);
    const int oldId = addCamera("Dock", older->port(), true);
    const int refusedId = addCamera("Shed", refusing->port(), false);
    ASSERT_GE(newId, 0);
    ASSERT_GE(oldId, 0);
    ASSERT_GE(refusedId, 0);

    std::this_thread::sleep_for(kRecordFor - (std::chrono::steady_clock::now() - since));
    const std::string from = rfc3339(addedAt - 5);
    for (int id : {newId, oldId}) {
        SCOPED_TRACE(id);
        const CurlReply info =
            call("GET", "/qvnvr/video/rec/info/" + std::to_string(id) + "?start=" + from + "&duration=600");
        EXPECT_EQ(info.status, 200);
        EXPECT_FALSE(firstMatch(info.body, "\"start\": \"([^\"]+)\"").empty())
            << "a recorded movie\n"
            << info.body << console() << readFile(newLog) << readFile(oldLog);
    }

    // What the start-up replies left in each camera.
    auto porch = listed(newId);
    EXPECT_EQ(porch["DeviceType"], "Panasonic.IpCamera.New");
    EXPECT_EQ(porch["PtzCapabilities"], "69");
    auto dock = listed(oldId);
    EXPECT_EQ(dock["DeviceType"], "Panasonic.IpCamera.Old");
    EXPECT_EQ(dock["PtzCapabilities"], "71");
    const std::string oldRequests = readFile(oldLog);
    EXPECT_NE(oldRequests.find("/cgi-bin/jpeg?connect=start&framerate=5&resolution=640&UID=51207"),
              std::string::npos)
        << oldRequests;

    // The camera without a password: none was made up for it, and its status
    // says that the camera refused the login.
    auto shed = listed(refusedId);
    EXPECT_EQ(shed["Name"], "Shed");
    EXPECT_EQ(shed["UserName"], "");
    const CurlReply status = call("GET", "/qvnvr/status/camera/" + std::to_string(refusedId));
    EXPECT_NE(status.body.find("Access to the camera is denied: 401"), std::string::npos) << status.body;
    const std::string refusedRequests = readFile(refusingLog);
    EXPECT_NE(refusedRequests.find("\"auth\": \"none\", \"status\": 401"), std::string::npos)
        << refusedRequests;
    EXPECT_EQ(refusedRequests.find("\"auth\": \"bad\""), std::string::npos) << refusedRequests;
    EXPECT_EQ(refusedRequests.find("\"auth\": \"good\""), std::string::npos) << refusedRequests;
    for (const fs::path& log : {newLog, oldLog})
        EXPECT_EQ(readFile(log).find("\"auth\": \"bad\""), std::string::npos) << readFile(log);

    EXPECT_EQ(terminate(), 0) << console();
}

}  // namespace
