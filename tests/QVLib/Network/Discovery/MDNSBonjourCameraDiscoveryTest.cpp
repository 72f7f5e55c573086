#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/DeviceApiFactory.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Network/Discovery/DiscoveryTestSupport.h"
#include "QVLib/Network/Discovery/MDNSBonjourCameraDiscovery.h"
#include "QVLib/Util/LogCapture.h"

namespace {

using QVLib::MDNSBonjourCameraDiscovery;

class PrefixApi : public QVLib::Testing::FakeApi {
  public:
    PrefixApi(int32_t kind, std::string typeName, std::vector<std::string> prefixes)
        : FakeApi(kind, std::move(typeName)), prefixes_(std::move(prefixes)) {}
    std::vector<std::string> getBonjourPrefixes() const override { return prefixes_; }

  private:
    std::vector<std::string> prefixes_;
};

TEST(BonjourDriverLookup, PrefixAtTheStartIgnoringCaseFirstDriverWins) {
    // Registered drivers live as long as the program.
    static PrefixApi axisB(QVLib::IpCameraKind, "Bonjour Test B", {"AXIS"});
    static PrefixApi axisA(QVLib::IpCameraKind, "Bonjour Test A", {"nothing", "axis m"});
    static PrefixApi recorder(QVLib::RecorderKind, "Bonjour Test Recorder", {"QVR"});
    static PrefixApi longPrefix(QVLib::IpCameraKind, "Bonjour Test Long", {"LongCameraPrefix"});
    for (QVLib::IHttpApi* api :
         std::initializer_list<QVLib::IHttpApi*>{&axisB, &axisA, &recorder, &longPrefix})
        QVLib::DeviceApiFactory::registerApi(api->getTypeName(), api);

    EXPECT_EQ(MDNSBonjourCameraDiscovery::findApiForService("AXIS M1065-L - 00408C123456"), &axisA);
    EXPECT_EQ(MDNSBonjourCameraDiscovery::findApiForService("axis p1448"), &axisB);
    EXPECT_EQ(MDNSBonjourCameraDiscovery::findApiForService("My AXIS camera"), nullptr);
    EXPECT_EQ(MDNSBonjourCameraDiscovery::findApiForService("LongCamera"), nullptr);
    EXPECT_EQ(MDNSBonjourCameraDiscovery::findApiForService("QVR Recorder"), nullptr);  // kind 1 only
}

class BonjourRecordsTest : public ::testing::Test {
  protected:
    BonjourRecordsTest() {
        settings = QVTest::settingsWith(clock);
        settings.bonjourWaitLimit = std::chrono::milliseconds(20);
        settings.bonjourPause = std::chrono::milliseconds(5);
    }

    QVLib::Testing::ScopedLogCapture log;
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    QVTest::ManualClock clock;
    QVLib::Discovery::DiscoverySettings settings;
};

TEST_F(BonjourRecordsTest, ResolutionsBecomeRecordsOncePerServiceAndAddress) {
    static PrefixApi driver(QVLib::IpCameraKind, "Bonjour Records Driver", {"CAM"});
    MDNSBonjourCameraDiscovery discovery(io, "", 0, settings);
    EXPECT_EQ(discovery.getName(), "Bonjour");
    EXPECT_EQ(discovery.start(), 0);

    discovery.addResolvedService("Cam Lobby", &driver, "cam-lobby.local.", 8080);
    discovery.addResolvedService("Printer", nullptr, "printer.local.", 0);
    discovery.addResolvedService("Evil\r\nName\x01", nullptr, "evil.local.", 80);
    discovery.addResolvedService("Redirect", nullptr, "evil.example/x?", 80);
    discovery.addResolvedService("User", nullptr, "user@evil.example", 80);

    std::vector<QVLib::DiscoveredCamera> list{QVTest::camera("replaced", "http://x")};
    EXPECT_EQ(discovery.getCameras(list), 0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "Cam Lobby");
    EXPECT_EQ(list[0].addresses, (std::vector<std::string>{"http://cam-lobby.local.:8080"}));
    EXPECT_EQ(list[0].api, &driver);
    EXPECT_TRUE(list[0].brand.empty());
    EXPECT_EQ(list[0].lastSeen, clock.now());
    EXPECT_EQ(list[1].addresses, (std::vector<std::string>{"http://printer.local.:"}));
    EXPECT_EQ(list[2].name, "EvilName");
    int refused = 0;
    for (const auto& call : log.calls()) refused += call.message == "unusable host name";
    EXPECT_EQ(refused, 2);

    // Announced and resolved again: the record is refreshed, not repeated.
    clock.advance(std::chrono::minutes(40));
    for (int i = 0; i < 5; ++i) discovery.addResolvedService("Cam Lobby", &driver, "cam-lobby.local.", 8080);
    discovery.getCameras(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].lastSeen, clock.now());

    // Another port of the same host is another record.
    discovery.addResolvedService("Cam Lobby", &driver, "cam-lobby.local.", 8081);
    discovery.getCameras(list);
    EXPECT_EQ(list.size(), 4u);

    // Records not seen for the lifetime are forgotten.
    clock.advance(std::chrono::minutes(20));
    discovery.getCameras(list);
    EXPECT_EQ(QVTest::addressesOf(list),
              (std::vector<std::string>{"http://cam-lobby.local.:8080", "http://cam-lobby.local.:8081"}));
}

TEST_F(BonjourRecordsTest, RecordListIsBounded) {
    settings.maxRecords = 5;
    MDNSBonjourCameraDiscovery discovery(io, "", 0, settings);
    for (int i = 0; i < 50; ++i) {
        discovery.addResolvedService("Service " + std::to_string(i), nullptr, "host.local.", 1000 + i);
        clock.advance(std::chrono::seconds(1));
    }
    std::vector<QVLib::DiscoveredCamera> list;
    discovery.getCameras(list);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list.front().name, "Service 45");
    EXPECT_EQ(list.back().name, "Service 49");
}

TEST(BonjourPublication, TxtRecordIsOneLengthPrefixedString) {
    EXPECT_EQ(MDNSBonjourCameraDiscovery::getTxtRecord(), std::string("\x08path=/qv", 9));
}

}  // namespace
