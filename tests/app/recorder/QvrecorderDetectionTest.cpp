// A whole camera-type detection driven with curl against a running
// qvrecorder: a Python HTTP camera answers at the snapshot and MJPEG paths of
// several catalogue models, with Basic and Digest authentication, and sends
// one snapshot path on to another host, which must never be asked. And three
// jobs against a camera that answers every path with a large picture, with
// the recorder's resident memory measured.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/recorder/QvrecorderChild.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace {

using namespace QVTest;
using namespace std::chrono_literals;

constexpr auto kDetectionLimit = 120s;
constexpr const char* kUser = "adm";
constexpr const char* kPassword = "p@ss:w0rd";

std::set<std::string> foundTypes(const std::string& body) {
    std::set<std::string> types;
    const std::regex type("\"type\": \"([^\"]*)\"");
    for (std::sregex_iterator it(body.begin(), body.end(), type), end; it != end; ++it)
        types.insert((*it)[1]);
    return types;
}

std::string member(const std::string& body, const std::string& name) {
    std::smatch match;
    return std::regex_search(body, match, std::regex("\"" + name + "\": \"([^\"]*)\"")) ? match[1].str()
                                                                                        : std::string();
}

class QvrecorderDetection : public Qvrecorder {
  protected:
    // The job's status once it completed, or the last one read when it did
    // not within `limit`.
    CurlReply finishedJob(const std::string& id, std::chrono::seconds limit = kDetectionLimit) const {
        const std::string url = httpUrl("/qvnvr/cameratypes/detect/" + id);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        CurlReply status = api("GET", url);
        while (member(status.body, "completed") != "true" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(500ms);
            status = api("GET", url);
        }
        return status;
    }
};

TEST_F(QvrecorderDetection, CatalogueModelsAnsweringTheCameraAreFoundThroughTheEndpoint) {
    QV_REQUIRE_PEER(haveProgram("curl"), "curl is needed");
    QV_REQUIRE_PEER(::access(kPython, X_OK) == 0, "python3 is needed for the HTTP camera");
    const std::string picture = std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg";
    const fs::path cameraLog = root_ / "camera.log";
    const fs::path otherLog = root_ / "other.log";
    auto other = startPythonPeer(
        "detect_http_camera.py",
        {"--picture", picture, "--snapshot", "/jpg/image.jpg=none", "--request-log", otherLog.string()});
    ASSERT_TRUE(other->started() && other->port() > 0);
    // Paths of the catalogue's JPEG and MJPEG tables: Afreey's picture,
    // Allnet's picture (ten models), Airlink101's stream (seven models); the
    // picture of APC's models is moved to the other host.
    auto camera = startPythonPeer(
        "detect_http_camera.py",
        {"--picture", picture, "--user", kUser, "--password", kPassword, "--snapshot",
         "/imagep/picture.jpg=basic", "--snapshot", "/cgi-bin/video.jpg=digest", "--mjpeg",
         "/cgi/mjpg/mjpeg.cgi=digest", "--redirect",
         "/jpg/image.jpg=http://localhost:" + std::to_string(other->port()) + "/jpg/image.jpg",
         "--request-log", cameraLog.string()});
    ASSERT_TRUE(camera->started() && camera->port() > 0);

    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    const std::string detect = httpUrl("/qvnvr/cameratypes/detect");
    const CurlReply started =
        api("POST", detect,
            "{\"Address\": \"127.0.0.1:" + std::to_string(camera->port()) + "\", \"UserName\": \"" + kUser +
                "\", \"Password\": \"" + kPassword + "\"}");
    ASSERT_EQ(member(started.body, "success"), "true") << started.body;
    const std::string id = member(started.body, "id");
    ASSERT_EQ(id, "1");

    const CurlReply status = finishedJob(id);
    ASSERT_EQ(member(status.body, "completed"), "true") << status.body << console();
    EXPECT_EQ(member(status.body, "httpState"), "1");
    EXPECT_EQ(member(status.body, "current"), member(status.body, "max"));

    const std::set<std::string> found = foundTypes(status.body);
    for (const char* type : {"JPEG.Afreey | (JPEG)", "JPEG.Allnet | 2205 (JPEG)", "JPEG.Allnet | 2298 (JPEG)",
                             "MJPEG.Airlink101 | 500 (MJPEG)", "MJPEG.Airlink101 | IPC (MJPEG)"})
        EXPECT_TRUE(found.contains(type)) << type << "\n" << status.body;
    for (const std::string& type : found) EXPECT_EQ(type.find("APC"), std::string::npos) << type;
    EXPECT_EQ(readFile(otherLog), "") << "the redirect to another host was followed";

    // The first result's picture.
    const fs::path image = root_ / "found.jpg";
    const CurlReply picked = api("GET", detect + "/" + id + "?image=1", {}, image);
    EXPECT_EQ(picked.status, 200);
    EXPECT_EQ(readFile(image).substr(0, 3), "\xff\xd8\xff");

    const CurlReply removed = api("DELETE", detect + "/" + id);
    EXPECT_EQ(member(removed.body, "message"), "The detector is deleted.");
    EXPECT_EQ(member(api("GET", detect + "/" + id).body, "message"), "Invalid Detector ID");
}

// A JPEG snapshot camera added through the driver that detection offers
// first keeps delivering pictures: it is connected, its events say so and
// its status shows its picture and bit rate, for longer than the reconnect
// delay after a loss.
TEST_F(QvrecorderDetection, SnapshotCameraAddedThroughTheFirstOfferedDriverStaysConnected) {
    QV_REQUIRE_PEER(haveProgram("curl") && haveProgram("ffmpeg"), "curl and ffmpeg are needed");
    QV_REQUIRE_PEER(::access(kPython, X_OK) == 0, "python3 is needed for the HTTP camera");
    auto camera = startPythonPeer("jpeg_snapshot_camera.py", {});
    ASSERT_TRUE(camera->started() && camera->port() > 0);
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();

    const std::string detect = httpUrl("/qvnvr/cameratypes/detect");
    const CurlReply started =
        api("POST", detect, "{\"Address\": \"127.0.0.1:" + std::to_string(camera->port()) + "\"}");
    ASSERT_EQ(member(started.body, "success"), "true") << started.body;
    const CurlReply status = finishedJob(member(started.body, "id"));
    ASSERT_EQ(member(status.body, "completed"), "true") << status.body << console();
    const std::string type = member(status.body, "type");
    ASSERT_FALSE(type.empty()) << status.body;

    const int cameraId = addDevice(
        "{\"DeviceType\": \"" + type + "\", \"Name\": \"Snap\", \"Address\": \"127.0.0.1\", \"Port\": " +
        std::to_string(camera->port()) + ", \"Schedule\": 1, \"ServerMotionDetection\": 1}");
    ASSERT_GT(cameraId, 0) << type;
    // Three times the 5 s a lost camera waits before it is asked again.
    std::this_thread::sleep_for(15s);
    const CurlReply events = api("GET", httpUrl("/qvnvr/events/-100"));
    EXPECT_EQ(events.status, 200);
    EXPECT_EQ(events.body.find("\"type\": \"100\""), std::string::npos) << type << "\n" << events.body;
    const CurlReply sheet = api("GET", httpUrl("/qvnvr/status/camera/" + std::to_string(cameraId)));
    EXPECT_EQ(member(sheet.body, "videoState"), "0") << sheet.body;
    EXPECT_EQ(sheet.body.find("Connection is lost"), std::string::npos) << sheet.body;
    EXPECT_EQ(member(sheet.body, "resolution"), "320x240") << sheet.body;
    EXPECT_GT(std::atol(member(sheet.body, "bitrate").c_str()), 0) << sheet.body;
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when absent.
long statusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// What the recorder may grow by: three jobs' pictures (16 MiB each at most)
// and the buffers of the probes running, far below what keeping a picture
// per driver took (2.2 GB for three jobs). The sanitizers' own bookkeeping
// (freed memory held back, shadow memory) comes on top.
#if defined(QV_SANITIZE_ADDRESS) || defined(QV_SANITIZE_THREAD)
constexpr long kGrowthLimitKb = 1200L * 1024;
#else
constexpr long kGrowthLimitKb = 400L * 1024;
#endif

TEST_F(QvrecorderDetection, CameraAnsweringEveryPathWithALargePictureCannotGrowTheRecorder) {
    QV_REQUIRE_PEER(haveProgram("curl"), "curl is needed");
    QV_REQUIRE_PEER(::access(kPython, X_OK) == 0, "python3 is needed for the HTTP camera");
    const std::string picture = std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg";
    auto camera = startPythonPeer("hostile_jpeg_camera.py", {"--picture", picture, "--bytes", "1000000"});
    ASSERT_TRUE(camera->started() && camera->port() > 0);

    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    const long before = statusKb(recorder_.pid(), "VmRSS");
    ASSERT_GT(before, 0);

    const std::string detect = httpUrl("/qvnvr/cameratypes/detect");
    std::vector<std::string> ids;
    for (int job = 0; job < 3; ++job) {
        const CurlReply started =
            api("POST", detect, "{\"Address\": \"127.0.0.1:" + std::to_string(camera->port()) + "\"}");
        ASSERT_EQ(member(started.body, "success"), "true") << started.body;
        ids.push_back(member(started.body, "id"));
    }
    for (const std::string& id : ids) {
        const auto deadline = std::chrono::steady_clock::now() + 3 * kDetectionLimit / 2;
        CurlReply status = api("GET", detect + "/" + id);
        while (member(status.body, "completed") != "true" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(500ms);
            status = api("GET", detect + "/" + id);
        }
        ASSERT_EQ(member(status.body, "completed"), "true") << id << console();
        EXPECT_GT(foundTypes(status.body).size(), 100u) << "every model answers this camera";
    }
    const long peak = statusKb(recorder_.pid(), "VmHWM");
    const long after = statusKb(recorder_.pid(), "VmRSS");
    EXPECT_LT(peak - before, kGrowthLimitKb) << "from " << before << " kB to a peak of " << peak << " kB";
    EXPECT_LT(after - before, kGrowthLimitKb) << "from " << before << " kB to " << after << " kB";
    RecordProperty("rss_before_kb", std::to_string(before));
    RecordProperty("rss_peak_kb", std::to_string(peak));
    RecordProperty("rss_after_kb", std::to_string(after));

    // The kept pictures are still served.
    const fs::path image = root_ / "found.jpg";
    EXPECT_EQ(api("GET", detect + "/" + ids[0] + "?image=1", {}, image).status, 200);
    EXPECT_EQ(readFile(image).substr(0, 3), "\xff\xd8\xff");
}

}  // namespace
