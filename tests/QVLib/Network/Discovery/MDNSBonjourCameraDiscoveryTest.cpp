#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/DeviceApiFactory.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Network/Discovery/DiscoveryTestSupport.h"
#include "QVLib/Network/Discovery/MDNSBonjourCameraDiscovery.h"
#include "support/LogCapture.h"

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

MDNSBonjourCameraDiscovery::ServiceId service(const std::string& name) {
    return {name, "_http._tcp.", "local."};
}

// Announced and resolved (as the browse thread does it).
void announce(MDNSBonjourCameraDiscovery& discovery, const std::string& name, QVLib::IHttpApi* api,
              const std::string& host, uint16_t port, uint32_t interfaceIndex = 2) {
    discovery.serviceAnnounced(interfaceIndex, service(name));
    discovery.addResolvedService(service(name), api, host, port);
}

TEST_F(BonjourRecordsTest, ResolutionsBecomeOneRecordPerService) {
    static PrefixApi driver(QVLib::IpCameraKind, "Bonjour Records Driver", {"CAM"});
    MDNSBonjourCameraDiscovery discovery(io, "", 0, settings);
    EXPECT_EQ(discovery.getName(), "Bonjour");
    EXPECT_EQ(discovery.start(), 0);

    announce(discovery, "Cam Lobby", &driver, "cam-lobby.local.", 8080);
    announce(discovery, "Printer", nullptr, "printer.local.", 0);
    announce(discovery, "Evil\r\nName\x01", nullptr, "evil.local.", 80);
    announce(discovery, "Redirect", nullptr, "evil.example/x?", 80);
    announce(discovery, "User", nullptr, "user@evil.example", 80);
    // A resolution of a service that was never announced (or is gone).
    discovery.addResolvedService(service("Ghost"), nullptr, "ghost.local.", 80);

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

    // Announced and resolved again, also on another interface: the one
    // record of the service is refreshed, or takes the new port.
    clock.advance(std::chrono::minutes(40));
    for (uint32_t i = 1; i <= 3; ++i) announce(discovery, "Cam Lobby", &driver, "cam-lobby.local.", 8080, i);
    discovery.getCameras(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].lastSeen, clock.now());
    announce(discovery, "Cam Lobby", &driver, "cam-lobby.local.", 8081);
    discovery.getCameras(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].addresses, (std::vector<std::string>{"http://cam-lobby.local.:8081"}));
}

// The list follows the browse: no expiry while a service stays announced (an
// announced service is not announced again), gone at once when withdrawn.
TEST_F(BonjourRecordsTest, RecordsFollowAnnouncementsNotTheirAge) {
    MDNSBonjourCameraDiscovery discovery(io, "", 0, settings);
    announce(discovery, "Cam Lobby", nullptr, "cam-lobby.local.", 80, 2);
    discovery.serviceAnnounced(3, service("Cam Lobby"));  // also on a second interface
    announce(discovery, "Cam Door", nullptr, "cam-door.local.", 80, 2);
    std::vector<QVLib::DiscoveredCamera> list;

    clock.advance(std::chrono::hours(5));
    discovery.getCameras(list);
    EXPECT_EQ(QVTest::addressesOf(list),
              (std::vector<std::string>{"http://cam-lobby.local.:80", "http://cam-door.local.:80"}));

    // Withdrawn from one of its two interfaces: still there.
    discovery.serviceWithdrawn(2, service("Cam Lobby"));
    discovery.getCameras(list);
    EXPECT_EQ(list.size(), 2u);
    // Withdrawn from the last one: gone, and a resolution that finishes late
    // does not bring it back.
    discovery.serviceWithdrawn(3, service("Cam Lobby"));
    discovery.addResolvedService(service("Cam Lobby"), nullptr, "cam-lobby.local.", 80);
    discovery.getCameras(list);
    EXPECT_EQ(QVTest::addressesOf(list), (std::vector<std::string>{"http://cam-door.local.:80"}));
    // A withdrawal of something never announced changes nothing.
    discovery.serviceWithdrawn(2, service("Unknown"));
    discovery.serviceWithdrawn(9, service("Cam Door"));
    discovery.getCameras(list);
    EXPECT_EQ(list.size(), 1u);

    // Announced again: listed again.
    announce(discovery, "Cam Lobby", nullptr, "cam-lobby.local.", 80);
    discovery.getCameras(list);
    EXPECT_EQ(list.size(), 2u);
}

TEST_F(BonjourRecordsTest, RecordListIsBounded) {
    settings.maxRecords = 5;
    MDNSBonjourCameraDiscovery discovery(io, "", 0, settings);
    for (int i = 0; i < 50; ++i) {
        announce(discovery, "Service " + std::to_string(i), nullptr, "host.local.",
                 static_cast<uint16_t>(1000 + i));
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
