// qvrecorder as a user meets it: started with a fresh data folder, driven only
// with curl and the token file the console names. Two cameras are added
// through the devices endpoint (an RTSP camera sending H.264 and G.711 behind
// Digest authentication, and an MJPEG camera over HTTP showing a moving
// box); after a little over a minute their recordings, live pictures, live
// streams, exports, status and motion events are read back through the
// endpoints and checked with ffprobe, ffmpeg and our own multipart reader,
// and one camera is removed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/recorder/QvrecorderChild.h"
#include "server/streamers_peer/StreamPeerSupport.h"
#include "support/Peers.h"
#include "support/PeerProcess.h"
#include "support/Wait.h"

namespace {

using namespace QVTest;
using Clock = std::chrono::steady_clock;

constexpr int kRtspWidth = 320;  // the size rtsp_gst_camera.py sends
constexpr int kRtspHeight = 240;
constexpr int kMjpegWidth = 352;
constexpr int kMjpegHeight = 288;
// Long enough for the first movie of each camera to be cut (a minute) and
// written.
constexpr std::chrono::seconds kRecordFor{80};

using Reply = CurlReply;

// ffprobe's csv line of a file's streams, one "type,codec,width,height" a line.
std::string probeStreams(const fs::path& file, int* status) {
    return programText({"ffprobe", "-v", "error", "-show_entries",
                        "stream=codec_type,codec_name,width,height", "-of", "csv=p=0", file.string()},
                       status);
}

class QvrecorderWalkThrough : public Qvrecorder {
  protected:
    // `curl -u ":$TOKEN"` against the program, as the README shows it.
    Reply api(const std::string& method, const std::string& path, const std::string& body = {},
              const fs::path& output = {}, int maxSeconds = 20) const {
        return Qvrecorder::api(method, base_ + path, body, output, maxSeconds);
    }

    // Adds a camera; its id, or -1.
    int addCamera(const std::string& json) { return addDevice(json); }

    fs::path file(const std::string& name) const { return root_ / name; }

    std::string base_;
};

TEST_F(QvrecorderWalkThrough, CamerasAddedWithCurlRecordPlayExportAndRaiseMotion) {
    QV_REQUIRE_PEER(
        haveProgram("ffmpeg") && haveProgram("ffprobe") && haveProgram("curl") && haveProgram(kPython),
        "ffmpeg, ffprobe, curl and python3 are needed");
    QV_REQUIRE_PEER(runProgram({kPython, peerScript("rtsp_gst_camera.py"), "--check"}).exitCode == 0,
                    "the GStreamer RTSP camera needs python3-gi and the GStreamer plugins");
    const fs::space_info disk = fs::space(root_);
    ASSERT_GT(disk.available, disk.capacity / 20) << root_ << " is on a disk the recorder counts as full";

    // The cameras.
    // The cameras, on ports the system picks.
    const PeerProcess rtsp({kPython, peerScript("rtsp_gst_camera.py"), "--port", "0", "--user", "walker",
                            "--password", "w4lk-secret"},
                           PeerPort::Reported);
    ASSERT_GT(rtsp.port(), 0) << "the RTSP camera did not start";
    const auto mjpeg = startPythonPeer(
        "mjpeg_ffmpeg_camera.py",
        {"--source",
         "color=c=gray:s=" + std::to_string(kMjpegWidth) + "x" + std::to_string(kMjpegHeight) +
             ":r=10[bg];color=c=white:s=24x24:r=10[box];[bg][box]overlay=x=mod(t*60\\,320):y=130[out0]"},
        file("ffmpeg.txt").string());
    ASSERT_GT(mjpeg->port(), 0) << "the MJPEG camera did not start";

    // The program on ports the system picks; its console says where it
    // listens and where the token is.
    startOnPickedPorts();
    ASSERT_TRUE(waitStarted()) << console();
    const uint16_t http = httpPort();
    ASSERT_NE(http, 0) << console();
    base_ = httpUrl("");
    EXPECT_NE(console().find("listening on " + base_ + "/"), std::string::npos) << console();
    EXPECT_NE(console().find("local access token in " + tokenFile().string()), std::string::npos)
        << console();
    ASSERT_FALSE(token().empty());
    EXPECT_EQ(api("GET", "/qvnvr/devices").body, "[]");

    const std::time_t addedAt = std::time(nullptr);
    const auto recordingSince = Clock::now();
    const int h264Camera = addCamera(
        "{\"DeviceType\": \" IpCamera.rtsp\", \"Name\": \"Yard\", \"StreamUri\": \"rtsp://127.0.0.1:" +
        std::to_string(rtsp.port()) +
        "/h264_audio\", \"UserName\": \"walker\", \"Password\": \"w4lk-secret\", \"NeedAudio\": 1, "
        "\"Schedule\": 1}");
    const int jpegCamera = addCamera(
        "{\"DeviceType\": \" IpCamera.mjpeg\", \"Name\": \"Gate\", \"StreamUri\": \"http://127.0.0.1:" +
        std::to_string(mjpeg->port()) +
        "/\", \"Schedule\": 1, \"ServerMotionDetection\": 1, \"ServerMotionDetectionThreshold\": 2}");
    ASSERT_GE(h264Camera, 0);
    ASSERT_GE(jpegCamera, 0);
    ASSERT_NE(h264Camera, jpegCamera);
    {
        const Reply list = api("GET", "/qvnvr/devices");
        EXPECT_NE(list.body.find("\"Yard\""), std::string::npos) << list.body;
        EXPECT_NE(list.body.find("\"Gate\""), std::string::npos) << list.body;
        EXPECT_EQ(list.body.find("w4lk-secret"), std::string::npos) << "a password is never shown";
    }
    // The recorder's description is the resource "system" of /qvnvr/system,
    // whose collection lists nothing (as the README says).
    {
        const Reply system = api("GET", "/qvnvr/system/system");
        EXPECT_NE(system.body.find("\"cameras\": \"2\""), std::string::npos) << system.body;
        // The stored port, not the one picked for this run.
        EXPECT_NE(system.body.find("\"httpPort\": \"" + std::to_string(kStoredHttpPort) + "\""),
                  std::string::npos)
            << system.body;
        EXPECT_NE(api("GET", "/qvnvr/system").body.find("could not list resources"), std::string::npos);
    }

    struct Camera {
        int id;
        int width;
        int height;
        const char* codec;
        // The live image is the newest picture that reached motion analysis:
        // a JPEG camera's own, an H.264 camera's key frame as the analysis
        // decodes it, at half the width and height.
        int liveWidth;
        int liveHeight;
        const char* statusCodec;
    };
    const Camera cameras[] = {
        {h264Camera, kRtspWidth, kRtspHeight, "h264", kRtspWidth / 2, kRtspHeight / 2, "H.264"},
        {jpegCamera, kMjpegWidth, kMjpegHeight, "mjpeg", kMjpegWidth, kMjpegHeight, "JPEG"}};

    // Live: a picture of each, and the status once the stream has run a while.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const Camera& camera : cameras)
                if (api("GET", "/qvnvr/video/live/image/" + std::to_string(camera.id), {},
                        file("live" + std::to_string(camera.id) + ".jpg"))
                        .status != 200)
                    return false;
            return true;
        },
        std::chrono::seconds(30)))
        << console();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    for (const Camera& camera : cameras) {
        SCOPED_TRACE("camera " + std::to_string(camera.id));
        const fs::path picture = file("live" + std::to_string(camera.id) + ".jpg");
        ASSERT_EQ(api("GET", "/qvnvr/video/live/image/" + std::to_string(camera.id), {}, picture).status,
                  200);
        EXPECT_EQ(readFile(picture).substr(0, 2), "\xff\xd8");
        int status = -1;
        EXPECT_EQ(probeStreams(picture, &status), "mjpeg,video," + std::to_string(camera.liveWidth) + "," +
                                                      std::to_string(camera.liveHeight) + "\n");

        const Reply state = api("GET", "/qvnvr/status/camera/" + std::to_string(camera.id));
        EXPECT_EQ(state.status, 200);
        EXPECT_NE(state.body.find("\"videoState\": \"0\""), std::string::npos) << state.body;
        EXPECT_NE(state.body.find("\"resolution\": \"" + std::to_string(camera.width) + "x" +
                                  std::to_string(camera.height) + "\""),
                  std::string::npos)
            << state.body;
        EXPECT_EQ(firstMatch(state.body, "\"codec\": \"([^\"]+)\""), camera.statusCodec) << state.body;
        EXPECT_GT(std::atof(firstMatch(state.body, "\"bitrate\": \"([0-9.]+)\"").c_str()), 0.0) << state.body;
        EXPECT_GT(std::atof(firstMatch(state.body, "\"framerate\": \"([0-9.]+)\"").c_str()), 0.0)
            << state.body;
    }

    // The live stream of each plays: ffmpeg reads the JPEG camera's, our
    // multipart reader the H.264 one's, whose pictures ffmpeg decodes.
    {
        const fs::path pictures = file("live-mjpeg.txt");
        const ProgramResult read = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "mpjpeg", "-i",
                                               "http://:" + token() + "@127.0.0.1:" + std::to_string(http) +
                                                   "/qvnvr/video/live/video/" + std::to_string(jpegCamera),
                                               "-frames:v", "20", "-f", "framemd5", pictures.string()},
                                              std::chrono::seconds(30));
        EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
        int frames = 0;
        std::ifstream in(pictures);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') ++frames;
        EXPECT_EQ(frames, 20) << "2 s of a 10 fps camera";
    }
    {
        const fs::path body = file("live-h264.bin");
        api("GET", "/qvnvr/video/live/video/" + std::to_string(h264Camera), {}, body, 4);
        QVLib::MediaTypePtr mediaType;
        const std::vector<QVLib::AutoVideoSample> samples = StreamPeer::readParts(readFile(body), &mediaType);
        ASSERT_TRUE(mediaType) << "no media type in the H.264 stream";
        ASSERT_TRUE(mediaType->getH264MediaType());
        std::vector<QVLib::AutoVideoSample> video;
        for (const auto& sample : samples)
            if (sample->getMediaType() && sample->getMediaType()->getH264MediaType()) video.push_back(sample);
        EXPECT_GE(video.size(), 15u) << "4 s of a 15 fps camera";
        const fs::path annexB = file("live.h264");
        std::ofstream(annexB, std::ios::binary) << StreamPeer::toAnnexB(*mediaType, video);
        const std::vector<std::string> decoded = StreamPeer::frameHashes(annexB);
        EXPECT_GE(decoded.size(), video.size() / 2) << "pictures that ffmpeg decodes";
    }

    // Recordings: after a little over a minute each camera has a finished
    // movie, listed by the recorded-video info endpoint.
    std::this_thread::sleep_for(kRecordFor - (Clock::now() - recordingSince));
    for (const Camera& camera : cameras) {
        SCOPED_TRACE("camera " + std::to_string(camera.id));
        const Reply info = recordedInfo(camera.id, addedAt - 5);
        EXPECT_EQ(info.status, 200);
        const std::string first = firstMatch(info.body, "\"start\": \"([^\"]+)\"");
        const std::string last = firstMatch(info.body, "\"end\": \"([^\"]+)\"");
        ASSERT_FALSE(first.empty()) << info.body << console();
        ASSERT_FALSE(last.empty()) << info.body;

        // Every finished movie of the camera plays.
        int movies = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root_ / "data" / "qv_storage")) {
            if (entry.path().extension() != ".mov") continue;
            int status = -1;
            const std::string streams = probeStreams(entry.path(), &status);
            if (streams.find(std::string(camera.codec) + ",video") == std::string::npos) continue;
            ++movies;
            EXPECT_EQ(status, 0) << entry.path() << "\n" << streams;
            EXPECT_NE(streams.find(std::string(camera.codec) + ",video," + std::to_string(camera.width) +
                                   "," + std::to_string(camera.height)),
                      std::string::npos)
                << streams;
            if (camera.id == h264Camera) {
                EXPECT_NE(streams.find("pcm_mulaw,audio"), std::string::npos) << entry.path() << "\n"
                                                                              << streams;
            }
        }
        EXPECT_GE(movies, 1) << "a movie cut after a minute";

        // The first minute exported as one movie with its subtitle track.
        const fs::path exported = file("export" + std::to_string(camera.id) + ".mov");
        const Reply exportReply = api(
            "GET", "/qvnvr/video/export/" + std::to_string(camera.id) + "?start=" + first + "&duration=60",
            {}, exported, 60);
        EXPECT_EQ(exportReply.status, 200);
        int status = -1;
        const std::string streams = probeStreams(exported, &status);
        EXPECT_EQ(status, 0) << streams;
        EXPECT_NE(streams.find(std::string(camera.codec) + ",video," + std::to_string(camera.width)),
                  std::string::npos)
            << streams;
        EXPECT_NE(streams.find(",subtitle"), std::string::npos) << streams;
        const std::string duration = programOutput({"ffprobe", "-v", "error", "-show_entries",
                                                    "format=duration", "-of", "csv=p=0", exported.string()});
        EXPECT_GT(std::atof(duration.c_str()), 30.0) << duration;
        EXPECT_LE(std::atof(duration.c_str()), 61.0) << duration;
    }

    // The moving box raised a motion event on the MJPEG camera.
    {
        const Reply events = api("GET", "/qvnvr/events/-100");
        EXPECT_EQ(events.status, 200);
        const std::regex motion("\"device\": \"" + std::to_string(jpegCamera) + "\"[^}]*\"type\": \"3000\"|" +
                                "\"type\": \"3000\"[^}]*\"device\": \"" + std::to_string(jpegCamera) + "\"");
        EXPECT_TRUE(std::regex_search(events.body, motion)) << events.body;
    }

    // The camera removed: the list no longer shows it.
    const Reply removed = api("DELETE", "/qvnvr/devices/" + std::to_string(jpegCamera));
    EXPECT_EQ(removed.status, 200);
    EXPECT_NE(removed.body.find("\"success\": \"true\""), std::string::npos) << removed.body;
    const Reply list = api("GET", "/qvnvr/devices");
    EXPECT_EQ(list.body.find("\"Gate\""), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("\"Yard\""), std::string::npos) << list.body;

    EXPECT_EQ(terminate(), 0) << console();
}

}  // namespace

namespace {

// The ids of a camera's events of one type in an events list, oldest first.
std::vector<int> eventIds(const std::string& events, int camera, int type) {
    std::vector<int> ids;
    static const std::regex object("\\{[^}]*\\}");
    for (auto it = std::sregex_iterator(events.begin(), events.end(), object); it != std::sregex_iterator();
         ++it) {
        const std::string event = it->str();
        if (firstMatch(event, "\"device\": \"(-?[0-9]+)\"") != std::to_string(camera)) continue;
        if (firstMatch(event, "\"type\": \"(-?[0-9]+)\"") != std::to_string(type)) continue;
        const std::string id = firstMatch(event, "\"id\": \"([0-9]+)\"");
        if (!id.empty()) ids.push_back(std::stoi(id));
    }
    return ids;
}

}  // namespace

// Event pictures of a 1280 x 720 MJPEG camera showing a moving box: the
// motion event's and a user event's pictures are stored in the event picture
// folder and served by the event thumbnail endpoint, not as the 80 x 60
// placeholder. The user event keeps the camera's JPEG, decoded at the
// reduction whose area is nearest 240 x 180 (320 x 180); the motion event
// keeps the picture the analysis decoded, resized to 240 x 180. A live image
// asked for at 160 x 120 comes at 160 x 90.
TEST_F(QvrecorderWalkThrough, MotionAndUserEventsKeepTheirPictures) {
    QV_REQUIRE_PEER(
        haveProgram("ffmpeg") && haveProgram("ffprobe") && haveProgram("curl") && haveProgram(kPython),
        "ffmpeg, ffprobe, curl and python3 are needed");
    const auto mjpeg = startPythonPeer("mjpeg_ffmpeg_camera.py",
                                       {"--source",
                                        "color=c=gray:s=1280x720:r=10[bg];color=c=white:s=96x96:r=10[box];"
                                        "[bg][box]overlay=x=mod(t*240\\,1180):y=300[out0]"},
                                       file("ffmpeg.txt").string());
    ASSERT_GT(mjpeg->port(), 0) << "the MJPEG camera did not start";
    startOnPickedPorts();
    ASSERT_TRUE(waitStarted()) << console();
    ASSERT_NE(httpPort(), 0) << console();
    base_ = httpUrl("");
    const int camera = addCamera(
        "{\"DeviceType\": \" IpCamera.mjpeg\", \"Name\": \"Box\", \"StreamUri\": "
        "\"http://127.0.0.1:" +
        std::to_string(mjpeg->port()) +
        "/\", \"Schedule\": 1, \"ServerMotionDetection\": 1, "
        "\"ServerMotionDetectionThreshold\": 2}");
    ASSERT_GE(camera, 0);
    const std::string id = std::to_string(camera);

    // The camera's own picture, not the placeholder served until its first
    // one arrives: a camera may take a moment to send it.
    const fs::path live = file("live.jpg");
    ASSERT_TRUE(waitUntil(
        [&] {
            int probed = -1;
            return api("GET", "/qvnvr/video/live/image/" + id, {}, live).status == 200 &&
                   probeStreams(live, &probed) != "mjpeg,video,80,60\n";
        },
        std::chrono::seconds(30)))
        << console();
    ASSERT_EQ(api("GET", "/qvnvr/video/live/image/" + id + "?w=160&h=120", {}, live).status, 200);
    int status = -1;
    EXPECT_EQ(probeStreams(live, &status), "mjpeg,video,160,90\n");

    const Reply raised = api("POST", "/qvnvr/deviceevents/" + id);
    EXPECT_NE(raised.body.find("event is created"), std::string::npos) << raised.body;

    std::vector<int> motion, user;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string events = api("GET", "/qvnvr/events/-100").body;
            motion = eventIds(events, camera, 3000);
            user = eventIds(events, camera, 200);
            return !motion.empty() && !user.empty();
        },
        std::chrono::seconds(30)))
        << api("GET", "/qvnvr/events/-100").body;

    struct Expected {
        const char* name;
        int eventId;
        const char* streams;
    };
    for (const Expected& event : {Expected{"motion", motion.front(), "mjpeg,video,240,180\n"},
                                  Expected{"user", user.front(), "mjpeg,video,320,180\n"}}) {
        const int eventId = event.eventId;
        SCOPED_TRACE(std::string(event.name) + " event " + std::to_string(eventId));
        const fs::path thumbnail = file(std::string(event.name) + ".jpg");
        ASSERT_EQ(api("GET", "/qvnvr/eventthumbnail/" + std::to_string(eventId), {}, thumbnail).status, 200);
        EXPECT_EQ(probeStreams(thumbnail, &status), event.streams);
        // The same picture in the event picture folder.
        bool stored = false;
        for (const auto& entry : fs::recursive_directory_iterator(root_ / "data"))
            if (entry.path().filename() == std::to_string(eventId) + ".jpg")
                stored = readFile(entry.path()) == readFile(thumbnail);
        EXPECT_TRUE(stored) << "no stored picture";
    }
    EXPECT_EQ(terminate(), 0) << console();
}

// What a stop of the recorder leaves in the catalogue, read with the sqlite3
// shell: the events open at the stop (motion of a moving box, a user event)
// are closed at the stop, once each, and nothing says the camera lost or
// regained its connection; after a restart and a second stop every closing
// event still follows the event it closes.
TEST_F(QvrecorderWalkThrough, StopClosesOpenEventsOnceAndIsNoDisconnection) {
    QV_REQUIRE_PEER(
        haveProgram("ffmpeg") && haveProgram("curl") && haveProgram("sqlite3") && haveProgram(kPython),
        "ffmpeg, curl, sqlite3 and python3 are needed");
    const auto mjpeg = startPythonPeer("mjpeg_ffmpeg_camera.py",
                                       {"--source",
                                        "color=c=gray:s=640x360:r=10[bg];color=c=white:s=64x64:r=10[box];"
                                        "[bg][box]overlay=x=mod(t*240\\,570):y=150[out0]"},
                                       file("ffmpeg.txt").string());
    ASSERT_GT(mjpeg->port(), 0) << "the MJPEG camera did not start";
    const fs::path catalogue = root_ / "data" / "qv_storage" / "qvdb" / "qvnvr.db";
    int camera = -1;
    // The camera's event types in the order they were stored, the cameras'
    // added and changed notes left out.
    const auto storedTypes = [&] {
        std::vector<int> types;
        std::istringstream rows(
            programOutput({"sqlite3", catalogue.string(),
                           "select TYPE from EVENTS where CHANNEL_KEY = " + std::to_string(camera) +
                               " and TYPE < 4000 order by ID;"}));
        for (std::string row; std::getline(rows, row);)
            if (!row.empty()) types.push_back(std::stoi(row));
        return types;
    };

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // A fresh console each time: the start is read from it.
        for (const char* name : {"stdout.txt", "stderr.txt"}) fs::remove(root_ / name);
        startOnPickedPorts(Https::Off);
        ASSERT_TRUE(waitStarted()) << console();
        base_ = httpUrl("");
        if (camera < 0) {
            camera = addCamera(
                "{\"DeviceType\": \" IpCamera.mjpeg\", \"Name\": \"Box\", \"StreamUri\": "
                "\"http://127.0.0.1:" +
                std::to_string(mjpeg->port()) +
                "/\", \"Schedule\": 1, \"ServerMotionDetection\": 1, "
                "\"ServerMotionDetectionThreshold\": 2}");
            ASSERT_GE(camera, 0);
        }
        const std::string id = std::to_string(camera);
        const std::size_t motionBefore = eventIds(api("GET", "/qvnvr/events/-100").body, camera, 3000).size();
        ASSERT_TRUE(waitUntil(
            [&] {
                return eventIds(api("GET", "/qvnvr/events/-100").body, camera, 3000).size() > motionBefore;
            },
            std::chrono::seconds(30)))
            << api("GET", "/qvnvr/events/-100").body << console();
        const Reply raised = api("POST", "/qvnvr/deviceevents/" + id);
        EXPECT_NE(raised.body.find("event is created"), std::string::npos) << raised.body;
        EXPECT_EQ(terminate(), 0) << console();

        // Every opening event is followed by its one closing event before it
        // opens again, and all are closed; nothing of the connection.
        const std::vector<int> types = storedTypes();
        std::map<int, int> open;
        for (const int type : types) {
            EXPECT_NE(type, 100) << "a stop recorded as a lost connection";
            EXPECT_NE(type, 101) << "a stop recorded as a regained connection";
            if (type % 2 == 0) {
                EXPECT_EQ(open[type]++, 0) << "event " << type << " opened twice";
            } else {
                EXPECT_EQ(open[type - 1]--, 1) << "event " << type << " closes nothing";
            }
        }
        for (const auto& [type, count] : open) EXPECT_EQ(count, 0) << "event " << type << " left open";
        EXPECT_GE(std::count(types.begin(), types.end(), 3001), run + 1);
        EXPECT_EQ(std::count(types.begin(), types.end(), 201), run + 1);
    }
}
