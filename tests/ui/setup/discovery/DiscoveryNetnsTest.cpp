// WS-Discovery and UPnP discovery against python peers in the "camera"
// namespace of a NetnsLab, the components in the "recorder" namespace: an
// ONVIF camera answering the probe and announcing itself, and a UPnP device
// answering the SSDP search and serving its description.
#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Discovery/netns/NetnsLab.h"
#include "support/Peers.h"
#include "ui/setup/discovery/QVUPnPDiscovery.h"
#include "ui/setup/discovery/QVWsDiscovery.h"

namespace {

using namespace std::chrono_literals;
using QVTest::NetnsLab;
using namespace Ui;

struct Reports : QVDiscoveryDelegate {
    void onDeviceFound(QVDiscoveryProtocol*, const QVWsDevicePtr& device,
                       const QVWsDevicePtr& replaced) override {
        found.push_back({device, replaced});
    }
    void onDeviceLost(QVDiscoveryProtocol*, const QVWsDevicePtr&) override {}
    std::vector<std::pair<QVWsDevicePtr, QVWsDevicePtr>> found;
};

class DiscoveryNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = NetnsLab::unavailableReason();
        QV_REQUIRE_PEER(why.empty(), "network namespace tests skipped: " << why);
        lab_ = std::make_unique<NetnsLab>();
        QV_REQUIRE_PEER(lab_->ok(), "network namespace tests skipped: " << lab_->error());
        // The component's sockets are made on this thread, inside the lab.
        ASSERT_TRUE(lab_->enterRecorder());
    }
    void TearDown() override {
        if (lab_) lab_->leave();
        lab_.reset();
    }

    bool startPeer(const std::string& script, std::vector<std::string> extra) {
        std::vector<std::string> arguments{"/usr/bin/python3",
                                           std::string(QV_SOURCE_DIR) + "/tests/peers/" + script,
                                           "--ip",
                                           NetnsLab::kCameraIp,
                                           "--log",
                                           (lab_->folder() / "events.log").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        if (lab_->spawn(arguments, lab_->ns(NetnsLab::kCamera), "peer.log") < 0) return false;
        return NetnsLab::waitFor([&] { return lab_->countLines("events.log", "ready") == 1; }, 20s);
    }

    std::unique_ptr<NetnsLab> lab_;
};

TEST_F(DiscoveryNetns, WsDiscoveryHearsTheHelloAndTheAnswerToItsProbe) {
    auto reports = std::make_shared<Reports>();
    QVWsDiscovery discovery(std::make_shared<QVDeviceTags>());
    discovery.setDelegate(reports);
    ASSERT_EQ(discovery.startDiscovery(), 0);

    // The camera comes up after the first probe and announces itself.
    ASSERT_TRUE(startPeer("wsd_camera_peer.py", {"--hello"})) << lab_->readFile("peer.log");
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports->found.size() == 1; }, 20000))
        << lab_->readFile("peer.log");
    const QVWsDevicePtr hello = reports->found[0].first;
    EXPECT_EQ(hello->name(), "Front Door");
    // Its address on another host is left out.
    EXPECT_EQ(hello->addresses(), QStringList{"http://10.213.0.2:8080"});
    EXPECT_TRUE(hello->isPtz());

    discovery.sendProbe();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports->found.size() == 2; }, 20000))
        << lab_->readFile("peer.log");
    EXPECT_EQ(reports->found[1].second, hello);
    EXPECT_EQ(discovery.devices().size(), 1u);
    EXPECT_EQ(lab_->countLines("events.log", std::string("probe 908 ") + QVWsDiscovery::kProbeMessageId), 1);
    EXPECT_EQ(discovery.stopDiscovery(), 0);
}

TEST_F(DiscoveryNetns, UPnPDiscoveryReadsTheDescriptionOfTheAnsweringDevice) {
    ASSERT_TRUE(
        startPeer("discovery_camera_peer.py", {"--http-port", "8081", "--friendly-name", "Lobby Camera"}))
        << lab_->readFile("peer.log");
    auto reports = std::make_shared<Reports>();
    QVUPnPDiscovery discovery(std::make_shared<QVDeviceTags>());
    discovery.setDelegate(reports);
    ASSERT_EQ(discovery.startDiscovery(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports->found.empty(); }, 20000))
        << lab_->readFile("peer.log");
    const QVWsDevicePtr device = reports->found[0].first;
    EXPECT_EQ(device->name(), "Lobby Camera");
    EXPECT_EQ(device->addresses(), QStringList{"http://10.213.0.2:8080"});
    EXPECT_EQ(device->api(), nullptr);
    EXPECT_EQ(lab_->countLines("events.log", "http /description.xml"), 1);
}

}  // namespace
