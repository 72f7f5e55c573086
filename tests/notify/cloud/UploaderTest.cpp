#include "notify/cloud/Uploader.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "support/ExactTime.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"

namespace {

using QVLib::EventRecord;
using QVLib::Time;
using QVLib::VideoSample;
using namespace QVLib::Network::Cloud::Storage::Google;
using Entry = Uploader::HistoryEntry;
using namespace std::chrono_literals;

Time at(const std::string& text) {
    return QVTest::exactTime(text);
}

TEST(CloudObjects, NamesAndRequestsFollowTheStorageApi) {
    EXPECT_EQ(
        Uploader::objectName("f/", 7, at("2019-03-04T05:06:07.089Z"), at("2019-03-04T05:07:07.089Z"), ".mp4"),
        "f/7/20190304050607089_60000.mp4");
    EXPECT_EQ(Uploader::objectName("", 7, at("2019-03-04T05:06:07.089Z"), at("2019-03-04T05:06:08.000Z"),
                                   "_345.jpg"),
              "7/20190304050607089_911_345.jpg");

    const auto upload = createUploadRequest("https://api", "bkt", "f/7/1_2.jpg", "tok", {1, 2, 3});
    EXPECT_EQ(upload.method, "POST");
    EXPECT_EQ(upload.url, "https://api/upload/storage/v1/b/bkt/o?uploadType=media&name=f%2F7%2F1_2.jpg");
    EXPECT_EQ(upload.headers.at("Authorization"), "Bearer tok");
    EXPECT_EQ(upload.headers.at("Content-Type"), "image/jpeg");
    EXPECT_EQ(upload.bodyBytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(createUploadRequest("https://api", "b", "x.mp4", "t", {}).headers.at("Content-Type"),
              "video/mp4");
    // A bucket or folder from the settings cannot add to the query or path.
    EXPECT_EQ(createUploadRequest("https://api", "a/b?c", "d&e=f g", "t", {}).url,
              "https://api/upload/storage/v1/b/a%2Fb%3Fc/o?uploadType=media&name=d%26e%3Df%20g");

    EXPECT_EQ(createListRequest("https://api", "b", "f/", "", "t").url,
              "https://api/storage/v1/b/b/o?fields=nextPageToken,items(name)&prefix=f%2F");
    EXPECT_EQ(createListRequest("https://api", "b", "f/", "P1", "t").url,
              "https://api/storage/v1/b/b/o?pageToken=P1&fields=nextPageToken,items(name)&prefix=f%2F");
    const auto download = createDownloadRequest("https://dl", "b", "o.jpg", "t");
    EXPECT_EQ(download.method, "GET");
    EXPECT_EQ(download.url, "https://dl/b/o.jpg");
    EXPECT_EQ(download.headers.at("Authorization"), "Bearer t");
}

class CloudQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qv_cloud_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::shared_ptr<Uploader> make(const std::string& apiBase, std::chrono::milliseconds retryUnit = 1min) {
        Uploader::Options options;
        options.clock = QVLib::makeSystemClock();
        options.apiBase = apiBase;
        options.retryUnit = retryUnit;
        return std::make_shared<Uploader>(loaders_, options);
    }

    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static Uploader::UploadRecord recording(const std::string& path, int camera, const char* start,
                                            const char* end) {
        Uploader::UploadRecord r;
        r.path = path;
        r.cameraId = camera;
        r.start = at(start);
        r.end = at(end);
        return r;
    }

    static EventRecord motionEnd(int camera, int id, const char* start, const char* end) {
        EventRecord e;
        e.device = camera;
        e.id = id;
        e.type = QVLib::kEventMotionRestored;
        e.startTime = at(start).getTicks();
        e.endTime = at(end).getTicks();
        const uint8_t jpeg[] = {0xff, 0xd8, static_cast<uint8_t>(id), 0xff, 0xd9};
        e.image = VideoSample::create(jpeg, sizeof jpeg, VideoSample::kJpeg, nullptr, 1, 1);
        return e;
    }

    std::filesystem::path dir_;
    std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_ =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
};

TEST_F(CloudQueueTest, WithoutCredentialsNothingIsQueuedButMotionEndsAreKept) {
    auto uploader = make("https://127.0.0.1:1");
    EXPECT_EQ(uploader->enqueueUpload(
                  recording(file("a.mp4", "x"), 7, "2019-03-04T05:06:07.089Z", "2019-03-04T05:07:07.089Z")),
              0);
    EXPECT_EQ(uploader->queuedCount(), 0u);
    EXPECT_TRUE(uploader->getHistory().empty());

    // Only motion ends with a span and a picture are kept, at most 20 each.
    for (int i = 0; i < 25; ++i)
        uploader->onEvent(motionEnd(7, i, "2019-03-04T05:06:10.000Z", "2019-03-04T05:06:20.000Z"));
    EventRecord opening = motionEnd(7, 99, "2019-03-04T05:06:10.000Z", "2019-03-04T05:06:20.000Z");
    opening.type = QVLib::kEventMotion;
    uploader->onEvent(opening);
    EventRecord noPicture = motionEnd(7, 98, "2019-03-04T05:06:10.000Z", "2019-03-04T05:06:20.000Z");
    noPicture.image = {};
    uploader->onEvent(noPicture);
    EXPECT_EQ(uploader->storedEventCount(7), Uploader::kMaxStoredEvents);
    EXPECT_EQ(uploader->storedEventCount(8), 0u);
}

TEST_F(CloudQueueTest, QueueHoldsAHundredAndOneAndListsNewestFirst) {
    auto uploader = make("https://127.0.0.1:1");
    uploader->setCredentials("b", "f/", "tok");
    const std::string path = file("a.mp4", "movie");
    // The first goes in flight at once (its failure waits for the loop).
    for (size_t i = 0; i < 1 + Uploader::kMaxQueued; ++i)
        ASSERT_EQ(uploader->enqueueUpload(
                      recording(path, 7, "2019-03-04T05:06:07.089Z", "2019-03-04T05:07:07.089Z")),
                  0);
    EXPECT_EQ(uploader->queuedCount(), Uploader::kMaxQueued);
    EXPECT_EQ(
        uploader->enqueueUpload(recording(path, 7, "2019-03-04T05:06:07.089Z", "2019-03-04T05:07:07.089Z")),
        -1);
    const auto history = uploader->getHistory();
    ASSERT_EQ(history.size(), Uploader::kMaxQueued + 2);
    EXPECT_EQ(history.front().status, Uploader::kQueued);
    EXPECT_EQ(history.front().record.id, 102);
    EXPECT_EQ(history[Uploader::kMaxQueued].status, Uploader::kUploading);
    EXPECT_EQ(history[Uploader::kMaxQueued].record.id, 1);
    EXPECT_EQ(history.back().status, Uploader::kFailed);
    EXPECT_EQ(history.back().message, Uploader::kQueueFullMessage);
    EXPECT_EQ(history.back().record.id, 103);
}

TEST_F(CloudQueueTest, UnreadableFilesAreSkippedWithoutStallingTheQueue) {
    auto uploader = make("https://127.0.0.1:1");
    uploader->setCredentials("b", "f/", "tok");
    ASSERT_EQ(uploader->enqueueUpload(recording((dir_ / "missing.mp4").string(), 7,
                                                "2019-03-04T05:06:07.089Z", "2019-03-04T05:07:07.089Z")),
              0);
    ASSERT_EQ(uploader->enqueueUpload(recording(file("notes.txt", "x"), 7, "2019-03-04T05:06:07.089Z",
                                                "2019-03-04T05:07:07.089Z")),
              0);
    ASSERT_EQ(uploader->enqueueUpload(
                  recording(file("b.mov", "y"), 7, "2019-03-04T05:06:07.089Z", "2019-03-04T05:07:07.089Z")),
              0);
    // The readable movie is in flight; the other two left no entry.
    const auto history = uploader->getHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, Uploader::kUploading);
    EXPECT_EQ(history[0].record.id, 3);
}

// The HTTPS stand-in's certificate for 127.0.0.1 is the only one trusted.
class CloudStoragePeerTest : public CloudQueueTest {
  protected:
    void SetUp() override {
        CloudQueueTest::SetUp();
        QV_REQUIRE_PEER(std::filesystem::exists(QVTest::kPython), "Debian's python3 is not installed");
        QV_REQUIRE_PROGRAMS("openssl");
        std::filesystem::create_directories(dir_ / "out");
        const auto made = QVTest::runProgram(
            {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
             (dir_ / "key.pem").string(), "-out", (dir_ / "cert.pem").string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        previous_ = std::getenv("SSL_CERT_FILE") ? std::getenv("SSL_CERT_FILE") : "";
        ::setenv("SSL_CERT_FILE", (dir_ / "cert.pem").c_str(), 1);
    }
    void TearDown() override {
        if (previous_.empty())
            ::unsetenv("SSL_CERT_FILE");
        else
            ::setenv("SSL_CERT_FILE", previous_.c_str(), 1);
        CloudQueueTest::TearDown();
    }

    std::string startPeer(const std::string& statuses) {
        peer_ = QVTest::startPythonPeer(
            "cloud_storage_peer.py",
            {(dir_ / "out").string(), (dir_ / "cert.pem").string(), (dir_ / "key.pem").string(), statuses});
        return "https://127.0.0.1:" + std::to_string(peer_->port());
    }

    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            io_->restart();
            io_->run_for(20ms);
        }
        return done();
    }

    boost::property_tree::ptree request(int n) const {
        boost::property_tree::ptree tree;
        boost::property_tree::read_json((dir_ / "out" / (std::to_string(n) + ".json")).string(), tree);
        return tree;
    }
    std::string body(int n) const {
        std::ifstream in(dir_ / "out" / (std::to_string(n) + ".body"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string previous_;
    std::unique_ptr<QVTest::PeerProcess> peer_;
};

TEST_F(CloudStoragePeerTest, RecordingThenItsEventPictureAreStored) {
    auto uploader = make(startPeer("200"));
    uploader->setCredentials("bucket", "f/", "secret-token");
    // One event before the recording (dropped), one inside (sent), one
    // after it (kept for a later recording).
    uploader->onEvent(motionEnd(7, 344, "2019-03-04T05:06:00.000Z", "2019-03-04T05:06:05.000Z"));
    uploader->onEvent(motionEnd(7, 345, "2019-03-04T05:06:10.000Z", "2019-03-04T05:06:20.500Z"));
    uploader->onEvent(motionEnd(7, 346, "2019-03-04T05:07:00.000Z", "2019-03-04T05:08:00.000Z"));
    const std::string movie(200000, 'm');
    ASSERT_EQ(uploader->enqueueUpload(
                  recording(file("r.mp4", movie), 7, "2019-03-04T05:06:07.089Z", "2019-03-04T05:07:07.089Z")),
              0);
    ASSERT_TRUE(
        runUntil([&] { return uploader->getHistory().size() == 2 && uploader->pendingPictureCount() == 0; }));

    const auto first = request(1);
    EXPECT_EQ(first.get<std::string>("method"), "POST");
    EXPECT_EQ(first.get<std::string>("path"), "/upload/storage/v1/b/bucket/o");
    EXPECT_EQ(first.get<std::string>("query"), "uploadType=media&name=f%2F7%2F20190304050607089_60000.mp4");
    EXPECT_EQ(first.get<std::string>("headers.Authorization"), "Bearer secret-token");
    EXPECT_EQ(first.get<std::string>("headers.Content-Type"), "video/mp4");
    EXPECT_TRUE(body(1) == movie);

    const auto second = request(2);
    EXPECT_EQ(second.get<std::string>("query"),
              "uploadType=media&name=f%2F7%2F20190304050610000_10500_345.jpg");
    EXPECT_EQ(second.get<std::string>("headers.Content-Type"), "image/jpeg");
    EXPECT_EQ(body(2), std::string("\xff\xd8\x59\xff\xd9", 5));

    const auto history = uploader->getHistory();
    for (const Entry& e : history) EXPECT_EQ(e.status, Uploader::kUploaded);
    EXPECT_EQ(history[1].record.bytes, movie.size());
    EXPECT_EQ(uploader->storedEventCount(7), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "3.json"));
}

TEST_F(CloudStoragePeerTest, RefusedUploadIsTriedFiveTimesThenListedFailedOnce) {
    // 403: the token is refused; 500: not stored either.
    auto uploader = make(startPeer("403,500,403,500,403,200"), 1ms);
    uploader->setCredentials("bucket", "", "tok");
    ASSERT_EQ(uploader->enqueueUpload(recording(file("r.mp4", "movie"), 3, "2019-03-04T05:06:07.089Z",
                                                "2019-03-04T05:06:08.089Z")),
              0);
    ASSERT_TRUE(runUntil([&] {
        const auto history = uploader->getHistory();
        return history.size() == 1 && history[0].status == Uploader::kFailed;
    }));
    const auto history = uploader->getHistory();
    EXPECT_EQ(history[0].message, Uploader::kFailedMessage);
    EXPECT_EQ(history[0].record.retryCount, 5);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(request(n).get<std::string>("query"),
                  "uploadType=media&name=3%2F20190304050607089_1000.mp4");
    // Nothing is tried a sixth time.
    io_->restart();
    io_->run_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "6.json"));
}

}  // namespace
