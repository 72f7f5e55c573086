// The video export endpoint through a real listener over real recordings:
// its errors, the movie and times replies, the download name, and the
// three stretches it keeps.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "api/endpoints/VideoExportCRUD.h"
#include "api/support/RecordedStretchFixture.h"
#include "media/QuickTime/QtFileFormat.h"
#include "server/streamers/VideoExportStreamer.h"
#include "support/TcpClient.h"

namespace QVTest {
namespace {

using QVLib::AutoVideoSample;
using QVLib::HttpServer::VideoExportCRUD;
using QVLib::Testing::h264At;

constexpr const char* kRoute = "/qvnvr/video/export";

class VideoExportCRUDTest : public RecordedStretchTest {
  protected:
    // Twenty seconds of camera 3 in two files: two pictures a second, a key
    // frame every two seconds, and sound between the pictures.
    void recordTwentySeconds() {
        for (int file = 0; file < 2; ++file) {
            std::vector<AutoVideoSample> video, audio;
            for (int k = 0; k < 20; ++k) {
                const double t = kStretchT0 + file * 10 + 0.5 * k;
                video.push_back(h264At(t, k % 4 == 0));
                audio.push_back(audioSample(400, t + 0.25, static_cast<uint8_t>(k)));
            }
            recordMovie(interleave(video, audio));
        }
    }
    // `seconds` of camera 3 from kStretchT0 in files of three minutes, as
    // the recorder cuts them: `fps` pictures a second of `pictureBytes`
    // (filler data after the tiny picture), a key frame each second, and
    // two sound samples a second.
    void recordLong(int seconds, int fps, std::size_t pictureBytes) {
        constexpr int kFileSeconds = 180;
        for (int from = 0; from < seconds; from += kFileSeconds) {
            std::vector<AutoVideoSample> video, audio;
            for (int k = 0; k < std::min(kFileSeconds, seconds - from) * fps; ++k) {
                const double t = kStretchT0 + from + static_cast<double>(k) / fps;
                video.push_back(padded(h264At(t, k % fps == 0), pictureBytes));
                if (k % (fps / 2) == 0) audio.push_back(audioSample(400, t + 0.01, static_cast<uint8_t>(k)));
            }
            recordMovie(interleave(video, audio));
        }
    }
    static AutoVideoSample padded(AutoVideoSample picture, std::size_t bytes) {
        if (picture->getSize() + 5 < bytes) {
            std::vector<uint8_t> filler(bytes - picture->getSize() - 4, 0xA5);
            filler[0] = 0x0C;  // filler data NAL unit (H.264 7.4.1.2)
            picture->appendNal(filler.data(), filler.size());
        }
        return picture;
    }
    void start(VideoExportCRUD::Options options = {}) {
        endpoint_ =
            std::make_shared<VideoExportCRUD>(recorder_.get(), recorder_.get(), harness_.io(), options);
        harness_.add(kRoute, endpoint_);
        harness_.start();
    }
    // Runs `f` on the service thread and returns its result.
    template <typename F>
    auto onService(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        boost::asio::post(harness_.io(), [&task] { task(); });
        return result.get();
    }
    std::size_t running() {
        return onService([this] { return endpoint_->runningCount(); });
    }
    // Waits up to `seconds` for the condition.
    template <typename F>
    static bool waitFor(F condition, double seconds = 10) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::string path(const std::string& camera, const std::string& query) const {
        return std::string(kRoute) + "/" + camera + "?" + query;
    }
    std::shared_ptr<VideoExportCRUD> endpoint_;
};

struct Movie {
    int32_t rc = -1;
    int pictures = 0;
    uint64_t firstTicks = 0;
    uint64_t lastTicks = 0;
    std::size_t bytes = 0;
};

Movie readBack(const std::string& body) {
    Movie m;
    m.bytes = body.size();
    std::vector<QVLib::QuickTime::QtSampleEntry> entries;
    QVLib::MediaTypePtr mediaType;
    QVLib::QuickTime::QtFileFormat reader;
    m.rc = reader.readFile(reinterpret_cast<const uint8_t*>(body.data()), body.size(), entries, mediaType);
    for (const auto& e : entries) {
        if (!e.isAudio) ++m.pictures;
        if (!e.isAudio && m.firstTicks == 0) m.firstTicks = e.ticks;
        if (!e.isAudio) m.lastTicks = e.ticks;
    }
    return m;
}

// Bad requests and stretches without recordings get their error; only the
// camera's stretches with recordings are read.
TEST_F(VideoExportCRUDTest, ErrorsAndEmptyStretches) {
    recordTwentySeconds();
    start();
    struct Case {
        std::string target;
        std::string user;
        std::string message;
    };
    const std::string s = "start=" + stretchTime(0);
    const std::vector<Case> cases = {
        {path("1", s), "viewer", "unexpected device ID."},
        {path("3", "duration=5"), "admin", "missing start"},
        {path("3", "start=noon"), "admin", "incorrect request"},
        {path("3", s + "&duration=abc"), "admin", "incorrect request"},
        {path("3", s + "&download=yes"), "admin", "incorrect request"},
        {path("3", "start=" + stretchTime(-3600)), "admin", "could not find video"},
        {path("3", "start=" + stretchTime(3600)), "admin", "could not find video"},
        {path("4", s), "admin", "could not find video"},
    };
    for (const Case& c : cases) {
        const HttpReply r = harness_.get(c.target, harness_.as(c.user));
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.message(), c.message) << c.target;
    }
    EXPECT_EQ(recorder_->reads.load(), 0);
    EXPECT_TRUE(endpoint_->keptKeys().empty());
}

// The times of a stretch, then its movie from the same read: it starts at
// the first key frame, carries the sound, spans both files and has exactly
// the length its head announces; the download name comes from "start".
TEST_F(VideoExportCRUDTest, TimesThenMovieFromOneRead) {
    recordTwentySeconds();
    start();
    // 1.0 s is inside the first group of pictures; 12 s reach into the
    // second file.
    const std::string startText = stretchTime(1.0);
    const std::string s = "start=" + startText + "&duration=12";
    const HttpReply times = harness_.get(path("3", s + "&info=1"), harness_.as("viewer"));
    EXPECT_EQ(times.body, "{\"start\":\"" + stretchTime(2) + "\",\"end\":\"" + stretchTime(13) + "\"}");
    EXPECT_TRUE(isValidJson(times.body));

    const HttpReply movie = harness_.get(path("3", s + "&info=2"), harness_.as("viewer"));
    EXPECT_EQ(movie.header("Content-Type"), "video/mp4");
    EXPECT_EQ(movie.header("Content-Length"), std::to_string(movie.body.size()));
    EXPECT_EQ(movie.header("Content-Disposition"), "");
    const Movie m = readBack(movie.body);
    ASSERT_EQ(m.rc, 0);
    EXPECT_EQ(m.pictures, 23);  // 2.0 s to 13.0 s
    // Our reader reads only the picture track of a movie with subtitles;
    // the sound track is there (ffprobe counts it in the peer tests).
    EXPECT_NE(movie.body.find("ulaw"), std::string::npos);
    EXPECT_NEAR(static_cast<double>(m.firstTicks),
                static_cast<double>(QVLib::Time::fromCFAbsoluteTime(kStretchT0 + 2).getTicks()), 10.0);

    const HttpReply download = harness_.get(path("3", s + "&download=1"));
    EXPECT_EQ(download.header("Content-Disposition"),
              "attachment; filename=" + VideoExportCRUD::fileNameFor(startText));
    EXPECT_EQ(VideoExportCRUD::fileNameFor("2018-05-01T10:00:00.000Z"), "2018-05-01T10_00_00.000Z.mp4");
    EXPECT_EQ(download.body, movie.body);
    EXPECT_EQ(harness_.get(path("3", s + "&download=2")).header("Content-Disposition"), "");
    EXPECT_EQ(recorder_->reads.load(), 1);
}

// The last three requests keep their stretches; a duration beyond 7200 s is
// the 7200 s stretch; a fourth stretch pushes out the oldest.
TEST_F(VideoExportCRUDTest, KeepsTheLastThreeStretches) {
    recordTwentySeconds();
    start();
    const std::string a = "start=" + stretchTime(0);
    EXPECT_EQ(harness_.get(path("3", a + "&duration=10000&info=1")).json("start"), stretchTime(0));
    EXPECT_EQ(endpoint_->keptKeys(), std::vector<std::string>{"3" + stretchTime(0) + "7200.000000"});
    harness_.get(path("3", a + "&duration=7200"));
    EXPECT_EQ(recorder_->reads.load(), 1);

    const std::string b = "start=" + stretchTime(4);
    const std::string c = "start=" + stretchTime(8);
    const std::string d = "start=" + stretchTime(12);
    for (const std::string& s : {b, c, d}) harness_.get(path("3", s + "&info=1"));
    EXPECT_EQ(recorder_->reads.load(), 4);
    EXPECT_EQ(endpoint_->keptKeys().size(), 3u);
    harness_.get(path("3", d + "&info=1"));
    EXPECT_EQ(recorder_->reads.load(), 4);
    harness_.get(path("3", a + "&duration=7200&info=1"));
    EXPECT_EQ(recorder_->reads.load(), 5);
}

uint64_t ticksAt(double seconds) {
    return QVLib::Time::fromCFAbsoluteTime(kStretchT0 + seconds).getTicks();
}

// Two hours of small pictures, many of them, reach the client whole while
// the export holds no more than its budget: tables and a few pieces, never
// the samples.
TEST_F(VideoExportCRUDTest, TwoHourRecordingStreamsWithinItsBudget) {
    recordLong(7200, 4, 1500);
    VideoExportCRUD::Options options;
    options.limits.maxIndexBytes = 8 << 20;
    options.limits.chunkBytes = 64 * 1024;
    options.limits.chunksInFlight = 16;
    start(options);

    const HttpReply movie = harness_.get(path("3", "start=" + stretchTime(0) + "&duration=7200"));
    ASSERT_EQ(movie.status, 200);
    EXPECT_EQ(movie.header("Content-Length"), std::to_string(movie.body.size()));
    EXPECT_EQ(movie.header(QVLib::HttpServer::Streamers::VideoExportStreamer::kEndHeader), "");
    const Movie m = readBack(movie.body);
    ASSERT_EQ(m.rc, 0);
    EXPECT_EQ(m.pictures, 7200 * 4);
    EXPECT_NEAR(static_cast<double>(m.lastTicks), static_cast<double>(ticksAt(7199.75)), 10.0);

    const int64_t peak = endpoint_->memory().peak();
    EXPECT_LE(peak, options.limits.perExportBytes());
    EXPECT_LT(peak, static_cast<int64_t>(movie.body.size()) / 4) << "an export holds its samples";
    ASSERT_TRUE(waitFor([&] { return running() == 0; }));
}

// Clients that never read hold one running export each, with only its
// pieces in flight, until the write deadline cuts them off; meanwhile a
// further export is refused at once, and the service keeps answering.
TEST_F(VideoExportCRUDTest, StalledClientsAreBoundedAndCutOff) {
    recordLong(1800, 5, 4000);  // about 36 MB of movie
    VideoExportCRUD::Options options;
    options.maxRunning = 2;
    options.limits.chunkBytes = 64 * 1024;
    options.limits.chunksInFlight = 2;
    options.limits.writeDeadline = std::chrono::milliseconds(300);
    start(options);

    const std::string request = "GET " + path("3", "start=" + stretchTime(0) + "&duration=1800") +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + harness_.token() + "\r\n";
    std::vector<std::unique_ptr<TcpClient>> stalled;
    for (int k = 0; k < 2; ++k) {
        stalled.push_back(std::make_unique<TcpClient>(harness_.port(), 5000, 4096));
        ASSERT_TRUE(stalled.back()->write(request));
    }
    ASSERT_TRUE(waitFor([&] { return running() == 2; }));

    const auto asked = std::chrono::steady_clock::now();
    const HttpReply busy = harness_.get(path("3", "start=" + stretchTime(0) + "&info=1"));
    EXPECT_EQ(busy.message(), VideoExportCRUD::kBusy);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));

    ASSERT_TRUE(waitFor([&] { return running() == 0; }));
    EXPECT_LE(endpoint_->memory().peak(), 2 * options.limits.perExportBytes());
    // The cut-off clients got the head and less than the movie.
    for (auto& client : stalled) {
        const std::optional<std::string> got = client->readToEnd();
        ASSERT_TRUE(got.has_value());
        const HttpReply reply = parseReply(*got);
        EXPECT_EQ(reply.status, 200);
        EXPECT_LT(reply.body.size(), std::stoull(reply.header("Content-Length")));
    }
    // Now an export runs again.
    EXPECT_EQ(harness_.get(path("3", "start=" + stretchTime(0) + "&duration=10&info=1")).json("start"),
              stretchTime(0));
}

// A stretch whose movie would pass the byte limit comes as its first part,
// up to the key frame where it no longer fits, with headers naming that
// time and the limit; the next export from that time holds the rest. What
// the exports took is given back once their kept tables expire.
TEST_F(VideoExportCRUDTest, StretchPastTheLimitIsSentUpToWhereItFits) {
    recordLong(60, 2, 2000);  // about 240 kB of movie, a key frame each second
    VideoExportCRUD::Options options;
    options.limits.maxMovieBytes = 100'000;
    options.keptFor = std::chrono::milliseconds(300);
    start(options);
    EXPECT_EQ(endpoint_->memory().held(), 0);

    const HttpReply first = harness_.get(path("3", "start=" + stretchTime(0) + "&duration=60"));
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Content-Length"), std::to_string(first.body.size()));
    EXPECT_LE(first.body.size(), 100'000u);
    EXPECT_EQ(first.header(QVLib::HttpServer::Streamers::VideoExportStreamer::kLimitHeader), "100000");
    const std::string end = first.header(QVLib::HttpServer::Streamers::VideoExportStreamer::kEndHeader);
    const std::optional<QVLib::Time> endTime = QVLib::Time::from3339(end);
    ASSERT_TRUE(endTime.has_value()) << first.head;
    const Movie part = readBack(first.body);
    ASSERT_EQ(part.rc, 0);
    EXPECT_EQ(part.firstTicks, ticksAt(0));
    // Whole seconds (groups of pictures) from the start, ending just
    // before the named key frame.
    const double seconds = endTime->getCFAbsoluteTime() - kStretchT0;
    EXPECT_DOUBLE_EQ(seconds, std::round(seconds));
    EXPECT_EQ(part.pictures, static_cast<int>(seconds) * 2);
    EXPECT_EQ(part.lastTicks, ticksAt(seconds - 0.5));

    const HttpReply rest =
        harness_.get(path("3", "start=" + end + "&duration=" + std::to_string(60 - seconds)));
    const Movie restMovie = readBack(rest.body);
    EXPECT_EQ(restMovie.firstTicks, endTime->getTicks());

    // Only the kept tables are held after the exports, and not for long.
    ASSERT_TRUE(waitFor([&] { return running() == 0; }));
    EXPECT_LT(endpoint_->memory().held(), 1 << 20);
    EXPECT_TRUE(waitFor([&] { return endpoint_->memory().held() == 0; }, 5));
    EXPECT_TRUE(onService([this] { return endpoint_->keptKeys().empty(); }));
}

}  // namespace
}  // namespace QVTest
