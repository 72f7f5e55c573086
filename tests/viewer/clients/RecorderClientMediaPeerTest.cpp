// The recorder client's recordings, events, pictures, playback and deletion
// against a running qvrecorder that records an MJPEG camera showing a moving
// box (ffmpeg's own HTTP server): the segments of the last hour, the oldest
// recording, the motion events with their pictures, each camera's picture,
// a played-back span whose pictures are frames of the recorded movie, and a
// deleted stretch that the segments no longer show.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/VideoSample.h"
#include "app/recorder/QvrecorderChild.h"
#include "bridge/wrappers/Dates.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/clients/RecorderClientSupport.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using Viewer::QVMHClient;
using OptText = std::optional<std::string>;
namespace fs = std::filesystem;

using QVTest::kReplyWaitMs;
// The motion event type of the recorder.
constexpr int kMotionEvent = 3000;

// Keeps the decoded pixels of every sample (hashed) and the stream's end.
class Receiver final : public Viewer::QVDONvrLiveVideoDelegate {
  public:
    void nvrSample(QVLib::VideoSample* sample) override {
        if (!sample || sample->getType() != QVLib::VideoSample::kJpeg) return;
        pictures.push_back(pixelHash(sample->getData(), sample->getSize()));
    }
    void nvrReachedEOSWithError(int error) override { ends.push_back(error); }

    static QByteArray pixelHash(const uint8_t* data, std::size_t size) {
        const QImage image = QImage::fromData(data, static_cast<int>(size), "JPEG");
        if (image.isNull()) return {};
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (int y = 0; y < rgb.height(); ++y)
            hash.addData(
                QByteArrayView(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3));
        return hash.result();
    }

    std::vector<QByteArray> pictures;
    std::vector<int> ends;
};

double nowSince2001() {
    return static_cast<double>(std::time(nullptr)) - Bridge::kReferenceEpochUnixSeconds;
}

class RecorderClientMediaPeer : public QVTest::Qvrecorder {
  protected:
    // The segments of the hour up to now; none when the request failed.
    std::optional<std::vector<std::pair<double, double>>> segmentsOfTheHour(QVMHClient& client, int camera) {
        bool done = false;
        std::optional<std::vector<std::pair<double, double>>> out;
        const int sent = client.listSegmentsWithBlock(
            camera,
            Bridge::RecordedSpan{Bridge::fromReferenceSeconds(nowSince2001() - 3540),
                                 std::chrono::minutes{60}},
            [&](const OptText& error, const Viewer::SegmentRecord::List* list) {
                done = true;
                if (error || !list) return;
                out.emplace();
                for (const auto& s : *list) out->emplace_back(s->start(), s->end());
            });
        EXPECT_EQ(sent, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kReplyWaitMs));
        return out;
    }

    QVTest::RealNetwork net;
};

TEST_F(RecorderClientMediaPeer, RecordingsEventsPicturesPlaybackAndDeletionOfARecordingCamera) {
    QV_REQUIRE_PEER(
        QVTest::haveProgram("ffmpeg") && QVTest::haveProgram("curl") && QVTest::haveProgram(QVTest::kPython),
        "ffmpeg, curl and python3 are needed");
    const fs::space_info disk = fs::space(root_);
    ASSERT_GT(disk.available, disk.capacity / 20) << root_ << " is on a disk the recorder counts as full";
    const auto mjpeg =
        QVTest::startPythonPeer("mjpeg_ffmpeg_camera.py",
                                {"--source",
                                 "color=c=gray:s=320x240:r=10[bg];color=c=white:s=48x48:r=10[box];"
                                 "[bg][box]overlay=x=mod(t*120\\,272):y=96[out0]"},
                                (root_ / "ffmpeg.txt").string());
    ASSERT_GT(mjpeg->port(), 0) << "the MJPEG camera did not start";
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    const int cameraId = addDevice(
        "{\"DeviceType\": \" IpCamera.mjpeg\", \"Name\": \"Box\", \"StreamUri\": \"http://127.0.0.1:" +
        std::to_string(mjpeg->port()) +
        "/\", \"Schedule\": 1, \"ServerMotionDetection\": 1, \"ServerMotionDetectionThreshold\": 2}");
    ASSERT_GT(cameraId, 0);

    auto client = net.client("127.0.0.1", httpPort(), "http", "admin", token());
    ASSERT_EQ(client->login(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->getParamValue(ParamName::IsSessionObtained) == "1"; },
                                kReplyWaitMs))
        << console();
    ASSERT_EQ(client->container()->getChildCount(), 1);
    Container* camera = client->container()->getChild(0);

    // The camera's picture, once the recorder has one of its own.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    client->requestThumbImage(camera);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !net.manager->thumbs.empty(); }, kReplyWaitMs));
    EXPECT_EQ(net.manager->thumbs.front(), camera);
    ASSERT_TRUE(camera->getSample());
    EXPECT_EQ(camera->getSample()->getType(), QVLib::VideoSample::kJpeg);

    // A whole movie is cut after a minute: the first segment spans it.
    std::vector<std::pair<double, double>> segments;
    ASSERT_TRUE(QVTest::waitUntil(
        [&] {
            const auto listed = segmentsOfTheHour(*client, cameraId);
            if (listed) segments = *listed;
            return !segments.empty() && segments.front().second - segments.front().first >= 55;
        },
        std::chrono::seconds(150)))
        << console();
    // The movie is written before its catalogue row; give the file a moment.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const auto [segmentStart, segmentEnd] = segments.front();
    EXPECT_GT(segmentStart, nowSince2001() - 300);
    EXPECT_LE(segmentEnd, nowSince2001() + 2);

    // The oldest recording starts where the first segment does.
    {
        bool done = false;
        OptText error;
        std::vector<double> oldest;
        ASSERT_EQ(
            client->getOldestSegmentWithBlock(cameraId,
                                              [&](const OptText& e, const Viewer::SegmentRecord::List* list) {
                                                  done = true;
                                                  error = e;
                                                  if (list)
                                                      for (const auto& s : *list) {
                                                          oldest.push_back(s->start());
                                                          EXPECT_EQ(s->start(), s->end());
                                                      }
                                              }),
            0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kReplyWaitMs));
        EXPECT_EQ(error, std::nullopt);
        ASSERT_EQ(oldest.size(), 1u);
        EXPECT_NEAR(oldest[0], segmentStart, 1.0);
    }

    // The moving box raised motion events; each has its picture.
    std::vector<Viewer::EventRecordPtr> motion;
    ASSERT_TRUE(QVTest::waitUntil(
        [&] {
            bool done = false;
            motion.clear();
            EXPECT_EQ(client->listEventsWithBlock(
                          cameraId, Bridge::RecordedSpan::ofReferenceSeconds(nowSince2001() - 3600, 3601), 10,
                          [&](const OptText& error, const Viewer::EventRecordList* events) {
                              done = true;
                              EXPECT_EQ(error, std::nullopt);
                              if (!events) return;
                              for (const auto& event : *events)
                                  if (event->type() == kMotionEvent) motion.push_back(event);
                          }),
                      0);
            return QTest::qWaitFor([&] { return done; }, kReplyWaitMs) && !motion.empty();
        },
        std::chrono::seconds(30)))
        << console();
    EXPECT_EQ(motion.front()->deviceId(), cameraId);
    {
        const int eventId = motion.front()->eventId();
        bool done = false;
        OptText error;
        std::string picture;
        ASSERT_EQ(client->getEventSampleWithBlock(
                      eventId,
                      [&](const OptText& e, const QVLib::AutoVideoSample& sample) {
                          done = true;
                          error = e;
                          if (sample)
                              picture.assign(reinterpret_cast<const char*>(sample->getData()),
                                             sample->getSize());
                      }),
                  0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kReplyWaitMs));
        EXPECT_EQ(error, std::nullopt);
        const fs::path thumbnail = root_ / "event.jpg";
        ASSERT_EQ(
            api("GET", httpUrl("/qvnvr/eventthumbnail/" + std::to_string(eventId)), {}, thumbnail).status,
            200);
        EXPECT_EQ(picture, QVTest::readFile(thumbnail)) << "the picture the recorder serves for the event";
    }

    // Three seconds from inside the first movie: every picture played back
    // is a frame of a movie the recorder wrote.
    auto receiver = std::make_shared<Receiver>();
    const double playFrom = segmentStart + 10;
    ASSERT_EQ(
        client->startPlaybackVideo(cameraId, receiver, Bridge::RecordedSpan::ofReferenceSeconds(playFrom, 3),
                                   1.0, std::chrono::seconds{0}, 0),
        0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !receiver->ends.empty(); }, 60000))
        << receiver->pictures.size() << " pictures";
    EXPECT_EQ(receiver->ends, std::vector<int>{-1});
    EXPECT_EQ(client->stopPlaybackVideo(cameraId, receiver), 0);
    // The camera sends up to ten pictures a second.
    ASSERT_GE(receiver->pictures.size(), 5u);
    EXPECT_LE(receiver->pictures.size(), 40u);
    // Each movie's frames in order; the pictures played back must be a run
    // of consecutive frames of one of them.
    std::vector<std::vector<QByteArray>> movies;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_ / "data", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".mov") continue;
        const fs::path frames = root_ / ("frames" + std::to_string(movies.size()));
        fs::create_directories(frames);
        QVTest::runProgram({"ffmpeg", "-v", "error", "-i", it->path().string(), "-c:v", "copy", "-f",
                            "image2", (frames / "%05d.jpg").string()});
        std::vector<fs::path> names;
        for (const auto& frame : fs::directory_iterator(frames)) names.push_back(frame.path());
        std::sort(names.begin(), names.end());
        movies.emplace_back();
        for (const fs::path& name : names) {
            const std::string bytes = QVTest::readFile(name);
            movies.back().push_back(
                Receiver::pixelHash(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        }
    }
    const auto runIn = [&](const std::vector<QByteArray>& frames) {
        const std::vector<QByteArray>& played = receiver->pictures;
        for (std::size_t i = 0; i + played.size() <= frames.size(); ++i)
            if (std::equal(played.begin(), played.end(), frames.begin() + static_cast<std::ptrdiff_t>(i)))
                return true;
        return false;
    };
    EXPECT_TRUE(std::any_of(movies.begin(), movies.end(), runIn))
        << receiver->pictures.size() << " pictures played, " << movies.size() << " movies";

    // The first movie's stretch deleted: no segment covers it any more.
    {
        bool done = false;
        OptText error = std::string("not called");
        ASSERT_EQ(client->removeRecordedVideo(cameraId, segmentStart - 1, segmentEnd + 1,
                                              [&](const OptText& e, std::optional<int>) {
                                                  done = true;
                                                  error = e;
                                              }),
                  0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kReplyWaitMs));
        EXPECT_EQ(error, std::nullopt) << console();
    }
    const auto after = segmentsOfTheHour(*client, cameraId);
    ASSERT_TRUE(after);
    const double middle = (segmentStart + segmentEnd) / 2;
    for (const auto& [start, end] : *after)
        EXPECT_FALSE(start <= middle && middle <= end) << start << " " << end;

    // The schedules as time zones.
    bool listed = false;
    ASSERT_EQ(client->listTimezones([&](const Bridge::RecorderReply& reply) {
        listed = true;
        EXPECT_EQ(reply.error, std::nullopt);
        EXPECT_NE(reply.list, nullptr);
    }),
              0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed; }, kReplyWaitMs));
}

}  // namespace
