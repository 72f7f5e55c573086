// The video export endpoint through a real listener over real recordings:
// its errors, the movie and times replies, the download name, and the
// three stretches it keeps.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/endpoints/VideoExportCRUD.h"
#include "api/support/RecordedStretchFixture.h"
#include "media/QuickTime/QtFileFormat.h"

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
    void start() {
        endpoint_ = std::make_shared<VideoExportCRUD>(recorder_.get(), recorder_.get(), harness_.io());
        harness_.add(kRoute, endpoint_);
        harness_.start();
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
};

Movie readBack(const std::string& body) {
    Movie m;
    std::vector<QVLib::QuickTime::QtSampleEntry> entries;
    QVLib::MediaTypePtr mediaType;
    QVLib::QuickTime::QtFileFormat reader;
    m.rc = reader.readFile(reinterpret_cast<const uint8_t*>(body.data()), body.size(), entries, mediaType);
    for (const auto& e : entries) {
        if (!e.isAudio) ++m.pictures;
        if (!e.isAudio && m.firstTicks == 0) m.firstTicks = e.ticks;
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

}  // namespace
}  // namespace QVTest
