// The HTTP server on a Unix-domain socket: where and how it makes its
// socket file, the requests it passes on and the replies it writes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "server/unix/UnixHttpServer.h"
#include "server/common/Responder.h"
#include "server/unit/ServerTestSupport.h"
#include "support/Wait.h"

namespace QVLib::HttpServer {
namespace {

namespace fs = std::filesystem;

// A private folder of this test (mode 0700), removed afterwards.
class UnixHttpServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() / ("qv-unix-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::string socketPath() const { return (folder_ / "api.sock").string(); }

    // The server on the service thread; the error code it threw, if any.
    std::error_code make(const std::string& path) {
        std::error_code thrown;
        service_.run([&] {
            try {
                server_ = std::make_unique<UnixHttpServer>(service_.io, path, delegate_,
                                                           std::make_shared<UnixConnectionFactory>());
                server_->start();
            } catch (const std::system_error& error) {
                thrown = error.code();
            }
        });
        return thrown;
    }
    void stop() {
        service_.run([&] { server_.reset(); });
    }

    fs::path folder_;
    QVTest::ServiceThread service_;
    std::shared_ptr<QVTest::StubDelegate> delegate_ = std::make_shared<QVTest::StubDelegate>();
    std::unique_ptr<UnixHttpServer> server_;
};

// A blocking client of a Unix-domain socket.
class LocalClient {
  public:
    explicit LocalClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LocalClient() { ::close(fd_); }
    bool write(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    std::optional<std::string> readToEnd() {
        std::string out;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) return out;
            if (n < 0) return std::nullopt;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    bool connected = false;

  private:
    int fd_ = -1;
};

TEST_F(UnixHttpServerTest, SocketIsOwnerOnlyWhileItListensAndGoneAfterStop) {
    ASSERT_FALSE(make(socketPath()));
    struct stat status {};
    ASSERT_EQ(::lstat(socketPath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    service_.run([&] { server_->stop(); });
    EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath())));
    LocalClient client(socketPath());
    EXPECT_FALSE(client.connected);
    stop();
}

TEST_F(UnixHttpServerTest, PathsAndFoldersItRefusesOrTakes) {
    // 103 bytes is the longest path taken, 104 too long.
    std::string longest = (folder_ / "").string();
    longest += std::string(UnixServerOptions::kMaxPathLength - longest.size(), 's');
    ASSERT_EQ(longest.size(), 103u);
    EXPECT_EQ(make(longest + "s"), std::errc::filename_too_long);
    ASSERT_FALSE(make(longest));
    stop();

    // A socket left behind by an earlier run is replaced.
    {
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath().copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    ASSERT_TRUE(fs::exists(socketPath()));
    EXPECT_FALSE(make(socketPath()));
    LocalClient client(socketPath());
    EXPECT_TRUE(client.connected);
    stop();

    // Any other file at the path is kept, and nothing listens.
    const fs::path file = folder_ / "data";
    std::ofstream(file) << "keep";
    EXPECT_EQ(make(file.string()), std::errc::file_exists);
    EXPECT_EQ(fs::file_size(file), 4u);

    // A folder others may write, a link to a folder, and a missing folder.
    const fs::path shared = folder_ / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all, fs::perm_options::replace);
    EXPECT_EQ(make((shared / "api.sock").string()), std::errc::permission_denied);
    EXPECT_FALSE(fs::exists(shared / "api.sock"));
    fs::create_directory_symlink(folder_, folder_ / "link");
    EXPECT_EQ(make((folder_ / "link" / "api.sock").string()), std::errc::permission_denied);
    EXPECT_EQ(make((folder_ / "missing" / "api.sock").string()), std::errc::no_such_file_or_directory);
}

TEST_F(UnixHttpServerTest, RequestsReachTheDelegateFromLoopbackAndQueuedRepliesDrainBeforeTheClose) {
    ASSERT_FALSE(make(socketPath()));
    const std::string big(300000, 'q');
    delegate_->reply = [&](Request&, IConnectionPtr connection) {
        connection->sendHead(200, {{"Content-Type", "text/plain"}});
        connection->send({ByteRange(big)});
        connection->send({ByteRange("tail")});
        connection->finish();
    };
    LocalClient client(socketPath());
    ASSERT_TRUE(client.connected);
    ASSERT_TRUE(client.write("GET /qvnvr/system/system?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    const std::optional<std::string> answer = client.readToEnd();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer->substr(0, 200);
    EXPECT_EQ(answer->substr(answer->size() - big.size() - 4), big + "tail");

    const auto requests = delegate_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "/qvnvr/system/system?x=1");
    EXPECT_EQ(requests[0].remoteAddress, "127.0.0.1");
    EXPECT_EQ(requests[0].connectionKind, "UNIX");
    EXPECT_TRUE(QVTest::waitUntil([&] {
        std::size_t live = 1;
        service_.run([&] { live = server_->connectionCount(); });
        return live == 0;
    }));
    stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath())));
}

}  // namespace
}  // namespace QVLib::HttpServer
