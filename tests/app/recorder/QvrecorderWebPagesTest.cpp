// The web pages of a running qvrecorder in headless Chromium: the login page
// names the recorder, and the camera page lists a moving-box MJPEG camera
// (ffmpeg) and shows its live picture through the API.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/recorder/QvrecorderChild.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Wait.h"

namespace {

using namespace QVTest;

constexpr const char* kChromium = "/usr/bin/chromium";

class QvrecorderWebPages : public Qvrecorder {
  protected:
    // The page at `path` as the browser leaves it after `budgetMs` of its
    // own time, signed in with the local access token; a screenshot of it
    // goes to `screenshot` when given.
    std::string browse(const std::string& path, int budgetMs, const fs::path& screenshot = {}) {
        const std::string url = "http://:" + token() + "@127.0.0.1:" + std::to_string(httpPort()) + path;
        std::vector<std::string> common = {kChromium,
                                           "--headless",
                                           "--no-sandbox",
                                           "--disable-gpu",
                                           "--user-data-dir=" + (root_ / "chromium").string(),
                                           "--window-size=1280,800",
                                           "--virtual-time-budget=" + std::to_string(budgetMs)};
        if (!screenshot.empty()) {
            std::vector<std::string> shot = common;
            shot.push_back("--screenshot=" + screenshot.string());
            shot.push_back(url);
            runProgram(shot, std::chrono::seconds(90));
        }
        common.push_back("--dump-dom");
        common.push_back(url);
        return runProgram(common, std::chrono::seconds(90)).out;
    }
};

TEST_F(QvrecorderWebPages, LoginPageAndLiveCameraPageRenderInChromium) {
    QV_REQUIRE_PEER(haveProgram(kChromium) && haveProgram("ffmpeg") && haveProgram("curl"),
                    "chromium, ffmpeg and curl are needed");
    auto camera = startPythonPeer("mjpeg_ffmpeg_camera.py",
                                  {"--source",
                                   "color=c=gray:s=640x360:r=10[bg];color=c=white:s=64x64:r=10[box];"
                                   "[bg][box]overlay=x=mod(t*200\\,576):y=150[out0]"},
                                  (root_ / "ffmpeg.txt").string());
    ASSERT_GT(camera->port(), 0) << "the MJPEG camera did not start";
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();

    const std::string login = browse("/qv/login.html", 1000);
    EXPECT_NE(login.find("<p class=\"recorder\">Recorder "), std::string::npos) << login;
    EXPECT_EQ(login.find("{1}"), std::string::npos) << login;
    EXPECT_NE(login.find("id=\"password\""), std::string::npos) << login;

    const CurlReply added = api("POST", httpUrl("/qvnvr/devices"),
                                "{\"DeviceType\": \" IpCamera.mjpeg\", \"Name\": \"Yard <east>\", "
                                "\"StreamUri\": \"http://127.0.0.1:" +
                                    std::to_string(camera->port()) + "/\", \"Schedule\": 1}");
    ASSERT_NE(added.body.find("\"success\": \"true\""), std::string::npos) << added.body;
    // The camera delivers pictures (larger than the built-in "no image" one)
    // before the browser asks for one.
    ASSERT_TRUE(waitUntil(
        [&] {
            const CurlReply picture = api("GET", httpUrl("/qvnvr/video/live/image/1"));
            return picture.status == 200 && picture.body.size() > 1000;
        },
        std::chrono::seconds(30)))
        << console();

    const fs::path shot = root_ / "cameras.png";
    const std::string page = browse("/qv/", 5000, shot);
    // The name is shown as text, never as markup.
    EXPECT_NE(page.find("<figcaption>Yard &lt;east&gt;</figcaption>"), std::string::npos) << page;
    EXPECT_NE(page.find("<figure class=\"live\">"), std::string::npos) << page;
    EXPECT_EQ(page.find("No cameras."), std::string::npos) << page;
    const std::string png = readFile(shot);
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

}  // namespace
