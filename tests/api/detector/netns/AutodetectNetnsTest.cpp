// "/qvnvr/autodetect/cameras/" answered from the recorder's own discovery
// manager while a camera in another network namespace answers SSDP and the
// vendor probes (the python3 camera) and is announced over Bonjour by
// avahi-publish-service on a private avahi-daemon.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Discovery/CameraDiscoveryManager.h"
#include "QVLib/Network/Discovery/netns/NetnsLab.h"
#include "api/endpoints/AutodetectCamerasCRUD.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Recorder/Interfaces/IAutodetectCameras.h"
#include "support/Peers.h"

namespace {

using namespace std::chrono_literals;
using QVTest::NetnsLab;

const char* const kPath = "/qvnvr/autodetect/cameras/";
const char* const kServiceName = "QVTest Cam Lobby";

class PrefixApi : public QVLib::Testing::FakeApi {
  public:
    PrefixApi(std::string typeName, std::vector<std::string> prefixes)
        : FakeApi(QVLib::IpCameraKind, std::move(typeName)), prefixes_(std::move(prefixes)) {
        setFriendlyName("Netns Test Cam");
    }
    std::vector<std::string> getBonjourPrefixes() const override { return prefixes_; }

  private:
    std::vector<std::string> prefixes_;
};

// Lives as long as the program, as registered drivers do. Only Bonjour
// names starting with its prefix have a driver; the SSDP camera has none.
PrefixApi gBonjourDriver("Netns Test Bonjour Driver", {"QVTEST"});

// The recorder's discovery as the endpoint reaches it: the manager's start
// and merged list.
class ManagerDiscovery : public QVLib::Recorder::CRUD::IAutodetectCameras {
  public:
    explicit ManagerDiscovery(std::shared_ptr<QVLib::CameraDiscoveryManager> manager)
        : manager(std::move(manager)) {}
    int startAutodetect() override { return manager->start(); }
    int getAutodetectedCameras(std::vector<QVLib::DiscoveredCamera>& cameras) override {
        return manager->getCameras(cameras);
    }
    std::shared_ptr<QVLib::CameraDiscoveryManager> manager;
};

// One device of the answer, by the list it is in.
struct ListedDevice {
    bool known = false;
    std::string deviceType;
    std::string deviceTypeFriendlyName;
    std::string brand;
    std::string name;
    std::vector<std::map<std::string, std::string>> addresses;
};

// The devices of an answer; false when it is not the answer's JSON.
bool parseAnswer(const std::string& body, std::vector<ListedDevice>& devices) {
    devices.clear();
    boost::property_tree::ptree tree;
    try {
        std::istringstream in(body);
        boost::property_tree::read_json(in, tree);
    } catch (const std::exception&) {
        return false;
    }
    if (!tree.get_child_optional("cameras")) return false;
    for (const char* list : {"cameras", "unknown"}) {
        const auto entries = tree.get_child_optional(list);
        if (!entries) continue;
        for (const auto& [unused, entry] : *entries) {
            ListedDevice device;
            device.known = std::string(list) == "cameras";
            device.deviceType = entry.get<std::string>("DeviceType", "");
            device.deviceTypeFriendlyName = entry.get<std::string>("DeviceTypeFriendlyName", "");
            device.brand = entry.get<std::string>("Brand", "");
            device.name = entry.get<std::string>("values.Name", "");
            if (const auto addresses = entry.get_child_optional("Address")) {
                for (const auto& [unusedKey, address] : *addresses) {
                    std::map<std::string, std::string> fields;
                    for (const auto& [key, value] : address) fields[key] = value.data();
                    device.addresses.push_back(fields);
                }
            }
            devices.push_back(device);
        }
    }
    return true;
}

int listed(const std::vector<ListedDevice>& devices, const std::string& friendlyAddress) {
    int n = 0;
    for (const auto& device : devices)
        for (const auto& address : device.addresses) n += address.at("friendlyAddress") == friendlyAddress;
    return n;
}

const ListedDevice* findListed(const std::vector<ListedDevice>& devices, const std::string& friendlyAddress) {
    for (const auto& device : devices)
        for (const auto& address : device.addresses)
            if (address.at("friendlyAddress") == friendlyAddress) return &device;
    return nullptr;
}

TEST(AutodetectNetns, EndpointListsEachAnnouncedDeviceOnceWithItsDriver) {
    const std::string why = NetnsLab::unavailableReason();
    QV_REQUIRE_PEER(why.empty(), "network namespace test skipped: " << why);
    const std::string avahiWhy = NetnsLab::avahiUnavailableReason();
    QV_REQUIRE_PEER(avahiWhy.empty(), "Bonjour test skipped: " << avahiWhy);
    QV_REQUIRE_PEER(QVTest::havePython3(), "python3 is not installed");
    NetnsLab lab;
    QV_REQUIRE_PEER(lab.ok(), "network namespace test skipped: " << lab.error());
    QVLib::DriverRegistry drivers;
    drivers.registerApi(gBonjourDriver.getTypeName(), &gBonjourDriver);

    const std::string recorderBus = lab.startAvahi(NetnsLab::kRecorder);
    ASSERT_FALSE(recorderBus.empty()) << lab.error();
    const std::string cameraBus = lab.startAvahi(NetnsLab::kCamera);
    ASSERT_FALSE(cameraBus.empty()) << lab.error();
    ASSERT_GT(lab.spawn({"avahi-publish-service", kServiceName, "_http._tcp", "8080"}, "", "publish.log",
                        {{"DBUS_SYSTEM_BUS_ADDRESS", cameraBus}}),
              0);
    ASSERT_GT(
        lab.spawn({"/usr/bin/python3", std::string(QV_SOURCE_DIR) + "/tests/peers/discovery_camera_peer.py",
                   "--ip", NetnsLab::kCameraIp, "--http-port", "8081", "--log",
                   (lab.folder() / "camera-events.log").string()},
                  lab.ns(NetnsLab::kCamera), "camera.log"),
        0);
    ASSERT_TRUE(NetnsLab::waitFor([&] { return lab.countLines("camera-events.log", "ready") == 1; }, 20s))
        << lab.readFile("camera.log");

    // The service thread, its listener and the discovery sockets all live in
    // the recorder's namespace: threads made from now on start there.
    ASSERT_TRUE(lab.enterRecorder());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", recorderBus.c_str(), 1);
    {
        QVTest::EndpointHarness harness;
        // The harness owns its I/O context; the loaders only borrow it.
        const std::shared_ptr<boost::asio::io_context> io(std::shared_ptr<void>(), &harness.io());
        std::unique_ptr<ManagerDiscovery> discovery;
        harness.onService([&] {
            QVLib::Network::Discovery::DiscoverySettings settings;
            settings.clock = QVLib::makeSystemClock();
            settings.descriptionTimeout = 3s;
            settings.drivers = &drivers;
            discovery = std::make_unique<ManagerDiscovery>(std::make_shared<QVLib::CameraDiscoveryManager>(
                std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock()),
                "", 0, settings));
        });
        harness.add(kPath, std::make_shared<QVLib::HttpServer::CRUD::AutodetectCameras>(discovery.get(),
                                                                                        harness.io()));
        harness.start();

        const std::string ssdpAddress = std::string("http://") + NetnsLab::kCameraIp + ":8080";
        const std::string bonjourAddress = std::string("http://") + NetnsLab::kCameraHost + ".local.:8080";
        const std::string ownSearch = std::string("http://") + NetnsLab::kRecorderIp;

        // Each request sends fresh probes; the camera's description and the
        // Bonjour resolution may take a few rounds.
        QVTest::HttpReply reply;
        std::vector<ListedDevice> devices;
        bool complete = false;
        for (int round = 0; round < 12 && !complete; ++round) {
            reply = harness.get(kPath);
            ASSERT_EQ(reply.status, 200) << reply.head;
            ASSERT_TRUE(parseAnswer(reply.body, devices)) << reply.body;
            const ListedDevice* camera = findListed(devices, ssdpAddress);
            complete = camera && !camera->name.empty() && findListed(devices, bonjourAddress) &&
                       lab.countLines("camera-events.log", "http /description.xml") == 1;
        }
        ASSERT_TRUE(complete) << reply.body << lab.readFile("camera-events.log");
        EXPECT_TRUE(QVTest::isValidJson(reply.body)) << reply.body;

        // The Bonjour service has a driver: listed under "cameras" with it.
        const ListedDevice* bonjour = findListed(devices, bonjourAddress);
        EXPECT_TRUE(bonjour->known);
        EXPECT_EQ(bonjour->deviceType, "Netns Test Bonjour Driver");
        EXPECT_EQ(bonjour->deviceTypeFriendlyName, "Netns Test Cam");
        EXPECT_EQ(bonjour->brand, "");
        EXPECT_EQ(bonjour->name, kServiceName);
        ASSERT_EQ(bonjour->addresses.size(), 1u) << reply.body;
        EXPECT_EQ(bonjour->addresses[0].at("Address"), std::string(NetnsLab::kCameraHost) + ".local.");
        EXPECT_EQ(bonjour->addresses[0].at("Port"), "8080");
        EXPECT_EQ(bonjour->addresses[0].at("Protocol"), "http");

        // The SSDP camera has none: listed under "unknown", by its address.
        const ListedDevice* camera = findListed(devices, ssdpAddress);
        EXPECT_FALSE(camera->known);
        EXPECT_EQ(camera->deviceType, "");
        EXPECT_EQ(camera->deviceTypeFriendlyName, "");
        // Named by the vendor probe's answer, branded by the probe that found it.
        EXPECT_EQ(camera->name, "Foscam Lobby (00626E4A1B2C)");
        EXPECT_EQ(camera->brand, "Foscam");
        ASSERT_EQ(camera->addresses.size(), 1u) << reply.body;
        EXPECT_EQ(camera->addresses[0].at("Address"), NetnsLab::kCameraIp);
        EXPECT_EQ(camera->addresses[0].at("Port"), "8080");
        EXPECT_EQ(camera->addresses[0].at("Protocol"), "http");

        // Each device once, also after more searches and re-announcements.
        for (int round = 0; round < 3; ++round) {
            if (round > 0) {
                reply = harness.get(kPath);
                ASSERT_TRUE(parseAnswer(reply.body, devices)) << reply.body;
            }
            EXPECT_EQ(listed(devices, ssdpAddress), 1) << reply.body;
            EXPECT_EQ(listed(devices, bonjourAddress), 1) << reply.body;
            // Besides the camera's two, only the recorder's own search may
            // come back (SSDP lists every sender of a search but 127.0.0.1).
            EXPECT_EQ(devices.size() - static_cast<std::size_t>(listed(devices, ownSearch)), 2u)
                << reply.body;
            EXPECT_LE(listed(devices, ownSearch), 1) << reply.body;
        }
        EXPECT_EQ(lab.countLines("camera-events.log", "http /description.xml"), 1);

        harness.stop();
        // The sockets close with their I/O context still there.
        discovery.reset();
    }
    lab.leave();
}

}  // namespace
