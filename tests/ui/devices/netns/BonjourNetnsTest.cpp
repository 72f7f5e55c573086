// The viewer's Bonjour discovery through avahi-daemon: a recorder announced
// with avahi-publish-service on the other side of a namespace pair appears
// in the discovered devices with its IPv4 address, and goes when withdrawn.
#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Network/Discovery/netns/NetnsLab.h"
#include "support/Peers.h"
#include "ui/devices/QVBonjourDiscovery.h"

namespace {

using QVTest::NetnsLab;

class RecorderApi final : public QVLib::Testing::FakeApi {
  public:
    RecorderApi() : FakeApi(QVLib::RecorderKind, "Recorder") {}
    std::vector<std::string> getBonjourPrefixes() const override { return {"QVTest Recorder"}; }
};

struct Reports final : Ui::QVDiscoveryDelegate {
    std::vector<std::string> calls;
    void onDeviceFound(Ui::QVDiscoveryProtocol*, const Ui::QVWsDevicePtr& device,
                       const Ui::QVWsDevicePtr&) override {
        calls.push_back("found " + device->name().toStdString());
    }
    void onDeviceLost(Ui::QVDiscoveryProtocol*, const Ui::QVWsDevicePtr& device) override {
        calls.push_back("lost " + device->name().toStdString());
    }
};

constexpr int kWaitMs = 30000;

TEST(BonjourNetns, ARecorderAnnouncedOverAvahiAppearsAndGoesWhenWithdrawn) {
    const std::string why = NetnsLab::unavailableReason();
    QV_REQUIRE_PEER(why.empty(), "network namespace tests skipped: " << why);
    const std::string avahi = NetnsLab::avahiUnavailableReason();
    QV_REQUIRE_PEER(avahi.empty(), "Bonjour tests skipped: " << avahi);
    NetnsLab lab;
    QV_REQUIRE_PEER(lab.ok(), "network namespace tests skipped: " << lab.error());
    ASSERT_TRUE(lab.enterRecorder());
    const std::string viewerBus = lab.startAvahi(NetnsLab::kRecorder);
    ASSERT_FALSE(viewerBus.empty()) << lab.error();
    const std::string otherBus = lab.startAvahi(NetnsLab::kCamera);
    ASSERT_FALSE(otherBus.empty()) << lab.error();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", viewerBus.c_str(), 1);

    RecorderApi recorder;
    QVLib::DriverRegistry drivers;
    drivers.registerApi("Recorder", &recorder);
    const auto list = Ui::QVDiscoveredDevices::overBonjour(&drivers);
    auto reports = std::make_shared<Reports>();
    list->setDelegate(reports);
    list->startDiscovery();

    // A printer's web page on the same network is not a recorder.
    const pid_t printer = lab.spawn({"avahi-publish-service", "Printer", "_http._tcp", "631"}, "",
                                    "printer.log", {{"DBUS_SYSTEM_BUS_ADDRESS", otherBus}});
    const pid_t publisher =
        lab.spawn({"avahi-publish-service", "QVTest Recorder - Lab", "_http._tcp", "47127"}, "",
                  "publish.log", {{"DBUS_SYSTEM_BUS_ADDRESS", otherBus}});
    ASSERT_GT(printer, 0);
    ASSERT_GT(publisher, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->devices().empty(); }, kWaitMs))
        << lab.readFile("publish.log");
    const Ui::QVWsDevicePtr device = list->devices().front();
    EXPECT_EQ(device->name(), "QVTest Recorder - Lab");
    EXPECT_EQ(device->api(), &recorder);
    ASSERT_FALSE(device->addresses().isEmpty());
    for (const QString& address : device->addresses())
        EXPECT_TRUE(address.startsWith("http://10.213.0.") && address.endsWith(":47127"))
            << address.toStdString();
    QTest::qWait(500);
    for (const auto& listed : list->devices()) EXPECT_NE(listed->name(), "Printer");

    lab.stop(publisher);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->devices().empty(); }, kWaitMs));
    EXPECT_EQ(reports->calls.back(), "lost QVTest Recorder - Lab");
    list->stopDiscovery();
    list->setDelegate(nullptr);
}

}  // namespace
