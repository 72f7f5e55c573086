// The recorded picture endpoint through a real listener over real
// recordings: its errors, the reuse of a stretch read once, who may see a
// camera, and what it keeps (the present, an age, a count and a budget).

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
    void start(RecImageCRUD::Limits limits = RecImageCRUD::Limits()) {
        endpoint_ = std::make_shared<RecImageCRUD>(recorder_.get(), clock_, limits);
        harness_.add(kRoute, endpoint_);
        harness_.start();
    }
    std::string path(const std::string& camera, const std::string& query) const {
        return std::string(kRoute) + "/" + camera + "?" + query;
    }
    std::string startAt(double seconds) const { return "start=" + stretchTime(seconds); }

    // Three stretches of three pictures asked in turn, with room for two.
    void expectLeastRecentlyUsedGoesFirst() {
        const auto stretch = [&](double from) { return path("3", startAt(from) + "&duration=2"); };
        harness_.get(stretch(1));  // A: pictures 1 to 3 (and 0.5 s before)
        harness_.get(stretch(5));  // B
        harness_.get(stretch(1));  // A again: kept, now the most recent
        EXPECT_EQ(recorder_->pictureReads.load(), 2);
        harness_.get(stretch(9));  // C pushes out B
        EXPECT_EQ(endpoint_->cachedSets(), 2u);
        harness_.get(stretch(1));
        EXPECT_EQ(recorder_->pictureReads.load(), 3);
        harness_.get(stretch(5));
        EXPECT_EQ(recorder_->pictureReads.load(), 4);
    }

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
    EXPECT_EQ(recorder_->pictureReads.load(), 0);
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
    EXPECT_EQ(recorder_->pictureReads.load(), 1);

    // 700 s is cut to 600 s, and 600 and 600.0 are the same duration.
    harness_.get(path("3", s + "&duration=700"));
    harness_.get(path("3", s + "&duration=600.0&index=3"));
    EXPECT_EQ(recorder_->pictureReads.load(), 2);
    harness_.get(path("03", s));
    EXPECT_EQ(recorder_->pictureReads.load(), 3);
    EXPECT_EQ(endpoint_->cachedSets(), 3u);
}

// A stretch ending in the last kUnsettledSeconds is kept too, and served
// from memory; it is checked for newly catalogued movies at most every
// kUnsettledRefresh, and a check reads only those. Once settled it is
// checked again only when it has aged.
TEST_F(RecImageCRUDTest, RecentStretchIsServedAndCheckedOnlyForNewMovies) {
    recordMovie(jpegRun(kStretchT0, 5));
    clock_->setWall(QVLib::Time::fromCFAbsoluteTime(kStretchT0 + 30));
    start();
    const std::string s = startAt(0);
    EXPECT_EQ(harness_.get(path("3", s + "&info=1")).json("lastindex"), "5");
    for (const char* index : {"1", "4"})
        EXPECT_EQ(harness_.get(path("3", s + "&index=" + index)).header("Content-Type"), "image/jpeg");
    EXPECT_EQ(recorder_->pictureReads.load(), 1);
    EXPECT_EQ(endpoint_->cachedSets(), 1u);

    // A movie catalogued since shows once the set is checked again.
    recordMovie(jpegRun(kStretchT0 + 5, 3));
    EXPECT_EQ(harness_.get(path("3", s + "&info=1")).json("lastindex"), "5");
    clock_->advance(RecImageCRUD::kUnsettledRefresh);
    EXPECT_EQ(harness_.get(path("3", s + "&info=1")).json("lastindex"), "8");
    EXPECT_EQ(recorder_->pictureReads.load(), 2);
    EXPECT_EQ(recorder_->moviesRead.load(), 2u);  // the first movie was not read again
    const HttpReply last = harness_.get(path("3", s + "&index=7"));
    EXPECT_EQ(last.header("Content-Type"), "image/jpeg");
    EXPECT_NE(last.body.size(), QVLib::VideoSample::createBuiltinJpeg80x60()->getSize());

    // A day later the stretch has settled: one more check, then none until
    // the set has aged.
    clock_->setWall(QVLib::Time::fromCFAbsoluteTime(kStretchT0 + 86400));
    clock_->advance(RecImageCRUD::kUnsettledRefresh);
    harness_.get(path("3", s));
    EXPECT_EQ(recorder_->pictureReads.load(), 3);
    clock_->advance(RecImageCRUD::kCacheMaxAge - std::chrono::seconds(1));
    harness_.get(path("3", s + "&index=1"));
    EXPECT_EQ(recorder_->pictureReads.load(), 3);
    clock_->advance(std::chrono::seconds(1));
    harness_.get(path("3", s));
    EXPECT_EQ(recorder_->pictureReads.load(), 4);
    EXPECT_EQ(recorder_->moviesRead.load(), 2u);
}

// A stretch whose pictures take more bytes than the whole budget is still
// read once: the set locates its pictures and reads only the one asked for.
TEST_F(RecImageCRUDTest, StretchLargerThanTheBudgetIsReadOnce) {
    recordMovie(jpegRun(kStretchT0, 20));
    const std::vector<uint8_t> picture = readBytes(dataPath("jpeg/testsrc_320x240_420.jpg"));
    RecImageCRUD::Limits limits;
    limits.bytes = picture.size() * 7;
    start(limits);
    for (const char* index : {"15", "16", "3"}) {
        const HttpReply r = harness_.get(path("3", startAt(0) + "&duration=19&index=" + index));
        EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
        EXPECT_EQ(r.body, std::string(picture.begin(), picture.end())) << index;
    }
    EXPECT_EQ(recorder_->pictureReads.load(), 1);
    EXPECT_EQ(endpoint_->cachedSets(), 1u);
    EXPECT_LE(endpoint_->cachedBytes(), limits.bytes);
}

// The sets kept are bounded by their number and by the bytes they take;
// the least recently used goes first. Room for two sets, not three.
TEST_F(RecImageCRUDTest, KeptSetsAreBoundedByCount) {
    recordMovie(jpegRun(kStretchT0, 20));
    RecImageCRUD::Limits limits;
    limits.sets = 2;
    start(limits);
    expectLeastRecentlyUsedGoesFirst();
}

TEST_F(RecImageCRUDTest, KeptSetsAreBoundedByBytes) {
    recordMovie(jpegRun(kStretchT0, 20));
    // What one set of three pictures takes.
    QVLib::HttpServer::Streamers::RecImageStreamer set(3);
    recorder_->readRecordedPictures(set.pictures(), 3, QVLib::Time::fromCFAbsoluteTime(kStretchT0 + 1),
                                    QVLib::Time::fromCFAbsoluteTime(kStretchT0 + 3));
    ASSERT_EQ(set.size(), 3u);
    recorder_->pictureReads = 0;
    RecImageCRUD::Limits limits;
    limits.bytes = set.byteSize() * 5 / 2;
    start(limits);
    expectLeastRecentlyUsedGoesFirst();
    EXPECT_LE(endpoint_->cachedBytes(), limits.bytes);
}

}  // namespace
}  // namespace QVTest
