#include "server/rtsp/Responder.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Log.h"
#include "server/rtsp/Connection.h"
#include "server/rtsp/H264Packets.h"
#include "server/rtsp/RtspRecorderApi.h"
#include "server/common/IServerConnection.h"

namespace QVLib::RtspServer {

namespace {

// Whether the units hold an IDR slice (type 5) or a sequence parameter set
// (type 7).
bool holdsType(const std::vector<NalUnit>& units, uint8_t type) {
    for (const NalUnit& unit : units)
        if ((unit.data[0] & 0x1F) == type) return true;
    return false;
}

}  // namespace

UdpConnection::UdpConnection(boost::asio::io_context& io, const boost::asio::ip::udp::endpoint& destination,
                             boost::asio::ip::udp::endpoint& localEndpoint)
    : socket_(io), destination_(destination) {
    boost::system::error_code error;
    const boost::asio::ip::udp protocol = destination.protocol();
    socket_.open(protocol, error);
    if (error) throw boost::system::system_error(error, "open");
    socket_.bind(boost::asio::ip::udp::endpoint(protocol, 0), error);
    if (error) throw boost::system::system_error(error, "bind");
    localEndpoint = socket_.local_endpoint(error);
    if (error) throw boost::system::system_error(error, "local_endpoint");
    socket_.set_option(boost::asio::socket_base::send_buffer_size(kSendBufferBytes), error);
    if (error) throw boost::system::system_error(error, "set_option");
    socket_.non_blocking(true, error);
    if (error) throw boost::system::system_error(error, "non_blocking");
}

UdpConnection::~UdpConnection() {
    boost::system::error_code ignored;
    socket_.close(ignored);
}

std::error_code UdpConnection::send(const std::vector<boost::asio::const_buffer>& buffers) {
    boost::system::error_code error;
    socket_.send_to(buffers, destination_, 0, error);
    if (error == boost::asio::error::would_block || error == boost::asio::error::no_buffer_space) {
        ++dropped_;
        return {};
    }
    if (error) {
        logError(__FILE__, __LINE__, "RTP send failed", error);
        return std::error_code(error.value(), std::system_category());
    }
    return {};
}

Responder::Responder(HttpServer::IConnectionPtr connection, std::shared_ptr<IClock> clock)
    : connection_(std::move(connection)), clock_(QVLib::requireClock(std::move(clock), "Responder")) {}

Responder::~Responder() {
    detach();
    udp_.reset();
}

std::string Responder::formatDate(int64_t unixSeconds) {
    // Names written out: the C library's would follow the process locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                  kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string Responder::cseqLine(const HttpServer::Request& request) const {
    return std::string(kCSeq) + ": " + getHeaderValue(request, kCSeq, "") + "\r\n";
}

std::string Responder::dateLine() const {
    const Time now = clock_->now();
    const int64_t unixSeconds =
        (static_cast<int64_t>(now.getTicks()) - static_cast<int64_t>(Time::kOffset1970)) /
        static_cast<int64_t>(Time::kTicksPerSecond);
    return "Date: " + formatDate(unixSeconds) + "\r\n\r\n";
}

std::error_code Responder::sendText(std::string text) {
    if (auto* rtsp = dynamic_cast<Connection*>(connection_.get())) return rtsp->sendOwned(std::move(text));
    return connection_->send({HttpServer::ByteRange(text)});
}

std::error_code Responder::sendResponse(const HttpServer::Request& request,
                                        const std::map<std::string, std::string>& headers,
                                        const std::string& body) {
    if (closed_ || !connection_) return {};
    std::string text = "RTSP/1.0 200 OK\r\n" + cseqLine(request);
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += dateLine();
    text += body;
    return sendText(std::move(text));
}

std::error_code Responder::sendNotFound(const HttpServer::Request& request) {
    if (closed_ || !connection_) return {};
    sendText("RTSP/1.0 404 Not Found\r\n" + cseqLine(request) + dateLine());
    connection_->finish();
    return {};
}

std::error_code Responder::sendAccessDenied(const HttpServer::Request& request) {
    if (closed_ || !connection_) return {};
    return sendText("RTSP/1.0 401 Unauthorized\r\n" + cseqLine(request) + "WWW-Authenticate: Basic realm=\"" +
                    kRealm + "\"\r\n" + dateLine());
}

std::error_code Responder::sendNotEnoughBandwidth(const HttpServer::Request& request) {
    if (closed_ || !connection_) return {};
    return sendText("RTSP/1.0 453 Not Enough Bandwidth\r\n" + cseqLine(request) + dateLine());
}

bool Responder::isBacklogged() const {
    return !closed_ && connection_ && !udp_ && connection_->getSendQueueLength() >= kMaxQueuedSamples;
}

std::error_code Responder::writeSample(const AutoVideoSample& sample, uint8_t payloadType,
                                       uint16_t& sequenceNumber, uint32_t ssrc) {
    if (closed_) return {};
    // A session whose RTSP connection has gone ends, whichever way its
    // packets travel.
    if (!connection_ || connection_->isClosed()) return std::make_error_code(std::errc::connection_aborted);
    if (!sample || !sample.getIsH264()) return {};

    std::vector<NalUnit> units;
    if (!splitLengthPrefixed(sample->getData(), static_cast<std::size_t>(sample->getSize()), units) ||
        units.empty()) {
        ++sequenceNumber;
        return {};
    }
    // A key frame without its parameter sets gets those of its media type
    // in front, so that a client can decode from any key frame on.
    if (holdsType(units, 5) && !holdsType(units, 7)) {
        const MediaType* type = sample->getMediaType().get();
        const H264MediaType* h264 = type != nullptr ? type->getH264MediaType() : nullptr;
        if (h264 != nullptr && !h264->sprop1.empty() && !h264->sprop2.empty()) {
            units.insert(units.begin(), {{h264->sprop1.data(), h264->sprop1.size()},
                                         {h264->sprop2.data(), h264->sprop2.size()}});
        }
    }
    const std::vector<RtpPayload> payloads = packetize(units, kMaxRtpPayload);
    const uint32_t timestamp = rtpTimestamp(sample->getTime());

    if (udp_) {
        uint8_t header[kRtpHeaderSize + 2];
        for (const RtpPayload& payload : payloads) {
            writeRtpHeader(header, payload.last, payloadType, sequenceNumber++, timestamp, ssrc);
            header[kRtpHeaderSize] = payload.head[0];
            header[kRtpHeaderSize + 1] = payload.head[1];
            const std::vector<boost::asio::const_buffer> buffers = {
                boost::asio::buffer(header, kRtpHeaderSize + payload.headSize),
                boost::asio::buffer(payload.data, payload.size)};
            if (const std::error_code error = udp_->send(buffers)) return error;
        }
        return {};
    }

    // Interleaved (RFC 2326 section 10.12): "$", channel 0, the length, the
    // packet; the whole sample as one send item.
    std::size_t total = 0;
    for (const RtpPayload& payload : payloads) total += 4 + kRtpHeaderSize + payload.headSize + payload.size;
    std::string frames;
    frames.resize(total);
    uint8_t* out = reinterpret_cast<uint8_t*>(frames.data());
    for (const RtpPayload& payload : payloads) {
        const std::size_t length = kRtpHeaderSize + payload.headSize + payload.size;
        out[0] = '$';
        out[1] = 0;
        out[2] = static_cast<uint8_t>(length >> 8);
        out[3] = static_cast<uint8_t>(length);
        writeRtpHeader(out + 4, payload.last, payloadType, sequenceNumber++, timestamp, ssrc);
        out += 4 + kRtpHeaderSize;
        for (uint8_t i = 0; i < payload.headSize; ++i) *out++ = payload.head[i];
        std::memcpy(out, payload.data, payload.size);
        out += payload.size;
    }
    return sendText(std::move(frames));
}

boost::asio::ip::tcp::endpoint Responder::getRemoteEndpoint() const {
    auto* server = dynamic_cast<HttpServer::IServerConnection*>(connection_.get());
    if (server == nullptr) return boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), 0);
    boost::system::error_code error;
    const boost::asio::ip::tcp::endpoint peer = server->getSocket().remote_endpoint(error);
    if (error) throw boost::system::system_error(error, "remote_endpoint");
    return peer;
}

void Responder::finish() {
    if (!connection_) return;
    const HttpServer::IConnectionPtr connection = std::move(connection_);
    connection_.reset();
    connection->finish();
}

void Responder::detach() {
    closed_ = true;
    connection_.reset();
}

}  // namespace QVLib::RtspServer
