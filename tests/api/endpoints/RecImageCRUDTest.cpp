// The recorded picture endpoint through a real listener over real
// recordings: its errors, the reuse of a stretch read once, who may see a
// camera, and the bounds of what it keeps (the present, an age, a budget).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "api/endpoints/RecImageCRUD.h"
#include "api/support/RecordedStretchFixture.h"
#include "server/streamers/RecImageStreamer.h"

namespace QVTest {
namespace {

using QVLib::HttpServer::RecImageCRUD;
using QVLib::Testing::jpegRun;
using QVLib::Testing::kCamera;

constexpr const char* kRoute = "/qvnvr/video/rec/image";

class RecImageCRUDTest : public RecordedStretchTest {
  protected:
    // Ten pictures a second apart from kStretchT0 on camera 3, in two files.
    void recordTenPictures() {
        recordMovie(jpegRun(kStretchT0, 5));
        recordMovie(jpegRun(kStretchT0 + 5, 5));
    }
    void start(uint64_t budget = RecImageCRUD::kCacheByteBudget) {
        endpoint_ = std::make_shared<RecImageCRUD>(recorder_.get(), clock_, budget);
        harness_.add(kRoute, endpoint_);
        harness_.start();
    }
    std::string path(const std::string& camera, const std::string& query) const {
        return std::string(kRoute) + "/" + camera + "?" + query;
    }
    std::string startAt(double seconds) const { return "start=" + stretchTime(seconds); }

    // Wall time a day after the recordings: every stretch has settled.
    std::shared_ptr<QVLib::ManualClock> clock_ =
        std::make_shared<QVLib::ManualClock>(QVLib::Time::fromCFAbsoluteTime(kStretchT0 + 86400));
    std::shared_ptr<RecImageCRUD> endpoint_;
};

// Bad requests are answered with their error and read nothing.
TEST_F(RecImageCRUDTest, ErrorsReadNothing) {
    recordTenPictures();
    start();
    struct Case {
        std::string target;
        std::string user;
        std::string message;
    };
    const std::string s = startAt(0);
    const std::vector<Case> cases = {
        {path("1", s), "viewer", "unexpected device ID."},
        {path("3", "duration=60"), "admin", "missing start"},
        {path("3", "start=yesterday"), "admin", "incorrect request"},
        {path("3", s + "&index=two"), "admin", "incorrect request"},
        {path("3", s + "&duration=nan"), "admin", "incorrect request"},
        {path("3", s + "&duration=-5"), "admin", "incorrect request"},
        {path("3", s + "&info=yes"), "admin", "incorrect request"},
        {path("x3", s), "admin", "incorrect request"},
    };
    for (const Case& c : cases) {
        const HttpReply r = harness_.get(c.target, harness_.as(c.user));
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_FALSE(r.success()) << c.target;
        EXPECT_EQ(r.message(), c.message) << c.target;
    }
    EXPECT_EQ(recorder_->reads.load(), 0);
}

// One storage read per stretch: requests that differ in index, in the
// form of the duration or in a duration beyond the limit share it; the
// camera written as 03 is another stretch. A viewer sees its own camera.
TEST_F(RecImageCRUDTest, StepsThroughAStretchReadOnce) {
    recordTenPictures();
    start();
    const std::string s = startAt(0);
    const HttpReply info = harness_.get(path("3", s + "&info=1&index=0"), harness_.as("viewer"));
    ASSERT_TRUE(isValidJson(info.body)) << info.body;
    EXPECT_EQ(info.json("lastindex"), "10");
    EXPECT_EQ(info.json("endindex"), "10");
    EXPECT_EQ(info.json("starttime"), stretchTime(0));
    EXPECT_EQ(info.json("lasttime"), stretchTime(9));
    EXPECT_NE(info.body.find("\"timestamps\":[\"" + stretchTime(0) + "\",\"" + stretchTime(1) + "\""),
              std::string::npos);

    const std::vector<uint8_t> picture = readBytes(dataPath("jpeg/testsrc_320x240_420.jpg"));
    for (const char* index : {"0", "9"}) {
        const HttpReply r = harness_.get(path("3", s + "&index=" + index), harness_.as("viewer"));
        EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
        EXPECT_EQ(r.body, std::string(picture.begin(), picture.end())) << index;
    }
    EXPECT_EQ(harness_.get(path("3", s + "&index=10")).body.size(),
              QVLib::VideoSample::createBuiltinJpeg80x60()->getSize());
    const HttpReply download = harness_.get(path("3", s + "&index=2&download=1"));
    EXPECT_EQ(download.header("Content-Disposition"),
              "attachment; filename=" +
                  QVLib::HttpServer::Streamers::RecImageStreamer::attachmentName(kStretchT0 + 2));
    EXPECT_EQ(recorder_->reads.load(), 1);

    // 700 s is cut to 600 s, and 600 and 600.0 are the same duration.
    harness_.get(path("3", s + "&duration=700"));
    harness_.get(path("3", s + "&duration=600.0&index=3"));
    EXPECT_EQ(recorder_->reads.load(), 2);
    harness_.get(path("03", s));
    EXPECT_EQ(recorder_->reads.load(), 3);
    EXPECT_EQ(endpoint_->cachedSets(), 3u);
}

// A stretch reaching the present is read for every request and never kept,
// so pictures recorded after the first request show up; a kept set is read
// again once it has aged.
TEST_F(RecImageCRUDTest, PresentIsNotKeptAndSetsAge) {
    recordMovie(jpegRun(kStretchT0, 5));
    clock_->setWall(QVLib::Time::fromCFAbsoluteTime(kStretchT0 + 30));
    start();
    const std::string s = startAt(0);
    EXPECT_EQ(harness_.get(path("3", s + "&info=1")).json("lastindex"), "5");
    recordMovie(jpegRun(kStretchT0 + 5, 3));
    EXPECT_EQ(harness_.get(path("3", s + "&info=1")).json("lastindex"), "8");
    EXPECT_EQ(recorder_->reads.load(), 2);
    EXPECT_EQ(endpoint_->cachedSets(), 0u);

    // A day later the same stretch has settled and is kept, until it ages.
    clock_->setWall(QVLib::Time::fromCFAbsoluteTime(kStretchT0 + 86400));
    harness_.get(path("3", s));
    harness_.get(path("3", s + "&index=1"));
    EXPECT_EQ(recorder_->reads.load(), 3);
    clock_->advance(RecImageCRUD::kCacheMaxAge - std::chrono::seconds(1));
    harness_.get(path("3", s));
    EXPECT_EQ(recorder_->reads.load(), 3);
    clock_->advance(std::chrono::seconds(1));
    harness_.get(path("3", s));
    EXPECT_EQ(recorder_->reads.load(), 4);
}

// Within the byte budget the least recently used set goes first; a set
// larger than the whole budget is answered but not kept.
TEST_F(RecImageCRUDTest, ByteBudgetDropsTheLeastRecentlyUsed) {
    recordMovie(jpegRun(kStretchT0, 20));
    const uint64_t pictureBytes = readBytes(dataPath("jpeg/testsrc_320x240_420.jpg")).size();
    // Room for two sets of three pictures, not three.
    start(pictureBytes * 7);
    const auto stretch = [&](double from) { return startAt(from) + "&duration=2"; };
    harness_.get(path("3", stretch(1)));  // A: pictures 1 to 3 (and 0.5 s before)
    harness_.get(path("3", stretch(5)));  // B
    harness_.get(path("3", stretch(1)));  // A again: kept, now the most recent
    EXPECT_EQ(recorder_->reads.load(), 2);
    harness_.get(path("3", stretch(9)));  // C pushes out B
    EXPECT_EQ(endpoint_->cachedSets(), 2u);
    EXPECT_LE(endpoint_->cachedBytes(), pictureBytes * 7);
    harness_.get(path("3", stretch(1)));
    EXPECT_EQ(recorder_->reads.load(), 3);
    harness_.get(path("3", stretch(5)));
    EXPECT_EQ(recorder_->reads.load(), 4);

    const HttpReply big = harness_.get(path("3", startAt(0) + "&duration=19&index=15"));
    EXPECT_EQ(big.header("Content-Type"), "image/jpeg");
    EXPECT_NE(big.body.size(), QVLib::VideoSample::createBuiltinJpeg80x60()->getSize());
    EXPECT_EQ(endpoint_->cachedSets(), 2u);
}

}  // namespace
}  // namespace QVTest
