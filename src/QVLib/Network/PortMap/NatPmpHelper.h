#pragma once

// NAT-PMP client (RFC 6886): maps one TCP port on the default gateway,
// learns the gateway's public address and keeps the mapping alive.
//
// mapPort starts a series of public address requests (sent at 0 ms twice,
// then after 250 ms and 750 ms more) that ends as soon as an address is
// known; each public address response is answered by a TCP mapping request
// for 1800 s, and every 300 s the series runs again so the mapping is
// renewed. Only datagrams from the gateway's NAT-PMP port are read (RFC 6886
// section 3.1); replies from anyone else on the network are dropped.
//
// Threads: everything on the I/O context's thread: create, mapPort, the
// timers and the receive handler.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "QVLib/Network/PortMap/IPortForwarder.h"

namespace QVLib::Network {

struct NatPmpSettings {
    // One step of the public address retries: the n-th retry waits n steps.
    std::chrono::milliseconds retryStep{250};
    // Period of the renewal of the public address and the mapping.
    std::chrono::milliseconds renewalPeriod{300000};
    // The gateway's NAT-PMP port (tests run their gateway on another).
    uint16_t serverPort = 5351;
    // The default gateway's dotted address, or empty; getDefaultGateway
    // when not set.
    std::function<std::string()> gateway;
};

class NatPmpHelper : public std::enable_shared_from_this<NatPmpHelper> {
  public:
    static constexpr std::size_t kReceiveBufferSize = 32768;
    // Public address requests of one series (two at once, then two retries).
    static constexpr int kMaxRetrySteps = 3;

    // Makes the client and starts it: a UDP socket bound to an ephemeral
    // port, joined to 224.0.0.1, receiving. Set-up errors are logged and
    // leave the client deaf.
    static std::shared_ptr<NatPmpHelper> create(std::shared_ptr<boost::asio::io_context> io,
                                                NatPmpSettings settings = {});
    ~NatPmpHelper();
    NatPmpHelper(const NatPmpHelper&) = delete;
    NatPmpHelper& operator=(const NatPmpHelper&) = delete;

    // Sets the port to map (internal, and suggested external), starts the
    // renewal timer once, and either starts a public address series (result
    // of its first send: 0, -1 without a gateway, or the send's error value)
    // or, when the public address is known, sends the mapping request (0).
    int mapPort(int port);

    // Told of every mapping response for the requested port; held weakly.
    void setDelegate(std::weak_ptr<IPortForwarderDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::string& getExternalAddress() const { return externalAddress_; }
    int getMappedPort() const { return mappedPort_; }
    int getRequestedPort() const { return requestedPort_; }
    // The local port of the socket; 0 when it could not be set up.
    uint16_t getLocalPort() const;

    // One datagram from `sender`: the receive handler's work without the
    // socket (tests and the fuzz target).
    void handleDatagram(const boost::asio::ip::udp::endpoint& sender, const uint8_t* data, std::size_t size);

  private:
    NatPmpHelper(std::shared_ptr<boost::asio::io_context> io, NatPmpSettings settings);
    void start();
    void receive();
    int startPublicAddressSeries();
    void retryStep(const boost::system::error_code& error);
    int sendPublicAddressRequest();
    void sendMappingRequest();
    void armRenewal();
    int sendToGateway(const std::vector<uint8_t>& bytes);
    std::string gateway() const;

    std::shared_ptr<boost::asio::io_context> io_;
    NatPmpSettings settings_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint senderEndpoint_;
    std::string externalAddress_;
    int mappedPort_ = 0;
    int requestedPort_ = 0;
    std::weak_ptr<IPortForwarderDelegate> delegate_;
    std::array<uint8_t, kReceiveBufferSize> receiveBuffer_{};
    std::unique_ptr<boost::asio::steady_timer> remapTimer_;
    int attempts_ = 0;
    boost::asio::steady_timer retryTimer_;
    // The gateway the last request went to: replies from anyone else are
    // dropped.
    boost::asio::ip::address lastGateway_;
};

}  // namespace QVLib::Network
