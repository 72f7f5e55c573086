// The exporter over the real recorder client and real sockets, against a
// scripted recorder on 127.0.0.1 that lists its recordings of the span and
// streams them as the recorder's multipart sample stream: once whole, once
// closing the connection half-way, as a recorder that goes away does. Both
// streams end the same way on the wire; only the whole one is a movie.

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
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

// One JPEG part of the recorder's stream: the picture with its time in a
// "QVTI" comment segment right after its start of image.
std::string jpegPart(const QVLib::VideoSample& picture, double time, int sn) {
    const std::string text = timeText(time);
    const std::size_t segment = 2 + 4 + text.size();
    std::string body = "\xFF\xD8\xFF\xFE";
    body += static_cast<char>((segment >> 8) & 0xFF);
    body += static_cast<char>(segment & 0xFF);
    body += "QVTI" + text;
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
            const double end = start + kStep * (kPictures - 1);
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

    // The recorded stream sends `pictures` of the recording, then closes.
    void streamPictures(int pictures) {
        const std::string video = "/qvnvr/video/rec/video/" + std::to_string(kCamera);
        server.on(video, [this, pictures](const std::string&, ScriptedHttpServer::Connection& out) {
            const QVLib::AutoVideoSample picture = QVLib::VideoSample::createBuiltinJpeg80x60();
            std::string stream =
                "HTTP/1.0 200 OK\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
                "Content-Type: multipart/x-mixed-replace; boundary=myboundary\r\n";
            for (int k = 0; k < pictures; ++k) stream += jpegPart(*picture, start + kStep * k, k + 1);
            out.send(stream);
        });
    }

    void exportSpan() {
        QVVideoExporter::Request request;
        request.cameraId = kCamera;
        request.startTime = start;
        request.durationInSeconds = 60;
        QVVideoExporter::Destination destination;
        destination.folder = dir.string();
        exporter = QVVideoExporter::start(
            client, request, destination,
            QVVideoExporter::Events{{},
                                    [this](const Viewer::SavedClip& m) { completed.push_back(m); },
                                    [this](const QString& m) { failures.push_back(m.toStdString()); }});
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
    ScriptedHttpServer server;
    QVTest::RealNetwork net;
    std::shared_ptr<Viewer::QVMHClient> client;
    fs::path dir;
    std::shared_ptr<QVVideoExporter> exporter;
    std::vector<Viewer::SavedClip> completed;
    std::vector<std::string> failures;
};

TEST_F(VideoExporterRecorderTest, TheWholeStretchIsAMovieOfEveryPicture) {
    streamPictures(kPictures);
    exportSpan();
    ASSERT_EQ(completed.size(), 1U) << (failures.empty() ? "" : failures.front());
    EXPECT_EQ(completed.front().numSamples, kPictures);
    EXPECT_EQ(files(), std::vector<fs::path>{fs::path(completed.front().path)});
}

TEST_F(VideoExporterRecorderTest, AConnectionClosedHalfWayFailsTheExportAndLeavesNoMovie) {
    streamPictures(kPictures / 2);
    exportSpan();
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(failures, std::vector<std::string>{"The movie could not be written to " + dir.string() + "."});
    EXPECT_TRUE(QTest::qWaitFor([this] { return files().empty(); }, kRecorderWaitMs));
}

}  // namespace
