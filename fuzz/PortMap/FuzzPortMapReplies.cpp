// What a router sends the port mappers: NAT-PMP datagrams (read by the codec
// and by the client, which must only act on them) and the UPnP IGD answers
// (device description, GetExternalIPAddress, AddPortMapping), each with and
// without an HTTP head in front.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/QuietLog.h"
#include "QVLib/Network/PortMap/NatPmpHelper.h"
#include "QVLib/Network/PortMap/NatPmpMessages.h"
#include "QVLib/Network/PortMap/UPnPSoap.h"

namespace {

// The client's gateway is 127.0.0.1 on a port nothing listens on; a
// datagram "from" it is handed to the client directly.
constexpr uint16_t kGatewayPort = 9;

struct Client {
    Client() {
        QVLib::Network::NatPmpSettings settings;
        settings.serverPort = kGatewayPort;
        settings.gateway = [] { return std::string("127.0.0.1"); };
        helper = QVLib::Network::NatPmpHelper::create(io, settings);
        helper->mapPort(8080);
    }
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<QVLib::Network::NatPmpHelper> helper;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVFuzz::quietLog();
    static Client client;
    QVLib::Network::NatPmp::parseResponse(data, size);
    const boost::asio::ip::udp::endpoint gateway(boost::asio::ip::make_address_v4("127.0.0.1"), kGatewayPort);
    client.helper->handleDatagram(gateway, data, size);

    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& answer : {text, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + text}) {
        std::string value;
        QVLib::Network::UPnP::parseWanIpConnectionUrl(answer, value);
        QVLib::Network::UPnP::parseExternalIpAddress(answer, value);
        QVLib::Network::UPnP::parsePortMappingAnswer(answer);
    }
    return 0;
}
