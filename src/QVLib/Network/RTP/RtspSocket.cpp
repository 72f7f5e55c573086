#include "QVLib/Network/RTP/RtspSocket.h"

#include <cctype>
#include <stdexcept>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/HttpRequestWriter.h"
#include "QVLib/Util/CircularBuffer.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network {

namespace {

using QVLib::Network::Client::IUrlLoaderPtr;

constexpr const char* kMethodNames[] = {"OPTIONS", "DESCRIBE", "SETUP", "PLAY"};
constexpr std::string_view kContentLength = "content-length:";
constexpr std::string_view kRtspVersion = "RTSP/1.0";
// Longest decimal number read from a status code or Content-Length.
constexpr std::size_t kMaxNumberDigits = 9;

constexpr int kStatusOk = 200;
constexpr int kStatusUnauthorized = 401;
constexpr int kStatusUnsupportedTransport = 461;  // RFC 2326 11.3.13
constexpr uint8_t kInterleavedMagic = '$';        // RFC 2326 10.12
constexpr std::size_t kInterleavedPrefixBytes = 4;

bool isLineSpace(uint8_t c) {
    return c == '\r' || c == '\n' || c == ' ' || c == '\t';
}

// Offset of the first "$" after the front byte, or size.
std::size_t nextFrameStart(const uint8_t* data, std::size_t size) {
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == kInterleavedMagic) return i;
    }
    return size;
}

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::vector<std::string> splitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", begin);
        if (end == std::string::npos) {
            lines.push_back(text.substr(begin));
            return lines;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 2;
    }
}

bool headerStartsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// The header lines of a reply: up to the first empty line.
std::vector<std::string> headerLines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.empty()) break;
        out.push_back(line);
    }
    return out;
}

}  // namespace

RtspSocket::RtspSocket(QVLib::Network::RTP::IRTSPSocketDelegatePtr delegate, RtspCredentials credentials,
                       RtspSession* session, QVLib::Network::Client::AsioUrlLoaderFactoryPtr loaders)
    : delegate_(std::move(delegate)),
      session_(session),
      loaders_(std::move(loaders)),
      credentials_(std::move(credentials)) {
    if (!loaders_) throw std::invalid_argument("loaders");
}

template <class Call>
bool RtspSocket::callDelegate(Call&& call) {
    const QVLib::Network::RTP::IRTSPSocketDelegatePtr delegate = delegate_.lock();
    if (!delegate || state_ == Closed) return false;
    call(*delegate);
    return state_ != Closed;
}

RtspSocket::~RtspSocket() {
    if (connection_) connection_->close();
}

int RtspSocket::readResponse(const uint8_t* data, std::size_t size, const std::string& label, int& status,
                             std::vector<std::string>& lines) {
    std::size_t consumed = 0;
    return readResponse(data, size, label, status, lines, consumed);
}

int RtspSocket::readResponse(const uint8_t* data, std::size_t size, const std::string& label, int& status,
                             std::vector<std::string>& lines, std::size_t& consumed) {
    const char* begin = reinterpret_cast<const char*>(data);
    const char* bodyStart = nullptr;
    const char* end = data == nullptr ? nullptr : QVLib::findHeaderEnd(begin, size, &bodyStart);
    if (end == nullptr) {
        if (size <= kMaxReplyHeaderBytes) return kReplyNeedHeader;
        QVLib::logError(__FILE__, __LINE__, label, "reply header too large");
        return kReplyHeaderTooLarge;
    }
    const std::string header(begin, static_cast<std::size_t>(end - begin));
    if (header.size() > kMaxReplyHeaderBytes) {
        QVLib::logError(__FILE__, __LINE__, label, "reply header too large");
        return kReplyHeaderTooLarge;
    }
    if (header.empty()) {
        QVLib::logError(__FILE__, __LINE__, label, QVLib::Util::redact(header));
        return kReplyNoLines;
    }
    std::vector<std::string> replyLines = splitCrLf(header);

    long contentLength = -1;
    for (const std::string& line : replyLines) {
        if (!headerStartsWithNoCase(line, kContentLength)) continue;
        const std::string value = QVLib::trimSpace(line.substr(kContentLength.size()));
        if (!QVLib::isDigits(value) || value.size() > kMaxNumberDigits) {
            QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(header), QVLib::Util::redact(line));
            QVLib::logError(__FILE__, __LINE__, label, QVLib::Util::redact(header));
            return kReplyBadContentLength;
        }
        contentLength = QVLib::toInt(value);
        if (contentLength > static_cast<long>(kMaxReplyBodyBytes)) {
            QVLib::logError(__FILE__, __LINE__, label, "reply body too large");
            return kReplyBodyTooLarge;
        }
        break;
    }

    const std::string* statusLine = nullptr;
    for (const std::string& line : replyLines) {
        if (line.compare(0, kRtspVersion.size(), kRtspVersion) == 0) {
            statusLine = &line;
            break;
        }
    }
    if (statusLine == nullptr) {
        QVLib::logError(__FILE__, __LINE__, label, QVLib::Util::redact(header));
        return kReplyNoStatusLine;
    }
    const std::vector<std::string> fields = QVLib::splitAtSpaceRuns(*statusLine);

    std::size_t length = static_cast<std::size_t>(bodyStart - begin);
    if (contentLength > 0) {
        // The body starts at its first byte that is not white space.
        const char* limit = begin + size;
        const char* body = end;
        while (body < limit && isSpace(*body)) ++body;
        if (body == limit || limit - body < contentLength) return kReplyNeedBody;
        length = static_cast<std::size_t>(body - begin) + static_cast<std::size_t>(contentLength);
        replyLines = splitCrLf(std::string(begin, length));
    }

    if (fields.size() < 2) {
        QVLib::logError(__FILE__, __LINE__, label, QVLib::Util::redact(header));
        return kReplyShortStatusLine;
    }
    if (!QVLib::isDigits(fields[1]) || fields[1].size() > kMaxNumberDigits) {
        QVLib::logError(__FILE__, __LINE__, label, QVLib::Util::redact(header));
        return kReplyBadStatus;
    }
    status = QVLib::toInt(fields[1]);
    lines = std::move(replyLines);
    consumed = length;
    return kReplyComplete;
}

RtspSocket::Message RtspSocket::readMessage(const uint8_t* data, std::size_t size, const std::string& label) {
    Message message;
    if (data == nullptr || size == 0) return message;

    if (data[0] == kInterleavedMagic) {
        // RFC 2326 10.12: "$", channel, 16-bit big-endian length, packet.
        if (size < kInterleavedPrefixBytes) return message;
        const std::size_t length = static_cast<std::size_t>((data[2] << 8) | data[3]);
        if (size - kInterleavedPrefixBytes < length) return message;
        message.kind = Message::kFrame;
        message.channel = data[1];
        message.packet = data + kInterleavedPrefixBytes;
        message.packetLength = length;
        message.consumed = kInterleavedPrefixBytes + length;
        return message;
    }

    if (isLineSpace(data[0])) {
        std::size_t n = 1;
        while (n < size && isLineSpace(data[n])) ++n;
        message.kind = Message::kSkip;
        message.consumed = n;
        return message;
    }

    if (std::isalpha(data[0]) == 0) {
        // Neither a frame nor a text: lost framing. Resume at the next "$".
        message.kind = Message::kMalformed;
        message.consumed = nextFrameStart(data, size);
        return message;
    }

    int status = 0;
    std::vector<std::string> lines;
    std::size_t consumed = 0;
    const int rc = readResponse(data, size, label, status, lines, consumed);
    if (rc == kReplyComplete) {
        message.kind = Message::kReply;
        message.status = status;
        message.lines = std::move(lines);
        message.consumed = consumed;
        return message;
    }
    if (rc == kReplyNeedHeader || rc == kReplyNeedBody) return message;
    message.kind = Message::kMalformed;
    const char* bodyStart = nullptr;
    if (QVLib::findHeaderEnd(reinterpret_cast<const char*>(data), size, &bodyStart) != nullptr) {
        message.consumed = static_cast<std::size_t>(bodyStart - reinterpret_cast<const char*>(data));
    } else {
        message.consumed = nextFrameStart(data, size);
    }
    return message;
}

int RtspSocket::connect(const std::string& host, int port) {
    if (state_ != Disconnected || connection_) {
        QVLib::logError(__FILE__, __LINE__, "connect", state_);
        return -3;
    }
    if (host.empty()) {
        QVLib::logError(__FILE__, __LINE__, "missing host", port);
        return -1;
    }
    if (port == 0) {
        QVLib::logError(__FILE__, __LINE__, "missing port", host);
        return -2;
    }
    host_ = host;
    port_ = port;
    label_ = host_ + ":" + std::to_string(port_);
    state_ = Connecting;
    connection_ = loaders_->createTcpLoader(shared_from_this(), host_, port_, 0, 0, nullptr);
    return 0;
}

void RtspSocket::dropConnection() {
    if (!connection_) return;
    const IUrlLoaderPtr connection = std::move(connection_);
    connection_.reset();
    connection->close();
}

void RtspSocket::close() {
    state_ = Closed;
    dropConnection();
    delegate_.reset();
}

void RtspSocket::sendKeepAlive() {
    if (state_ != Playing || !connection_) return;
    // Written as it is: no log line, and the receive buffer belongs to the owner now.
    const std::string text = session_->makeSetParameterRequest();
    connection_->write(text.data(), static_cast<int>(text.size()));
}

int RtspSocket::setReceiveLowWatermark(int bytes) {
    // Replies to requests before PLAY must never wait behind a mark.
    if (state_ != Playing || !connection_) return -1;
    return connection_->setReceiveLowWatermark(bytes);
}

RtspCredentials RtspSocket::credentialsFor(const std::string& authorizationLine) const {
    // Credentials go out only inside an answer to a challenge.
    return authorizationLine.empty() ? RtspCredentials{} : credentials_;
}

bool RtspSocket::isSafeAuthorizationLine(const std::string& line) const {
    if (line.empty()) return true;
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) return false;
    return line.find_first_of(std::string_view("\r\n\0", 3)) == line.size() - 2;
}

void RtspSocket::send(State state, const std::string& text) {
    if (!connection_) return;
    state_ = state;
    if (state != Playing) QVLib::logError(__FILE__, __LINE__, label_, QVLib::Util::redact(text));
    ignoreReplies_ = false;
    ++requestsSent_;
    connection_->write(text.data(), static_cast<int>(text.size()));
}

void RtspSocket::sendOptions(const std::string& authorizationLine) {
    send(WaitingOptions, session_->makeOptionsRequest(credentialsFor(authorizationLine), authorizationLine));
}

void RtspSocket::sendDescribe(const std::string& authorizationLine, State state) {
    send(state, session_->makeDescribeRequest(credentialsFor(authorizationLine), authorizationLine));
}

void RtspSocket::sendSetup(const std::string& authorizationLine) {
    int clientPort = 0;
    int rc = -1;
    if (!callDelegate(
            [&](auto& delegate) { rc = delegate.rtspSocketPrepareRtpPort(mediaPort_, &clientPort); }))
        return;
    if (rc != 0 && session_->transport == RtspSession::kTransportUdp) {
        // A port we do not listen on must not be offered to the server.
        QVLib::logError(__FILE__, __LINE__, label_, "no RTP port for SETUP");
        return;
    }
    send(WaitingSetup,
         session_->makeSetupRequest(clientPort, credentialsFor(authorizationLine), authorizationLine));
}

void RtspSocket::sendPlay(const std::string& authorizationLine) {
    send(WaitingPlay, session_->makePlayRequest(credentialsFor(authorizationLine), authorizationLine));
}

void RtspSocket::logReply(const std::vector<std::string>& lines) const {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) text += "\n";
        text += lines[i];
    }
    QVLib::logError(__FILE__, __LINE__, label_, QVLib::Util::redact(text));
}

std::string RtspSocket::authorizationFor(Request request) const {
    if (challenge_.empty()) return {};
    // RFC 2617 3.2.2: the digest uri is the session's request URL.
    const std::string line = QVLib::Network::Client::buildAuthorizationHeader(
        challenge_, credentials_.first, credentials_.second, kMethodNames[request], session_->url);
    if (!isSafeAuthorizationLine(line)) {
        QVLib::logError(__FILE__, __LINE__, label_, "credentials hold line breaks");
        return {};
    }
    return line;
}

void RtspSocket::accessDenied() {
    QVLib::logError(__FILE__, __LINE__, label_, "access denied");
    callDelegate([](auto& delegate) { delegate.rtspSocketAccessDenied(); });
}

bool RtspSocket::answerChallenge(Request request, const std::vector<std::string>& lines) {
    if (retriedWithCredentials_[request]) {
        accessDenied();
        return false;
    }
    retriedWithCredentials_[request] = true;
    // Digest is preferred over Basic (RFC 7235 2.1, RFC 7616 3.7).
    const std::string challenge = QVLib::Network::Client::chooseChallenge(headerLines(lines));
    if (!challenge.empty()) challenge_ = challenge;
    const std::string line = challenge.empty() ? std::string() : authorizationFor(request);
    if (line.empty()) {
        // No challenge we can answer, or no credentials: a repeat would be refused alike.
        accessDenied();
        return false;
    }
    switch (request) {
        case kOptions:
            sendOptions(line);
            break;
        case kDescribe:
            sendDescribe(line, WaitingDescribeWithCreds);
            break;
        case kSetup:
            sendSetup(line);
            break;
        case kPlay:
            sendPlay(line);
            break;
        default:
            break;
    }
    return true;
}

void RtspSocket::parseOptionsResponse(int status, const std::vector<std::string>& lines) {
    if (status == kStatusOk) {
        // Whatever the Public header lists, DESCRIBE follows.
        sendDescribe(std::string(), WaitingDescribe);
        return;
    }
    logReply(lines);
    if (status == kStatusUnauthorized) answerChallenge(kOptions, lines);
}

void RtspSocket::parseDescribeResponse(int status, const std::vector<std::string>& lines) {
    logReply(lines);
    if (status == kStatusOk) {
        std::vector<uint8_t> sps;
        std::vector<uint8_t> pps;
        std::vector<uint8_t> profileLevelId;
        const int rc =
            session_->parseDescribeReply(lines, mediaPort_, payloadType_, sps, pps, profileLevelId);
        if (rc != kDescribeOk) {
            QVLib::logError(__FILE__, __LINE__, label_ + " unusable session description", rc);
            return;
        }
        const bool open = callDelegate([&](auto& delegate) {
            if (sps.empty()) {
                delegate.rtspSocketDescribed(payloadType_);
            } else {
                delegate.rtspSocketDescribedH264(payloadType_, sps, pps, profileLevelId);
            }
        });
        if (!open) return;
        sendSetup(std::string());
        return;
    }
    if (status == kStatusUnauthorized) answerChallenge(kDescribe, lines);
}

void RtspSocket::parseSetupResponse(int status, const std::vector<std::string>& lines) {
    if (status == kStatusOk) {
        if (session_->parseSetupReply(lines) == 0) {
            sendPlay(std::string());
        } else {
            logReply(lines);
        }
        return;
    }
    logReply(lines);
    if (status == kStatusUnsupportedTransport) {
        // One switch per connection: a server that refuses both transports
        // is left to the owner's watchdog, not asked again and again.
        if (transportSwitched_) return;
        if (session_->transport == RtspSession::kTransportUdp) {
            session_->transport = RtspSession::kTransportTcp;
        } else if (session_->transport == RtspSession::kTransportTcp) {
            session_->transport = RtspSession::kTransportUdp;
        } else {
            return;
        }
        transportSwitched_ = true;
        // Credentials only when the server has challenged this connection.
        sendSetup(authorizationFor(kSetup));
        return;
    }
    if (status == kStatusUnauthorized) answerChallenge(kSetup, lines);
}

void RtspSocket::parsePlayResponse(int status, const std::vector<std::string>& lines) {
    if (status == kStatusOk) {
        // The owner learns that the stream runs from its first sample.
        state_ = Playing;
        return;
    }
    logReply(lines);
    if (status == kStatusUnauthorized) answerChallenge(kPlay, lines);
}

void RtspSocket::urlLoaderConnected(IUrlLoaderPtr loader) {
    if (loader != connection_ || state_ != Connecting) return;
    sendOptions(std::string());
}

void RtspSocket::urlLoaderReceivedData(IUrlLoaderPtr loader) {
    if (loader != connection_ || state_ == Closed) return;
    // Kept alive here: the owner may close the socket from inside a call.
    const auto self = shared_from_this();
    QVLib::CircularBuffer* buffer = loader->getReceivedData();
    while (state_ != Closed && loader == connection_ && !buffer->isEmpty()) {
        Message message = readMessage(buffer->getReadPointer(), buffer->getSize(), label_);
        switch (message.kind) {
            case Message::kNeedMore:
                return;
            case Message::kFrame:
                // Parsed in place; consumed once the owner is done with it.
                if (!callDelegate([&](auto& delegate) {
                        delegate.rtspSocketData(message.channel, message.packet, message.packetLength);
                    })) {
                    return;
                }
                if (loader != connection_) return;
                buffer->consume(message.consumed);
                break;
            case Message::kReply:
                buffer->consume(message.consumed);
                onReply(message.status, message.lines);
                break;
            case Message::kMalformed:
                // Logged by the reader. Before PLAY succeeds the socket then
                // waits for the owner's watchdog.
                buffer->consume(message.consumed);
                if (state_ != Playing) ignoreReplies_ = true;
                break;
            case Message::kSkip:
                buffer->consume(message.consumed);
                break;
        }
    }
}

void RtspSocket::onReply(int status, const std::vector<std::string>& lines) {
    if (state_ == Playing) {
        // Replies to keep-alives. Some cameras refuse SET_PARAMETER and
        // keep the session all the same: one line per connection.
        if (status != kStatusOk && !keepAliveRefusalLogged_) {
            keepAliveRefusalLogged_ = true;
            logReply(lines);
        }
        return;
    }
    if (ignoreReplies_) return;

    const uint64_t sentBefore = requestsSent_;
    switch (state_) {
        case WaitingOptions:
            parseOptionsResponse(status, lines);
            break;
        case WaitingDescribe:
        case WaitingDescribeWithCreds:
            parseDescribeResponse(status, lines);
            break;
        case WaitingSetup:
            parseSetupResponse(status, lines);
            break;
        case WaitingPlay:
            parsePlayResponse(status, lines);
            break;
        default:
            return;
    }
    // A reply that moved nothing: the socket waits for the owner's watchdog.
    if (state_ != Closed && state_ != Playing && requestsSent_ == sentBefore) ignoreReplies_ = true;
}

bool RtspSocket::reconnectToDefaultPort() {
    if (port_ == kDefaultRtspPort || triedDefaultPort_) return false;
    triedDefaultPort_ = true;
    dropConnection();
    state_ = Disconnected;
    const std::string host = host_;
    return connect(host, kDefaultRtspPort) == 0;
}

void RtspSocket::urlLoaderComplete(IUrlLoaderPtr loader) {
    if (loader != connection_ || state_ == Closed) return;
    const auto self = shared_from_this();
    // A server that drops the connection right after OPTIONS is not an RTSP
    // server on this port: try the standard one once.
    if (state_ == WaitingOptions && reconnectToDefaultPort()) return;
    callDelegate([](auto& delegate) { delegate.rtspSocketClosed(); });
}

void RtspSocket::urlLoaderFailed(IUrlLoaderPtr loader, const boost::system::error_code& error) {
    if (loader != connection_ || state_ == Closed) return;
    const auto self = shared_from_this();
    if (state_ == WaitingOptions && reconnectToDefaultPort()) return;
    QVLib::logError(__FILE__, __LINE__, label_, error);
    callDelegate([](auto& delegate) { delegate.rtspSocketClosed(); });
}

}  // namespace QVLib::Network
