// The exporter over the real recorder client and real sockets, against a
// scripted recorder on 127.0.0.1 that lists its recordings of the span and
// streams them as the recorder's multipart sample stream: once whole, once
// closing the connection half-way, as a recorder that goes away does. Both
// streams end the same way on the wire; only the whole one is a movie. And
// once to a disk slower than the stream, which holds the stream on the wire
// while the recorder's sending waits.

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Time.h"
#include "bridge/loaders/ScriptedHttpServer.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "viewer/clients/RecorderClientSupport.h"
#include "viewer/export/QVVideoExporter.h"

namespace {

namespace fs = std::filesystem;
using Bridge::Testing::ScriptedHttpServer;
using QVLib::ParamName;
using Viewer::QVVideoExporter;

constexpr int kCamera = 3;
constexpr int kRecorderWaitMs = 30000;
// Pictures every half second over ten recorded seconds.
constexpr int kPictures = 21;
constexpr double kStep = 0.5;

std::string timeText(double seconds) {
    return QVLib::Time::fromCFAbsoluteTime(seconds).to3339Z();
}

// A JPEG comment segment holding `text` (at most 65533 bytes).
std::string commentSegment(const std::string& text) {
    const std::size_t length = 2 + text.size();
    std::string segment = "\xFF\xFE";
    segment += static_cast<char>((length >> 8) & 0xFF);
    segment += static_cast<char>(length & 0xFF);
    return segment + text;
}

// One JPEG part of the recorder's stream: the picture with its time in a
// "QVTI" comment segment right after its start of image, made larger by
// `paddingSegments` comment segments of 60000 bytes.
std::string jpegPart(const QVLib::VideoSample& picture, double time, int sn, int paddingSegments = 0) {
    std::string body = "\xFF\xD8" + commentSegment("QVTI" + timeText(time));
    for (int k = 0; k < paddingSegments; ++k) body += commentSegment(std::string(60000, 'p'));
    body.append(reinterpret_cast<const char*>(picture.getData()) + 2, picture.getSize() - 2);
    return "\r\n--myboundary\r\nContent-Type: image/jpeg\r\nX-SN: " + std::to_string(sn) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class VideoExporterRecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = QVTest::makeTempDir("export_recorder");
        ASSERT_FALSE(dir.empty());
        ASSERT_GT(server.port(), 0);
        client = net.client("127.0.0.1", server.port(), "http", "admin", "secret");
        client->container()->createChild()->setParamInt(ParamName::Id, kCamera);
        const std::string info = "/qvnvr/video/rec/info/" + std::to_string(kCamera);
        server.on(info, [this](const std::string&, ScriptedHttpServer::Connection& out) {
            const double end = start + kStep * (recorded - 1);
            out.send(ScriptedHttpServer::response(200, "application/json",
                                                  "{\"ver\": \"1\", \"segments\": [{\"start\": \"" +
                                                      timeText(start) + "\", \"end\": \"" + timeText(end) +
                                                      "\"}]}"));
        });
    }
    void TearDown() override {
        if (exporter) exporter->close();
        exporter.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // The recorded stream sends `pictures` of the recording (with
    // `paddingSegments`, see jpegPart), then closes.
    void streamPictures(int pictures, int paddingSegments = 0) {
        const std::string video = "/qvnvr/video/rec/video/" + std::to_string(kCamera);
        server.on(video,
                  [this, pictures, paddingSegments](const std::string&, ScriptedHttpServer::Connection& out) {
                      const QVLib::AutoVideoSample picture = QVLib::VideoSample::createBuiltinJpeg80x60();
                      std::string stream =
                          "HTTP/1.0 200 OK\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
                          "Content-Type: multipart/x-mixed-replace; boundary=myboundary\r\n";
                      for (int k = 0; k < pictures; ++k)
                          stream += jpegPart(*picture, start + kStep * k, k + 1, paddingSegments);
                      out.send(stream);
                  });
    }

    void exportSpan(Viewer::ExportWriterFactory writers = {},
                    int64_t maxQueuedBytes = QVVideoExporter::kDefaultMaxQueuedBytes) {
        QVVideoExporter::Request request;
        request.cameraId = kCamera;
        request.cameraName = "Gate";
        request.span = {Bridge::fromReferenceSeconds(start),
                        Bridge::lengthOfSeconds(std::max(60.0, kStep * recorded + 10))};
        QVVideoExporter::Destination destination;
        destination.folder = dir.string();
        destination.writers = std::move(writers);
        destination.maxQueuedBytes = maxQueuedBytes;
        exporter = QVVideoExporter::start(
            client, request, destination,
            QVVideoExporter::Events{[this](double) {
                                        mostQueuedBytes = std::max(mostQueuedBytes, exporter->queuedBytes());
                                        if (onQueued) onQueued(mostQueuedBytes);
                                    },
                                    [this](const Viewer::SavedClip& m) { completed.push_back(m); },
                                    [this](const QString& m) { failures.push_back(m.toStdString()); },
                                    {}});
        ASSERT_TRUE(exporter);
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return !completed.empty() || !failures.empty(); }, kRecorderWaitMs));
    }

    std::vector<fs::path> files() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path());
        return out;
    }

    const double start = QVLib::Time::from3339("2026-03-02T09:00:00.000Z")->getCFAbsoluteTime();
    // Pictures the recorder holds of the span.
    int recorded = kPictures;
    ScriptedHttpServer server;
    QVTest::RealNetwork net;
    std::shared_ptr<Viewer::QVMHClient> client;
    fs::path dir;
    std::shared_ptr<QVVideoExporter> exporter;
    std::vector<Viewer::SavedClip> completed;
    std::vector<std::string> failures;
    // The most bytes that waited for the disk after a sample arrived.
    int64_t mostQueuedBytes = 0;
    // Told of that figure each time a sample arrived.
    std::function<void(int64_t)> onQueued;
};

TEST_F(VideoExporterRecorderTest, TheWholeStretchIsAMovieOfEveryPicture) {
    streamPictures(kPictures);
    exportSpan();
    ASSERT_EQ(completed.size(), 1U) << (failures.empty() ? "" : failures.front());
    EXPECT_EQ(completed.front().numSamples, kPictures);
    EXPECT_EQ(files(), std::vector<fs::path>{fs::path(completed.front().path)});
    // Named by camera and start, in local time (the tests run in UTC).
    EXPECT_EQ(fs::path(completed.front().path).filename(), "Gate 2026-03-02 09-00-00.mov");
}

TEST_F(VideoExporterRecorderTest, AMovieOfTheSameNameIsKeptAndTheExportNumbered) {
    const fs::path earlier = dir / "Gate 2026-03-02 09-00-00.mov";
    { std::ofstream(earlier) << "the user's own movie"; }
    streamPictures(kPictures);
    exportSpan();
    ASSERT_EQ(completed.size(), 1U) << (failures.empty() ? "" : failures.front());
    EXPECT_EQ(completed.front().path, (dir / "Gate 2026-03-02 09-00-00 (2).mov").string());
    std::ifstream in(earlier);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own movie");
    EXPECT_EQ(files().size(), 2U);
}

TEST_F(VideoExporterRecorderTest, AConnectionClosedHalfWayFailsTheExportAndLeavesNoMovie) {
    streamPictures(kPictures / 2);
    exportSpan();
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(failures, std::vector<std::string>{QVVideoExporter::kStreamCutMessage});
    EXPECT_TRUE(QTest::qWaitFor([this] { return files().empty(); }, kRecorderWaitMs));
}

// Opened once, by another thread; a wait ends when it opens or after the
// recorder wait, whichever comes first.
class Gate {
  public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, std::chrono::milliseconds(kRecorderWaitMs), [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The viewer's spooling writer, slowed down: its first picture waits for the
// gate, and each picture takes a while.
class SlowWriter final : public Viewer::IExportDiskWriter {
  public:
    explicit SlowWriter(std::shared_ptr<Gate> gate)
        : gate_(std::move(gate)), writer_(Viewer::makeSpoolingExportWriter()) {}
    int begin(const std::string& folder, int forcedFps) override { return writer_->begin(folder, forcedFps); }
    int add(const QVLib::AutoVideoSample& sample) override {
        gate_->wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return writer_->add(sample);
    }
    int finish(const std::string& path, Viewer::SavedClip* clip) override {
        return writer_->finish(path, clip);
    }

  private:
    std::shared_ptr<Gate> gate_;
    std::unique_ptr<Viewer::IExportDiskWriter> writer_;
};

// 200 pictures of 120 kB (24 MB, far more than the client's buffers and
// the connection's take) to a disk that is slower than the stream, through
// a queue of 1 MB: the exporter holds the stream, so the queue never passes
// its bound by more than the picture that reached it, and every picture
// reaches the movie. The disk takes nothing until the queue has passed its
// bound, so the hold is reached however fast the stream comes (a sanitizer's
// slow stream would otherwise never fill the queue of a disk taking 2 ms a
// picture); it then takes 2 ms a picture.
TEST_F(VideoExporterRecorderTest, ASlowDiskHoldsTheRecordersStreamAndTheMovieIsWhole) {
    constexpr int kBigPictures = 200;
    constexpr int64_t kQueueBytes = 1024 * 1024;
    constexpr int64_t kLargestPictureBytes = 128 * 1024;
    recorded = kBigPictures;
    streamPictures(kBigPictures, 2);
    const auto gate = std::make_shared<Gate>();
    onQueued = [gate](int64_t queued) {
        if (queued > kQueueBytes) gate->open();
    };
    exportSpan([gate] { return std::make_unique<SlowWriter>(gate); }, kQueueBytes);
    gate->open();
    ASSERT_EQ(completed.size(), 1U) << (failures.empty() ? "" : failures.front());
    EXPECT_EQ(completed.front().numSamples, kBigPictures);
    EXPECT_GT(mostQueuedBytes, kQueueBytes);
    EXPECT_LE(mostQueuedBytes, kQueueBytes + kLargestPictureBytes);
}

}  // namespace
