// The recorded information and recorded video endpoints through a real
// listener, over recordings written by our movie writer into a catalogue of
// a temporary storage folder: the stretches reply byte for byte, the oldest
// recording, the argument and access errors, whole streams (the last sample
// included) in JPEG, H.264 and transcoded form, and removal of a range.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/endpoints/RecVideoTestSupport.h"
#include "support/Peers.h"

using namespace QVLib;
using namespace QVLib::HttpServer;
using QVLib::Testing::at;
using QVLib::Testing::h264At;
using QVLib::Testing::jpegAt;
using QVTest::RecVideo::jpegsFrom;

namespace {

class RecEndpoints : public QVTest::RecVideo::RecEndpointsTest {
  protected:
    std::vector<AutoVideoSample> streamOf(const QVTest::HttpReply& reply, MediaTypePtr* mediaType = nullptr) {
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), "multipart/x-mixed-replace; boundary=myboundary");
        return streamSamples(reply.body, mediaType);
    }
};

}  // namespace

// Files 10:00:00-10:00:04 and 10:00:20-10:00:24 form one stretch (the second
// starts within 30 s of the first one's end); 10:02:00-10:02:02 another.
TEST_F(RecEndpoints, InfoMergesFilesIntoStretchesWithItsExactLayout) {
    recordOnService(jpegsFrom(at("2018-01-01T10:00:00Z"), 5, 1));
    recordOnService(jpegsFrom(at("2018-01-01T10:00:20Z"), 5, 1));
    recordOnService(jpegsFrom(at("2018-01-01T10:02:00Z"), 3, 1));

    const auto reply = harness_->get("/qvnvr/video/rec/info/3?start=2018-01-01T09:00:00Z&duration=7200");
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body,
              "{\n\t\"ver\": \"1\",\n\t\"segments\": \r\n\t[\r\n"
              "\t\t{\r\n\t\t\t\"start\": \"2018-01-01T10:00:00.000Z\",\r\n\t\t\t\"end\": "
              "\"2018-01-01T10:00:24.000Z\"\r\n\t\t},\r\n"
              "\t\t{\r\n\t\t\t\"start\": \"2018-01-01T10:02:00.000Z\",\r\n\t\t\t\"end\": "
              "\"2018-01-01T10:02:02.000Z\"\r\n\t\t}\r\n\t]\r\n}");
    QV_REQUIRE_PEER(QVTest::havePython3(), "python3 is not installed");
    EXPECT_TRUE(QVTest::isValidJson(reply.body));
}

TEST_F(RecEndpoints, InfoAnswersAndRefusesAsTheRequestSays) {
    recordOnService(jpegsFrom(at("2018-01-01T10:00:00Z"), 5, 1));
    recordOnService(jpegsFrom(at("2018-01-01T10:02:00Z"), 3, 1));
    recordOnService(jpegsFrom(at("2018-01-01T10:00:00Z"), 2, 1), 5);
    const std::string viewer = harness_->as("viewer");
    struct Case {
        std::string path;
        std::optional<std::string> auth;
        std::string expected;  // body, or the error message
    } cases[] = {
        // Only the whole seconds of the duration count: 10:01:01 + 59 s ends
        // just before the file at 10:02:00.
        {"/3?start=2018-01-01T10:01:01Z&duration=59.9", {}, "could not find video"},
        {"/3?start=2018-01-01T10:01:01Z&duration=60", {}, "2018-01-01T10:02:02.000Z"},
        {"/3?oldest=1", {}, "{\"start\":\"2018-01-01T10:00:00.000Z\"}"},
        {"/3?oldest=+01&start=junk", {}, "{\"start\":\"2018-01-01T10:00:00.000Z\"}"},
        {"/3?oldest=0&start=2018-01-01T10:00:00Z", {}, "missing or invalid argument: duration"},
        {"/3?oldest=true", {}, "incorrect request"},
        {"/3?duration=10", {}, "missing or invalid argument: start"},
        {"/3?start=yesterday&duration=10", {}, "incorrect request"},
        {"/3?start=2018-01-01T10:00:00Z&duration=ten", {}, "incorrect request"},
        {"/3?start=2018-01-01T10:00:00Z&duration=-5", {}, "incorrect request"},
        {"/x?oldest=1", {}, "incorrect request"},
        {"/4?oldest=1", {}, "could not find video"},
        {"/4?start=2018-01-01T10:00:00Z&duration=60", {}, "could not find video"},
        // A restricted user reaches its own camera 3 only.
        {"/3?oldest=1", viewer, "{\"start\":\"2018-01-01T10:00:00.000Z\"}"},
        {"/5?oldest=1", viewer, "unexpected device ID."},
        {"/5?start=2018-01-01T10:00:00Z&duration=60", viewer, "unexpected device ID."},
        {"/5?oldest=1", {}, "{\"start\":\"2018-01-01T10:00:00.000Z\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto reply = harness_->get("/qvnvr/video/rec/info" + c.path, c.auth);
        ASSERT_EQ(reply.status, 200);
        if (reply.success() || reply.json("success").empty()) {
            EXPECT_NE(reply.body.find(c.expected), std::string::npos) << reply.body;
        } else {
            EXPECT_EQ(reply.message(), c.expected);
        }
    }
}

// A whole recording reaches the client, its last picture included, and the
// stream ends by itself.
TEST_F(RecEndpoints, VideoStreamsAJpegRecordingToItsEnd) {
    const double start = at("2018-01-01T10:00:00Z");
    recordOnService(jpegsFrom(start, 6, 0.1));
    recordOnService(jpegsFrom(start + 1, 4, 0.1));
    const auto reply = harness_->get("/qvnvr/video/rec/video/3?start=2018-01-01T10:00:00Z&speed=4");
    const auto samples = streamOf(reply);
    ASSERT_EQ(samples.size(), 10u);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        EXPECT_TRUE(samples[k].getIsJpeg());
        EXPECT_NEAR(samples[k]->getTime(), start + (k < 6 ? k * 0.1 : 1 + (k - 6) * 0.1), 1e-3);
    }
    // Backwards: every picture, newest first.
    const auto back =
        streamOf(harness_->get("/qvnvr/video/rec/video/3?start=2018-01-01T10:00:01.300Z&speed=-8"));
    ASSERT_EQ(back.size(), 10u);
    for (std::size_t k = 0; k < back.size(); ++k)
        EXPECT_NEAR(back[k]->getTime(), samples[samples.size() - 1 - k]->getTime(), 1e-3);
    // "duration" ends the stream at start + duration, in recording time.
    const auto cut =
        streamOf(harness_->get("/qvnvr/video/rec/video/3?start=2018-01-01T10:00:00Z&speed=4&duration=0.35"));
    EXPECT_EQ(cut.size(), 4u);
}

TEST_F(RecEndpoints, VideoSendsH264AsItIsOrAsJpegPicturesOfItsKeyFrames) {
    const double start = at("2018-01-01T10:00:00Z");
    std::vector<AutoVideoSample> samples;
    for (int k = 0; k < 9; ++k) samples.push_back(h264At(start + k * 0.1, k % 3 == 0));
    recordOnService(samples);

    MediaTypePtr mediaType;
    const auto h264 = streamOf(
        harness_->get("/qvnvr/video/rec/video/3?start=2018-01-01T10:00:00Z&speed=4&h264=1"), &mediaType);
    ASSERT_EQ(h264.size(), samples.size());
    ASSERT_TRUE(mediaType);
    EXPECT_TRUE(MediaType::isEqual(mediaType.get(), samples[0]->getMediaType().get()));
    for (std::size_t k = 0; k < h264.size(); ++k) {
        ASSERT_TRUE(h264[k].getIsH264());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h264[k]->getData()), h264[k]->getSize()),
                  std::string(reinterpret_cast<const char*>(samples[k]->getData()), samples[k]->getSize()));
    }

    const auto jpeg = streamOf(harness_->get("/qvnvr/video/rec/video/3?start=2018-01-01T10:00:00Z&speed=4"));
    ASSERT_EQ(jpeg.size(), 3u);
    for (std::size_t k = 0; k < jpeg.size(); ++k) {
        EXPECT_TRUE(jpeg[k].getIsJpeg());
        EXPECT_NEAR(jpeg[k]->getTime(), start + k * 0.3, 1e-3);
    }
}

TEST_F(RecEndpoints, VideoRefusesWhatItCannotPlay) {
    recordOnService(jpegsFrom(at("2018-01-01T10:00:00Z"), 3, 1));
    recordOnService(jpegsFrom(at("2018-01-01T10:00:00Z"), 3, 1), 5);
    const std::string viewer = harness_->as("viewer");
    struct Case {
        std::string query;
        std::optional<std::string> auth;
        std::string message;
    } cases[] = {
        {"/3?h264=1", {}, "missing or invalid argument: start"},
        {"/3?start=never", {}, "incorrect request"},
        {"/3?start=2018-01-01T10:00:00Z&speed=fast", {}, "incorrect request"},
        {"/3?start=2018-01-01T10:00:00Z&audio=yes", {}, "incorrect request"},
        {"/3?start=2018-01-01T10:00:00Z&tl=60&tz=7", {}, "unknown schedule"},
        {"/4?start=2018-01-01T10:00:00Z", {}, "recorded video is not available"},
        {"/5?start=2018-01-01T10:00:00Z", viewer, "unexpected device ID."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto reply = harness_->get("/qvnvr/video/rec/video" + c.query, c.auth);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.message(), c.message);
    }
    // The viewer plays its own camera.
    EXPECT_EQ(
        streamOf(harness_->get("/qvnvr/video/rec/video/3?start=2018-01-01T10:00:00Z&speed=8", viewer)).size(),
        3u);
}

// A time-lapse without a duration plays to the end of the recordings.
TEST_F(RecEndpoints, TimelapseWithoutDurationPlaysEveryBoundary) {
    recordOnService(jpegsFrom(at("2018-01-01T12:00:30Z"), 10, 1));
    const auto samples = streamOf(harness_->get("/qvnvr/video/rec/video/3?start=2018-01-01T12:00:30Z&tl=2"));
    std::vector<double> times;
    for (const auto& s : samples) times.push_back(s->getTime());
    EXPECT_EQ(times, (std::vector<double>{at("2018-01-01T12:00:32Z"), at("2018-01-01T12:00:34Z"),
                                          at("2018-01-01T12:00:36Z"), at("2018-01-01T12:00:38Z")}));
}

// Only files lying wholly inside the range go, from the disk and from the
// catalogue together, and the reply counts them: a range inside one movie
// succeeds with none removed.
TEST_F(RecEndpoints, RemoveDeletesOnlyFilesWhollyInsideTheRange) {
    const RecordedFile a = recordOnService(jpegsFrom(at("2018-01-01T10:00:00Z"), 5, 1));
    const RecordedFile b = recordOnService(jpegsFrom(at("2018-01-01T10:00:20Z"), 5, 1));
    const RecordedFile c = recordOnService(jpegsFrom(at("2018-01-01T10:02:00Z"), 3, 1));

    auto reply =
        harness_->del("/qvnvr/video/rec/video/3?start=2018-01-01T10:00:21Z&end=2018-01-01T10:00:23Z");
    EXPECT_TRUE(reply.success()) << reply.body;
    EXPECT_EQ(reply.json("removed"), "0");
    EXPECT_EQ(rowsOnService(), 3u);

    reply = harness_->del("/qvnvr/video/rec/video/3?start=2018-01-01T09:59:00Z&end=2018-01-01T10:00:22Z");
    EXPECT_TRUE(reply.success()) << reply.body;
    EXPECT_EQ(reply.message(), "Requested video is removed.");
    EXPECT_EQ(reply.json("removed"), "1");
    EXPECT_FALSE(std::filesystem::exists(a.path));
    EXPECT_TRUE(std::filesystem::exists(b.path));
    EXPECT_TRUE(std::filesystem::exists(c.path));
    EXPECT_EQ(rowsOnService(), 2u);

    // Read-only users may not remove; both times are required.
    reply = harness_->del("/qvnvr/video/rec/video/3?start=2018-01-01T09:00:00Z&end=2018-01-01T11:00:00Z",
                          harness_->as("viewer"));
    EXPECT_EQ(reply.status, 401);
    reply = harness_->del("/qvnvr/video/rec/video/3?start=2018-01-01T09:00:00Z");
    EXPECT_EQ(reply.message(), "missing or invalid argument: end");
    EXPECT_EQ(rowsOnService(), 2u);

    reply = harness_->del("/qvnvr/video/rec/video/3?start=2018-01-01T09:00:00Z&end=2018-01-01T11:00:00Z");
    EXPECT_TRUE(reply.success());
    EXPECT_EQ(reply.json("removed"), "2");
    EXPECT_FALSE(std::filesystem::exists(b.path));
    EXPECT_FALSE(std::filesystem::exists(c.path));
    EXPECT_EQ(rowsOnService(), 0u);
}
