#include "viewer/cloud/ice/QVObjCICEClientChannel.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <boost/asio/ip/address.hpp>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Network/ICE/Checks/HttpPacket.h"
#include "QVLib/Network/ICE/Nice/NiceChannel.h"
#include "platform/core/MainThread.h"

namespace Viewer {

namespace ICE = QVLib::Network::ICE;
namespace STUN = QVLib::Network::STUN;

// --- The adapter ------------------------------------------------------------

std::shared_ptr<NiceChannelAdapter> NiceChannelAdapter::create(
    const std::shared_ptr<QVObjCICEClientChannel>& owner) {
    return std::shared_ptr<NiceChannelAdapter>(new NiceChannelAdapter(owner));
}

NiceChannelAdapter::NiceChannelAdapter(std::weak_ptr<QVObjCICEClientChannel> owner)
    : owner_(std::move(owner)) {}

NiceChannelAdapter::~NiceChannelAdapter() {
    close();
}

void NiceChannelAdapter::open(const std::shared_ptr<boost::asio::io_context>& io,
                              const boost::asio::ip::udp::endpoint& stun) {
    close();
    auto thread = std::make_unique<ICE::NiceServerThread>(io, shared_from_this(), stun.address().to_string(),
                                                          stun.port(), false);
    auto channel = thread->createChannel();
    {
        std::lock_guard lock(mutex_);
        thread_ = std::move(thread);
        channel_ = channel;
    }
    channel->setDelegate(shared_from_this());
}

void NiceChannelAdapter::close() {
    std::unique_ptr<ICE::NiceServerThread> thread;
    std::shared_ptr<ICE::NiceChannel> channel;
    {
        std::lock_guard lock(mutex_);
        thread = std::move(thread_);
        channel = std::move(channel_);
    }
    if (channel) {
        channel->setDelegate(nullptr);
        if (thread) thread->removeChannel(channel);
    }
    // Joins the GLib thread.
    thread.reset();
}

std::shared_ptr<ICE::NiceChannel> NiceChannelAdapter::channel() const {
    std::lock_guard lock(mutex_);
    return channel_;
}

bool NiceChannelAdapter::isOwnChannel(const std::shared_ptr<ICE::IIceChannelSender>& sender) const {
    std::lock_guard lock(mutex_);
    if (sender && sender.get() == static_cast<ICE::IIceChannelSender*>(channel_.get())) return true;
    // A report of a channel closed meanwhile, or of another one.
    QVLib::logError(__FILE__, __LINE__, "sender == channel_", "report of another channel dropped");
    return false;
}

void NiceChannelAdapter::onStunComplete(std::shared_ptr<ICE::IIceChannelSender> sender,
                                        const std::string& sdp) {
    if (!isOwnChannel(sender)) return;
    Platform::postGuarded(owner_, [sdp](QVObjCICEClientChannel& owner) { owner.onStunComplete(sdp); });
}

void NiceChannelAdapter::onPairSelected(std::shared_ptr<ICE::IIceChannelSender> sender) {
    if (!isOwnChannel(sender)) return;
    Platform::postGuarded(owner_, [](QVObjCICEClientChannel& owner) { owner.onPairSelected(); });
}

void NiceChannelAdapter::onICEConnectionLost(std::shared_ptr<ICE::IIceChannelSender> sender) {
    if (!isOwnChannel(sender)) return;
    Platform::postGuarded(owner_, [](QVObjCICEClientChannel& owner) { owner.onICEConnectionLost(); });
}

bool NiceChannelAdapter::onHttpPacket(std::span<const uint8_t> buffer) {
    if (!ICE::isHttpPacket(buffer)) return false;
    std::vector<uint8_t> data(buffer.begin(), buffer.end());
    Platform::postGuarded(owner_, [data = std::move(data)](QVObjCICEClientChannel& owner) {
        owner.onReceivedHttpPacket(data);
    });
    return true;
}

// --- The channel ------------------------------------------------------------

std::shared_ptr<QVObjCICEClientChannel> QVObjCICEClientChannel::create(
    const std::string& recorderId, int /*recommendedUdpPort*/, const std::optional<std::string>& sdp,
    const std::string& stunAddress, int stunPort, std::shared_ptr<QVObjCICEClientChannelDelegate> delegate,
    IceClientContext context) {
    // An IP literal only, IPv6 first: a host name is never looked up.
    boost::system::error_code error;
    boost::asio::ip::address address = boost::asio::ip::make_address_v6(stunAddress, error);
    if (error) address = boost::asio::ip::make_address_v4(stunAddress, error);
    if (error || stunPort <= 0 || stunPort > 65535) {
        QVLib::logError(__FILE__, __LINE__, stunAddress, error ? error.message() : std::string("bad port"));
        return nullptr;
    }
    if (!context.io) {
        QVLib::logError(__FILE__, __LINE__, "no I/O context", sdp.value_or(""));
        return nullptr;
    }
    std::shared_ptr<QVObjCICEClientChannel> channel(new QVObjCICEClientChannel(
        recorderId, boost::asio::ip::udp::endpoint(address, static_cast<unsigned short>(stunPort)),
        std::move(delegate), std::move(context)));
    for (const auto& step : {&QVObjCICEClientChannel::parseSDP, &QVObjCICEClientChannel::createSocket}) {
        const int result = ((*channel).*step)(sdp);
        if (result != 0) {
            QVLib::logError(__FILE__, __LINE__, sdp.value_or(""), result);
            channel->stop();
            return nullptr;
        }
    }
    const int result = channel->getLocalAddresses();
    if (result != 0) {
        QVLib::logError(__FILE__, __LINE__, sdp.value_or(""), result);
        channel->stop();
        return nullptr;
    }
    return channel;
}

QVObjCICEClientChannel::QVObjCICEClientChannel(std::string recorderId, boost::asio::ip::udp::endpoint stun,
                                               std::shared_ptr<QVObjCICEClientChannelDelegate> delegate,
                                               IceClientContext context)
    : username_(QVLib::randomString(kUserNameLength, kCredentialAlphabet)),
      password_(QVLib::randomString(kPasswordLength, kCredentialAlphabet)),
      recorderId_(std::move(recorderId)),
      delegate_(std::move(delegate)),
      context_(std::move(context)),
      stunEndpoint_(std::move(stun)),
      candidatePairs_(QVLib::requireClock(context_.clock, "QVObjCICEClientChannel")) {
    if (context_.timers) retryCall_ = std::make_unique<Platform::DelayedCall>(*context_.timers);
}

QVObjCICEClientChannel::~QVObjCICEClientChannel() {
    stop();
}

int QVObjCICEClientChannel::start() {
    if (state_ != kIdle) return -1;
    state_ = kStarted;
    return 0;
}

int QVObjCICEClientChannel::pause() {
    if (retryCall_) retryCall_->cancel();
    state_ = kIdle;
    return 0;
}

void QVObjCICEClientChannel::stop() {
    if (retryCall_) retryCall_->cancel();
    // The libnice side holds the adapter as its delegate: closing it is
    // what lets both go.
    if (auto adapter = std::move(niceAdapter_)) adapter->close();
}

int QVObjCICEClientChannel::createSocket(const std::optional<std::string>& sdp) {
    if (!niceAdapter_) {
        niceAdapter_ = NiceChannelAdapter::create(shared_from_this());
        niceAdapter_->open(context_.io, stunEndpoint_);
    }
    if (sdp) {
        if (auto channel = niceAdapter_->channel()) {
            channel->setRemoteSdp(0, *sdp);
        } else {
            QVLib::logError(__FILE__, __LINE__, "missing sdp", "");
        }
    }
    state_ = kChecking;
    return 0;
}

void QVObjCICEClientChannel::setServerSdp(const std::string& sdp, uint64_t serverChallenge) {
    if (!niceAdapter_) return;
    if (auto channel = niceAdapter_->channel()) {
        channel->setRemoteSdp(serverChallenge, sdp);
    } else {
        QVLib::logError(__FILE__, __LINE__, "missing sdp", "");
    }
}

int QVObjCICEClientChannel::sendHttpPacket(const uint8_t* bytes, std::size_t length) {
    if (state_ == kIdle) return 0;
    if (!niceAdapter_) return -1;
    auto channel = niceAdapter_->channel();
    if (!channel) return -1;
    channel->send(std::vector<uint8_t>(bytes, bytes + length));
    return 0;
}

int QVObjCICEClientChannel::getLocalAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        QVLib::logError(__FILE__, __LINE__, "getifaddrs failed", errno);
        return -1;
    }
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const uint32_t address = ntohl(in->sin_addr.s_addr);
        if (address == INADDR_LOOPBACK) continue;
        char text[NI_MAXHOST];
        const int result = ::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), text, sizeof text, nullptr, 0,
                                         NI_NUMERICHOST);
        if (result != 0) QVLib::logError(__FILE__, __LINE__, "getifaddrs failed", result);
        localAddresses_.push_back(address);
    }
    ::freeifaddrs(list);
    if (localAddresses_.empty()) {
        QVLib::logError(__FILE__, __LINE__, "no local addresses", "");
        return -2;
    }
    return 0;
}

// --- The direct checks -----------------------------------------------------

int QVObjCICEClientChannel::requestStunServerReflexiveAddress() {
    if (stunServerBindingRequest_) {
        QVLib::logError(__FILE__, __LINE__, "binding in progress", recorderId_);
        return -1;
    }
    stunServerBindingRequest_ =
        std::make_shared<STUN::BindingRequest>(kStunAttempts, stunEndpoint_, false, context_.clock);
    return 0;
}

void QVObjCICEClientChannel::onTimerStunBinding() {
    if (state_ != kStarted || !stunServerBindingRequest_) return;
    STUN::StunMessage request(context_.clock->now());
    const int next = stunServerBindingRequest_->getNextRequest(request);
    if (next == STUN::BindingRequest::kRequestReady) {
        sendMessage(request, stunServerBindingRequest_->getRemoteEndpoint());
    } else if (next == STUN::BindingRequest::kOver) {
        const auto binding = std::move(stunServerBindingRequest_);
        onAddressGatheringComplete(binding->isSucceeded(), binding->getFoundAddress());
    }
}

void QVObjCICEClientChannel::udpSocketOnRecvData(Bridge::QVUdpSocket*, const QByteArray& data,
                                                 uint32_t address, uint16_t port) {
    onDatagram({reinterpret_cast<const uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())},
               boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4(address), port));
}

void QVObjCICEClientChannel::onDatagram(std::span<const uint8_t> datagram,
                                        const boost::asio::ip::udp::endpoint& from) {
    if (state_ == kIdle) return;
    if (handleStunPacket(datagram, from)) return;
    if (auto http = httpChannel_) http->handlePacket(datagram);
}

bool QVObjCICEClientChannel::handleStunPacket(std::span<const uint8_t> datagram,
                                              const boost::asio::ip::udp::endpoint& from) {
    if (!STUN::StunMessage::isStunMessage(datagram)) return false;
    if (!handleStunBindingRequest(datagram, from) && !handleStunServerBindingResponse(datagram, from))
        handleCandidatePairsResponse(datagram, from);
    return true;
}

bool QVObjCICEClientChannel::handleStunBindingRequest(std::span<const uint8_t> datagram,
                                                      const boost::asio::ip::udp::endpoint& from) {
    if (!STUN::StunMessage::isBindingRequest(datagram)) return false;
    const std::string sender = from.address().to_string();
    QVLib::logError(__FILE__, __LINE__, "RECV BIND REQ :" + sender, static_cast<int>(from.port()));
    STUN::StunMessage request(context_.clock->now());
    STUN::StunMessage response(context_.clock->now());
    if (request.initWithBindingRequest(datagram, from, response) != 0) return true;
    const std::string& username = request.username();
    const std::size_t colon = username.find(':');
    // Only a request meant for these credentials makes the sender a
    // candidate (RFC 8445 section 7.3).
    if (colon == std::string::npos || username.substr(0, colon) != username_) {
        QVLib::logError(__FILE__, __LINE__, "UNAUTH BIND REQ:" + sender, static_cast<int>(from.port()));
        return true;
    }
    candidatePairs_.addRemoteCandidate(from);
    sendMessage(response, from);
    if (request.useCandidate() && state_ == kBestEndpointFound) {
        state_ = kConnected;
        if (auto delegate = delegate_) delegate->onHolePunchingComplete(*this);
    }
    return true;
}

bool QVObjCICEClientChannel::handleStunServerBindingResponse(std::span<const uint8_t> datagram,
                                                             const boost::asio::ip::udp::endpoint&) {
    if (state_ != kStarted || !stunServerBindingRequest_ || !stunServerBindingRequest_->onResponse(datagram))
        return false;
    if (stunServerBindingRequest_->isCompleted()) {
        const auto binding = std::move(stunServerBindingRequest_);
        onAddressGatheringComplete(binding->isSucceeded(), binding->getFoundAddress());
    }
    return true;
}

bool QVObjCICEClientChannel::handleCandidatePairsResponse(std::span<const uint8_t> datagram,
                                                          const boost::asio::ip::udp::endpoint&) {
    if (state_ != kStarted && state_ != kChecking) return false;
    return candidatePairs_.onStunResponse(datagram);
}

void QVObjCICEClientChannel::onTimerCandidatePairs() {
    if (state_ != kChecking) return;
    std::vector<ICE::OutgoingCheck> checks;
    candidatePairs_.collectRequests(checks);
    for (const auto& check : checks) sendPacket(check);
    if (state_ != kChecking || !candidatePairs_.isCompleted()) return;
    bestEndpoint_ = candidatePairs_.getBestEndpoint();
    if (bestEndpoint_.port() != 0) {
        QVLib::logError(__FILE__, __LINE__, "BEST: " + bestEndpoint_.address().to_string(),
                        static_cast<int>(bestEndpoint_.port()));
        state_ = kBestEndpointFound;
        httpChannel_ = QVIceHttpChannel::create(shared_from_this(), context_.clock);
        if (isUseCandidateReceived_) {
            state_ = kConnected;
            if (auto delegate = delegate_) delegate->onHolePunchingComplete(*this);
        }
        return;
    }
    state_ = kFailedPass;
    state_ = kStarted;
    didStartHolePunching_ = false;
    if (retryCall_) retryCall_->start(kRetryDelay, [this] { beginPunchingHole(); });
}

void QVObjCICEClientChannel::delayedOnHolePunchingSucceded() {
    if (auto delegate = delegate_) delegate->onHolePunchingComplete(*this);
}

void QVObjCICEClientChannel::sendPacket(const ICE::OutgoingCheck& check) {
    sendBuffer(check.bytes, check.destination);
}

void QVObjCICEClientChannel::sendMessage(const STUN::StunMessage& message,
                                         const boost::asio::ip::udp::endpoint& to) {
    sendBuffer(message.bytes(), to);
}

void QVObjCICEClientChannel::sendBuffer(const std::vector<uint8_t>&, const boost::asio::ip::udp::endpoint&) {
    // No socket of the channel's own: the libnice route carries the data.
}

void QVObjCICEClientChannel::onStunComplete(const std::string& sdp) {
    state_ = kCandidatesComplete;
    // The recorder's answer must carry the id of this description for the
    // libnice channel to take it; that id is the time it was made.
    const uint64_t localId =
        niceAdapter_ && niceAdapter_->channel() ? niceAdapter_->channel()->getLocalSdpId() : 0;
    clientChallenge_ = localId != 0 ? localId : context_.clock->now().getTicks();
    if (auto delegate = delegate_) delegate->onStunComplete(*this, sdp);
}

void QVObjCICEClientChannel::onPairSelected() {
    if (httpChannel_) return;
    state_ = kConnected;
    httpChannel_ = QVIceHttpChannel::create(shared_from_this(), context_.clock);
    if (auto delegate = delegate_) delegate->onHolePunchingComplete(*this);
}

void QVObjCICEClientChannel::onReceivedHttpPacket(const std::vector<uint8_t>& data) {
    if (auto http = httpChannel_) http->handlePacket(data);
}

void QVObjCICEClientChannel::onICEConnectionLost() {
    if (auto delegate = delegate_) delegate->onICEConnectionLost(*this);
}

// --- The manager ------------------------------------------------------------

class QVObjCICEClientManager::Subscriber final : public QVManagerCallback {
  public:
    explicit Subscriber(std::weak_ptr<QVObjCICEClientManager> owner) : owner_(std::move(owner)) {}
    void clientOnlineStateChanged(QVManager&, QVIClient& client) override {
        if (auto owner = owner_.lock()) owner->clientOnlineStateChanged(client);
    }
    void cameraTouched(QVManager&, QVLib::Container*) override {}
    void loadedThumbForCam(QVManager&, QVIClient&, QVLib::Container*) override {}
    void downloadedPtzPresets(QVManager&, QVIClient&, QVLib::Container*) override {}
    void imageControlTouched(QVManager&, QVIImageStreamControl*, int) override {}
    void imageControlEditCamera(QVManager&, QVIImageStreamControl*) override {}
    void clientUpdated(QVManager&, QVIClient&) override {}
    void clientFailed(QVManager&, QVIClient&, const QString&) override {}
    void imageControlSaveImage(QVManager&, QVIImageStreamControl*, QVLib::VideoSample*) override {}
    void imageControlReachedEOSWithError(QVManager&, QVIImageStreamControl*, int) override {}
    void imageControlTimeRef(QVManager&, QVIImageStreamControl*, double, double, double) override {}
    void imageControlSaveMovie(QVManager&, QVIImageStreamControl*, const SavedClip&) override {}

  private:
    std::weak_ptr<QVObjCICEClientManager> owner_;
};

std::shared_ptr<QVObjCICEClientManager> QVObjCICEClientManager::create(
    const std::string& stunAddress, int stunPort, std::shared_ptr<QVManager> clientManager,
    IceClientContext context) {
    if (stunAddress.empty() || stunPort == 0 || !clientManager) throw std::invalid_argument("nil");
    std::shared_ptr<QVObjCICEClientManager> manager(
        new QVObjCICEClientManager(stunAddress, stunPort, std::move(clientManager), std::move(context)));
    manager->subscriber_ = std::make_shared<Subscriber>(manager);
    manager->clientManager_->subscribe(manager->subscriber_);
    return manager;
}

QVObjCICEClientManager::QVObjCICEClientManager(std::string stunAddress, int stunPort,
                                               std::shared_ptr<QVManager> clientManager,
                                               IceClientContext context)
    : stunAddress_(std::move(stunAddress)),
      stunPort_(stunPort),
      clientManager_(std::move(clientManager)),
      context_(std::move(context)) {}

QVObjCICEClientManager::~QVObjCICEClientManager() {
    for (const auto& channel : channels_) channel->stop();
    if (subscriber_) clientManager_->unsubscribe(subscriber_.get());
}

int QVObjCICEClientManager::createChannel(const std::string& recorderId, int recommendedUdpPort,
                                          int* /*actualUdpPort*/,
                                          std::shared_ptr<QVObjCICEClientChannelDelegate> delegate) {
    auto channel = QVObjCICEClientChannel::create(recorderId, recommendedUdpPort, std::nullopt, stunAddress_,
                                                  stunPort_, std::move(delegate), context_);
    if (!channel) {
        QVLib::logError(__FILE__, __LINE__, "could not create channel", recorderId);
        return -1;
    }
    channels_.push_back(std::move(channel));
    return 0;
}

void QVObjCICEClientManager::beginPunchingHoleInChannel(
    const std::shared_ptr<QVObjCICEClientChannel>& channel) {
    if (std::find(channels_.begin(), channels_.end(), channel) != channels_.end())
        channel->beginPunchingHole();
}

std::shared_ptr<QVObjCICEClientChannel> QVObjCICEClientManager::getIceChannelForRecorderId(
    const std::string& recorderId) const {
    for (const auto& channel : channels_)
        if (channel->recorderId() == recorderId) return channel;
    return nullptr;
}

std::shared_ptr<QVIceHttpChannel> QVObjCICEClientManager::getHttpChannelForRecorderId(
    const std::string& recorderId) {
    auto channel = getIceChannelForRecorderId(recorderId);
    if (!channel) return nullptr;
    channel->beginPunchingHole();
    channel->start();
    return channel->httpChannel();
}

void QVObjCICEClientManager::pauseChannel(const std::string& recorderId) {
    if (auto channel = getIceChannelForRecorderId(recorderId)) channel->pause();
}

void QVObjCICEClientManager::clientOnlineStateChanged(QVIClient& client) {
    const QVLib::Container* container = client.container();
    if (!container) return;
    if (container->getParamInt(kDirectRoute, QVLib::Inherit::Yes) == 0 ||
        container->getParamInt(kRelayedRoute, QVLib::Inherit::Yes) != 0)
        return;
    pauseChannel(container->getParam(kRecorderCloudId, QVLib::Inherit::Yes));
}

}  // namespace Viewer
