// Asks one STUN server for the public (server-reflexive) address of a UDP
// socket of its own: one binding transaction of kAttempts requests, the
// answer's mapped address handed to the delegate once.
//
// Threads: made, started and destroyed on the I/O context's thread, where
// its handlers run and the delegate is called. After the destructor the
// delegate is never called.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

#include "QVLib/Util/Clock.h"

namespace QVLib::Network::STUN {

class ReflexiveAddressFinderDelegate {
  public:
    virtual ~ReflexiveAddressFinderDelegate() = default;
    // The mapped address without its port (0.0.0.0 when the server did not
    // answer with one).
    virtual void onReflexiveAddressFound(const boost::asio::ip::address& address) = 0;
};

class ReflexiveAddressFinder {
  public:
    static constexpr std::size_t kReceiveBufferSize = 16384;
    static constexpr int kAttempts = 4;
    // How often the transaction is asked whether a repeat is due.
    static constexpr std::chrono::milliseconds kRetryPollInterval{50};

    // start's errors.
    static constexpr int kAlreadyStarted = -10;
    static constexpr int kBindFailed = -20;
    static constexpr int kLocalAddressFailed = -30;

    // The delegate is not owned and must outlive the finder.
    ReflexiveAddressFinder(std::shared_ptr<boost::asio::io_context> io,
                           ReflexiveAddressFinderDelegate* delegate, std::shared_ptr<IClock> clock);
    virtual ~ReflexiveAddressFinder();

    ReflexiveAddressFinder(const ReflexiveAddressFinder&) = delete;
    ReflexiveAddressFinder& operator=(const ReflexiveAddressFinder&) = delete;

    // Binds a socket to 0.0.0.0 port 0 and sends the first request to the
    // server. 0, or kAlreadyStarted, kBindFailed, kLocalAddressFailed.
    int start(const boost::asio::ip::udp::endpoint& stunServerEndpoint);

    // The bound socket's local endpoint (default until started).
    boost::asio::ip::udp::endpoint getLocalEndpoint() const;
    // The mapped endpoint of the answer; 0.0.0.0 port 0 before one or when
    // the transaction failed.
    boost::asio::ip::udp::endpoint getFoundEndpoint() const;

  private:
    struct State;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<IClock> clock_;
    std::shared_ptr<State> state_;
};

}  // namespace QVLib::Network::STUN
