#pragma once

// UPnP device discovery over SSDP (UPnP Device Architecture 1.1, section 1):
// sends a root-device search to 239.255.255.250:1900, records every host that
// answers, fetches the device description named by the answer's LOCATION and
// takes the friendly name and presentation port from it.
//
// The description is fetched only from the host that sent the answer (its
// LOCATION must name that very address, over http or https, and it must not
// be a loopback address), within a size and a time limit; the record always
// keeps the sender's address as its host. One record per sender: answers and
// announcements that come again refresh it instead of adding records. A
// description is asked for at most once per search round: one that was
// refused or failed is tried again at the next search, not at every datagram.
// A gateway answer is kept only when its LOCATION names the answering host.
//
// Threads: everything runs on the thread of the shared I/O context. The
// receive handler and the description loaders call back on it, so the
// records need no lock.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/Discovery/DiscoverySettings.h"
#include "QVLib/Network/Discovery/ICameraDiscovery.h"
#include "QVLib/Network/Discovery/IGatewayUpdater.h"
#include "QVLib/Network/Discovery/UdpReceiver.h"

namespace QVLib {

// A record of the SSDP discoverer: the camera, the id of its description
// request and the address of the host that sent the answer.
struct SSDPRecord {
    DiscoveredCamera camera;
    int requestId = 0;
    boost::asio::ip::address sender;
    // The description has been read into the record.
    bool described = false;
    // The search round in which the description was last asked for (0:
    // never): a description refused or failed is asked for again in the next
    // round only.
    uint64_t descriptionRound = 0;
};

inline DiscoveredCamera& cameraOf(SSDPRecord& record) {
    return record.camera;
}
inline const DiscoveredCamera& cameraOf(const SSDPRecord& record) {
    return record.camera;
}

class SSDPCameraDiscovery : public ICameraDiscovery,
                            public Network::Client::IUrlLoaderDelegate,
                            public Network::Discovery::UdpReceiver,
                            public std::enable_shared_from_this<SSDPCameraDiscovery> {
  public:
    // Receive buffer: the largest datagram looked at.
    static constexpr std::size_t kReceiveBufferSize = 32768;

    // Runs on the I/O context of loaders, which also reads the devices'
    // descriptions. Throws std::invalid_argument("loaders") when null.
    static std::shared_ptr<SSDPCameraDiscovery> create(Network::Client::AsioUrlLoaderFactoryPtr loaders,
                                                       const Network::Discovery::DiscoverySettings& settings);

    ~SSDPCameraDiscovery() override;
    SSDPCameraDiscovery(const SSDPCameraDiscovery&) = delete;
    SSDPCameraDiscovery& operator=(const SSDPCameraDiscovery&) = delete;

    // "SSDP".
    std::string getName() const override;
    // Opens a new socket (closing the old one), starts receiving, forgets
    // records past their lifetime and sends the root-device search. Returns 0;
    // failures are logged.
    int start() override;
    // The same with the Internet gateway search (port-mapping component).
    int search();
    // The part of start and search that needs no socket: a new search round
    // (descriptions not read yet may be asked for once more) and the records
    // past their lifetime forgotten.
    void beginSearchRound();
    // Appends every current record to the list, then closes the socket
    // (answers after it are lost until the next start). Returns 0.
    int getCameras(std::vector<DiscoveredCamera>& cameras) override;

    void setGatewayUpdater(IGatewayUpdaterPtr updater) { gatewayUpdater_ = std::move(updater); }
    // The description address of the last gateway answer, when it named the
    // answering host itself (see descriptionUrlFor); other answers are ignored.
    const std::string& getGatewayLocation() const { return gatewayLocation_; }

    // One datagram from the sender: the receive handler's work without the
    // socket. Starts a description request when the answer allows one.
    void handleDatagram(const boost::asio::ip::address& sender, const char* data, std::size_t size) override;

    // The URL to fetch for a LOCATION that the sender announced, rebuilt from
    // its scheme, host, port and path (any user information dropped); empty
    // when it may not be fetched: not http or https, not naming the sender's
    // own address, or the sender is a loopback, unspecified or multicast address.
    static std::string descriptionUrlFor(const std::string& location, const boost::asio::ip::address& sender);

    // Reads a description body into the record of that request id: the
    // sanitised friendly name, and as address the presentation URL's scheme
    // (http or https) and port with the sender's own address as host.
    // Returns the parser's result (0 when applied).
    int applyDescription(int requestId, const char* begin, const char* end);

    // The records as they stand (tests, diagnostics).
    const std::vector<SSDPRecord>& getRecords() const { return records_; }

    // Description requests in flight.
    std::size_t getPendingDescriptionCount() const { return descriptionLoaders_.size(); }

    // IUrlLoaderDelegate
    void urlLoaderComplete(Network::Client::IUrlLoaderPtr loader) override;
    void urlLoaderFailed(Network::Client::IUrlLoaderPtr loader,
                         const boost::system::error_code& error) override;
    void urlLoaderReceivedData(Network::Client::IUrlLoaderPtr loader) override;

  private:
    struct DescriptionLoader {
        Network::Client::IUrlLoaderPtr loader;
        std::shared_ptr<boost::asio::steady_timer> timer;
    };

    SSDPCameraDiscovery(Network::Client::AsioUrlLoaderFactoryPtr loaders,
                        const Network::Discovery::DiscoverySettings& settings);

    int runSearch(const std::string& searchText);
    void openSocket();
    void startDescriptionRequest(SSDPRecord& record, const char* data, std::size_t size);
    // Removes the loader's entry (cancelling its timer); false when unknown.
    bool removeLoader(const Network::Client::IUrlLoader* loader);
    void onDescriptionTimeout(const Network::Client::IUrlLoader* loader);

    std::vector<SSDPRecord> records_;
    Network::Client::AsioUrlLoaderFactoryPtr loaders_;
    Network::Client::BoostIoServicePtr ioService_;
    Network::Discovery::DiscoverySettings settings_;
    boost::asio::ip::address groupAddress_;
    std::string gatewayLocation_;
    IGatewayUpdaterPtr gatewayUpdater_;
    std::vector<DescriptionLoader> descriptionLoaders_;
    // Round 0 stands for "never": the first round is 1.
    uint64_t searchRound_ = 1;
};

}  // namespace QVLib
