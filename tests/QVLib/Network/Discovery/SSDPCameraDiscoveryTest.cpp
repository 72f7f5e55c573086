#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Discovery/DiscoveryTestSupport.h"
#include "QVLib/Network/Discovery/SSDPCameraDiscovery.h"
#include "support/LogCapture.h"

namespace {

using boost::asio::ip::make_address;
using QVLib::SSDPCameraDiscovery;

const char* const kMSearch = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: ssdp:all\r\n\r\n";

std::string answerWithLocation(const std::string& location) {
    return "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLOCATION: " + location + "\r\n\r\n";
}

class SSDPCameraDiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override { discovery = SSDPCameraDiscovery::create(loaders_, QVTest::settingsWith(clock)); }
    // A request still pending holds the I/O context; the discovery's end
    // aborts it and one turn of the context lets it go.
    void TearDown() override {
        discovery.reset();
        io->restart();
        io->poll();
    }

    void receive(const std::string& sender, const std::string& datagram) {
        discovery->handleDatagram(make_address(sender), datagram.data(), datagram.size());
    }

    std::vector<QVLib::DiscoveredCamera> cameras() {
        std::vector<QVLib::DiscoveredCamera> list;
        discovery->getCameras(list);
        return list;
    }

    QVLib::Testing::ScopedLogCapture log;
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_ =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock());
    QVTest::ManualClock clock;
    std::shared_ptr<SSDPCameraDiscovery> discovery;
};

TEST_F(SSDPCameraDiscoveryTest, EveryOtherHostBecomesOneRecord) {
    EXPECT_EQ(discovery->getName(), "SSDP");
    receive("127.0.0.1", answerWithLocation("http://127.0.0.1/d.xml"));
    EXPECT_TRUE(discovery->getRecords().empty());

    // Another host's search: a record with an empty name, nothing fetched.
    receive("10.0.0.5", kMSearch);
    ASSERT_EQ(discovery->getRecords().size(), 1u);
    EXPECT_EQ(discovery->getRecords()[0].camera.addresses, (std::vector<std::string>{"http://10.0.0.5"}));
    EXPECT_TRUE(discovery->getRecords()[0].camera.name.empty());
    EXPECT_EQ(discovery->getRecords()[0].camera.api, nullptr);
    EXPECT_EQ(discovery->getPendingDescriptionCount(), 0u);

    // The same host again (also after its record was described) refreshes
    // the one record instead of adding one.
    const int firstId = discovery->getRecords()[0].requestId;
    clock.advance(std::chrono::minutes(10));
    receive("10.0.0.5", kMSearch);
    receive("10.0.0.5", "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\n\r\n");
    ASSERT_EQ(discovery->getRecords().size(), 1u);
    EXPECT_EQ(discovery->getRecords()[0].camera.lastSeen, clock.now());

    receive("10.0.0.6", kMSearch);
    ASSERT_EQ(discovery->getRecords().size(), 2u);
    EXPECT_GT(discovery->getRecords()[1].requestId, firstId);
}

TEST_F(SSDPCameraDiscoveryTest, LocationOfAnotherHostIsNotFetched) {
    receive("10.0.0.5", answerWithLocation("http://10.0.0.66:49152/description.xml"));
    receive("10.0.0.7", answerWithLocation("file:///etc/passwd"));
    EXPECT_EQ(discovery->getRecords().size(), 2u);
    EXPECT_EQ(discovery->getPendingDescriptionCount(), 0u);
    int refused = 0;
    for (const auto& call : log.calls()) refused += call.message == "description location refused";
    EXPECT_EQ(refused, 2);
}

// A description that is refused (or fails) is asked for once per search
// round, not at every datagram of that device: the device repeats its answer
// and its announcements many times a minute.
TEST_F(SSDPCameraDiscoveryTest, RefusedDescriptionIsTriedAgainAtTheNextSearchOnly) {
    const std::string elsewhere = answerWithLocation("http://10.0.0.66:49152/description.xml");
    auto refusals = [&] {
        int n = 0;
        for (const auto& call : log.calls()) n += call.message == "description location refused";
        return n;
    };
    receive("10.0.0.5", kMSearch);  // no LOCATION: not a try
    for (int i = 0; i < 20; ++i) receive("10.0.0.5", elsewhere);
    EXPECT_EQ(refusals(), 1);
    ASSERT_EQ(discovery->getRecords().size(), 1u);

    discovery->beginSearchRound();
    for (int i = 0; i < 20; ++i) receive("10.0.0.5", elsewhere);
    EXPECT_EQ(refusals(), 2);

    // A device that moves its description to itself is read at the next round
    // (the request is only made: the I/O context does not run here).
    discovery->beginSearchRound();
    receive("10.0.0.5", answerWithLocation("http://10.0.0.5:1/description.xml"));
    EXPECT_EQ(refusals(), 2);
    EXPECT_EQ(discovery->getPendingDescriptionCount(), 1u);
    for (int i = 0; i < 5; ++i) receive("10.0.0.5", answerWithLocation("http://10.0.0.5:1/description.xml"));
    EXPECT_EQ(discovery->getPendingDescriptionCount(), 1u);
}

TEST(SSDPDescriptionUrl, OnlyTheSendersOwnWebAddress) {
    struct Case {
        const char* location;
        const char* sender;
        const char* url;  // empty: refused
    };
    const Case cases[] = {
        {"http://10.0.0.5:49152/description.xml", "10.0.0.5", "http://10.0.0.5:49152/description.xml"},
        {"HTTP://10.0.0.5/d.xml?x=1", "10.0.0.5", "http://10.0.0.5:80/d.xml?x=1"},
        {"https://10.0.0.5/d.xml", "10.0.0.5", "https://10.0.0.5:443/d.xml"},
        {"http://admin:secret@10.0.0.5:8080/d.xml", "10.0.0.5", "http://10.0.0.5:8080/d.xml"},
        {"http://10.0.0.5:8080", "10.0.0.5", "http://10.0.0.5:8080/"},
        {"http://10.0.0.6/d.xml", "10.0.0.5", ""},
        {"http://010.0.0.5/d.xml", "10.0.0.5", ""},
        {"http://camera.local/d.xml", "10.0.0.5", ""},
        {"http://localhost/d.xml", "10.0.0.5", ""},
        {"http://127.0.0.1/d.xml", "127.0.0.1", ""},
        {"http://127.0.0.2/d.xml", "127.0.0.2", ""},
        {"ftp://10.0.0.5/d.xml", "10.0.0.5", ""},
        {"file:///etc/passwd", "10.0.0.5", ""},
        {"gopher://10.0.0.5:70/", "10.0.0.5", ""},
        {"http://10.0.0.5:0/d.xml", "10.0.0.5", ""},
        {"http://10.0.0.5:70000/d.xml", "10.0.0.5", ""},
        {"http://0.0.0.0/d.xml", "0.0.0.0", ""},
        {"http://239.255.255.250/d.xml", "239.255.255.250", ""},
        {"", "10.0.0.5", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SSDPCameraDiscovery::descriptionUrlFor(c.location, make_address(c.sender)), c.url)
            << c.location;
}

TEST_F(SSDPCameraDiscoveryTest, DescriptionNamesTheRecordButKeepsTheSendersAddress) {
    receive("10.0.0.5", kMSearch);
    receive("10.0.0.9", kMSearch);
    const int id = discovery->getRecords()[0].requestId;
    clock.advance(std::chrono::seconds(5));

    const std::string description =
        "<root><device><friendlyName>Front\r\ndoor\x01</friendlyName>"
        "<presentationURL>http://evil.example:8080/admin</presentationURL></device></root>";
    EXPECT_EQ(discovery->applyDescription(id, description.data(), description.data() + description.size()),
              0);
    const auto& record = discovery->getRecords()[0].camera;
    EXPECT_EQ(record.name, "Frontdoor");
    EXPECT_EQ(record.addresses, (std::vector<std::string>{"http://10.0.0.5:8080"}));
    EXPECT_EQ(record.lastSeen, clock.now());
    EXPECT_TRUE(discovery->getRecords()[1].camera.name.empty());

    // No presentation URL, or one that is no web address: nothing changes.
    const std::string nameOnly = "<root><device><friendlyName>Other</friendlyName></device></root>";
    EXPECT_EQ(discovery->applyDescription(id, nameOnly.data(), nameOnly.data() + nameOnly.size()), -3);
    const std::string ftp =
        "<root><device><friendlyName>Other</friendlyName>"
        "<presentationURL>ftp://10.0.0.5/</presentationURL></device></root>";
    EXPECT_EQ(discovery->applyDescription(id, ftp.data(), ftp.data() + ftp.size()), -3);
    EXPECT_EQ(discovery->getRecords()[0].camera.name, "Frontdoor");

    // A later answer from the same host keeps the described record.
    receive("10.0.0.5", answerWithLocation("http://10.0.0.5:49152/d.xml"));
    EXPECT_EQ(discovery->getRecords().size(), 2u);
    EXPECT_EQ(discovery->getPendingDescriptionCount(), 0u);
}

TEST_F(SSDPCameraDiscoveryTest, GatewayAnswerGoesToTheListenerOnly) {
    struct Listener : QVLib::IGatewayUpdater {
        void updateGateway(std::shared_ptr<SSDPCameraDiscovery> discoverer) override {
            calls.push_back(discoverer);
        }
        std::vector<std::shared_ptr<SSDPCameraDiscovery>> calls;
    };
    const auto listener = std::make_shared<Listener>();
    discovery->setGatewayUpdater(listener);
    receive("192.168.1.1",
            "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n"
            "LOCATION: http://192.168.1.1:5000/rootDesc.xml\r\n\r\n");
    EXPECT_TRUE(discovery->getRecords().empty());
    EXPECT_EQ(discovery->getGatewayLocation(), "http://192.168.1.1:5000/rootDesc.xml");
    ASSERT_EQ(listener->calls.size(), 1u);
    EXPECT_EQ(listener->calls[0], discovery);
    listener->calls.clear();

    // An answer naming another host, or not a web address, is not kept and
    // not passed on; user information is dropped from the one kept.
    const char* refused[] = {"http://192.168.1.66:5000/rootDesc.xml", "file:///etc/passwd",
                             "http://127.0.0.1:5000/rootDesc.xml"};
    for (const char* location : refused) {
        receive("192.168.1.1",
                std::string("HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n") +
                    "LOCATION: " + location + "\r\n\r\n");
        EXPECT_EQ(discovery->getGatewayLocation(), "http://192.168.1.1:5000/rootDesc.xml") << location;
    }
    EXPECT_TRUE(listener->calls.empty());
    receive("192.168.1.2",
            "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n"
            "LOCATION: http://admin:pw@192.168.1.2/igd.xml\r\n\r\n");
    EXPECT_EQ(discovery->getGatewayLocation(), "http://192.168.1.2:80/igd.xml");
    EXPECT_EQ(listener->calls.size(), 1u);
    EXPECT_TRUE(discovery->getRecords().empty());
    listener->calls.clear();  // breaks the cycle listener -> discoverer -> listener
}

TEST_F(SSDPCameraDiscoveryTest, RecordsExpireAndStayBounded) {
    QVLib::Network::Discovery::DiscoverySettings settings = QVTest::settingsWith(clock);
    settings.maxRecords = 4;
    settings.recordLifetime = std::chrono::seconds(60);
    discovery = SSDPCameraDiscovery::create(loaders_, settings);
    for (int i = 1; i <= 10; ++i) {
        receive("10.0.0." + std::to_string(i), kMSearch);
        clock.advance(std::chrono::seconds(1));
    }
    std::vector<std::string> expected{"http://10.0.0.7", "http://10.0.0.8", "http://10.0.0.9",
                                      "http://10.0.0.10"};
    EXPECT_EQ(QVTest::addressesOf(cameras()), expected);

    // getCameras appends to what the list holds.
    std::vector<QVLib::DiscoveredCamera> list{QVTest::camera("mine", "http://x")};
    discovery->getCameras(list);
    EXPECT_EQ(list.size(), 5u);

    clock.advance(std::chrono::seconds(50));  // .7 to .9 were seen 52 to 54 s ago
    receive("10.0.0.10", kMSearch);           // refreshed
    clock.advance(std::chrono::seconds(8));
    EXPECT_EQ(QVTest::addressesOf(cameras()), (std::vector<std::string>{"http://10.0.0.10"}));
}

}  // namespace
