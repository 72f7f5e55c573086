#include "recorder/Transcoding/X264FileTranscoderQueue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "media/QuickTime/MovieTestSupport.h"
#include "media/QuickTime/QtFileFormat.h"
#include "support/Peers.h"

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

// Runs the I/O context's handlers until done() holds or the deadline passes.
bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done,
              std::chrono::seconds deadline = std::chrono::seconds(60)) {
    auto guard = boost::asio::make_work_guard(io);
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        io.run_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool waitForFile(const std::filesystem::path& path,
                 std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The stand-in encoders write one line: the file is complete once it ends
    // with the line's end.
    const auto complete = [&path] {
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return !text.empty() && text.back() == '\n';
    };
    while (!complete()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// An executable shell script standing in for the encoder. Its last argument
// is the output path.
std::filesystem::path writeScript(const std::filesystem::path& dir, const std::string& name,
                                  const std::string& body) {
    const auto path = dir / name;
    std::ofstream(path) << "#!/bin/sh\nfor out; do :; done\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

pid_t readPid(const std::filesystem::path& path) {
    pid_t pid = 0;
    std::ifstream(path) >> pid;
    return pid;
}

// The child is gone (reaped, not a zombie left behind).
bool processGone(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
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
    QV_REQUIRE_PEER(std::filesystem::exists(X264FileTranscoderQueue::kDefaultEncoderPath), "no ffmpeg");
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

    ASSERT_TRUE(runUntil(*io, [&] { return delegate->reports.size() >= 2; }));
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

// The encoder is started without any descriptor of the service above
// standard error: here a file and a socket the test holds open.
TEST(TranscoderQueue, EncoderInheritsNoDescriptor) {
    const auto dir = makeTempDir("transcode-fds");
    const auto script = writeScript(dir, "encoder.sh", "ls -l /proc/$$/fd > \"$out.fds\"");
    const int file = ::open((dir / "held").c_str(), O_CREAT | O_WRONLY, 0600);  // no O_CLOEXEC
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(socket, 0);

    auto io = std::make_shared<boost::asio::io_context>();
    auto queue = X264FileTranscoderQueue::create(script.string());
    queue->start(io);
    auto delegate = std::make_shared<RecordingDelegate>();
    ASSERT_EQ(queue->transcode((dir / "a.mov").string(), 640, 480, Time(), Time(), delegate), 0);
    ASSERT_TRUE(runUntil(*io, [&] { return !delegate->reports.empty(); }));
    ::close(file);
    ::close(socket);

    // What the encoder may hold: its standard streams (the test's own, or
    // /dev/null, or the listing it writes) and the script its shell reads;
    // the shell keeps copies of its standard streams above 2.
    std::set<std::string> allowed = {"/dev/null", script.string(), (dir / "a.mov.mp4.fds").string()};
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code ec;
        allowed.insert(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string());
    }
    std::ifstream listing(dir / "a.mov.mp4.fds");
    std::string line;
    int lines = 0;
    while (std::getline(listing, line)) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;  // "total 0"
        ++lines;
        EXPECT_TRUE(allowed.count(line.substr(arrow + 4))) << line;
    }
    EXPECT_GE(lines, 3);
    queue.reset();
    std::filesystem::remove_all(dir);
}

// Releasing the queue while an encoder runs stops the encoder (SIGTERM, then
// SIGKILL for one that ignores it) and reaps it, without waiting for the
// encoding; nothing is reported afterwards.
TEST(TranscoderQueue, ReleasingTheQueueDuringAJobStopsTheEncoder) {
    struct Case {
        const char* name;
        const char* body;
    };
    const Case cases[] = {
        {"ends on SIGTERM", "echo $$ > \"$out.pid\"\nexec sleep 60"},
        {"ignores SIGTERM", "trap '' TERM\necho $$ > \"$out.pid\"\nexec sleep 60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = makeTempDir("transcode-release");
        const auto script = writeScript(dir, "encoder.sh", c.body);
        auto io = std::make_shared<boost::asio::io_context>();
        auto queue = X264FileTranscoderQueue::create(script.string(), std::chrono::milliseconds(100));
        queue->start(io);
        auto delegate = std::make_shared<RecordingDelegate>();
        ASSERT_EQ(queue->transcode((dir / "a.mov").string(), 640, 480, Time(), Time(), delegate), 0);
        ASSERT_EQ(queue->transcode((dir / "b.mov").string(), 640, 480, Time(), Time(), delegate), 0);
        ASSERT_TRUE(waitForFile(dir / "a.mov.mp4.pid"));
        const pid_t encoder = readPid(dir / "a.mov.mp4.pid");

        const auto before = std::chrono::steady_clock::now();
        queue.reset();
        // Far below the encoder's 60 s: the release did not wait for it.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
        EXPECT_TRUE(processGone(encoder));
        io->poll();
        EXPECT_TRUE(delegate->reports.empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "b.mov.mp4.pid"));  // the pending job was dropped
        std::filesystem::remove_all(dir);
    }
}

// The process-wide queue is released at exit with an encoder running: the
// process ends normally and takes the encoder with it.
TEST(TranscoderQueueDeathTest, ProcessExitWithAJobRunning) {
    // Forked at this point, so that both sides see the same folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    const auto dir = makeTempDir("transcode-exit");
    const auto script = writeScript(dir, "encoder.sh", "echo $$ > \"$out.pid\"\nexec sleep 60");
    const auto pidFile = dir / "a.mov.mp4.pid";
    EXPECT_EXIT(
        {
            {
                // exit() does not unwind: the queue is released only as a
                // static of the process, as an owner that lives to the end
                // would hold it.
                static const auto queue = X264FileTranscoderQueue::create();
                queue->setEncoderPath(script.string());
                queue->start(std::make_shared<boost::asio::io_context>());
                queue->transcode((dir / "a.mov").string(), 640, 480, Time(), Time(),
                                 std::make_shared<RecordingDelegate>());
            }
            if (!waitForFile(pidFile)) std::_Exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const pid_t encoder = readPid(pidFile);
    EXPECT_TRUE(processGone(encoder));
    std::filesystem::remove_all(dir);
}
