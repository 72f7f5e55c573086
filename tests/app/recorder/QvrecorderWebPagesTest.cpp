// The web pages of a running qvrecorder in headless Chromium: the login page
// names the recorder, and the camera page lists a moving-box MJPEG camera
// (ffmpeg) and shows its live picture through the API; a page of another
// site cannot use the credentials the browser keeps for the recorder, and a
// name rebound to the recorder's address gets no page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
        std::vector<std::string> common = chromium(budgetMs);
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

    // A fresh browser profile each time; `budgetMs` of the browser's own
    // time for the page.
    std::vector<std::string> chromium(int budgetMs) {
        const fs::path profile = root_ / ("chromium" + std::to_string(++profiles_));
        return {kChromium,
                "--headless",
                "--no-sandbox",
                "--disable-gpu",
                "--no-first-run",
                "--disable-background-networking",
                "--disable-component-update",
                "--disable-sync",
                "--user-data-dir=" + profile.string(),
                "--window-size=1280,800",
                "--virtual-time-budget=" + std::to_string(budgetMs)};
    }
    std::string errorLog() const { return console() + readFile(root_ / "state" / "Trevalo" / "error.log"); }

    int profiles_ = 0;
};

// The page of another site opens the recorder's login page with the
// credentials in its address, so that the browser keeps them for the
// recorder, then posts two text/plain forms there: one adds an
// administrator, one a camera. Chromium sends both with the kept
// credentials; the recorder refuses both for their origin.
std::string crossSitePage(uint16_t recorderPort, const std::string& token) {
    const std::string recorder = "http://127.0.0.1:" + std::to_string(recorderPort);
    return R"(<!DOCTYPE html>
<html><body><p id="state">loading</p>
<form id="user" method="POST" enctype="text/plain" action=")" +
           recorder + R"(/qvnvr/users" target="first">
<input type="hidden" name='{"Name":"intruder","Password":"guessed-12345","Role":"0","x":"' value='"}'>
</form>
<form id="camera" method="POST" enctype="text/plain" action=")" +
           recorder + R"(/qvnvr/devices" target="second">
<input type="hidden" name='{"DeviceType":" IpCamera.mjpeg","Name":"Planted","StreamUri":"http://192.0.2.1/","x":"' value='"}'>
</form>
<script>
window.open("http://:)" +
           token + "@127.0.0.1:" + std::to_string(recorderPort) + R"(/qv/login.html", "first");
window.open("http://:)" +
           token + "@127.0.0.1:" + std::to_string(recorderPort) + R"(/qv/login.html", "second");
setTimeout(function () {
  document.getElementById("user").submit();
  document.getElementById("camera").submit();
  document.getElementById("state").textContent = "posted";
}, 1500);
</script></body></html>
)";
}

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

TEST_F(QvrecorderWebPages, PagesOfOtherSitesChangeNothingAndReboundNamesGetNoPage) {
    QV_REQUIRE_PEER(haveProgram(kChromium) && haveProgram("curl") && haveProgram(kPython),
                    "chromium, curl and python3 are needed");
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    const std::string usersBefore = api("GET", httpUrl("/qvnvr/users")).body;
    const std::string camerasBefore = api("GET", httpUrl("/qvnvr/devices")).body;

    const fs::path page = root_ / "other-site.html";
    {
        std::ofstream out(page);
        out << crossSitePage(httpPort(), token());
    }
    auto site = startPythonPeer("web_page_peer.py", {page.string()}, (root_ / "site.txt").string());
    ASSERT_GT(site->port(), 0) << "the page server did not start";
    // "localhost" and "127.0.0.1" are two origins.
    std::vector<std::string> visit = chromium(5000);
    visit.insert(visit.end(), {"--disable-popup-blocking", "--dump-dom",
                               "http://localhost:" + std::to_string(site->port()) + "/page.html"});
    const std::string shown = runProgram(visit, std::chrono::seconds(90)).out;
    ASSERT_NE(shown.find("<p id=\"state\">posted</p>"), std::string::npos) << shown;

    // Both posts reached the recorder and were refused there.
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string log = errorLog();
            std::size_t count = 0;
            for (std::size_t at = log.find("request from another site refused"); at != std::string::npos;
                 at = log.find("request from another site refused", at + 1))
                ++count;
            return count >= 2;
        },
        std::chrono::seconds(30)))
        << errorLog();
    EXPECT_EQ(api("GET", httpUrl("/qvnvr/users")).body, usersBefore);
    EXPECT_EQ(api("GET", httpUrl("/qvnvr/devices")).body, camerasBefore);
    EXPECT_EQ(api("GET", httpUrl("/qvnvr/users")).body.find("intruder"), std::string::npos);

    // A name that resolves to the recorder but is none of its own names:
    // the login page is not served, credentials or not.
    std::vector<std::string> rebound = chromium(1000);
    rebound.insert(rebound.end(), {"--host-resolver-rules=MAP rebound.example 127.0.0.1", "--dump-dom",
                                   "http://:" + token() + "@rebound.example:" + std::to_string(httpPort()) +
                                       "/qv/login.html"});
    const std::string refused = runProgram(rebound, std::chrono::seconds(90)).out;
    EXPECT_EQ(refused.find("id=\"password\""), std::string::npos) << refused;
    EXPECT_NE(refused.find("not a name of this recorder"), std::string::npos) << refused;

    // The pages carry the fields that keep them out of frames and limit
    // what they load.
    const std::string head = programOutput(
        {"curl", "-s", "-D", "-", "-o", "/dev/null", "-u", ":" + token(), httpUrl("/qv/login.html")});
    EXPECT_NE(head.find("X-Frame-Options: DENY"), std::string::npos) << head;
    EXPECT_NE(head.find("X-Content-Type-Options: nosniff"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Security-Policy: default-src 'self'"), std::string::npos) << head;
    EXPECT_NE(head.find("frame-ancestors 'none'"), std::string::npos) << head;
}

}  // namespace
