#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Network/Discovery/DiscoveryTestSupport.h"
#include "QVLib/Network/Discovery/FoscamReplyParser.h"
#include "QVLib/Network/Discovery/VendorCameraDiscovery.h"

namespace {

using boost::asio::ip::make_address;
namespace D = QVLib::Network::Discovery;

// A probe answer: "MO_I", identifier at 23, name at 36, port (low byte first) at 75.
std::string probeAnswer(const std::string& identifier, const std::string& name, uint16_t port,
                        std::size_t size = 100) {
    std::string answer(size, '\0');
    answer.replace(0, 4, "MO_I");
    answer.replace(23, std::min<std::size_t>(identifier.size(), 12), identifier.substr(0, 12));
    answer.replace(36, std::min<std::size_t>(name.size(), 20), name.substr(0, 20));
    answer[75] = static_cast<char>(port & 0xFF);
    answer[76] = static_cast<char>(port >> 8);
    return answer;
}

TEST(FoscamMessages, ProbeAndSearchBytes) {
    const std::string probe = QVLib::FoscamUdp10000CameraDiscovery::getProbe();
    const unsigned char expected[27] = {'M', 'O', '_', 'I', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0,   4,   0,   0,   0, 4, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(probe.size(), 27u);
    EXPECT_EQ(std::memcmp(probe.data(), expected, 27), 0);
    const std::string search = QVLib::FoscamSSDPCameraDiscovery::getSearch();
    EXPECT_EQ(search.size(), 50u);
    EXPECT_EQ(search, "SEARCH * HDS/1.0\r\nCSeq:1\r\nAccept-Type:text/HDP\r\n\r\n");
}

TEST(FoscamMessages, ProbeAnswerTable) {
    struct Case {
        const char* label;
        std::string data;
        int result;
        const char* name;
        const char* identifier;
        uint16_t port;
    };
    const Case cases[] = {
        {"zero padded", probeAnswer("00626E4A1B2C", "Lobby", 88), 0, "Lobby", "00626E4A1B2C", 88},
        {"blank padded", probeAnswer("            ", "  Lobby    ", 80), 0, "Lobby", "", 80},
        {"controls removed", probeAnswer("ID\r\n", "Lob\x1b[2Jby", 0x1F90), 0, "Lob[2Jby", "ID", 8080},
        {"99 bytes", probeAnswer("ID", "Lobby", 88, 99), -1, "", "", 0},
        {"other magic", "MO_O" + probeAnswer("ID", "Lobby", 88).substr(4), -2, "", "", 0},
        {"empty", "", -1, "", "", 0},
    };
    for (const Case& c : cases) {
        D::FoscamProbeAnswer answer;
        EXPECT_EQ(
            D::parseFoscamProbeAnswer(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), answer),
            c.result)
            << c.label;
        if (c.result != 0) continue;
        EXPECT_EQ(answer.name, c.name) << c.label;
        EXPECT_EQ(answer.identifier, c.identifier) << c.label;
        EXPECT_EQ(answer.port, c.port) << c.label;
    }
}

TEST(FoscamMessages, SearchAnswerTable) {
    struct Case {
        const char* label;
        std::string text;
        int result;
        const char* port;
    };
    const Case cases[] = {
        {"no port line", "HDS/1.0 200 OK\nCSeq:1\n", 0, ""},
        {"port 88", "HDS/1.0 200 OK\nHttp-Port=88\n", 0, "88"},
        {"CR LF lines", "HDS/1.0 200 OK\r\nCSeq:1\r\nHttp-Port = 88\r\n\r\n", 0, "88"},
        {"first port line wins", "HDS/1.0 200 OK\nHttp-Port=81\nHttp-Port=82\n", 0, "81"},
        {"leading zeros", "HDS/1.0 200 OK\nHttp-Port=0088\n", 0, "88"},
        {"port text that would change the URL", "HDS/1.0 200 OK\nHttp-Port=88@evil.example/x\n", 0, ""},
        {"port out of range", "HDS/1.0 200 OK\nHttp-Port=70000\n", 0, ""},
        {"no equals sign", "HDS/1.0 200 OK\nHttp-Port:88\n", 0, ""},
        {"case matters", "HDS/1.0 200 OK\nhttp-port=88\n", 0, ""},
        {"status line only prefix", "HDS/1.0 200 OKAY\n", 0, ""},
        {"short first line", "HDS/1.0 200\n", -1, ""},
        {"other status", "HDS/1.0 404 Not Found\nHttp-Port=88\n", -1, ""},
        {"port line first", "Http-Port=88\nHDS/1.0 200 OK\n", -1, ""},
        {"empty", "", -1, ""},
    };
    for (const Case& c : cases) {
        std::string port = "unchanged";
        EXPECT_EQ(D::parseFoscamSearchAnswer(c.text.data(), c.text.size(), port), c.result) << c.label;
        EXPECT_EQ(port, c.result == 0 ? std::string(c.port) : "unchanged") << c.label;
    }
}

class VendorDiscoveryTest : public ::testing::Test {
  protected:
    std::vector<QVLib::DiscoveredCamera> collect(QVLib::VendorCameraDiscovery& discovery) {
        std::vector<QVLib::DiscoveredCamera> list{QVTest::camera("replaced", "http://x")};
        discovery.getCameras(list);
        return list;
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    QVTest::ManualClock clock;
};

TEST_F(VendorDiscoveryTest, ProbeAnswersBecomeNamedRecordsOncePerAddress) {
    auto discovery = QVLib::FoscamUdp10000CameraDiscovery::create(io, QVTest::settingsWith(clock));
    EXPECT_EQ(discovery->getName(), "FoscamUdp10000");
    auto receive = [&](const char* sender, const std::string& data) {
        discovery->handleDatagram(make_address(sender), data.data(), data.size());
    };
    receive("10.0.0.5", probeAnswer("00626E4A1B2C", "Lobby", 80));
    receive("10.0.0.6", probeAnswer("ID6", "Yard", 0));
    receive("10.0.0.7", probeAnswer(std::string(12, '\0'), "Gate", 88));
    receive("10.0.0.8", probeAnswer("ID8", "Short", 88, 99));
    receive("10.0.0.9", "XXXX" + probeAnswer("ID9", "Magic", 88).substr(4));

    auto list = collect(*discovery);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "Foscam Lobby (00626E4A1B2C)");
    EXPECT_EQ(list[0].brand, "Foscam");
    EXPECT_EQ(list[0].addresses, (std::vector<std::string>{"http://10.0.0.5"}));
    EXPECT_EQ(list[0].api, nullptr);
    EXPECT_EQ(list[1].addresses, (std::vector<std::string>{"http://10.0.0.6"}));
    EXPECT_EQ(list[2].name, "Foscam Gate");  // zero padding is no identifier
    EXPECT_EQ(list[2].addresses, (std::vector<std::string>{"http://10.0.0.7:88"}));

    // Answers again: nothing added, the records are seen anew.
    clock.advance(std::chrono::minutes(30));
    receive("10.0.0.5", probeAnswer("00626E4A1B2C", "Lobby", 80));
    receive("10.0.0.7", probeAnswer("", "Gate", 88));
    list = collect(*discovery);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].lastSeen, clock.now());
    EXPECT_EQ(list[2].lastSeen, clock.now());
    EXPECT_LT(list[1].lastSeen, clock.now());

    // An hour after 10.0.0.6 was last seen it is gone; start forgets too.
    clock.advance(std::chrono::minutes(30));
    list = collect(*discovery);
    EXPECT_EQ(QVTest::addressesOf(list), (std::vector<std::string>{"http://10.0.0.5", "http://10.0.0.7:88"}));
}

TEST_F(VendorDiscoveryTest, SearchAnswersGetTheModelDriver) {
    // Registered drivers live as long as the program.
    static QVLib::Testing::FakeApi driver(QVLib::IpCameraKind, QVLib::FoscamSSDPCameraDiscovery::kModelName);
    QVLib::DriverRegistry drivers;
    drivers.registerApi(driver.getTypeName(), &driver);
    auto settings = QVTest::settingsWith(clock);
    settings.drivers = &drivers;
    settings.maxRecords = 3;
    auto discovery = QVLib::FoscamSSDPCameraDiscovery::create(io, settings);
    EXPECT_EQ(discovery->getName(), "FoscamSSDP");
    auto receive = [&](const char* sender, const std::string& text) {
        discovery->handleDatagram(make_address(sender), text.data(), text.size());
        clock.advance(std::chrono::seconds(1));
    };
    receive("10.0.0.5", "HDS/1.0 200 OK\r\nHttp-Port=88\r\n");
    receive("10.0.0.5", "HDS/1.0 200 OK\r\nHttp-Port=88\r\n");
    receive("10.0.0.6", "HDS/1.0 200 OK\nHttp-Port=80\n");
    receive("10.0.0.7", "HDS/1.0 200 OK\nHttp-Port=88@evil.example\n");
    receive("10.0.0.8", "SEARCH * HDS/1.0\r\n\r\n");

    auto list = collect(*discovery);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(QVTest::addressesOf(list),
              (std::vector<std::string>{"http://10.0.0.5:88", "http://10.0.0.6", "http://10.0.0.7"}));
    EXPECT_EQ(list[0].name, "Foscam | FI9820");
    EXPECT_TRUE(list[0].brand.empty());
    EXPECT_EQ(list[0].api, &driver);

    // Bounded: a fourth camera replaces the least recently seen one.
    receive("10.0.0.9", "HDS/1.0 200 OK\nHttp-Port=8080\n");
    list = collect(*discovery);
    EXPECT_EQ(QVTest::addressesOf(list),
              (std::vector<std::string>{"http://10.0.0.6", "http://10.0.0.7", "http://10.0.0.9:8080"}));
}

}  // namespace
