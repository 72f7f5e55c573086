// The system's own ICE channel on one UDP socket: it learns its public
// address from a STUN server, publishes its local description through its
// owner, checks the peer's candidates, nominates the best answering
// endpoint, answers the peer's checks, and carries HTTP-over-ICE packets
// between the peer and the recorder's request handler.
//
// Threads: everything (the 100 ms tick, receiving, the HTTP-over-ICE
// manager, and the callers of setRemoteSdp, send and
// requestReflexiveAddress) runs on the thread of the given I/O context.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"
#include "QVLib/Network/ICE/Checks/CandidatePairs.h"
#include "QVLib/Network/ICE/Checks/ServerSDPParser.h"
#include "server/icehttp/HttpManager.h"
#include "QVLib/Network/ICE/Checks/IIceChannelSender.h"
#include "QVLib/Network/STUN/BindingRequest.h"
#include "server/common/IConnection.h"

namespace QVLib::Network::ICE {

class ICEChannel : public IIceChannelSender, public std::enable_shared_from_this<ICEChannel> {
  public:
    enum State { kWaitingForPeer = 0, kChecking = 1, kConnected = 2, kChecksFailed = 3 };

    static constexpr int kStunAttempts = 4;
    static constexpr int kNominationAttempts = 4;
    static constexpr uint64_t kConnectTimeoutTicks = 180 * Time::kTicksPerSecond;
    static constexpr int kBufferSize = 65336;
    static constexpr const char* kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";

    // Makes the channel and starts it; the channel is returned also when
    // starting failed. ioService and delegate must be given.
    static std::shared_ptr<ICEChannel> createInstance(std::shared_ptr<boost::asio::io_context> ioService,
                                                      HttpServer::IServerDelegate* serverDelegate,
                                                      std::shared_ptr<ICEChannelDelegate> delegate,
                                                      std::shared_ptr<IClock> clock);

    // All three must be given (std::invalid_argument). Lists the machine's
    // IPv4 addresses through the host name; a failing host-name call or
    // resolution throws boost::system::system_error.
    ICEChannel(std::shared_ptr<boost::asio::io_context> ioService,
               HttpServer::IServerDelegate* serverDelegate, std::shared_ptr<ICEChannelDelegate> delegate,
               std::shared_ptr<IClock> clock);
    ICEChannel(const ICEChannel&) = delete;
    ICEChannel& operator=(const ICEChannel&) = delete;
    ~ICEChannel() override;

    // 0; -2 the socket already exists; -3 bind failed; -4 the bound
    // address could not be read.
    int start();
    // Stops the tick and closes the socket, so that the pending receive and
    // timer let the channel go. Nothing is sent or received afterwards.
    void close();
    // Asks the STUN server for the reflexive address; its outcome (found or
    // not) makes the local description. -1 while one is in progress.
    int requestReflexiveAddress(const boost::asio::ip::udp::endpoint& stunServerEndpoint);

    // IIceChannelSender. setRemoteSdp: -1 for an empty or unchanged text,
    // else the parse result (0) and the checks start.
    int setRemoteSdp(uint64_t channelId, const std::string& sdp) override;
    uint64_t getLocalSdpId() override { return 0; }
    uint64_t getRemoteSdpId() override { return 0; }
    // One datagram to the best endpoint (to the last sender while there is
    // none). -1 before start; otherwise 0 or the send's error value.
    int send(const std::vector<uint8_t>& bytes) override;
    int setDelegate(std::shared_ptr<IHttpPacketReceiverDelegate>) override { return 0; }

    int state() const { return state_; }
    const boost::asio::ip::udp::endpoint& localEndpoint() const { return localEndpoint_; }
    const boost::asio::ip::udp::endpoint& bestEndpoint() const { return bestEndpoint_; }
    const std::string& localUsername() const { return localUsername_; }

  private:
    void tick();
    void armTimer();
    void sendDueStunRequests();
    void advanceChecks();
    void startChecks();
    void startReceive();
    void dispatch(std::size_t size);
    void onStunComplete(const STUN::BindingRequest& binding);
    // Whether HTTP-over-ICE packets from there are taken: the peer's
    // candidates, those that sent checks with our user name fragment, and
    // the chosen endpoint.
    bool isPeerEndpoint(const boost::asio::ip::udp::endpoint& endpoint) const;
    void sendTo(const std::vector<uint8_t>& bytes, const boost::asio::ip::udp::endpoint& to);

    std::array<uint8_t, 65536> receiveBuffer_{};
    boost::asio::ip::udp::endpoint senderEndpoint_;
    std::shared_ptr<boost::asio::io_context> ioService_;
    std::shared_ptr<boost::asio::ip::udp::socket> socket_;
    boost::asio::ip::udp::endpoint localEndpoint_;
    std::shared_ptr<STUN::BindingRequest> stunBinding_;
    std::shared_ptr<STUN::BindingRequest> nominationRequest_;
    std::shared_ptr<ICEChannelDelegate> delegate_;
    HttpServer::IServerDelegate* serverDelegate_;
    std::shared_ptr<IClock> clock_;
    int state_ = kWaitingForPeer;
    std::string localUsername_;
    std::string localPassword_;
    std::vector<uint32_t> localAddresses_;
    std::shared_ptr<HttpManager> httpManager_;
    std::string remoteSdp_;
    CandidatePairs candidatePairs_;
    std::shared_ptr<ServerSDPParser> sdpParser_;
    boost::asio::ip::udp::endpoint bestEndpoint_;
    Time connectDeadline_;
    std::shared_ptr<boost::asio::steady_timer> timer_;
};

}  // namespace QVLib::Network::ICE
