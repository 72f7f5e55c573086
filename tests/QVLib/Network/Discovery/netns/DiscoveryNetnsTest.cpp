// Discovery against real peers: a python camera (SSDP, the two vendor
// probes, an HTTP server with its device description) and avahi-daemon with
// avahi-publish-service, inside network namespaces made by each test.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Discovery/CameraDiscoveryManager.h"
#include "QVLib/Network/Discovery/DiscoveryTestSupport.h"
#include "QVLib/Network/Discovery/MDNSBonjourCameraDiscovery.h"
#include "QVLib/Network/Discovery/netns/NetnsLab.h"
#include "QVLib/Network/Discovery/SSDPCameraDiscovery.h"
#include "QVLib/Network/Discovery/VendorCameraDiscovery.h"
#include "support/LogCapture.h"
#include "support/Peers.h"

namespace {

using namespace std::chrono_literals;
using QVLib::DiscoveredCamera;
using QVTest::NetnsLab;

const char* const kCameraAddress = "http://10.213.0.2:8080";
const char* const kPeerHttpPort = "8081";

class PrefixApi : public QVLib::Testing::FakeApi {
  public:
    PrefixApi(std::string typeName, std::vector<std::string> prefixes)
        : FakeApi(QVLib::IpCameraKind, std::move(typeName)), prefixes_(std::move(prefixes)) {}
    std::vector<std::string> getBonjourPrefixes() const override { return prefixes_; }

  private:
    std::vector<std::string> prefixes_;
};

// Drivers live as long as the program.
PrefixApi gBonjourDriver("Netns Test Bonjour Driver", {"QVTEST"});
QVLib::Testing::FakeApi gFoscamDriver(QVLib::IpCameraKind, QVLib::FoscamSSDPCameraDiscovery::kModelName);

int logged(const QVLib::Testing::ScopedLogCapture& log, const std::string& message) {
    int n = 0;
    for (const auto& call : log.calls()) n += call.message == message;
    return n;
}

int count(const std::vector<DiscoveredCamera>& cameras, const std::string& address) {
    int n = 0;
    for (const auto& c : cameras)
        n += static_cast<int>(std::count(c.addresses.begin(), c.addresses.end(), address));
    return n;
}

const DiscoveredCamera* find(const std::vector<DiscoveredCamera>& cameras, const std::string& address) {
    for (const auto& c : cameras)
        if (std::find(c.addresses.begin(), c.addresses.end(), address) != c.addresses.end()) return &c;
    return nullptr;
}

std::string listText(const std::vector<DiscoveredCamera>& cameras) {
    std::string text;
    for (const auto& c : cameras)
        for (const auto& a : c.addresses) text += "[" + c.name + " " + a + (c.api ? " +driver" : "") + "] ";
    return text;
}

class DiscoveryNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = NetnsLab::unavailableReason();
        QV_REQUIRE_PEER(why.empty(), "network namespace tests skipped: " << why);
        lab = std::make_unique<NetnsLab>();
        QV_REQUIRE_PEER(lab->ok(), "network namespace tests skipped: " << lab->error());
        ASSERT_TRUE(lab->enterRecorder());
        io = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock());
        drivers.registerApi(gFoscamDriver.getTypeName(), &gFoscamDriver);
        drivers.registerApi(gBonjourDriver.getTypeName(), &gBonjourDriver);
        settings.drivers = &drivers;
        settings.descriptionTimeout = 3s;
    }

    void TearDown() override {
        if (io) QVTest::runFor(*io, 50ms);  // let closed loaders and sockets finish
        lab.reset();
    }

    bool avahiOrSkip() {
        const std::string why = NetnsLab::avahiUnavailableReason();
        if (!why.empty()) {
            skipReason = "Bonjour tests skipped: " + why;
            return false;
        }
        return true;
    }

    // Starts the camera peer with extra arguments; false when it did not come up.
    bool startCamera(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{
            "/usr/bin/python3",
            std::string(QV_SOURCE_DIR) + "/tests/peers/discovery_camera_peer.py",
            "--ip",
            NetnsLab::kCameraIp,
            "--http-port",
            kPeerHttpPort,
            "--log",
            (lab->folder() / "camera-events.log").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        if (lab->spawn(arguments, lab->ns(NetnsLab::kCamera), "camera.log") < 0) return false;
        return NetnsLab::waitFor([&] { return lab->countLines("camera-events.log", "ready") == 1; }, 20s);
    }

    int events(const std::string& line) const { return lab->countLines("camera-events.log", line); }

    // Runs the I/O context until the discoverer's list satisfies the condition.
    template <class Discovery, class Condition>
    bool collectUntil(Discovery& discovery, std::vector<DiscoveredCamera>& cameras, Condition condition,
                      std::chrono::milliseconds limit = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            QVTest::runFor(*io, 100ms);
            // Only the Bonjour discoverer may be asked repeatedly: the others
            // close their socket in getCameras.
            std::vector<DiscoveredCamera> list;
            if constexpr (std::is_same_v<Discovery, QVLib::SSDPCameraDiscovery>) {
                for (const auto& record : discovery.getRecords()) list.push_back(record.camera);
            } else {
                discovery.getCameras(list);
            }
            cameras = list;
            if (condition(cameras)) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
    }

    std::unique_ptr<NetnsLab> lab;
    std::shared_ptr<boost::asio::io_context> io;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    QVLib::DriverRegistry drivers;
    QVLib::Network::Discovery::DiscoverySettings settings = [] {
        QVLib::Network::Discovery::DiscoverySettings onTheSystemClock;
        onTheSystemClock.clock = QVLib::makeSystemClock();
        return onTheSystemClock;
    }();
    std::string skipReason;
};

TEST_F(DiscoveryNetnsTest, SsdpFindsTheCameraAndReadsItsDescriptionOnce) {
    // The description names another host as presentation address and carries
    // control characters in its friendly name.
    ASSERT_TRUE(startCamera({"--presentation-host", "evil.example"})) << lab->readFile("camera.log");
    auto ssdp = QVLib::SSDPCameraDiscovery::create(loaders_, settings);
    ssdp->start();
    std::vector<DiscoveredCamera> cameras;
    ASSERT_TRUE(collectUntil(*ssdp, cameras, [](const auto& list) { return find(list, kCameraAddress); }))
        << listText(cameras) << lab->readFile("camera-events.log");
    const DiscoveredCamera* camera = find(cameras, kCameraAddress);
    EXPECT_EQ(camera->name, "LobbyCamera");
    EXPECT_EQ(camera->api, nullptr);
    EXPECT_EQ(events("http /description.xml"), 1);

    // Searching again: the camera answers again, its record stays one record
    // and its description is not fetched again.
    for (int round = 0; round < 3; ++round) {
        ssdp->start();
        ASSERT_TRUE(NetnsLab::waitFor(
            [&] {
                QVTest::runFor(*io, 50ms);
                return events("ssdp-search") == round + 2;
            },
            10s));
        QVTest::runFor(*io, 300ms);
    }
    std::vector<DiscoveredCamera> list;
    ssdp->getCameras(list);
    EXPECT_EQ(count(list, kCameraAddress), 1) << listText(list);
    EXPECT_EQ(count(list, "http://10.213.0.2"), 0) << listText(list);
    EXPECT_EQ(events("http /description.xml"), 1);
    EXPECT_EQ(ssdp->getPendingDescriptionCount(), 0u);
}

TEST_F(DiscoveryNetnsTest, SsdpDoesNotFetchALocationOnAnotherHost) {
    QVLib::Testing::ScopedLogCapture log;
    const std::string elsewhere =
        std::string("http://") + NetnsLab::kOtherCameraIp + ":" + kPeerHttpPort + "/description.xml";
    // The camera repeats each answer, as devices do.
    ASSERT_TRUE(startCamera({"--location", elsewhere, "--repeat", "4"})) << lab->readFile("camera.log");
    auto ssdp = QVLib::SSDPCameraDiscovery::create(loaders_, settings);
    ssdp->start();
    std::vector<DiscoveredCamera> cameras;
    ASSERT_TRUE(collectUntil(*ssdp, cameras, [](const auto& list) {
        return find(list, "http://10.213.0.2");
    })) << listText(cameras);
    QVTest::runFor(*io, 500ms);
    EXPECT_EQ(find(cameras, "http://10.213.0.2")->name, "");
    // Refused (and logged) once for the search, not once per answer.
    EXPECT_EQ(logged(log, "description location refused"), 1);
    EXPECT_EQ(events("http /description.xml"), 0);
    EXPECT_EQ(ssdp->getPendingDescriptionCount(), 0u);

    // The next search tries once more.
    ssdp->start();
    ASSERT_TRUE(NetnsLab::waitFor(
        [&] {
            QVTest::runFor(*io, 50ms);
            return events("ssdp-search") == 2;
        },
        10s));
    QVTest::runFor(*io, 500ms);
    EXPECT_EQ(logged(log, "description location refused"), 2);
    EXPECT_EQ(events("http /description.xml"), 0);
}

TEST_F(DiscoveryNetnsTest, SsdpDropsADescriptionThatIsTooLarge) {
    QVLib::Testing::ScopedLogCapture log;
    ASSERT_TRUE(startCamera({"--description", "huge"})) << lab->readFile("camera.log");
    auto ssdp = QVLib::SSDPCameraDiscovery::create(loaders_, settings);
    ssdp->start();
    ASSERT_TRUE(NetnsLab::waitFor(
        [&] {
            QVTest::runFor(*io, 50ms);
            return events("http /description.xml") == 1 && ssdp->getPendingDescriptionCount() == 0;
        },
        15s));
    std::vector<DiscoveredCamera> list;
    ssdp->getCameras(list);
    ASSERT_EQ(count(list, "http://10.213.0.2"), 1) << listText(list);
    EXPECT_EQ(find(list, "http://10.213.0.2")->name, "");
    EXPECT_EQ(logged(log, "description too large"), 1);
}

TEST_F(DiscoveryNetnsTest, SsdpGivesUpOnADescriptionThatStalls) {
    QVLib::Testing::ScopedLogCapture log;
    settings.descriptionTimeout = 300ms;
    ASSERT_TRUE(startCamera({"--description", "stall"})) << lab->readFile("camera.log");
    auto ssdp = QVLib::SSDPCameraDiscovery::create(loaders_, settings);
    ssdp->start();
    ASSERT_TRUE(NetnsLab::waitFor(
        [&] {
            QVTest::runFor(*io, 20ms);
            return events("http /description.xml") == 1;
        },
        15s));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(NetnsLab::waitFor(
        [&] {
            QVTest::runFor(*io, 20ms);
            return ssdp->getPendingDescriptionCount() == 0;
        },
        10s));
    // Well before the loader's own inactivity limit (tens of seconds).
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_EQ(logged(log, "description timed out"), 1);
    std::vector<DiscoveredCamera> list;
    ssdp->getCameras(list);
    EXPECT_EQ(find(list, "http://10.213.0.2")->name, "");
}

TEST_F(DiscoveryNetnsTest, VendorProbesFindTheCameraOnce) {
    ASSERT_TRUE(startCamera()) << lab->readFile("camera.log");
    auto probe = QVLib::FoscamUdp10000CameraDiscovery::create(io, settings);
    auto search = QVLib::FoscamSSDPCameraDiscovery::create(io, settings);
    // A second start while the socket is open sends nothing.
    probe->start();
    search->start();
    probe->start();
    search->start();
    ASSERT_TRUE(NetnsLab::waitFor(
        [&] {
            QVTest::runFor(*io, 50ms);
            return events("probe") >= 1 && events("hds-search") >= 1;
        },
        10s));
    QVTest::runFor(*io, 500ms);
    EXPECT_EQ(events("probe"), 1);
    EXPECT_EQ(events("hds-search"), 1);

    std::vector<DiscoveredCamera> probed;
    std::vector<DiscoveredCamera> searched;
    probe->getCameras(probed);
    search->getCameras(searched);
    ASSERT_EQ(probed.size(), 1u) << listText(probed);
    EXPECT_EQ(probed[0].name, "Foscam Lobby (00626E4A1B2C)");
    EXPECT_EQ(probed[0].brand, "Foscam");
    EXPECT_EQ(probed[0].addresses, std::vector<std::string>{kCameraAddress});
    ASSERT_EQ(searched.size(), 1u) << listText(searched);
    EXPECT_EQ(searched[0].addresses, std::vector<std::string>{kCameraAddress});
    EXPECT_EQ(searched[0].api, &gFoscamDriver);

    // After getCameras the next start probes again; the answers refresh the
    // same records.
    probe->start();
    search->start();
    ASSERT_TRUE(NetnsLab::waitFor(
        [&] {
            QVTest::runFor(*io, 50ms);
            return events("probe") == 2 && events("hds-search") == 2;
        },
        10s));
    QVTest::runFor(*io, 300ms);
    probe->getCameras(probed);
    search->getCameras(searched);
    EXPECT_EQ(probed.size(), 1u);
    EXPECT_EQ(searched.size(), 1u);
}

TEST_F(DiscoveryNetnsTest, BonjourListsAnAvahiServiceWhileItIsAnnounced) {
    QV_REQUIRE_PEER(avahiOrSkip(), skipReason);
    QVLib::Testing::ScopedLogCapture log;
    const std::string recorderBus = lab->startAvahi(NetnsLab::kRecorder);
    ASSERT_FALSE(recorderBus.empty()) << lab->error();
    const std::string cameraBus = lab->startAvahi(NetnsLab::kCamera);
    ASSERT_FALSE(cameraBus.empty()) << lab->error();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", recorderBus.c_str(), 1);

    const std::vector<std::string> publish{"avahi-publish-service", "QVTest Cam Lobby", "_http._tcp", "8080"};
    pid_t publisher = lab->spawn(publish, "", "publish.log", {{"DBUS_SYSTEM_BUS_ADDRESS", cameraBus}});
    ASSERT_GT(publisher, 0);

    QVLib::MDNSBonjourCameraDiscovery bonjour(io, "", 0, settings);
    const std::string address = std::string("http://") + NetnsLab::kCameraHost + ".local.:8080";
    std::vector<DiscoveredCamera> cameras;
    ASSERT_TRUE(collectUntil(
        bonjour, cameras, [&](const auto& list) { return find(list, address); }, 30s))
        << listText(cameras) << lab->readFile("publish.log");
    EXPECT_TRUE(bonjour.isBrowsing());
    const DiscoveredCamera* camera = find(cameras, address);
    EXPECT_EQ(camera->name, "QVTest Cam Lobby");
    EXPECT_EQ(camera->api, &gBonjourDriver);

    // Withdrawn: gone from the list at once (not an hour later).
    lab->stop(publisher);
    ASSERT_TRUE(collectUntil(
        bonjour, cameras, [&](const auto& list) { return !find(list, address); }, 20s))
        << listText(cameras);

    // Announced again: resolved again, one record.
    publisher = lab->spawn(publish, "", "publish2.log", {{"DBUS_SYSTEM_BUS_ADDRESS", cameraBus}});
    ASSERT_TRUE(collectUntil(
        bonjour, cameras, [&](const auto& list) { return find(list, address); }, 30s))
        << listText(cameras) << lab->readFile("publish2.log");
    QVTest::runFor(*io, 2s);
    bonjour.getCameras(cameras);
    EXPECT_EQ(count(cameras, address), 1) << listText(cameras);

    // The recorder's daemon goes away: no withdrawal can reach the list any
    // more, so it is emptied and the browse is over (logged).
    lab->stopAvahi(NetnsLab::kRecorder);
    ASSERT_TRUE(collectUntil(
        bonjour, cameras, [&](const auto& list) { return list.empty(); }, 20s))
        << listText(cameras);
    EXPECT_FALSE(bonjour.isBrowsing());
    EXPECT_EQ(logged(log, "Bonjour browse ended"), 1);
}

TEST_F(DiscoveryNetnsTest, BonjourPublishesTheRecordersService) {
    QV_REQUIRE_PEER(avahiOrSkip(), skipReason);
    const std::string recorderBus = lab->startAvahi(NetnsLab::kRecorder);
    ASSERT_FALSE(recorderBus.empty()) << lab->error();
    const std::string cameraBus = lab->startAvahi(NetnsLab::kCamera);
    ASSERT_FALSE(cameraBus.empty()) << lab->error();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", recorderBus.c_str(), 1);

    QVLib::MDNSBonjourCameraDiscovery bonjour(io, "QV Recorder Netns", 47127, settings);
    QVLib::QVBonjourServer publisher;
    ASSERT_EQ(publisher.registerServer("QV Viewer Netns", 47128), 0);

    // Seen from the camera's side of the link, through its own avahi-daemon.
    std::string browsed;
    const bool seen = NetnsLab::waitFor(
        [&] {
            lab->run(
                {"avahi-browse", "--resolve", "--parsable", "--terminate", "--no-db-lookup", "_http._tcp"},
                &browsed);
            return browsed.find("QV\\032Recorder\\032Netns") != std::string::npos &&
                   browsed.find("QV\\032Viewer\\032Netns") != std::string::npos &&
                   browsed.find(";47127;\"path=/qv\"") != std::string::npos;
        },
        30s);
    publisher.unregisterAll();
    EXPECT_TRUE(seen) << browsed;
}

TEST_F(DiscoveryNetnsTest, ManagerListsEachDeviceOnce) {
    QV_REQUIRE_PEER(avahiOrSkip(), skipReason);
    const std::string recorderBus = lab->startAvahi(NetnsLab::kRecorder);
    ASSERT_FALSE(recorderBus.empty()) << lab->error();
    const std::string cameraBus = lab->startAvahi(NetnsLab::kCamera);
    ASSERT_FALSE(cameraBus.empty()) << lab->error();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", recorderBus.c_str(), 1);
    ASSERT_GT(lab->spawn({"avahi-publish-service", "QVTest Cam Lobby", "_http._tcp", "8080"}, "",
                         "publish.log", {{"DBUS_SYSTEM_BUS_ADDRESS", cameraBus}}),
              0);
    ASSERT_TRUE(startCamera()) << lab->readFile("camera.log");

    auto manager = std::make_shared<QVLib::CameraDiscoveryManager>(loaders_, "", 0, settings);
    const std::string bonjourAddress = std::string("http://") + NetnsLab::kCameraHost + ".local.:8080";

    // The camera answers SSDP (with a description), both vendor probes and
    // Bonjour; its IP address is listed once, by the record the merge keeps.
    std::vector<DiscoveredCamera> cameras;
    bool complete = false;
    for (int round = 0; round < 15 && !complete; ++round) {
        manager->start();
        QVTest::runFor(*io, 1s);
        cameras.clear();
        manager->getCameras(cameras);
        const DiscoveredCamera* camera = find(cameras, kCameraAddress);
        complete = camera && find(cameras, bonjourAddress) && events("http /description.xml") == 1 &&
                   camera->name == "Foscam Lobby (00626E4A1B2C)";
    }
    ASSERT_TRUE(complete) << listText(cameras);
    EXPECT_EQ(count(cameras, kCameraAddress), 1) << listText(cameras);
    EXPECT_EQ(count(cameras, bonjourAddress), 1) << listText(cameras);
    EXPECT_EQ(find(cameras, bonjourAddress)->api, &gBonjourDriver);

    // More searches and re-announcements do not grow the list.
    const std::size_t size = cameras.size();
    for (int round = 0; round < 3; ++round) {
        manager->start();
        QVTest::runFor(*io, 700ms);
        cameras.clear();
        manager->getCameras(cameras);
        EXPECT_EQ(cameras.size(), size) << listText(cameras);
        EXPECT_EQ(count(cameras, kCameraAddress), 1) << listText(cameras);
    }
}

}  // namespace
