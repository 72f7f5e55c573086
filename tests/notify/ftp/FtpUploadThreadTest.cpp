#include "notify/ftp/FtpUploadThread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/SilentServer.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Wait.h"

namespace {

using QVLib::Time;
using QVLib::Network::FtpUploadThread;
using Entry = FtpUploadThread::HistoryEntry;

Time at(const char* text) {
    return *Time::from3339(text);
}

TEST(FtpRemotePath, FoldersComeFromRecorderNameCameraAndUtcStart) {
    struct Case {
        const char* recorderName;
        int camera;
        const char* start;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"My Recorder-1",
         12,
         "2019-03-04T05:06:07.089Z",
         {"rec__MyRecorder1", "cam__12", "day__2019-03-04", "time__05_06_07.mov"}},
        // Everything but ASCII letters and digits is dropped, path
        // separators and line breaks too.
        {"../x/\r\nDELE y",
         3,
         "2020-12-31T23:59:59.999Z",
         {"rec__xDELEy", "cam__3", "day__2020-12-31", "time__23_59_59.mov"}},
        {"", 0, "2001-01-01T00:00:00.000Z", {"rec__", "cam__0", "day__2001-01-01", "time__00_00_00.mov"}},
    };
    for (const Case& c : cases) {
        FtpUploadThread::Account account;
        account.recorderFolder = FtpUploadThread::recorderFolderFor(c.recorderName);
        FtpUploadThread::FileRecord record;
        record.cameraId = c.camera;
        record.start = at(c.start);
        EXPECT_EQ(FtpUploadThread::remotePath(account, record), c.expected) << c.recorderName;
    }
    // A recorder folder handed in with other characters is cleaned again.
    FtpUploadThread::Account account;
    account.recorderFolder = "rec__a/../b";
    FtpUploadThread::FileRecord record;
    record.start = at("2019-03-04T05:06:07.089Z");
    EXPECT_EQ(FtpUploadThread::remotePath(account, record)[0], "rec__ab");
}

using QVTest::SilentServer;

FtpUploadThread::FileRecord recordFor(int camera, const std::string& path = "/nonexistent/file.mov") {
    FtpUploadThread::FileRecord r;
    r.path = path;
    r.cameraId = camera;
    r.start = at("2019-03-04T05:06:07.089Z");
    r.end = at("2019-03-04T05:07:07.089Z");
    return r;
}

TEST(FtpQueue, WithoutServerRecordsAreDroppedSilently) {
    FtpUploadThread thread;
    EXPECT_EQ(thread.addFile(recordFor(1)), 0);
    EXPECT_EQ(thread.queuedCount(), 0u);
    EXPECT_TRUE(thread.getHistory().empty());
}

TEST(FtpQueue, FullQueueRefusesAtOnceAndTheHistoryListsEverythingNewestFirst) {
    // The first upload waits for the greeting far longer than any run takes
    // to get here; the server, gone first, ends it at once.
    FtpUploadThread::Options options;
    options.stepTimeout = std::chrono::seconds(120);
    FtpUploadThread thread(options);
    SilentServer server;
    ASSERT_GT(server.port(), 0);
    // An existing file, so that the first upload reaches the server and
    // waits there.
    const std::string file =
        std::filesystem::temp_directory_path() / ("qv_ftp_q_" + std::to_string(::getpid()));
    std::ofstream(file) << "movie";
    thread.setAccount({"127.0.0.1", server.port(), "user", "secret", "", "rec__R"});

    ASSERT_EQ(thread.addFile(recordFor(1, file)), 0);
    // Taken off the queue is not yet measured: wait for the running upload's
    // size, which it learns from the file just before it connects.
    ASSERT_TRUE(QVTest::waitUntil([&] {
        const std::vector<Entry> h = thread.getHistory();
        return thread.queuedCount() == 0 && h.size() == 1 && h[0].status == FtpUploadThread::kUploading &&
               h[0].record.bytes == 5u;
    }));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(thread.addFile(recordFor(2, file)), 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(thread.addFile(recordFor(3, file)), -1);
    // Refused without waiting for the upload ahead of it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_EQ(thread.queuedCount(), 20u);

    const std::vector<Entry> history = thread.getHistory();
    ASSERT_EQ(history.size(), 22u);
    // Queued, the most recently queued first: ids 21 down to 2.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(history[i].status, FtpUploadThread::kQueued);
        EXPECT_EQ(history[i].record.id, 21 - i);
    }
    EXPECT_EQ(history[20].status, FtpUploadThread::kUploading);
    EXPECT_EQ(history[20].record.id, 1);
    EXPECT_EQ(history[20].record.bytes, 5u);
    EXPECT_EQ(history[21].status, FtpUploadThread::kFailed);
    EXPECT_EQ(history[21].message, FtpUploadThread::kQueueFullMessage);
    EXPECT_EQ(history[21].record.id, 22);
    EXPECT_EQ(history[21].record.cameraId, 3);
    std::filesystem::remove(file);
}

// ---- against pyftpdlib ----

class FtpPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(std::filesystem::exists(QVTest::kPython), "Debian's python3 is not installed");
        QV_REQUIRE_PEER(QVTest::runProgram({QVTest::kPython, "-c", "import pyftpdlib"}).exitCode == 0,
                        "python3-pyftpdlib is not installed");
        dir_ = std::filesystem::temp_directory_path() /
               ("qv_ftp_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "root");
        std::filesystem::create_directories(dir_ / "local");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    int startPeer(const std::string& mode = "normal") {
        peer_ = QVTest::startPythonPeer("ftp_peer.py", {(dir_ / "root").string(), mode});
        return peer_->port();
    }

    std::string localFile(const std::string& name, size_t size) {
        std::string bytes(size, '\0');
        std::mt19937 random(static_cast<unsigned>(size));
        for (char& c : bytes) c = static_cast<char>(random());
        const std::string path = (dir_ / "local" / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static std::string readBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static std::vector<Entry> finished(FtpUploadThread& thread, size_t n) {
        EXPECT_TRUE(QVTest::waitUntil(
            [&] {
                size_t done = 0;
                for (const Entry& e : thread.getHistory()) done += e.status <= 0;
                return done >= n;
            },
            std::chrono::seconds(30)));
        return thread.getHistory();
    }

    FtpUploadThread::Options fast() {
        FtpUploadThread::Options o;
        o.connectTimeout = std::chrono::milliseconds(3000);
        o.stepTimeout = std::chrono::milliseconds(3000);
        return o;
    }

    std::filesystem::path dir_;
    std::unique_ptr<QVTest::PeerProcess> peer_;
};

TEST_F(FtpPeerTest, UploadsLandByteIdenticalInTheFolderTree) {
    const int port = startPeer();
    ASSERT_GT(port, 0);
    // One folder of the tree exists already; the others are made.
    std::filesystem::create_directories(dir_ / "root" / "video" / "rec__MyRecorder1");
    FtpUploadThread thread(fast());
    thread.setAccount(
        {"127.0.0.1", port, "user", "secret", "video", FtpUploadThread::recorderFolderFor("My Recorder-1")});
    const std::string big = localFile("a.mov", 3 * FtpUploadThread::kChunkBytes + 123);
    const std::string small = localFile("b.mov", 1000);
    auto first = recordFor(12, big);
    auto second = recordFor(12, small);
    second.start = at("2019-03-04T05:07:08.000Z");
    ASSERT_EQ(thread.addFile(first), 0);
    ASSERT_EQ(thread.addFile(second), 0);

    const auto history = finished(thread, 2);
    ASSERT_EQ(history.size(), 2u);
    for (const Entry& e : history) {
        EXPECT_EQ(e.status, 0) << e.message;
        EXPECT_GE(e.durationSeconds, 0);
    }
    EXPECT_EQ(history[0].record.id, 2);
    EXPECT_EQ(history[0].record.bytes, 1000u);
    const auto day = dir_ / "root" / "video" / "rec__MyRecorder1" / "cam__12" / "day__2019-03-04";
    EXPECT_TRUE(readBytes(day / "time__05_06_07.mov") == readBytes(big));
    EXPECT_TRUE(readBytes(day / "time__05_07_08.mov") == readBytes(small));
}

TEST_F(FtpPeerTest, EmptyBaseFolderMeansTheRoot) {
    const int port = startPeer();
    ASSERT_GT(port, 0);
    FtpUploadThread thread(fast());
    thread.setAccount({"127.0.0.1", port, "user", "secret", "", "rec__R"});
    ASSERT_EQ(thread.addFile(recordFor(1, localFile("a.mov", 10))), 0);
    const auto history = finished(thread, 1);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, 0) << history[0].message;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "root" / "rec__R" / "cam__1" / "day__2019-03-04" /
                                        "time__05_06_07.mov"));
}

// Each row: what is wrong, the status and the start of the message.
TEST_F(FtpPeerTest, FailuresEndInOneHistoryEntryEach) {
    const int port = startPeer();
    ASSERT_GT(port, 0);
    FtpUploadThread thread(fast());
    const std::string good = localFile("good.mov", 10);
    const std::string empty = localFile("empty.mov", 0);
    struct Case {
        std::string password;
        std::string base;
        std::string path;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"secret", "", (dir_ / "local" / "gone.mov").string(), -1, "Could not open the source file."},
        {"secret", "", empty, -3, "Could not open the source file."},
        {"wrong", "", good, -1, "FTP Server Error: "},
        {"secret", "a/../../etc", good, -1, "FTP Server Error: "},
        {"secret\r\nDELE x", "", good, -1, "FTP Server Error: "},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        thread.setAccount({"127.0.0.1", port, "user", c.password, c.base, "rec__R"});
        ASSERT_EQ(thread.addFile(recordFor(1, c.path)), 0);
        const auto history = finished(thread, ++n);
        ASSERT_EQ(history.size(), n);
        EXPECT_EQ(history[0].status, c.status) << c.path << " " << history[0].message;
        EXPECT_EQ(history[0].message.rfind(c.message, 0), 0u) << history[0].message;
        EXPECT_EQ(history[0].message.find("secret"), std::string::npos);
    }
    // Nothing reached the server's tree.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "root" / "rec__R" / "cam__1" / "day__2019-03-04" /
                                         "time__05_06_07.mov"));
}

TEST_F(FtpPeerTest, AStalledServerFailsTheUploadWithinTheStepLimit) {
    const int port = startPeer("stall");
    ASSERT_GT(port, 0);
    FtpUploadThread::Options options;
    options.stepTimeout = std::chrono::milliseconds(500);
    FtpUploadThread thread(options);
    thread.setAccount({"127.0.0.1", port, "user", "secret", "video", "rec__R"});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(thread.addFile(recordFor(1, localFile("a.mov", 10))), 0);
    const auto history = finished(thread, 1);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, -1);
    EXPECT_EQ(history[0].message.rfind("FTP Server Error: ", 0), 0u) << history[0].message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Each row: how the server misbehaves instead of greeting, and the failure
// the upload ends with. Each bad server fails its own upload only: the next
// upload reaches a working server. Nothing the bad server wrote reaches the
// history.
TEST_F(FtpPeerTest, MisbehavingServersFailTheirOwnUploadAndTheQueueGoesOn) {
    const int good = startPeer();
    ASSERT_GT(good, 0);
    struct Case {
        const char* mode;
        const char* failure;
    };
    const Case cases[] = {
        {"close-after-continuation", "The server closed the connection"},
        {"flood", "The server's reply is too long"},
        {"long-line", "The server's reply line is too long"},
        {"trickle", "The server did not answer in time"},
        {"silent", "The server did not answer in time"},
        {"banner", "The server's reply is not numbered"},
    };
    FtpUploadThread::Options options;
    options.stepTimeout = std::chrono::seconds(5);
    FtpUploadThread thread(options);
    const std::string file = localFile("a.mov", 10);
    size_t n = 0;
    for (const Case& c : cases) {
        auto bad = QVTest::startPythonPeer("bad_reply_server.py", {c.mode});
        ASSERT_GT(bad->port(), 0) << c.mode;
        thread.setAccount({"127.0.0.1", bad->port(), "user", "secret", "", "rec__R"});
        ASSERT_EQ(thread.addFile(recordFor(1, file)), 0);
        auto history = finished(thread, ++n);
        ASSERT_EQ(history.size(), n);
        EXPECT_EQ(history[0].status, FtpUploadThread::kFailed) << c.mode;
        EXPECT_EQ(history[0].message, std::string(FtpUploadThread::kServerErrorPrefix) + c.failure) << c.mode;

        thread.setAccount({"127.0.0.1", good, "user", "secret", "", "rec__R"});
        ASSERT_EQ(thread.addFile(recordFor(1, file)), 0);
        history = finished(thread, ++n);
        ASSERT_EQ(history.size(), n);
        EXPECT_EQ(history[0].status, FtpUploadThread::kUploaded) << c.mode << ": " << history[0].message;
    }
}

// A server that never answers does not hold the owner's stop up: the upload
// in progress ends at once.
TEST(FtpQueue, StoppingDoesNotWaitForAServerThatNeverAnswers) {
    SilentServer server;
    ASSERT_GT(server.port(), 0);
    const std::string file =
        std::filesystem::temp_directory_path() / ("qv_ftp_stop_" + std::to_string(::getpid()));
    std::ofstream(file) << "movie";
    FtpUploadThread::Options options;
    options.stepTimeout = std::chrono::minutes(10);
    auto thread = std::make_unique<FtpUploadThread>(options);
    thread->setAccount({"127.0.0.1", server.port(), "user", "secret", "", "rec__R"});
    ASSERT_EQ(thread->addFile(recordFor(1, file)), 0);
    ASSERT_TRUE(QVTest::waitUntil([&] {
        const auto history = thread->getHistory();
        return !history.empty() && history[0].status == FtpUploadThread::kUploading;
    }));
    const auto before = std::chrono::steady_clock::now();
    thread.reset();
    // Far below the ten minutes the server would otherwise have.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    std::filesystem::remove(file);
}

}  // namespace
