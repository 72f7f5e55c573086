#include <gtest/gtest.h>

#include <avahi-common/address.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Network/Discovery/AvahiBrowseTracker.h"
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
    QVLib::DriverRegistry drivers;
    for (QVLib::IHttpApi* api :
         std::initializer_list<QVLib::IHttpApi*>{&axisB, &axisA, &recorder, &longPrefix})
        drivers.registerApi(api->getTypeName(), api);

    EXPECT_EQ(MDNSBonjourCameraDiscovery::findApiForService(drivers, "AXIS M1065-L - 00408C123456"), &axisA);
    EXPECT_EQ(MDNSBonjourCameraDiscovery::findApiForService(drivers, "axis p1448"), &axisB);
    EXPECT_EQ(MDNSBonjourCameraDiscovery::findApiForService(drivers, "My AXIS camera"), nullptr);
    EXPECT_EQ(MDNSBonjourCameraDiscovery::findApiForService(drivers, "LongCamera"), nullptr);
    EXPECT_EQ(MDNSBonjourCameraDiscovery::findApiForService(drivers, "QVR Recorder"),
              nullptr);  // kind 1 only
}

class BonjourRecordsTest : public ::testing::Test {
  protected:
    BonjourRecordsTest() { settings = QVTest::settingsWith(clock); }

    QVLib::Testing::ScopedLogCapture log;
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    QVTest::ManualClock clock;
    QVLib::Network::Discovery::DiscoverySettings settings = [] {
        QVLib::Network::Discovery::DiscoverySettings onTheSystemClock;
        onTheSystemClock.clock = QVLib::makeSystemClock();
        return onTheSystemClock;
    }();
};

using Link = MDNSBonjourCameraDiscovery::Link;

MDNSBonjourCameraDiscovery::ServiceId service(const std::string& name) {
    return {name, "_http._tcp", "local"};
}

// Links as Avahi numbers them: an interface index, IPv4 (0) or IPv6 (1).
constexpr Link kEth0V4{2, AVAHI_PROTO_INET};
constexpr Link kEth0V6{2, AVAHI_PROTO_INET6};
constexpr Link kWlanV4{3, AVAHI_PROTO_INET};

// Announced and resolved (as the Avahi thread posts it).
void announce(MDNSBonjourCameraDiscovery& discovery, const std::string& name, QVLib::IHttpApi* api,
              const std::string& host, uint16_t port, Link link = kEth0V4) {
    discovery.serviceAnnounced(link, service(name));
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

    // Announced and resolved again, also on other links: the one record of
    // the service is refreshed, or takes the new port.
    clock.advance(std::chrono::minutes(40));
    for (const Link& link : {kEth0V4, kEth0V6, kWlanV4})
        announce(discovery, "Cam Lobby", &driver, "cam-lobby.local.", 8080, link);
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
    announce(discovery, "Cam Lobby", nullptr, "cam-lobby.local.", 80, kEth0V4);
    // Also heard over IPv6 on the same interface, and on a second interface.
    discovery.serviceAnnounced(kEth0V6, service("Cam Lobby"));
    discovery.serviceAnnounced(kWlanV4, service("Cam Lobby"));
    announce(discovery, "Cam Door", nullptr, "cam-door.local.", 80, kEth0V4);
    std::vector<QVLib::DiscoveredCamera> list;

    clock.advance(std::chrono::hours(5));
    discovery.getCameras(list);
    EXPECT_EQ(QVTest::addressesOf(list),
              (std::vector<std::string>{"http://cam-lobby.local.:80", "http://cam-door.local.:80"}));

    // Withdrawn over IPv4 and from the second interface: still announced
    // over IPv6, still listed.
    discovery.serviceWithdrawn(kEth0V4, service("Cam Lobby"));
    discovery.serviceWithdrawn(kWlanV4, service("Cam Lobby"));
    discovery.getCameras(list);
    EXPECT_EQ(list.size(), 2u);
    // Withdrawn from the last link: gone, and a resolution that finishes late
    // does not bring it back.
    discovery.serviceWithdrawn(kEth0V6, service("Cam Lobby"));
    discovery.addResolvedService(service("Cam Lobby"), nullptr, "cam-lobby.local.", 80);
    discovery.getCameras(list);
    EXPECT_EQ(QVTest::addressesOf(list), (std::vector<std::string>{"http://cam-door.local.:80"}));
    // A withdrawal of something never announced, or from a link it was not
    // announced on, changes nothing.
    discovery.serviceWithdrawn(kEth0V4, service("Unknown"));
    discovery.serviceWithdrawn(kEth0V6, service("Cam Door"));
    discovery.serviceWithdrawn({9, AVAHI_PROTO_INET}, service("Cam Door"));
    discovery.getCameras(list);
    EXPECT_EQ(list.size(), 1u);

    // Announced again: listed again.
    announce(discovery, "Cam Lobby", nullptr, "cam-lobby.local.", 80);
    discovery.getCameras(list);
    EXPECT_EQ(list.size(), 2u);

    // The browse ended (the daemon went away): no withdrawal can come any
    // more, so nothing stays listed; a new announcement starts over.
    discovery.browseEnded();
    discovery.getCameras(list);
    EXPECT_TRUE(list.empty());
    announce(discovery, "Cam Door", nullptr, "cam-door.local.", 80);
    discovery.getCameras(list);
    EXPECT_EQ(list.size(), 1u);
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
    // What Avahi is given: one string, serialised back to the same bytes.
    AvahiStringList* list = QVLib::Network::Discovery::makeTxtRecordList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(avahi_string_list_length(list), 1u);
    char wire[64];
    const std::size_t size = avahi_string_list_serialize(list, wire, sizeof wire);
    EXPECT_EQ(std::string(wire, size), MDNSBonjourCameraDiscovery::getTxtRecord());
    char* text = avahi_string_list_to_string(list);
    EXPECT_STREQ(text, "\"path=/qv\"");
    avahi_free(text);
    avahi_string_list_free(list);
}

// --- the Avahi thread's bookkeeping, without a daemon ------------------------------

using QVLib::Network::Discovery::AvahiBrowseTracker;
using QVLib::Network::Discovery::BonjourLink;
using QVLib::Network::Discovery::BonjourService;

std::string linkText(const BonjourLink& link) {
    return std::to_string(link.interfaceIndex) + "/" + (link.protocol == AVAHI_PROTO_INET6 ? "v6" : "v4");
}

// Resolutions as handles the test can name: the n-th started is handle n.
class FakeResolvers : public QVLib::Network::Discovery::IResolvers {
  public:
    void* startResolve(const BonjourLink& link, const BonjourService& service) override {
        if (refuse) return nullptr;
        started.push_back(linkText(link) + " " + service.name);
        return handle(started.size());
    }
    void releaseResolve(void* released) override {
        for (std::size_t n = 1; n <= started.size(); ++n)
            if (handle(n) == released) releasedNumbers.push_back(n);
    }
    void* handle(std::size_t n) { return &slots_[n]; }

    bool refuse = false;
    std::vector<std::string> started;
    std::vector<std::size_t> releasedNumbers;

  private:
    char slots_[64] = {};
};

class JournalEvents : public QVLib::Network::Discovery::IBrowseEvents {
  public:
    void announced(const BonjourLink& link, const BonjourService& service) override {
        journal.push_back("announced " + linkText(link) + " " + service.name);
    }
    void withdrawn(const BonjourLink& link, const BonjourService& service) override {
        journal.push_back("withdrawn " + linkText(link) + " " + service.name);
    }
    void resolved(const BonjourService& service, const std::string& hostTarget, uint16_t port) override {
        journal.push_back("resolved " + service.name + " " + hostTarget + " " + std::to_string(port));
    }
    void ended() override { journal.push_back("ended"); }

    std::vector<std::string> take() { return std::exchange(journal, {}); }
    std::vector<std::string> journal;
};

class AvahiTrackerTest : public ::testing::Test {
  protected:
    void browse(AvahiBrowserEvent event, const BonjourLink& link, const char* name) {
        tracker.onBrowse(event, link, name, "_http._tcp", "local");
    }

    QVLib::Testing::ScopedLogCapture log;
    FakeResolvers resolvers;
    JournalEvents events;
    AvahiBrowseTracker tracker{resolvers, events, 3};
};

using Journal = std::vector<std::string>;

TEST_F(AvahiTrackerTest, OneResolutionPerServiceAndLinkUntilItAnswersOrIsWithdrawn) {
    browse(AVAHI_BROWSER_NEW, kEth0V4, "Cam Lobby");
    browse(AVAHI_BROWSER_NEW, kEth0V4, "Cam Lobby");  // heard again: no second resolution
    browse(AVAHI_BROWSER_NEW, kEth0V6, "Cam Lobby");
    browse(AVAHI_BROWSER_NEW, kEth0V4, "Cam Door");
    browse(AVAHI_BROWSER_ALL_FOR_NOW, {}, nullptr);
    browse(AVAHI_BROWSER_CACHE_EXHAUSTED, {}, nullptr);
    tracker.onBrowse(AVAHI_BROWSER_NEW, kEth0V4, "No type", nullptr, "local");
    EXPECT_EQ(events.take(), (Journal{"announced 2/v4 Cam Lobby", "announced 2/v4 Cam Lobby",
                                      "announced 2/v6 Cam Lobby", "announced 2/v4 Cam Door"}));
    EXPECT_EQ(resolvers.started, (Journal{"2/v4 Cam Lobby", "2/v6 Cam Lobby", "2/v4 Cam Door"}));

    // An answer: the host in absolute form, the resolution released.
    tracker.onResolve(resolvers.handle(1), AVAHI_RESOLVER_FOUND, "cam-lobby.local", 8080);
    // A failed one: released, nothing reported.
    tracker.onResolve(resolvers.handle(2), AVAHI_RESOLVER_FAILURE, nullptr, 0);
    EXPECT_EQ(events.take(), (Journal{"resolved Cam Lobby cam-lobby.local. 8080"}));
    EXPECT_EQ(resolvers.releasedNumbers, (std::vector<std::size_t>{1, 2}));

    // Withdrawn while resolving: the resolution ends before the withdrawal
    // is reported, and an answer that was on its way is dropped.
    browse(AVAHI_BROWSER_REMOVE, kEth0V4, "Cam Door");
    EXPECT_EQ(resolvers.releasedNumbers, (std::vector<std::size_t>{1, 2, 3}));
    tracker.onResolve(resolvers.handle(3), AVAHI_RESOLVER_FOUND, "cam-door.local", 80);
    EXPECT_EQ(events.take(), (Journal{"withdrawn 2/v4 Cam Door"}));
    EXPECT_EQ(tracker.pendingCount(), 0u);

    // Announced again on the link: resolved again.
    browse(AVAHI_BROWSER_NEW, kEth0V4, "Cam Lobby");
    EXPECT_EQ(resolvers.started.size(), 4u);
    EXPECT_EQ(resolvers.releasedNumbers.size(), 3u);
}

TEST_F(AvahiTrackerTest, ResolutionsInProgressAreBounded) {
    for (const char* name : {"A", "B", "C", "D"}) browse(AVAHI_BROWSER_NEW, kEth0V4, name);
    // The fourth is listed as announced, not resolved, and logged.
    EXPECT_EQ(events.take().size(), 4u);
    EXPECT_EQ(resolvers.started, (Journal{"2/v4 A", "2/v4 B", "2/v4 C"}));
    EXPECT_EQ(log.calls().back().message, "too many pending resolutions");
    // A resolution that cannot start leaves nothing pending.
    tracker.onResolve(resolvers.handle(1), AVAHI_RESOLVER_FOUND, "a.local.", 80);
    resolvers.refuse = true;
    browse(AVAHI_BROWSER_NEW, kEth0V4, "E");
    EXPECT_EQ(tracker.pendingCount(), 2u);
}

TEST_F(AvahiTrackerTest, BrowseFailureReleasesEverythingAndEndsOnce) {
    browse(AVAHI_BROWSER_NEW, kEth0V4, "A");
    browse(AVAHI_BROWSER_NEW, kEth0V6, "A");
    events.take();
    browse(AVAHI_BROWSER_FAILURE, {}, nullptr);
    EXPECT_EQ(events.take(), (Journal{"ended"}));
    EXPECT_EQ(resolvers.releasedNumbers, (std::vector<std::size_t>{1, 2}));
    EXPECT_TRUE(tracker.hasEnded());
    // Nothing after the end: no events, no resolutions, no second end.
    browse(AVAHI_BROWSER_NEW, kWlanV4, "B");
    browse(AVAHI_BROWSER_REMOVE, kEth0V4, "A");
    tracker.onResolve(resolvers.handle(1), AVAHI_RESOLVER_FOUND, "a.local", 80);
    tracker.endBrowse();
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ(resolvers.started.size(), 2u);
}

TEST(AvahiTranslation, HostNamesBecomeAbsolute) {
    const struct {
        const char* avahi;
        const char* target;
    } cases[] = {
        {"cam-lobby.local", "cam-lobby.local."},
        {"cam-lobby.local.", "cam-lobby.local."},
        {"axis-00408c123456.local", "axis-00408c123456.local."},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVLib::Network::Discovery::hostTargetOf(c.avahi), c.target) << c.avahi;
}

}  // namespace
