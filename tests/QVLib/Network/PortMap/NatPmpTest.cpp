// The NAT-PMP client: its datagrams byte for byte (RFC 6886 sections 3.2 and
// 3.3), the reading of responses, the default gateway from the route table,
// and the client's request series against a scripted gateway on 127.0.0.1.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/PortMap/DefaultGateway.h"
#include "QVLib/Network/PortMap/NatPmpHelper.h"
#include "QVLib/Network/PortMap/NatPmpMessages.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace {

using namespace std::chrono_literals;
using QVLib::Network::NatPmpHelper;
using QVLib::Network::NatPmpSettings;
namespace NatPmp = QVLib::Network::NatPmp;
using Bytes = std::vector<uint8_t>;

TEST(NatPmpMessages, RequestsAreLaidOutAsTheRfcGivesThem) {
    EXPECT_EQ(NatPmp::publicAddressRequest(), (Bytes{0, 0}));
    // Internal port 8080 (0x1F90), suggested 8081 (0x1F91), 1800 s (0x708).
    EXPECT_EQ(NatPmp::tcpMappingRequest(8080, 8081),
              (Bytes{0, 2, 0, 0, 0x1F, 0x90, 0x1F, 0x91, 0x00, 0x00, 0x07, 0x08}));
}

TEST(NatPmpMessages, ResponsesAreReadWithinTheirLength) {
    using Kind = NatPmp::Response::Kind;
    const Bytes publicAddress{0, 128, 0, 0, 0, 0, 0x10, 0x00, 203, 0, 113, 7};
    const Bytes mapping{0, 130, 0, 0, 0, 0, 0, 5, 0x1F, 0x90, 0x23, 0x28, 0, 0, 0x07, 0x08};
    const Bytes refused{0, 130, 0, 3, 0, 0, 0, 5, 0x1F, 0x90, 0x23, 0x28, 0, 0, 0, 0};
    const Bytes otherVersion{1, 128, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    const Bytes mappingCutShort{0, 130, 0, 0, 0, 0, 0, 5, 0x1F, 0x90, 0x23, 0x28};
    const Bytes otherOpcode{0, 129, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    struct Case {
        const char* name;
        Bytes bytes;
        Kind kind;
    };
    const Case cases[] = {
        {"empty", {}, Kind::TooShort},
        {"two bytes", {0, 128}, Kind::TooShort},
        {"eight bytes", {0, 128, 0, 0, 0, 0, 0, 1}, Kind::TooShort},
        {"public address", publicAddress, Kind::PublicAddress},
        {"mapping", mapping, Kind::Mapping},
        {"result code 3", refused, Kind::Failure},
        {"version 1", otherVersion, Kind::OtherVersion},
        {"mapping of twelve bytes", mappingCutShort, Kind::TooShort},
        {"opcode 129", otherOpcode, Kind::OtherOpcode},
    };
    for (const Case& c : cases) {
        const NatPmp::Response response = NatPmp::parseResponse(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(response.kind, c.kind) << c.name;
    }
    const NatPmp::Response address = NatPmp::parseResponse(publicAddress.data(), publicAddress.size());
    EXPECT_EQ(NatPmp::dottedAddress(address.publicAddress), "203.0.113.7");
    EXPECT_EQ(address.epochSeconds, 0x1000u);
    const NatPmp::Response mapped = NatPmp::parseResponse(mapping.data(), mapping.size());
    EXPECT_EQ(mapped.internalPort, 8080);
    EXPECT_EQ(mapped.mappedPort, 9000);
    EXPECT_EQ(mapped.lifetimeSeconds, 1800u);
    EXPECT_EQ(NatPmp::parseResponse(refused.data(), refused.size()).resultCode, 3);
}

TEST(DefaultGateway, FirstIpv4DefaultRouteThatIsUpWithAGateway) {
    const std::string heading =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        const char* name;
        std::string routes;
        std::string gateway;
    };
    const Case cases[] = {
        {"one default route", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "192.168.1.1"},
        {"the first of two",
         "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "wlan0\t00000000\t01000A0A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         "192.168.1.1"},
        {"no default route", "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
        {"default route on a link, no gateway",
         "eth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
        {"default route down", "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", ""},
        {"garbled lines", "eth0\tzz\t0101A8C0\t0003\n\n\t\t\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVLib::Network::defaultGatewayFromRouteTable(heading + c.routes), c.gateway) << c.name;
    EXPECT_EQ(QVLib::Network::defaultGatewayFromRouteTable(""), "");
}

struct CountingDelegate : QVLib::Network::IPortForwarderDelegate {
    void onPortForwardChanged() override { ++changes; }
    int changes = 0;
};

// A gateway on 127.0.0.1 that records the client's datagrams and answers
// what the test tells it to.
class ScriptedGateway {
  public:
    explicit ScriptedGateway(boost::asio::io_context& io)
        : socket_(io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0)) {
        receive();
    }
    uint16_t port() const { return socket_.local_endpoint().port(); }
    void send(const Bytes& bytes) { socket_.send_to(boost::asio::buffer(bytes), client_); }
    // Answers every public address request with this address when set.
    Bytes autoAnswer;
    std::vector<Bytes> received;
    int count(uint8_t opcode) const {
        int n = 0;
        for (const Bytes& b : received) n += b.size() >= 2 && b[1] == opcode;
        return n;
    }

  private:
    void receive() {
        socket_.async_receive_from(boost::asio::buffer(buffer_), client_,
                                   [this](const boost::system::error_code& error, std::size_t size) {
                                       if (error) return;
                                       received.emplace_back(buffer_.begin(),
                                                             buffer_.begin() + static_cast<long>(size));
                                       if (!autoAnswer.empty() && size == 2) send(autoAnswer);
                                       receive();
                                   });
    }
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint client_;
    std::array<uint8_t, 1500> buffer_{};
};

const Bytes kAddress{0, 128, 0, 0, 0, 0, 0, 1, 203, 0, 113, 7};

Bytes mappingResponse(uint16_t internal, uint16_t external) {
    return {0,
            130,
            0,
            0,
            0,
            0,
            0,
            1,
            static_cast<uint8_t>(internal >> 8),
            static_cast<uint8_t>(internal),
            static_cast<uint8_t>(external >> 8),
            static_cast<uint8_t>(external),
            0,
            0,
            0x07,
            0x08};
}

class NatPmpClient : public ::testing::Test {
  protected:
    std::shared_ptr<NatPmpHelper> make(std::chrono::milliseconds retryStep,
                                       std::string gateway = "127.0.0.1") {
        NatPmpSettings settings;
        settings.retryStep = retryStep;
        settings.renewalPeriod = 1h;
        settings.serverPort = gateway_.port();
        settings.gateway = [gateway] { return gateway; };
        auto helper = NatPmpHelper::create(io_, settings);
        helper->setDelegate(delegate_);
        return helper;
    }
    bool runUntil(const std::function<bool()>& condition) { return QVTest::runUntil(*io_, condition); }
    // Lets the context run for a while (what must not happen has a chance to).
    void runFor(std::chrono::milliseconds time) {
        io_->restart();
        io_->run_for(time);
    }
    boost::asio::ip::udp::endpoint gatewayEndpoint() const {
        return {boost::asio::ip::make_address_v4("127.0.0.1"), gateway_.port()};
    }

    std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
    ScriptedGateway gateway_{*io_};
    std::shared_ptr<CountingDelegate> delegate_ = std::make_shared<CountingDelegate>();
};

TEST_F(NatPmpClient, SilentGatewayGetsFourPublicAddressRequestsThenNothing) {
    auto helper = make(10ms);
    EXPECT_EQ(helper->mapPort(8080), 0);
    ASSERT_TRUE(runUntil([&] { return gateway_.received.size() >= 4; }));
    // The last retry timer ends the series without sending; give it time.
    runFor(200ms);
    EXPECT_EQ(gateway_.count(NatPmp::kOpPublicAddress), 4);
    EXPECT_EQ(gateway_.received.size(), 4u);
    for (const Bytes& request : gateway_.received) EXPECT_EQ(request, NatPmp::publicAddressRequest());
}

TEST_F(NatPmpClient, AnswerEndsTheSeriesAndEachAnswerSendsOneMappingRequest) {
    // Retries far off: only the two requests sent at once go out.
    auto helper = make(1h);
    gateway_.autoAnswer = kAddress;
    EXPECT_EQ(helper->mapPort(8080), 0);
    ASSERT_TRUE(runUntil([&] { return gateway_.count(NatPmp::kOpMapTcp) >= 2; }));
    runFor(50ms);
    EXPECT_EQ(gateway_.count(NatPmp::kOpPublicAddress), 2);
    EXPECT_EQ(gateway_.count(NatPmp::kOpMapTcp), 2);
    EXPECT_EQ(helper->getExternalAddress(), "203.0.113.7");
    EXPECT_EQ(gateway_.received.back(), NatPmp::tcpMappingRequest(8080, 8080));

    // With the address known, mapPort sends the mapping request alone.
    gateway_.autoAnswer.clear();
    EXPECT_EQ(helper->mapPort(8090), 0);
    ASSERT_TRUE(runUntil([&] { return gateway_.count(NatPmp::kOpMapTcp) >= 3; }));
    EXPECT_EQ(gateway_.received.back(), NatPmp::tcpMappingRequest(8090, 8090));
    EXPECT_EQ(gateway_.count(NatPmp::kOpPublicAddress), 2);
}

TEST_F(NatPmpClient, MappingResponsesForThePortSetTheMappedPortAndTellTheDelegate) {
    auto helper = make(1h);
    helper->mapPort(8080);
    ASSERT_TRUE(runUntil([&] { return gateway_.received.size() >= 2; }));

    const Bytes other = mappingResponse(8081, 9000);
    helper->handleDatagram(gatewayEndpoint(), other.data(), other.size());
    EXPECT_EQ(helper->getMappedPort(), 8080);
    EXPECT_EQ(delegate_->changes, 0);

    const Bytes chosen = mappingResponse(8080, 9000);
    helper->handleDatagram(gatewayEndpoint(), chosen.data(), chosen.size());
    EXPECT_EQ(helper->getMappedPort(), 9000);
    EXPECT_EQ(delegate_->changes, 1);

    // The next public address answer (a renewal) suggests the router's port.
    helper->handleDatagram(gatewayEndpoint(), kAddress.data(), kAddress.size());
    ASSERT_TRUE(runUntil([&] { return gateway_.count(NatPmp::kOpMapTcp) >= 1; }));
    EXPECT_EQ(gateway_.received.back(), NatPmp::tcpMappingRequest(8080, 9000));
}

TEST_F(NatPmpClient, ShortFailedAndForeignDatagramsChangeNothing) {
    auto helper = make(1h);
    helper->mapPort(8080);
    ASSERT_TRUE(runUntil([&] { return gateway_.received.size() >= 2; }));
    QVLib::Testing::ScopedLogCapture log;
    const Bytes shortOnes[] = {{0, 128}, {0, 128, 0, 0, 0, 0, 0, 1}};
    for (const Bytes& bytes : shortOnes)
        helper->handleDatagram(gatewayEndpoint(), bytes.data(), bytes.size());
    const Bytes refused{0, 128, 0, 2, 0, 0, 0, 1, 203, 0, 113, 7};
    helper->handleDatagram(gatewayEndpoint(), refused.data(), refused.size());
    int natLines = 0;
    for (const auto& call : log.calls()) natLines += call.message == "nat";
    EXPECT_EQ(natLines, 3);

    // Anyone else on the network: another host, or the gateway's other port.
    const boost::asio::ip::udp::endpoint strangers[] = {
        {boost::asio::ip::make_address_v4("127.0.0.2"), gateway_.port()},
        {boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(gateway_.port() + 1)},
    };
    for (const auto& stranger : strangers) {
        helper->handleDatagram(stranger, kAddress.data(), kAddress.size());
        const Bytes mapped = mappingResponse(8080, 9999);
        helper->handleDatagram(stranger, mapped.data(), mapped.size());
    }
    EXPECT_EQ(helper->getExternalAddress(), "");
    EXPECT_EQ(helper->getMappedPort(), 8080);
    EXPECT_EQ(delegate_->changes, 0);
    runFor(50ms);
    EXPECT_EQ(gateway_.count(NatPmp::kOpMapTcp), 0);
}

TEST_F(NatPmpClient, WithoutAGatewayNothingIsSent) {
    auto helper = make(10ms, "");
    EXPECT_EQ(helper->mapPort(8080), -1);
    runFor(200ms);
    EXPECT_TRUE(gateway_.received.empty());
}

TEST_F(NatPmpClient, RenewalAsksForTheAddressAgainAndRemaps) {
    NatPmpSettings settings;
    settings.retryStep = 1h;
    settings.renewalPeriod = 30ms;
    settings.serverPort = gateway_.port();
    settings.gateway = [] { return std::string("127.0.0.1"); };
    auto helper = NatPmpHelper::create(io_, settings);
    gateway_.autoAnswer = kAddress;
    helper->mapPort(8080);
    // Two rounds of renewal after the first: each asks once and remaps.
    ASSERT_TRUE(runUntil([&] { return gateway_.count(NatPmp::kOpMapTcp) >= 4; }));
    EXPECT_GE(gateway_.count(NatPmp::kOpPublicAddress), 4);
}

}  // namespace
