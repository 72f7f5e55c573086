#include "recorder/Transcoding/X264FileTranscoderQueue.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "media/QuickTime/MovieTestSupport.h"
#include "media/QuickTime/QtFileFormat.h"

using QVLib::Time;
using QVLib::Recorder::ITranscoderQueueDelegate;
using QVLib::Recorder::X264FileTranscoderQueue;
using namespace QVTest;

namespace {

constexpr double kT0 = 700000000.0;

struct Report {
    int exitCode;
    std::string source;
    std::string output;
    uint64_t start;
    uint64_t end;
    std::thread::id thread;
};

class RecordingDelegate : public ITranscoderQueueDelegate {
  public:
    void transcodedFileReady(int exitCode, X264FileTranscoderQueue&, const std::string& sourcePath,
                             const std::string& outputPath, Time start, Time end) override {
        reports.push_back(
            {exitCode, sourcePath, outputPath, start.getTicks(), end.getTicks(), std::this_thread::get_id()});
    }
    std::vector<Report> reports;
};

X264FileTranscoderQueue::Job job(int32_t width, int32_t height) {
    X264FileTranscoderQueue::Job j;
    j.encoderPath = "/usr/bin/ffmpeg";
    j.sourcePath = "/rec/cam__1/day__20240101/time__10_00_00.mov";
    j.outputPath = j.sourcePath + ".mp4";
    j.width = width;
    j.height = height;
    X264FileTranscoderQueue::outputSize(width, height, j.outputWidth, j.outputHeight);
    return j;
}

}  // namespace

TEST(TranscoderQueue, OutputSize) {
    struct Case {
        int32_t w, h, outW, outH;
    };
    for (const Case& c : {Case{1920, 1080, 736, 416}, Case{1280, 720, 736, 416}, Case{800, 600, 800, 600},
                          Case{640, 480, 640, 480}, Case{2560, 1920, 640, 480}, Case{1080, 1920, 400, 736}}) {
        int32_t w = 0, h = 0;
        X264FileTranscoderQueue::outputSize(c.w, c.h, w, h);
        EXPECT_EQ(w, c.outW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.outH) << c.w << "x" << c.h;
    }
}

TEST(TranscoderQueue, ArgumentVector) {
    const std::string src = "/rec/cam__1/day__20240101/time__10_00_00.mov";
    EXPECT_EQ(X264FileTranscoderQueue::buildArguments(job(640, 480)),
              (std::vector<std::string>{"/usr/bin/ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel",
                                        "panic", "-i", src, "-c:v", "h264", "-b:v", "300000", src + ".mp4"}));
    EXPECT_EQ(X264FileTranscoderQueue::buildArguments(job(1920, 1080)),
              (std::vector<std::string>{"/usr/bin/ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel",
                                        "panic", "-i", src, "-c:v", "h264", "-b:v", "300000", "-s", "736x416",
                                        src + ".mp4"}));
}

TEST(TranscoderQueue, RefusesIncompleteRequests) {
    auto queue = X264FileTranscoderQueue::create();
    auto delegate = std::make_shared<RecordingDelegate>();
    EXPECT_EQ(queue->transcode("/a.mov", 0, 480, Time(), Time(), delegate), -1);
    EXPECT_EQ(queue->transcode("/a.mov", 640, -1, Time(), Time(), delegate), -1);
    EXPECT_EQ(queue->transcode("", 640, 480, Time(), Time(), delegate), -1);
    EXPECT_EQ(queue->transcode("/a.mov", 640, 480, Time(), Time(), nullptr), -1);
}

// Debian's ffmpeg as the encoder: jobs run in order, each success is reported
// on the I/O context's thread; a failed encoding and a missing encoder are
// not reported.
TEST(TranscoderQueue, EncodesWithFfmpegInOrder) {
    if (!std::filesystem::exists(X264FileTranscoderQueue::kDefaultEncoderPath)) GTEST_SKIP() << "no ffmpeg";
    const auto dir = makeTempDir("transcode");
    // A relative source path is made absolute before it reaches the encoder.
    struct Movie {
        std::string name;
        const char* fixture;
        int32_t width, height, outWidth, outHeight;
    };
    const std::vector<Movie> movies = {{"small.mov", "h264/baseline_640x480.h264", 640, 480, 640, 480},
                                       {"-large.mov", "h264/high_1920x1080.h264", 1920, 1080, 736, 416}};
    for (const Movie& m : movies) {
        const auto samples = h264Samples(m.fixture, 6, kT0, 0.25);
        QVLib::QuickTime::QtFileFormat format;
        std::vector<uint8_t> bytes(static_cast<size_t>(format.getFileSize(samples)));
        ASSERT_EQ(format.writeMovie(samples, bytes.data(), bytes.size()), 0);
        writeBytes(dir / m.name, bytes);
    }

    auto io = std::make_shared<boost::asio::io_context>();
    auto queue = X264FileTranscoderQueue::create();
    queue->start(io);
    auto delegate = std::make_shared<RecordingDelegate>();
    const Time start(uint64_t{1000}), end(uint64_t{2000});
    // Not run: a missing encoder, then a source the encoder cannot read.
    queue->setEncoderPath("/nonexistent/ffmpeg");
    ASSERT_EQ(queue->transcode((dir / "small.mov").string(), 640, 480, start, end, delegate), 0);
    queue->setEncoderPath(X264FileTranscoderQueue::kDefaultEncoderPath);
    ASSERT_EQ(queue->transcode((dir / "absent.mov").string(), 640, 480, start, end, delegate), 0);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    ASSERT_EQ(queue->transcode("small.mov", 640, 480, start, end, delegate), 0);
    ASSERT_EQ(queue->transcode("-large.mov", 1920, 1080, start, end, delegate), 0);
    std::filesystem::current_path(cwd);

    auto guard = boost::asio::make_work_guard(*io);
    while (delegate->reports.size() < 2) io->run_one();
    ASSERT_EQ(delegate->reports.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(movies[i].name);
        const Report& r = delegate->reports[i];
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.source, (dir / movies[i].name).string());
        EXPECT_EQ(r.output, r.source + ".mp4");
        EXPECT_EQ(r.start, 1000u);
        EXPECT_EQ(r.end, 2000u);
        EXPECT_EQ(r.thread, std::this_thread::get_id());
        const auto probed = probe(r.output);
        ASSERT_FALSE(probed.streams.empty());
        EXPECT_EQ(probed.streams[0].at("codec_name"), "h264");
        EXPECT_EQ(probed.streams[0].at("width"), std::to_string(movies[i].outWidth));
        EXPECT_EQ(probed.streams[0].at("height"), std::to_string(movies[i].outHeight));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.mov.mp4"));
    queue.reset();  // joins the worker
    std::filesystem::remove_all(dir);
}
