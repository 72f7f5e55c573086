#include "QVLib/Services/LocalAccess.h"

#include <unistd.h>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "../Util/LogCapture.h"
#include "QVLib/Services/QVILocalAccessToken.h"
#include "QVLib/Util/Redact.h"

namespace QVLib {
namespace {

namespace bip = boost::interprocess;
using QVLib::Testing::ScopedLogCapture;

// Stands for the recorder's store (root parameter 112 plus a save).
class FakeTokenStore : public QVILocalAccessToken {
  public:
    std::string getLocalAccessToken() override {
        calls += "get;";
        return stored;
    }
    int setLocalAccessToken(const std::string& token) override {
        calls += "set;";
        if (failSave) throw std::runtime_error("save failed");
        stored = token;
        return 0;
    }

    std::string stored = "8080_previousrunstokenxxxxxxxxxxxxxx";
    std::string calls;
    bool failSave = false;
};

TEST(LocalAccessServerTest, MakesAndHandsOverAFreshToken) {
    struct Case {
        uint16_t port;
        std::size_t length;
    };
    for (const Case& c : {Case{8080, 35}, Case{47127, 36}, Case{0, 32}, Case{65535, 36}}) {
        SCOPED_TRACE(c.port);
        FakeTokenStore store;
        ScopedLogCapture log;
        LocalAccessServer server(store, c.port);
        EXPECT_TRUE(server.hasToken());
        EXPECT_EQ(store.calls, "get;set;");
        const std::string& token = store.stored;
        ASSERT_EQ(token.size(), c.length);
        const std::string prefix = std::to_string(c.port) + "_";
        EXPECT_EQ(token.substr(0, prefix.size()), prefix);
        for (char ch : token.substr(prefix.size())) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(log.calls().empty());
        // The log never shows it.
        EXPECT_EQ(Util::redact("password is " + token).find(token), std::string::npos);
    }
}

TEST(LocalAccessServerTest, TwoStartsGiveDifferentTokens) {
    FakeTokenStore a, b;
    LocalAccessServer first(a, 47127), second(b, 47127);
    EXPECT_NE(a.stored, b.stored);
}

TEST(LocalAccessServerTest, CheckTokenAcceptsOnlyTheExactText) {
    FakeTokenStore store;
    LocalAccessServer server(store, 47127);
    const std::string token = store.stored;

    std::string lastChanged = token;
    lastChanged.back() = lastChanged.back() == 'a' ? 'b' : 'a';
    struct Case {
        std::string presented;
        bool accepted;
    };
    for (const Case& c :
         {Case{token, true}, Case{lastChanged, false}, Case{token + "x", false},
          Case{token.substr(0, token.size() - 1), false}, Case{"", false}, Case{"47127_", false}}) {
        int userId = 77;
        EXPECT_EQ(server.checkToken(c.presented, userId), c.accepted) << c.presented.size();
        EXPECT_EQ(userId, c.accepted ? 0 : 77);
    }
}

TEST(LocalAccessServerTest, FailuresLeaveNoAcceptableToken) {
    {
        FakeTokenStore store;
        ScopedLogCapture log;
        LocalAccessServer server(store, 8080, "/nonexistent/random");
        EXPECT_FALSE(server.hasToken());
        EXPECT_EQ(store.calls, "get;");
        ASSERT_EQ(log.calls().size(), 1u);
        EXPECT_EQ(log.calls()[0].message, "cannot open the random device");
        EXPECT_EQ(log.calls()[0].comment, "");
        int userId = 5;
        EXPECT_FALSE(server.checkToken("", userId));
        EXPECT_FALSE(server.checkToken("8080_", userId));
        EXPECT_EQ(userId, 5);
    }
    {
        FakeTokenStore store;
        store.failSave = true;
        ScopedLogCapture log;
        LocalAccessServer server(store, 8080);
        EXPECT_FALSE(server.hasToken());
        ASSERT_EQ(log.calls().size(), 1u);
        EXPECT_EQ(log.calls()[0].message, "save failed");
        int userId = 5;
        EXPECT_FALSE(server.checkToken(store.stored, userId));
    }
}

class RandomDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() / ("qv_random_" + std::to_string(::getpid()));
    }
    void TearDown() override { std::filesystem::remove(path_); }
    void write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }

    std::filesystem::path path_;
};

TEST_F(RandomDeviceTest, BytesMapUniformlyOntoTheAlphabet) {
    // 248..255 would favour the first eight characters: they are drawn again.
    std::string bytes = {char(248), char(255), char(0), char(61), char(62), char(247), char(25), char(26)};
    bytes += std::string(30, char(123));  // 123 % 62 = 61 -> '0'
    write(bytes);
    EXPECT_EQ(LocalAccessServer::makeLocalAccessText(80, path_.c_str()), "80_a0a0zA" + std::string(24, '0'));
}

TEST_F(RandomDeviceTest, ShortDeviceIsAnError) {
    write(std::string(10, 'x'));
    EXPECT_THROW(LocalAccessServer::makeLocalAccessText(80, path_.c_str()), std::runtime_error);
}

// Publishes a text the way another edition would, readable by its owner only.
class SharedText {
  public:
    SharedText(const std::string& name, const std::string& text) : name_(name) {
        bip::shared_memory_object::remove(name_.c_str());
        bip::shared_memory_object object(bip::create_only, name_.c_str(), bip::read_write,
                                         bip::permissions(0600));
        object.truncate(static_cast<bip::offset_t>(text.size()));
        if (!text.empty()) {
            bip::mapped_region region(object, bip::read_write);
            std::memcpy(region.get_address(), text.data(), text.size());
        }
    }
    ~SharedText() { bip::shared_memory_object::remove(name_.c_str()); }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

std::string testName(const char* what) {
    return std::string("qv_test_") + what + "_" + std::to_string(::getpid());
}

TEST(LocalAccessClientTest, ReadsAPublishedText) {
    const std::string text = "47127_abcdefghijABCDEFGHIJ0123456789";
    SharedText shared(testName("ok"), text);
    ScopedLogCapture log;
    EXPECT_EQ(LocalAccessClient::getToken(shared.name()), text);
    EXPECT_TRUE(log.calls().empty());
    // What was read is a secret too.
    EXPECT_EQ(Util::redact(text), "***");
}

TEST(LocalAccessClientTest, MissingTooLongOrEmptyObjectsGiveNothing) {
    {
        ScopedLogCapture log;
        EXPECT_EQ(LocalAccessClient::getToken(testName("missing")), "");
        ASSERT_EQ(log.calls().size(), 1u);
        EXPECT_EQ(log.calls()[0].comment, testName("missing"));
    }
    {
        SharedText shared(testName("long"), std::string(LocalAccessClient::kMaxTextBytes + 1, 'x'));
        ScopedLogCapture log;
        EXPECT_EQ(LocalAccessClient::getToken(shared.name()), "");
        EXPECT_EQ(log.calls().size(), 1u);
    }
    {
        SharedText shared(testName("empty"), "");
        EXPECT_EQ(LocalAccessClient::getToken(shared.name()), "");
    }
}

TEST(LocalAccessClientTest, ObjectOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the object away";
    SharedText shared(testName("foreign"), "47127_x");
    const std::string path = "/dev/shm/" + shared.name();
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ScopedLogCapture log;
    EXPECT_EQ(LocalAccessClient::getToken(shared.name()), "");
    ASSERT_EQ(log.calls().size(), 1u);
    EXPECT_EQ(log.calls()[0].message, "shared memory of another user");
}

TEST(LocalAccessClientTest, DefaultNameIsTheViewerEdition) {
    EXPECT_STREQ(LocalAccessClient::kDefaultName, "qvnvr_trevalo_6");
    // A real edition's object may exist on this machine: compare, never touch it.
    EXPECT_EQ(LocalAccessClient::getDefaultToken(),
              LocalAccessClient::getToken(LocalAccessClient::kDefaultName));
}

TEST(LocalAccessClientTest, PortAndUrlOfATextTable) {
    struct Case {
        std::string text;
        int port;
        std::string url;
    };
    const Case cases[] = {
        {"47127_abcdefghijABCDEFGHIJ0123456789", 47127, "http://localhost:47127"},
        {"8080", 8080, "http://localhost:8080"},
        {"", 0, ""},
        {"_token", 0, ""},
        {"abc_token", 0, ""},
        {"0_token", 0, ""},
        {"70000_token", 70000, ""},
        // Only a plain number may reach the URL.
        {"80@evil.example:8080_token", 80, ""},
        {"80/x_token", 80, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LocalAccessClient::getPort(c.text), c.port);
        EXPECT_EQ(LocalAccessClient::getUrl(c.text), c.url);
    }
}

}  // namespace
}  // namespace QVLib
