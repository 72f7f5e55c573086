// The viewer's side of a peer-to-peer route to a remote recorder: an ICE
// channel on libnice that gathers its local candidates, hands its session
// description to its delegate for delivery to the recorder, takes the
// recorder's description back, and once libnice has selected a candidate
// pair carries HTTP-over-ICE packets for an HTTP channel and its loaders;
// and the manager that keeps one channel per recorder. Nothing in the viewer
// makes either.
//
// Threads: the manager, the channel and its HTTP channel on the main thread.
// libnice runs on a GLib thread of its own and reports to the adapter on the
// thread of the I/O context it was given; the adapter copies what it gets
// and posts it to the main thread, where only the channel is touched.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "bridge/loaders/QVUdpSocket.h"
#include "viewer/cloud/ice/QVIceHttpChannel.h"
#include "QVLib/Network/ICE/Checks/CandidatePairs.h"
#include "QVLib/Network/STUN/BindingRequest.h"
#include "QVLib/Network/STUN/StunMessage.h"
#include "platform/core/Timers.h"
#include "QVLib/Network/ICE/Checks/IIceChannelSender.h"
#include "viewer/manager/QVManager.h"

namespace QVLib::Network::ICE {
class NiceChannel;
class NiceServerThread;
}  // namespace QVLib::Network::ICE

namespace Viewer {

class QVObjCICEClientChannel;

// Receives a channel's results; nothing in the viewer implements it.
class QVObjCICEClientChannelDelegate {
  public:
    virtual ~QVObjCICEClientChannelDelegate() = default;
    // The local candidates are complete: `sdp` goes to the recorder, with
    // the channel's clientChallenge().
    virtual void onStunComplete(QVObjCICEClientChannel& channel, const std::string& sdp) = 0;
    // A candidate pair is in use; the HTTP channel exists.
    virtual void onHolePunchingComplete(QVObjCICEClientChannel& channel) = 0;
    virtual void onICEConnectionLost(QVObjCICEClientChannel& channel) = 0;
};

// What the channels need of the program.
struct IceClientContext {
    // The I/O context on whose thread libnice's results arrive (the
    // recorder service's, which the viewer's loaders share).
    std::shared_ptr<boost::asio::io_context> io;
    // Dates the challenge and the loaders' activity.
    std::shared_ptr<QVLib::IClock> clock;
    // Runs the direct checks' retry of a failed pass; none: no retry.
    std::shared_ptr<Platform::ITimerService> timers;
};

// Joins a channel to its libnice channel; see the file comment for threads.
class NiceChannelAdapter final : public QVLib::Network::ICE::ICEChannelDelegate,
                                 public QVLib::Network::ICE::IHttpPacketReceiverDelegate,
                                 public std::enable_shared_from_this<NiceChannelAdapter> {
  public:
    static std::shared_ptr<NiceChannelAdapter> create(const std::shared_ptr<QVObjCICEClientChannel>& owner);
    ~NiceChannelAdapter() override;
    NiceChannelAdapter(const NiceChannelAdapter&) = delete;
    NiceChannelAdapter& operator=(const NiceChannelAdapter&) = delete;

    // Starts a libnice thread on `io` with the STUN server and makes its
    // channel (not controlling). A thread held before is stopped first.
    void open(const std::shared_ptr<boost::asio::io_context>& io, const boost::asio::ip::udp::endpoint& stun);
    // Ends the libnice channel and joins its thread; nothing reaches the
    // owner afterwards.
    void close();
    std::shared_ptr<QVLib::Network::ICE::NiceChannel> channel() const;

    // I/O thread.
    void onStunComplete(std::shared_ptr<QVLib::Network::ICE::IIceChannelSender> sender,
                        const std::string& sdp) override;
    void onPairSelected(std::shared_ptr<QVLib::Network::ICE::IIceChannelSender> sender) override;
    void onICEConnectionLost(std::shared_ptr<QVLib::Network::ICE::IIceChannelSender> sender) override;
    bool onHttpPacket(std::span<const uint8_t> buffer) override;

  private:
    explicit NiceChannelAdapter(std::weak_ptr<QVObjCICEClientChannel> owner);
    bool isOwnChannel(const std::shared_ptr<QVLib::Network::ICE::IIceChannelSender>& sender) const;

    // The channel holds the adapter; the adapter only finds the channel.
    std::weak_ptr<QVObjCICEClientChannel> owner_;
    mutable std::mutex mutex_;
    std::unique_ptr<QVLib::Network::ICE::NiceServerThread> thread_;
    std::shared_ptr<QVLib::Network::ICE::NiceChannel> channel_;
};

class QVObjCICEClientChannel final : public IIceHttpPacketSender,
                                     public Bridge::QVUdpSocketDelegate,
                                     public std::enable_shared_from_this<QVObjCICEClientChannel> {
  public:
    enum State : int {
        kIdle = 0,
        kStarted = 1,
        kCandidatesComplete = 2,
        kChecking = 3,
        kBestEndpointFound = 4,
        kConnected = 5,
        kFailedPass = 6,
    };
    static constexpr int kUserNameLength = 6;
    static constexpr int kStunAttempts = 4;
    // A failed pass of direct checks begins again after this long.
    static constexpr std::chrono::seconds kRetryDelay{15};
    static constexpr int kPasswordLength = 30;
    // The characters of the local ICE credentials.
    static constexpr const char* kCredentialAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";

    // A channel with its libnice side started, or null (logged with the SDP
    // text) when the STUN address is not an IP literal or the host has no
    // IPv4 address besides the loopback. `sdp`, when given, is the
    // recorder's description. The recommended port is not used.
    static std::shared_ptr<QVObjCICEClientChannel> create(
        const std::string& recorderId, int recommendedUdpPort, const std::optional<std::string>& sdp,
        const std::string& stunAddress, int stunPort,
        std::shared_ptr<QVObjCICEClientChannelDelegate> delegate, IceClientContext context);
    ~QVObjCICEClientChannel() override;
    QVObjCICEClientChannel(const QVObjCICEClientChannel&) = delete;
    QVObjCICEClientChannel& operator=(const QVObjCICEClientChannel&) = delete;

    // 0 and state 1 from state 0; -1 otherwise.
    int start();
    // State 0: packets are dropped until the channel moves on.
    int pause();
    // Ends the libnice side; the channel sends nothing afterwards.
    void stop();
    int beginPunchingHole() { return 0; }
    int parseSDP(const std::optional<std::string>&) { return 0; }
    // Makes the libnice side once and applies `sdp` when given; state 3.
    int createSocket(const std::optional<std::string>& sdp);
    // The recorder's description, answering the local one whose challenge
    // it carries.
    void setServerSdp(const std::string& sdp, uint64_t serverChallenge);
    // 0 without sending in state 0; -1 without a libnice side.
    int sendHttpPacket(const uint8_t* bytes, std::size_t length) override;
    // The host's IPv4 addresses but the loopback: 0, -1 when the interfaces
    // cannot be listed, -2 when there is none.
    int getLocalAddresses();

    // The direct checks, beside the libnice route: ICE checks of the
    // channel's own over candidate pairs and STUN transactions. Nothing
    // schedules the timers, and the channel owns no socket: what they send
    // goes nowhere (sendBuffer), so they act only on what they are given.
    // -1 ("binding in progress") while a transaction to the STUN server runs.
    int requestStunServerReflexiveAddress();
    void onTimerStunBinding();
    void onAddressGatheringComplete(bool, const boost::asio::ip::udp::endpoint&) {}
    void udpSocketOnRecvData(Bridge::QVUdpSocket* socket, const QByteArray& data, uint32_t address,
                             uint16_t port) override;
    void onDatagram(std::span<const uint8_t> datagram, const boost::asio::ip::udp::endpoint& from);
    bool handleStunPacket(std::span<const uint8_t> datagram, const boost::asio::ip::udp::endpoint& from);
    bool handleStunBindingRequest(std::span<const uint8_t> datagram,
                                  const boost::asio::ip::udp::endpoint& from);
    bool handleStunServerBindingResponse(std::span<const uint8_t> datagram,
                                         const boost::asio::ip::udp::endpoint& from);
    bool handleCandidatePairsResponse(std::span<const uint8_t> datagram,
                                      const boost::asio::ip::udp::endpoint& from);
    void onTimerCandidatePairs();
    void delayedOnHolePunchingSucceded();
    void sendPacket(const QVLib::Network::ICE::OutgoingCheck& check);
    void sendMessage(const QVLib::Network::STUN::StunMessage& message,
                     const boost::asio::ip::udp::endpoint& to);
    void sendBuffer(const std::vector<uint8_t>& bytes, const boost::asio::ip::udp::endpoint& to);
    QVLib::Network::ICE::CandidatePairs& candidatePairs() { return candidatePairs_; }
    void setUseCandidateReceived(bool received) { isUseCandidateReceived_ = received; }
    bool didStartHolePunching() const { return didStartHolePunching_; }
    bool hasStunServerBinding() const { return stunServerBindingRequest_ != nullptr; }

    // Main thread: what the adapter posts.
    void onStunComplete(const std::string& sdp);
    void onPairSelected();
    void onReceivedHttpPacket(const std::vector<uint8_t>& data);
    void onICEConnectionLost();

    std::string recorderId() const { return recorderId_; }
    std::shared_ptr<QVIceHttpChannel> httpChannel() const { return httpChannel_; }
    boost::asio::ip::udp::endpoint bestEndpoint() const { return bestEndpoint_; }
    // The id the recorder's answer must carry: that of the local
    // description (the time it was made, in 100-ns ticks).
    uint64_t clientChallenge() const { return clientChallenge_; }
    void setClientChallenge(uint64_t challenge) { clientChallenge_ = challenge; }
    int state() const { return state_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    const std::vector<uint32_t>& localAddresses() const { return localAddresses_; }
    const boost::asio::ip::udp::endpoint& stunEndpoint() const { return stunEndpoint_; }

  private:
    QVObjCICEClientChannel(std::string recorderId, boost::asio::ip::udp::endpoint stun,
                           std::shared_ptr<QVObjCICEClientChannelDelegate> delegate,
                           IceClientContext context);

    std::string username_;
    std::string password_;
    std::string recorderId_;
    std::shared_ptr<QVObjCICEClientChannelDelegate> delegate_;
    IceClientContext context_;
    boost::asio::ip::udp::endpoint stunEndpoint_;
    std::vector<uint32_t> localAddresses_;
    int state_ = kIdle;
    std::shared_ptr<QVLib::Network::STUN::BindingRequest> stunServerBindingRequest_;
    QVLib::Network::ICE::CandidatePairs candidatePairs_;
    boost::asio::ip::udp::endpoint bestEndpoint_;
    bool isUseCandidateReceived_ = false;
    bool didStartHolePunching_ = false;
    std::unique_ptr<Platform::DelayedCall> retryCall_;
    std::shared_ptr<QVIceHttpChannel> httpChannel_;
    std::shared_ptr<NiceChannelAdapter> niceAdapter_;
    uint64_t clientChallenge_ = 0;
};

// Keeps one ICE channel per remote recorder, and pauses a recorder's channel
// when its client goes on- or offline while the client's Container marks it
// as reached directly (10007 set, 10009 clear).
class QVObjCICEClientManager final : public std::enable_shared_from_this<QVObjCICEClientManager> {
  public:
    // The recorder's cloud id and the marks read from a client's Container.
    static constexpr QVLib::ParamName kRecorderCloudId = static_cast<QVLib::ParamName>(95);
    static constexpr QVLib::ParamName kDirectRoute = static_cast<QVLib::ParamName>(10007);
    static constexpr QVLib::ParamName kRelayedRoute = static_cast<QVLib::ParamName>(10009);

    // Subscribes to `clientManager`. An empty address, a port of 0 or no
    // manager throw std::invalid_argument("nil").
    static std::shared_ptr<QVObjCICEClientManager> create(const std::string& stunAddress, int stunPort,
                                                          std::shared_ptr<QVManager> clientManager,
                                                          IceClientContext context);
    // Stops every channel and unsubscribes.
    ~QVObjCICEClientManager();
    QVObjCICEClientManager(const QVObjCICEClientManager&) = delete;
    QVObjCICEClientManager& operator=(const QVObjCICEClientManager&) = delete;

    // 0 with the channel appended, or -1 ("could not create channel"
    // logged). The actual port is not written.
    int createChannel(const std::string& recorderId, int recommendedUdpPort, int* actualUdpPort,
                      std::shared_ptr<QVObjCICEClientChannelDelegate> delegate);
    void beginPunchingHoleInChannel(const std::shared_ptr<QVObjCICEClientChannel>& channel);
    // The first channel of the recorder: begins punching and starts it, and
    // answers its HTTP channel (null until a pair is selected, or without a
    // channel).
    std::shared_ptr<QVIceHttpChannel> getHttpChannelForRecorderId(const std::string& recorderId);
    std::shared_ptr<QVObjCICEClientChannel> getIceChannelForRecorderId(const std::string& recorderId) const;
    void pauseChannel(const std::string& recorderId);
    void clientOnlineStateChanged(QVIClient& client);

    const std::vector<std::shared_ptr<QVObjCICEClientChannel>>& channels() const { return channels_; }

  private:
    class Subscriber;
    QVObjCICEClientManager(std::string stunAddress, int stunPort, std::shared_ptr<QVManager> clientManager,
                           IceClientContext context);

    std::vector<std::shared_ptr<QVObjCICEClientChannel>> channels_;
    std::string stunAddress_;
    int stunPort_;
    std::shared_ptr<QVManager> clientManager_;
    IceClientContext context_;
    // Subscribed in the manager's place, so the viewer's manager does not
    // keep this one alive.
    std::shared_ptr<QVManagerCallback> subscriber_;
};

}  // namespace Viewer
