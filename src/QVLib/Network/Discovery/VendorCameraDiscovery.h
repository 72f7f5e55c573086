#pragma once

// What the two Foscam discoverers share: a record list, one UDP socket opened
// by start and closed by getCameras, one receive at a time, a duplicate
// check by address and records forgotten after their lifetime.
//
// Threads: everything runs on the thread of the shared I/O context.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/Discovery/DiscoverySettings.h"
#include "QVLib/Network/Discovery/ICameraDiscovery.h"
#include "QVLib/Network/Discovery/UdpReceiver.h"

namespace QVLib {

class VendorCameraDiscovery : public ICameraDiscovery,
                              public Network::Discovery::UdpReceiver,
                              public std::enable_shared_from_this<VendorCameraDiscovery> {
  public:
    // Receive buffer of both discoverers.
    static constexpr std::size_t kReceiveBufferSize = 64512;

    ~VendorCameraDiscovery() override;
    VendorCameraDiscovery(const VendorCameraDiscovery&) = delete;
    VendorCameraDiscovery& operator=(const VendorCameraDiscovery&) = delete;

    // Forgets records past their lifetime; then, only when no socket is open,
    // opens one, starts receiving and sends the probe. Returns 0.
    int start() override;
    // Replaces the list's contents with the current records, then closes the
    // socket (answers after it are lost until the next start). Returns 0.
    int getCameras(std::vector<DiscoveredCamera>& cameras) override;

    // True when a record holds exactly this address; that record is seen now.
    bool hasAddress(const std::string& address);

    bool isListening() const { return socket_ != nullptr; }

  protected:
    VendorCameraDiscovery(Network::Client::BoostIoServicePtr ioService,
                          const Network::Discovery::DiscoverySettings& settings);

    // The socket's local port, and what the discoverer adds to the socket
    // before binding (broadcast) and after it (group membership).
    virtual unsigned short localPort() const = 0;
    virtual void prepareSocket(boost::asio::ip::udp::socket& socket) = 0;
    virtual void joinSocket(boost::asio::ip::udp::socket& socket) = 0;
    // Sends the probe (synchronously); logs a failure itself.
    virtual void sendProbe(boost::asio::ip::udp::socket& socket) = 0;
    // The comment of a log line about an opening or receiving failure.
    virtual std::string openFailureComment() const = 0;
    std::string receiveFailureComment() const override { return openFailureComment(); }

    void appendRecord(DiscoveredCamera camera);

    std::vector<DiscoveredCamera> records_;
    Network::Client::BoostIoServicePtr ioService_;
    Network::Discovery::DiscoverySettings settings_;

  private:
    void openSocket();
};

// Broadcasts a 27-byte binary probe to UDP port 10000 and reads the binary
// answers, which carry the camera's name, identifier and HTTP port.
class FoscamUdp10000CameraDiscovery : public VendorCameraDiscovery {
  public:
    static constexpr unsigned short kPort = 10000;

    static std::shared_ptr<FoscamUdp10000CameraDiscovery> create(
        Network::Client::BoostIoServicePtr ioService, const Network::Discovery::DiscoverySettings& settings);

    // "FoscamUdp10000".
    std::string getName() const override;
    // The 27-byte probe.
    static std::string getProbe();

    void handleDatagram(const boost::asio::ip::address& sender, const char* data, std::size_t size) override;

  private:
    FoscamUdp10000CameraDiscovery(Network::Client::BoostIoServicePtr ioService,
                                  const Network::Discovery::DiscoverySettings& settings);

    unsigned short localPort() const override { return kPort; }
    void prepareSocket(boost::asio::ip::udp::socket& socket) override;
    void joinSocket(boost::asio::ip::udp::socket& /*socket*/) override {}
    void sendProbe(boost::asio::ip::udp::socket& socket) override;
    std::string openFailureComment() const override { return {}; }

    boost::asio::ip::udp::endpoint destination_;
};

// Sends "SEARCH * HDS/1.0" to 239.255.255.250 port 8002 and reads the text
// answers, which carry the camera's HTTP port.
class FoscamSSDPCameraDiscovery : public VendorCameraDiscovery {
  public:
    static constexpr unsigned short kPort = 8002;
    // The record name, and the type name of the driver these cameras get.
    static constexpr const char* kModelName = "Foscam | FI9820";

    static std::shared_ptr<FoscamSSDPCameraDiscovery> create(
        Network::Client::BoostIoServicePtr ioService, const Network::Discovery::DiscoverySettings& settings);

    // "FoscamSSDP".
    std::string getName() const override;
    // The 50-byte search.
    static std::string getSearch();

    void handleDatagram(const boost::asio::ip::address& sender, const char* data, std::size_t size) override;

  private:
    FoscamSSDPCameraDiscovery(Network::Client::BoostIoServicePtr ioService,
                              const Network::Discovery::DiscoverySettings& settings);

    unsigned short localPort() const override { return kPort; }
    void prepareSocket(boost::asio::ip::udp::socket& /*socket*/) override {}
    void joinSocket(boost::asio::ip::udp::socket& socket) override;
    void sendProbe(boost::asio::ip::udp::socket& socket) override;
    std::string openFailureComment() const override;

    boost::asio::ip::address group_;
};

}  // namespace QVLib
