// The port mappers against a real gateway: miniupnpd (UPnP IGD and NAT-PMP)
// in the "camera" namespace of a NetnsLab acting as the router, our client in
// the "recorder" namespace with its default route through it, and upnpc and
// natpmpc as the reference clients that must see what we mapped.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Discovery/SSDPCameraDiscovery.h"
#include "QVLib/Network/Discovery/netns/NetnsLab.h"
#include "QVLib/Network/PortMap/DefaultGateway.h"
#include "QVLib/Network/PortMap/NatPmpHelper.h"
#include "QVLib/Network/PortMap/PortForwarder.h"
#include "support/Peers.h"
#include "support/Wait.h"

namespace {

QVLib::Network::Discovery::DiscoverySettings discoveryOnTheSystemClock() {
    QVLib::Network::Discovery::DiscoverySettings settings;
    settings.clock = QVLib::makeSystemClock();
    return settings;
}

using namespace std::chrono_literals;
using QVLib::Network::NatPmpHelper;
using QVLib::Network::PortForwarder;
using QVLib::Network::UPnPPortForwardHelper;
using QVTest::NetnsLab;

// The router's public address as miniupnpd reports it.
const char* const kPublicAddress = "11.22.33.44";

struct ChangeCounter : QVLib::Network::IPortForwarderDelegate {
    void onPortForwardChanged() override { ++changes; }
    int changes = 0;
};

class PortMapNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = NetnsLab::unavailableReason();
        QV_REQUIRE_PEER(why.empty(), "network namespace tests skipped: " << why);
        for (const char* program : {"miniupnpd", "upnpc", "natpmpc", "nft"})
            QV_REQUIRE_PEER(
                QVTest::haveProgram(program) || std::ifstream(std::string("/usr/sbin/") + program).good(),
                program << " is not installed");
        lab_ = std::make_unique<NetnsLab>();
        QV_REQUIRE_PEER(lab_->ok(), "network namespace tests skipped: " << lab_->error());
        ASSERT_TRUE(startGateway()) << lab_->readFile("miniupnpd.log") << lab_->readFile("run.out");
        ASSERT_TRUE(lab_->enterRecorder());
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
    }

    void TearDown() override {
        forwarder_.reset();
        if (io_) {
            io_->restart();
            io_->run_for(50ms);
        }
        io_.reset();
        if (lab_) lab_->leave();
        lab_.reset();
    }

    // miniupnpd on the camera side: LAN on the lab's pair, WAN on a veth of
    // its own, its port mappings in an nftables table made here.
    bool startGateway() {
        const std::string gw = lab_->ns(NetnsLab::kCamera);
        const std::string client = lab_->ns(NetnsLab::kRecorder);
        const auto folder = lab_->folder();
        std::ofstream(folder / "upnp.nft")
            << "table inet qvupnp {\n"
               "  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }\n"
               "  chain miniupnpd { }\n"
               "  chain prerouting { type nat hook prerouting priority dstnat; policy accept; "
               "jump prerouting_miniupnpd; }\n"
               "  chain postrouting { type nat hook postrouting priority srcnat; policy accept; "
               "jump postrouting_miniupnpd; }\n"
               "  chain prerouting_miniupnpd { }\n"
               "  chain postrouting_miniupnpd { }\n"
               "}\n";
        std::ofstream(folder / "miniupnpd.conf")
            << "ext_ifname=wan0\nlistening_ip=" << gw
            << "\nport=2189\nenable_natpmp=yes\nenable_upnp=yes\nsecure_mode=yes\nsystem_uptime=yes\n"
               "ext_ip="
            << kPublicAddress
            << "\nforce_igd_desc_v1=yes\n"
               "uuid=3e1c8a52-1d2b-4b8e-9e0e-5a4c9d3f2b10\n"
               "upnp_table_name=qvupnp\nupnp_nat_table_name=qvupnp\nupnp_forward_chain=miniupnpd\n"
               "upnp_nat_chain=prerouting_miniupnpd\nupnp_nat_postrouting_chain=postrouting_miniupnpd\n"
               "allow 1024-65535 10.213.0.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "-n", gw, "link", "add", "wan0", "type", "veth", "peer", "name", "wanpeer"},
            {"ip", "-n", gw, "addr", "add", "203.0.113.1/24", "dev", "wan0"},
            {"ip", "-n", gw, "link", "set", "wan0", "up"},
            {"ip", "-n", gw, "link", "set", "wanpeer", "up"},
            {"ip", "netns", "exec", gw, "nft", "-f", (folder / "upnp.nft").string()},
            {"ip", "-n", client, "route", "replace", "default", "via", NetnsLab::kCameraIp, "dev", client},
        };
        for (const auto& step : steps) {
            if (lab_->run(step) != 0) return false;
        }
        // A pid file of its own: tests running side by side each have a daemon.
        if (lab_->spawn({"/usr/sbin/miniupnpd", "-d", "-f", (folder / "miniupnpd.conf").string(), "-P",
                         (folder / "miniupnpd.pid").string()},
                        gw, "miniupnpd.log") < 0)
            return false;
        return NetnsLab::waitFor(
            [&] {
                return lab_->readFile("miniupnpd.log").find("Listening for NAT-PMP") != std::string::npos;
            },
            20s);
    }

    // upnpc's list of the router's mappings, run from the recorder side.
    std::string upnpList() {
        std::string output;
        lab_->run({"ip", "netns", "exec", lab_->ns(NetnsLab::kRecorder), "upnpc", "-u",
                   std::string("http://") + NetnsLab::kCameraIp + ":2189/rootDesc.xml", "-l"},
                  &output);
        return output;
    }

    bool runUntil(const std::function<bool()>& condition) { return QVTest::runUntil(*io_, condition, 30s); }

    std::unique_ptr<NetnsLab> lab_;
    std::shared_ptr<boost::asio::io_context> io_;
    QVLib::Network::Client::AsioUrlLoaderFactoryPtr loaders_;
    std::shared_ptr<PortForwarder> forwarder_;
};

TEST_F(PortMapNetns, NatPmpMappingIsSeenByTheReferenceClients) {
    EXPECT_EQ(QVLib::Network::getDefaultGateway(), NetnsLab::kCameraIp);
    auto natPmp = NatPmpHelper::create(io_);
    forwarder_ = PortForwarder::create(natPmp, nullptr);
    auto counter = std::make_shared<ChangeCounter>();
    forwarder_->addDelegate(counter);
    EXPECT_EQ(forwarder_->mapPort(8080), 0);
    ASSERT_TRUE(runUntil([&] { return counter->changes > 0; })) << lab_->readFile("miniupnpd.log");
    const std::vector<std::pair<std::string, int>> expected{{kPublicAddress, 8080}};
    EXPECT_EQ(forwarder_->getExternalAddresses(), expected);

    const std::string list = upnpList();
    EXPECT_NE(list.find(std::string("8080->") + NetnsLab::kRecorderIp + ":8080"), std::string::npos) << list;
    std::string natpmpc;
    lab_->run({"ip", "netns", "exec", lab_->ns(NetnsLab::kRecorder), "natpmpc", "-g", NetnsLab::kCameraIp},
              &natpmpc);
    EXPECT_NE(natpmpc.find(std::string("Public IP address : ") + kPublicAddress), std::string::npos)
        << natpmpc;
}

TEST_F(PortMapNetns, UPnPMappingAskedBeforeTheGatewayIsFoundIsMadeOnceItIs) {
    auto ssdp = QVLib::SSDPCameraDiscovery::create(loaders_, discoveryOnTheSystemClock());
    auto upnp = UPnPPortForwardHelper::create(loaders_, ssdp);
    auto natPmp = NatPmpHelper::create(io_);
    forwarder_ = PortForwarder::create(natPmp, upnp);
    auto counter = std::make_shared<ChangeCounter>();
    forwarder_->addDelegate(counter);
    // The search has gone out but nothing has been read: no gateway yet.
    EXPECT_EQ(forwarder_->mapPort(8090), 0);
    EXPECT_TRUE(ssdp->getGatewayLocation().empty());
    ASSERT_TRUE(runUntil([&] { return forwarder_->getExternalAddresses().size() == 2; }))
        << lab_->readFile("miniupnpd.log");
    EXPECT_EQ(ssdp->getGatewayLocation(),
              std::string("http://") + NetnsLab::kCameraIp + ":2189/rootDesc.xml");
    EXPECT_EQ(upnp->getControlUrl(), "/ctl/IPConn");
    // NAT-PMP's entry comes first.
    const std::vector<std::pair<std::string, int>> expected{{kPublicAddress, 8090}, {kPublicAddress, 8090}};
    EXPECT_EQ(forwarder_->getExternalAddresses(), expected);

    const std::string list = upnpList();
    const std::string client = NetnsLab::kRecorderIp;
    const std::string line = "8090->" + client + ":8090  'Sorimel TCP at " + client + ":8090'";
    EXPECT_NE(list.find(line), std::string::npos) << list;
}

TEST_F(PortMapNetns, RefusedUPnPMappingIsNotReported) {
    // The gateway's rules allow ports from 1024 only. (UPnP alone: miniupnpd
    // answers a refused NAT-PMP request only after trying every other
    // external port, which keeps it busy for half a minute.)
    auto ssdp = QVLib::SSDPCameraDiscovery::create(loaders_, discoveryOnTheSystemClock());
    auto upnp = UPnPPortForwardHelper::create(loaders_, ssdp);
    forwarder_ = PortForwarder::create(nullptr, upnp);
    auto counter = std::make_shared<ChangeCounter>();
    forwarder_->addDelegate(counter);
    forwarder_->mapPort(80);
    // The UPnP chain ends with the router's answer to AddPortMapping.
    ASSERT_TRUE(runUntil([&] { return counter->changes > 0 && !upnp->getExternalAddress().empty(); }))
        << lab_->readFile("miniupnpd.log");
    EXPECT_FALSE(upnp->isMapped());
    EXPECT_TRUE(forwarder_->getExternalAddresses().empty());
    EXPECT_EQ(upnpList().find("80->"), std::string::npos);
}

}  // namespace
