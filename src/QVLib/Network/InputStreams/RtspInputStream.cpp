#include "QVLib/Network/InputStreams/RtspInputStream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/RTP/UdpSocket.h"
#include "QVLib/Util/CircularBuffer.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/TextForms.h"

namespace QVLib::Network::InputStreams {

namespace {

using QVLib::Network::RTP::UdpSocket;

constexpr int kHttpDefaultPort = 80;
constexpr int kAccessDeniedStatus = 401;
// "$", channel and length before each interleaved packet (RFC 2326 10.12).
constexpr std::size_t kInterleavedHeaderBytes = 4;

}  // namespace

struct RtspInputStream::Io {
    explicit Io(boost::asio::io_context& ioContext) : resolver(ioContext) {}

    std::shared_ptr<boost::asio::steady_timer> timer;
    boost::asio::ip::udp::resolver resolver;
    // Where RTP may come from: the camera's addresses.
    std::vector<boost::asio::ip::address> cameraAddresses;
    std::shared_ptr<UdpSocket> udpSocket;
};

RtspInputStream::RtspInputStream(QVLib::Network::Client::AsioUrlLoaderFactoryPtr loaders, std::string url,
                                 int alternativePort, RtspCredentials credentials,
                                 IInputStreamDelegatePtr delegate, std::chrono::milliseconds tickPeriod,
                                 std::chrono::milliseconds maxLoginDelay)
    : url_(std::move(url)),
      alternativePort_(alternativePort),
      credentials_(std::move(credentials)),
      delegate_(std::move(delegate)),
      loaders_(std::move(loaders)),
      ioService_(loaders_ ? loaders_->getService() : nullptr),
      tickPeriod_(tickPeriod),
      maxLoginDelay_(maxLoginDelay) {
    if (!ioService_) throw std::invalid_argument("loaders");
    clock_ = loaders_->getClock();
    io_ = std::make_unique<Io>(*ioService_);
}

RtspInputStream::~RtspInputStream() {
    if (io_->timer) io_->timer->cancel();
    io_->resolver.cancel();
    closeConnection();
}

int RtspInputStream::setTransport(const std::string& text) {
    session_.transport = text == "UDP" ? RtspSession::kTransportUdp : RtspSession::kTransportTcp;
    return 0;
}

uint64_t RtspInputStream::getRejectedDatagramCount() const {
    return rejectedBefore_ + (io_->udpSocket ? io_->udpSocket->getRejectedCount() : 0);
}

int RtspInputStream::start() {
    clock_ = QVLib::requireClock(clock_, "RtspInputStream");
    stop();
    std::string scheme;
    std::string path;
    int port = 0;
    const int rc = QVLib::parseUrl(url_, scheme, host_, path, port, kDefaultRtspPort);
    if (rc != 0) {
        QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(url_), rc);
        return rc;
    }
    // The path goes into every request line.
    if (!RtspSession::isSafeToken(path)) {
        QVLib::logError(__FILE__, __LINE__, "invalid url", QVLib::Util::redact(url_));
        return -1;
    }
    urlPort_ = port;
    transports_.clear();
    transports_.emplace_back(urlPort_, RtspSession::kTransportUdp);
    transports_.emplace_back(urlPort_, RtspSession::kTransportTcp);
    if (urlPort_ != kDefaultRtspPort) {
        transports_.emplace_back(kDefaultRtspPort, RtspSession::kTransportUdp);
        transports_.emplace_back(kDefaultRtspPort, RtspSession::kTransportTcp);
    }
    if (alternativePort_ != 0 && alternativePort_ != kDefaultRtspPort && alternativePort_ != urlPort_) {
        transports_.emplace_back(alternativePort_, RtspSession::kTransportUdp);
        transports_.emplace_back(alternativePort_, RtspSession::kTransportTcp);
    }
    // The first attempt keeps the transport setTransport chose.
    return connect();
}

int RtspInputStream::connect() {
    std::string scheme;
    std::string host;
    std::string path;
    int ignoredPort = 0;
    QVLib::parseUrl(url_, scheme, host, path, ignoredPort, kHttpDefaultPort);
    const int port = transports_.front().first;
    // Every attempt names its port explicitly.
    session_.url = QVLib::makeUrl(scheme, host, port) + path;

    ++attempt_;
    socket_ = std::make_shared<RtspSocket>(shared_from_this(), credentials_, &session_, loaders_);
    interleavedBytes_ = 0;
    watermark_ = {};
    const int rc = socket_->connect(host_, port);
    if (rc != 0) {
        QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(url_), rc);
        socket_->close();
        socket_.reset();
        return rc;
    }
    resolveCamera();
    silentTicks_ = 0;
    state_ = InputStreamStateConnecting;
    scheduleTimer();
    return 0;
}

void RtspInputStream::resolveCamera() {
    io_->cameraAddresses.clear();
    const std::string literal = QVLib::unbracketedHost(host_);
    boost::system::error_code error;
    const boost::asio::ip::address address = boost::asio::ip::make_address(literal, error);
    if (!error) {
        io_->cameraAddresses.push_back(address);
        return;
    }
    // A name: the UDP socket delivers nothing until it is resolved (long
    // before the SETUP reply, in practice).
    io_->resolver.cancel();
    const uint64_t attempt = attempt_;
    io_->resolver.async_resolve(
        boost::asio::ip::udp::v4(), host_, std::to_string(transports_.front().first),
        [weak = weak_from_this(), attempt](const boost::system::error_code& resolveError,
                                           const boost::asio::ip::udp::resolver::results_type& results) {
            const auto self = weak.lock();
            if (resolveError || !self || attempt != self->attempt_) return;
            std::vector<boost::asio::ip::address> addresses;
            for (const auto& entry : results) addresses.push_back(entry.endpoint().address());
            self->io_->cameraAddresses = addresses;
            if (self->io_->udpSocket) self->io_->udpSocket->setAllowedSenders(std::move(addresses));
        });
}

int RtspInputStream::stop() {
    state_ = InputStreamStateStopped;
    ++attempt_;
    timerDuty_ = TimerDuty::Tick;
    if (io_->timer) {
        io_->timer->cancel();
        io_->timer.reset();
    }
    ++timerId_;
    io_->resolver.cancel();
    closeConnection();
    return 0;
}

void RtspInputStream::closeConnection() {
    if (socket_) {
        const std::shared_ptr<RtspSocket> socket = std::move(socket_);
        socket_.reset();
        socket->close();
    }
    if (rtpSocket_) {
        const QVLib::Network::RTP::IRTPSocketPtr rtpSocket = std::move(rtpSocket_);
        rtpSocket_.reset();
        rtpSocket->close();
    }
    if (io_->udpSocket) {
        rejectedBefore_ += io_->udpSocket->getRejectedCount();
        io_->udpSocket.reset();
    }
    if (parser_) {
        parser_->close();
        parser_.reset();
    }
}

void RtspInputStream::close() {
    stop();
    delegate_.reset();
}

void RtspInputStream::scheduleTimer() {
    scheduleTimer(tickPeriod_);
}

void RtspInputStream::scheduleTimer(std::chrono::milliseconds delay) {
    // The deadline is a reading of the stream's clock; the Asio timer only
    // wakes the stream to compare. With the system clock it wakes once, at
    // the deadline; with a clock that moves otherwise (a test's manual one)
    // it looks again every `delay` until the clock has passed the deadline.
    deadline_ = clock_->monotonicNow() + delay;
    armTimer(++timerId_, delay);
}

void RtspInputStream::armTimer(uint64_t timerId, std::chrono::milliseconds wait) {
    if (io_->timer) io_->timer->cancel();
    io_->timer = std::make_shared<boost::asio::steady_timer>(*ioService_, wait);
    // Weak: the tick re-arms itself for as long as the stream runs, so a
    // strong reference here would keep a dropped stream alive for ever.
    io_->timer->async_wait([weak = weak_from_this(), timerId, wait](const boost::system::error_code& error) {
        const auto self = weak.lock();
        if (error || !self || timerId != self->timerId_) return;
        if (self->clock_->monotonicNow() < self->deadline_) {
            self->armTimer(timerId, wait);
            return;
        }
        self->onTimer(timerId);
    });
}

void RtspInputStream::onTimer(uint64_t timerId) {
    if (timerId != timerId_) return;
    const TimerDuty duty = timerDuty_;
    timerDuty_ = TimerDuty::Tick;
    if (duty == TimerDuty::Restart) {
        start();
        return;
    }
    if (duty == TimerDuty::Connect) {
        if (connect() != 0) state_ = InputStreamStateStopped;
        return;
    }
    if (!socket_) return;

    if (session_.transport == RtspSession::kTransportUdp ||
        session_.transport == RtspSession::kTransportTcp) {
        socket_->sendKeepAlive();
    }
    const int old = silentTicks_++;
    if (old > 0 && watermark_.getMark() != QVLib::Network::RTP::ReceiveWatermark::kNoMark) {
        // A whole tick without a sample: the stream may have slowed below
        // its mark. Its bytes are read as they come again, long before the
        // silence limit, and the mark is measured anew.
        watermark_ = {};
        socket_->setReceiveLowWatermark(QVLib::Network::RTP::ReceiveWatermark::kNoMark);
    }
    if (old < kSilentTicksLimit) {
        scheduleTimer();
        return;
    }

    if (state_ == InputStreamStateConnected) {
        connectionLost();
        return;
    }
    // No sample in this attempt: on to the next port and transport.
    rotateTransports();
    closeConnection();
    if (connect() != 0) state_ = InputStreamStateStopped;
}

void RtspInputStream::rotateTransports() {
    transports_.push_back(transports_.front());
    transports_.erase(transports_.begin());
    session_.transport = transports_.front().second;
}

void RtspInputStream::connectionLost() {
    QVLib::logError(__FILE__, __LINE__, "RTSP connection lost", QVLib::Util::redact(url_));
    const auto self = shared_from_this();
    const uint64_t attempt = attempt_;
    if (const IInputStreamDelegatePtr delegate = delegate_.lock()) delegate->inputStreamDisconnected(self);
    // The delegate may have stopped or restarted the stream.
    if (attempt != attempt_ || state_ != InputStreamStateConnected) return;
    closeConnection();
    if (connect() != 0) state_ = InputStreamStateStopped;
}

void RtspInputStream::restartLater() {
    // A full restart on the first entry of the list, after one tick: a
    // camera that keeps sending foreign packets is not reconnected in a loop.
    closeConnection();
    state_ = InputStreamStateConnecting;
    timerDuty_ = TimerDuty::Restart;
    scheduleTimer();
}

void RtspInputStream::rtspSocketDescribed(int payloadType) {
    if (!parser_)
        parser_ = std::make_shared<QVLib::Network::RTP::RTPParser>(shared_from_this(), payloadType, clock_);
    parser_->clearMediaType();
}

void RtspInputStream::rtspSocketDescribedH264(int payloadType, const std::vector<uint8_t>& sps,
                                              const std::vector<uint8_t>& pps,
                                              const std::vector<uint8_t>& /*profileLevelId*/) {
    if (!parser_)
        parser_ = std::make_shared<QVLib::Network::RTP::RTPParser>(shared_from_this(), payloadType, clock_);
    parser_->setParameterSets(sps, pps);
}

int RtspInputStream::rtspSocketPrepareRtpPort(int mediaPort, int* clientPort) {
    if (rtpSocket_) {
        const QVLib::Network::RTP::IRTPSocketPtr old = std::move(rtpSocket_);
        rtpSocket_.reset();
        old->close();
    }
    if (io_->udpSocket) {
        rejectedBefore_ += io_->udpSocket->getRejectedCount();
        io_->udpSocket.reset();
    }
    auto udpSocket = std::make_shared<UdpSocket>(shared_from_this());
    int boundPort = 0;
    if (udpSocket->open(*ioService_, mediaPort, boundPort) != 0) {
        udpSocket->close();
        return -1;
    }
    udpSocket->setAllowedSenders(io_->cameraAddresses);
    io_->udpSocket = udpSocket;
    rtpSocket_ = udpSocket;
    if (clientPort != nullptr) *clientPort = boundPort;
    return 0;
}

void RtspInputStream::rtspSocketData(int /*channel*/, const uint8_t* packet, std::size_t length) {
    // Every channel goes to the depacketiser, which knows RTCP sender
    // reports when it sees them.
    const auto self = shared_from_this();
    const uint64_t attempt = attempt_;
    interleavedBytes_ += length + kInterleavedHeaderBytes;
    const int rc = parseRtpPacket(packet, static_cast<int>(length));
    if (attempt != attempt_) return;  // stopped or restarted from a delegate call
    if (rc != 0) {
        QVLib::logError(__FILE__, __LINE__, "rtsp TCP data parsing failed", rc);
        restartLater();
    }
}

void RtspInputStream::rtspSocketClosed() {
    // While samples flow a closed connection is a lost camera, noticed now
    // rather than by the silence watchdog. An attempt still starting is left
    // to the watchdog, so a camera that refuses connections is not called in
    // a loop.
    if (state_ == InputStreamStateConnected) connectionLost();
}

void RtspInputStream::rtspSocketAccessDenied() {
    // The attempt ends here; the next login waits, longer with every refusal.
    const std::chrono::milliseconds attemptPeriod = tickPeriod_ * (kSilentTicksLimit + 1);
    std::chrono::milliseconds delay = attemptPeriod;
    for (int i = 0; i < refusedLogins_ && delay < maxLoginDelay_; ++i) delay *= 2;
    delay = std::min(delay, std::max(maxLoginDelay_, attemptPeriod));
    ++refusedLogins_;
    const bool report = !accessDeniedReported_;
    accessDeniedReported_ = true;

    const auto self = shared_from_this();
    rotateTransports();
    closeConnection();
    state_ = InputStreamStateConnecting;
    timerDuty_ = TimerDuty::Connect;
    scheduleTimer(delay);
    if (!report) return;
    if (const IInputStreamDelegatePtr delegate = delegate_.lock()) {
        delegate->inputStreamAccessDenied(self, kAccessDeniedStatus);
    }
}

int RtspInputStream::rtpSocketReceivedData(QVLib::Network::RTP::IRTPSocketPtr socket,
                                           QVLib::CircularBuffer& buffer) {
    if (socket != rtpSocket_) return 0;
    return parseRtpPacket(buffer.getReadPointer(), static_cast<int>(buffer.getSize()));
}

int RtspInputStream::parseRtpPacket(const uint8_t* data, int length) {
    // Kept alive here: a delegate call may stop the stream mid-packet.
    const std::shared_ptr<QVLib::Network::RTP::RTPParser> parser = parser_;
    if (!parser) return 0;
    return parser->parsePacket(data, length);
}

void RtspInputStream::rtspStreamProcessSample(QVLib::AutoVideoSample& sample) {
    if (state_ == InputStreamStateStopped) return;
    const IInputStreamDelegatePtr delegate = delegate_.lock();
    if (!delegate) return;
    const auto self = shared_from_this();
    const uint64_t attempt = attempt_;
    if (state_ == InputStreamStateConnecting) {
        QVLib::logError(__FILE__, __LINE__, "RTSP stream connected", QVLib::Util::redact(url_));
        state_ = InputStreamStateConnected;
        // The outage is over: a later refusal is news again.
        refusedLogins_ = 0;
        accessDeniedReported_ = false;
        delegate->inputStreamConnected(self, sample);
        if (attempt != attempt_ || state_ != InputStreamStateConnected) return;
    }
    silentTicks_ = 0;
    if (interleavedBytes_ != 0 && socket_ && socket_->getState() == RtspSocket::Playing) {
        // Samples flow over the control connection and no reply is awaited:
        // reads may gather.
        const int mark = watermark_.add(interleavedBytes_, clock_->monotonicNow());
        if (mark != 0) socket_->setReceiveLowWatermark(mark);
    }
    interleavedBytes_ = 0;
    delegate->inputStreamSample(self, sample);
}

}  // namespace QVLib::Network::InputStreams
