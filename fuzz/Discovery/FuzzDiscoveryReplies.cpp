// Discovery answers from the local network: SSDP answers and announcements,
// gateway answers, UPnP device descriptions, the Foscam probe's binary answer
// and the "HDS/1.0" text answer, each through its parser and through the
// discoverers' datagram handling (which keeps records bounded).
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Discovery/DiscoverySettings.h"
#include "QVLib/Network/Discovery/FoscamReplyParser.h"
#include "QVLib/Network/Discovery/SSDPCameraDiscovery.h"
#include "QVLib/Network/Discovery/VendorCameraDiscovery.h"
#include "QVLib/Network/UPnP/QVUPnPDiscoveryParser.h"
#include "QVLib/Util/Log.h"

namespace {

class NullSink : public QVLib::ILogSink {
  public:
    void write(const char*, int, const char*, const char*) override {}
};

struct Discoverers {
    Discoverers() {
        QVLib::setLogSink(std::make_shared<NullSink>());
        QVLib::Network::Discovery::DiscoverySettings settings;
        settings.clock = QVLib::makeSystemClock();
        settings.maxRecords = 8;
        ssdp = QVLib::SSDPCameraDiscovery::create(
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock()),
            settings);
        probe = QVLib::FoscamUdp10000CameraDiscovery::create(io, settings);
        search = QVLib::FoscamSSDPCameraDiscovery::create(io, settings);
    }
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<QVLib::SSDPCameraDiscovery> ssdp;
    std::shared_ptr<QVLib::FoscamUdp10000CameraDiscovery> probe;
    std::shared_ptr<QVLib::FoscamSSDPCameraDiscovery> search;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Discoverers discoverers;
    const char* text = reinterpret_cast<const char*>(data);

    std::string location;
    QVLib::Network::UPnP::parseSsdpMessage(text, text + size, location);
    QVLib::Network::UPnP::parseWanIpConnectionAnswer(text, text + size, location);
    std::string name;
    std::string address;
    QVLib::Network::UPnP::parseDeviceDescription(text, text + size, name, address);
    QVLib::Network::Discovery::sanitizeName(name);

    QVLib::Network::Discovery::FoscamProbeAnswer answer;
    QVLib::Network::Discovery::parseFoscamProbeAnswer(data, size, answer);
    std::string port;
    QVLib::Network::Discovery::parseFoscamSearchAnswer(text, size, port);

    // The sender varies with the first byte, so records come and go.
    const auto sender = boost::asio::ip::make_address_v4(0x0A000000u | (size > 0 ? data[0] : 0u));
    discoverers.ssdp->handleDatagram(sender, text, size);
    discoverers.probe->handleDatagram(sender, text, size);
    discoverers.search->handleDatagram(sender, text, size);
    if (size > 0) {
        const int id =
            discoverers.ssdp->getRecords().empty() ? 0 : discoverers.ssdp->getRecords().front().requestId;
        discoverers.ssdp->applyDescription(id, text, text + size);
    }
    return 0;
}
