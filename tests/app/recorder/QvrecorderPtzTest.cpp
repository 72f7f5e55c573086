// PTZ through a running qvrecorder: a catalogue camera model with PTZ
// requests, played by the Python HTTP camera that logs every request it
// gets; the commands and preset moves sent through the API reach it as the
// model's requests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/recorder/QvrecorderChild.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Wait.h"

namespace {

using namespace QVTest;

class QvrecorderPtz : public Qvrecorder {};

TEST_F(QvrecorderPtz, CommandsAndPresetMovesReachTheCamera) {
    QV_REQUIRE_PEER(haveProgram("curl") && haveProgram(kPython), "curl and python3 are needed");
    const fs::path requestLog = root_ / "camera-requests.txt";
    auto camera = startPythonPeer("catalogue_http_camera.py",
                                  {"--picture", std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg",
                                   "--jpeg", "/snapshot.cgi", "--mjpeg", "/videostream.cgi", "--user",
                                   "admin", "--password", "pw", "--request-log", requestLog.string()});
    ASSERT_TRUE(camera->started() && camera->port() > 0) << "the HTTP camera did not start";
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();

    // A model whose PTZ set moves with decoder_control.cgi and has presets
    // 31, 33, ...
    const CurlReply added = api("POST", httpUrl("/qvnvr/devices"),
                                "{\"DeviceType\": \"Foscam | FI8910\", \"Name\": \"Dome\", \"Address\": "
                                "\"127.0.0.1\", \"Port\": " +
                                    std::to_string(camera->port()) +
                                    ", \"UserName\": \"admin\", \"Password\": \"pw\", \"Schedule\": 1}");
    ASSERT_NE(added.body.find("\"id\": \"1\""), std::string::npos) << added.body;
    ASSERT_TRUE(waitUntil([&] { return readFile(requestLog).find("/videostream.cgi") != std::string::npos; },
                          std::chrono::seconds(30)))
        << console();

    // The camera's connection is up once it streams; until then a command
    // fails and is sent again.
    ASSERT_TRUE(waitUntil(
        [&] {
            return api("POST", httpUrl("/qvnvr/ptz/1?cmd=continuousUp")).body.find("ptz operation queued") !=
                   std::string::npos;
        },
        std::chrono::seconds(30)));
    EXPECT_NE(api("GET", httpUrl("/qvnvr/presets/1")).body.find("\"Id\": \"33\""), std::string::npos);
    EXPECT_NE(api("POST", httpUrl("/qvnvr/presets/1?goto=33")).body.find("PTZ Preset queued"),
              std::string::npos);
    EXPECT_NE(api("POST", httpUrl("/qvnvr/presets/1?goto=2")).body.find("failed to goto preset"),
              std::string::npos);
    // A GET moves nothing.
    EXPECT_NE(api("GET", httpUrl("/qvnvr/ptz/1?cmd=continuousDown")).body.find("use POST"),
              std::string::npos);

    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string log = readFile(requestLog);
            return log.find("/decoder_control.cgi?command=0&user=admin&pwd=pw") != std::string::npos &&
                   log.find("/decoder_control.cgi?command=33") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << readFile(requestLog);
    // command=2 is the down move of this model's set.
    EXPECT_EQ(readFile(requestLog).find("/decoder_control.cgi?command=2&"), std::string::npos)
        << readFile(requestLog);
}

}  // namespace
