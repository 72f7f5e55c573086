#include "ui/devices/QVBonjourDiscovery.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QTableWidget>
#include <QMenu>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/FakeApi.h"
#include "ui/devices/QVAddServerMenu.h"
#include "ui/devices/QVDiscoveredDevicesController.h"

namespace {

using Ui::QVBonjourDiscovery;
using Ui::QVNetService;
using Ui::QVServiceAddress;
using Ui::QVWsDevicePtr;

class RecorderApi final : public QVLib::Testing::FakeApi {
  public:
    RecorderApi() : FakeApi(QVLib::RecorderKind, "Recorder") {}
    std::vector<std::string> getBonjourPrefixes() const override { return {"Velmora"}; }
};

QVServiceAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    QVServiceAddress out;
    out.ipv4 = true;
    out.octets = {a, b, c, d};
    out.port = port;
    return out;
}
QVServiceAddress v6(uint16_t port) {
    QVServiceAddress out;
    out.port = port;
    return out;
}

// What a discovery component reports, as "found <name> [replacing <tag>]"
// and "lost <name>".
struct Reports final : Ui::QVDiscoveryDelegate {
    std::vector<std::string> calls;
    void onDeviceFound(Ui::QVDiscoveryProtocol*, const QVWsDevicePtr& device,
                       const QVWsDevicePtr& replaced) override {
        calls.push_back("found " + device->name().toStdString() +
                        (replaced ? " replacing " + std::to_string(replaced->tag()) : ""));
    }
    void onDeviceLost(Ui::QVDiscoveryProtocol*, const QVWsDevicePtr& device) override {
        calls.push_back("lost " + device->name().toStdString());
    }
};

class BonjourDiscovery : public ::testing::Test {
  protected:
    BonjourDiscovery() {
        drivers.registerApi("Recorder", &recorder);
        discovery.setDelegate(reports);
    }
    RecorderApi recorder;
    QVLib::DriverRegistry drivers;
    Ui::QVDeviceTags tags;
    QVBonjourDiscovery discovery{&drivers, tags, nullptr};
    std::shared_ptr<Reports> reports = std::make_shared<Reports>();
};

TEST_F(BonjourDiscovery, OnlyServicesNamedWithTheRecorderPrefixAreKeptAndResolved) {
    const std::pair<const char*, bool> cases[] = {
        {"Velmora - Office", true},     {"VELMORA-lab", true}, {"velmora", true},
        {"My Velmora - Office", false}, {"Printer", false},
    };
    for (const auto& [name, kept] : cases)
        EXPECT_EQ(QVBonjourDiscovery::driverForService(&drivers, name) == &recorder, kept) << name;
    uint64_t id = 0;
    for (const auto& [name, kept] : cases) discovery.serviceFound({name, ++id});
    EXPECT_EQ(discovery.serviceCount(), 3u);
    // A resolution of an ignored service makes nothing.
    discovery.serviceResolved({"Printer", 5}, {v4(10, 0, 0, 5, 80)});
    EXPECT_TRUE(reports->calls.empty());
}

TEST_F(BonjourDiscovery, AddressesAreIpv4OnlyOnceAndSorted) {
    EXPECT_EQ(QVBonjourDiscovery::serviceAddresses(
                  {v4(192, 168, 1, 9, 47127), v6(47127), v4(10, 0, 0, 2, 80), v4(192, 168, 1, 9, 47127)}),
              (QStringList{"http://10.0.0.2:80", "http://192.168.1.9:47127"}));
    discovery.serviceFound({"Velmora - Office", 1});
    // Only IPv6: resolved, but no device.
    discovery.serviceResolved({"Velmora - Office", 1}, {v6(47127)});
    EXPECT_TRUE(discovery.devices().empty());
    discovery.serviceResolved({"Velmora - Office", 1}, {v4(10, 0, 0, 2, 47127), v6(47127)});
    ASSERT_EQ(discovery.devices().size(), 1u);
    const QVWsDevicePtr device = discovery.devices().front();
    EXPECT_EQ(device->addresses(), QStringList{"http://10.0.0.2:47127"});
    EXPECT_EQ(device->api(), &recorder);
    EXPECT_FALSE(device->isPtz());
    EXPECT_EQ(device->tag(), 1);
}

TEST_F(BonjourDiscovery, ALaterResolutionReplacesTheDeviceAndRemovalLosesIt) {
    discovery.serviceFound({"Velmora - Office", 1});
    discovery.serviceResolved({"Velmora - Office", 1}, {v4(10, 0, 0, 2, 47127)});
    const int firstTag = discovery.devices().front()->tag();
    discovery.serviceResolved({"Velmora - Office", 1}, {v4(10, 0, 0, 3, 47127)});
    ASSERT_EQ(discovery.devices().size(), 1u);
    EXPECT_EQ(discovery.devices().front()->tag(), firstTag + 1);
    discovery.serviceRemoved({"Velmora - Office", 1});
    EXPECT_TRUE(discovery.devices().empty());
    EXPECT_EQ(reports->calls,
              (std::vector<std::string>{"found Velmora - Office",
                                        "found Velmora - Office replacing " + std::to_string(firstTag),
                                        "lost Velmora - Office"}));
    // Removed before it resolved: nothing to lose.
    reports->calls.clear();
    discovery.serviceFound({"Velmora - Lab", 2});
    discovery.serviceRemoved({"Velmora - Lab", 2});
    discovery.serviceRemoved({"Velmora - Nowhere", 3});
    EXPECT_TRUE(reports->calls.empty());
    EXPECT_EQ(discovery.serviceCount(), 0u);
}

TEST(DiscoveredDevices, MergesReportsAndLosesADeviceByAnySharedAddress) {
    RecorderApi recorder;
    QVLib::DriverRegistry drivers;
    drivers.registerApi("Recorder", &recorder);
    Ui::QVDiscoveredDevices list({[&](Ui::QVDeviceTags& tags) -> std::unique_ptr<Ui::QVDiscoveryProtocol> {
        return std::make_unique<QVBonjourDiscovery>(&drivers, tags, nullptr);
    }});
    auto reports = std::make_shared<Reports>();
    list.setDelegate(reports);
    auto& bonjour = static_cast<QVBonjourDiscovery&>(*list.monitor(0));
    bonjour.serviceFound({"Velmora - Office", 1});
    bonjour.serviceResolved({"Velmora - Office", 1}, {v4(10, 0, 0, 2, 47127)});
    bonjour.serviceResolved({"Velmora - Office", 1}, {v4(10, 0, 0, 2, 47127), v4(10, 0, 0, 3, 47127)});
    ASSERT_EQ(list.devices().size(), 1u);
    EXPECT_EQ(list.devices().front()->addresses().size(), 2);

    // A lost device stands for the first listed one that is the same object
    // or shares an address with it.
    bonjour.serviceFound({"Velmora - Other", 2});
    bonjour.serviceResolved({"Velmora - Other", 2}, {v4(10, 0, 0, 3, 47127)});
    ASSERT_EQ(list.devices().size(), 2u);
    bonjour.serviceRemoved({"Velmora - Other", 2});
    ASSERT_EQ(list.devices().size(), 1u);
    EXPECT_EQ(list.devices().front()->name(), "Velmora - Other");
    EXPECT_EQ(reports->calls.back(), "lost Velmora - Office");
}

// The add menu starts discovery and a found device enables its item.
TEST(DiscoveredDevices, TheAddMenuStartsDiscoveryAndAFoundDeviceEnablesItsItem) {
    RecorderApi recorder;
    QVLib::DriverRegistry drivers;
    drivers.registerApi("Recorder", &recorder);
    int browsersMade = 0;
    struct NullBrowser final : Ui::QVServiceBrowser {
        void start(Ui::QVServiceBrowserEvents*) override {}
        void stop() override {}
    };
    auto list = std::make_shared<Ui::QVDiscoveredDevices>(std::vector<Ui::QVDiscoveredDevices::MonitorMaker>{
        [&](Ui::QVDeviceTags& tags) -> std::unique_ptr<Ui::QVDiscoveryProtocol> {
            return std::make_unique<QVBonjourDiscovery>(&drivers, tags, [&] {
                ++browsersMade;
                return std::make_unique<NullBrowser>();
            });
        }});
    auto& bonjour = static_cast<QVBonjourDiscovery&>(*list->monitor(0));
    {
        Ui::QVAddServerMenu menu(&drivers, list);
        EXPECT_EQ(browsersMade, 1);
        EXPECT_TRUE(bonjour.isBrowsing());
        menu.menu()->actions().front()->setEnabled(false);
        bonjour.serviceFound({"Velmora - Office", 1});
        bonjour.serviceResolved({"Velmora - Office", 1}, {v4(10, 0, 0, 2, 47127)});
        EXPECT_TRUE(menu.menu()->actions().front()->isEnabled());
        ASSERT_EQ(menu.discoveredDevices().size(), 1u);
    }
    // The menu gone: discovery stopped, what was found stays listed.
    EXPECT_FALSE(bonjour.isBrowsing());
    EXPECT_EQ(list->devices().size(), 1u);
}

}  // namespace

namespace {

TEST(DiscoveredDevicesList, ShowsASnapshotWithNamesDriversAndAChosenAddressPerRow) {
    RecorderApi recorder;
    recorder.setFriendlyName("Recorder");
    const std::vector<QVWsDevicePtr> devices = {
        std::make_shared<Ui::QVWsDevice>("Velmora - Office",
                                         QStringList{"http://10.0.0.2:47127", "http://10.0.0.3:80"}, false,
                                         &recorder, 1),
        std::make_shared<Ui::QVWsDevice>("Cam", QStringList{"http://10.0.0.9:80"}, false, nullptr, 2)};
    Ui::QVDiscoveredDevicesController empty({});
    EXPECT_FALSE(empty.hasDevices());
    EXPECT_EQ(empty.device(), nullptr);

    Ui::QVDiscoveredDevicesController list(devices);
    ASSERT_TRUE(list.hasDevices());
    QTableWidget* table = list.table();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), "Velmora - Office\nRecorder");
    EXPECT_EQ(table->item(1, 0)->text(), "Cam\nUnknown Camera");
    auto* addresses = qobject_cast<QComboBox*>(table->cellWidget(0, 1));
    ASSERT_NE(addresses, nullptr);
    EXPECT_EQ(addresses->itemText(0), "10.0.0.2:47127");
    EXPECT_EQ(addresses->itemText(1), "10.0.0.3");
    // Row 0 selected, on its first address.
    EXPECT_EQ(list.device(), devices[0]);
    EXPECT_EQ(list.address(), "http://10.0.0.2:47127");
    addresses->setCurrentIndex(1);
    EXPECT_EQ(list.address(), "http://10.0.0.3:80");
    table->selectRow(1);
    EXPECT_EQ(list.device(), devices[1]);
    EXPECT_EQ(list.address(), "http://10.0.0.9:80");
    EXPECT_EQ(list.selectedAddressIndex(0), 1);
}

}  // namespace
