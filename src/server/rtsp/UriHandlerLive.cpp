#include "server/rtsp/UriHandlerLive.h"

#include <algorithm>

#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "server/rtsp/Responder.h"
#include "recorder/Recorder/Interfaces/ILiveImages.h"

namespace QVLib::RtspServer {

namespace {

// SSRCs, session ids and first sequence numbers. Session ids are what
// lets a request reach a session, so the generator starts from the
// system's entropy rather than the time. Service thread only.
std::mt19937& generator() {
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

uint32_t drawNonZero() {
    uint32_t value = 0;
    while (value == 0) value = generator()();
    return value;
}

std::string hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return items;
}

std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The H.264 fmtp attribute (RFC 6184 section 8.2.1): packetization mode 1,
// since large NAL units go as FU-A fragments, and the parameter sets.
std::string h264Fmtp(const MediaType* type) {
    std::string line = "a=fmtp:96 packetization-mode=1";
    const H264MediaType* h264 = type != nullptr ? type->getH264MediaType() : nullptr;
    if (h264 == nullptr || h264->sprop1.size() < 4 || h264->sprop2.empty()) return line + "\r\n";
    char profile[7];
    std::snprintf(profile, sizeof profile, "%02X%02X%02X", h264->sprop1[1], h264->sprop1[2], h264->sprop1[3]);
    line += std::string(";profile-level-id=") + profile;
    line += ";sprop-parameter-sets=" + base64Encode(h264->sprop1.data(), h264->sprop1.size()) + "," +
            base64Encode(h264->sprop2.data(), h264->sprop2.size());
    return line + "\r\n";
}

// The session description of a video sample; empty for any other kind.
std::string describe(const std::string& url, const AutoVideoSample& sample) {
    if (!sample) return {};
    std::string sdp = "v=0\r\ns=Media Presentation\r\na=control:" + url + "\r\na=range:npt=0.000000-\r\n";
    if (sample.getIsH264()) {
        return sdp + "m=video 0 RTP/AVP 96\r\na=control:" + url + "\r\na=rtpmap:96 H264/90000\r\n" +
               h264Fmtp(sample->getMediaType().get());
    }
    if (sample.getIsJpeg()) {
        return sdp + "m=video 0 RTP/AVP 26\r\na=framesize:26 " + std::to_string(sample->getWidth()) + "-" +
               std::to_string(sample->getHeight()) + "\r\na=control:" + url + "\r\n\r\n";
    }
    return {};
}

}  // namespace

// A DESCRIBE waiting for the camera's first live video sample, as a
// listener of the camera, with a deadline.
class UriHandlerLive::DescribeWait final : public Recorder::ILiveVideoDelegate {
  public:
    DescribeWait(UriHandlerLive& handler, const HttpServer::Request& request, ResponderPtr responder,
                 int cameraId, AutoVideoSample picture)
        : handler(handler),
          request(request),
          responder(std::move(responder)),
          cameraId(cameraId),
          picture(std::move(picture)),
          deadline(*handler.io_) {}

    void onLiveSample(const AutoVideoSample& sample) override {
        if (!done && sample && (sample.getIsH264() || sample.getIsJpeg()))
            handler.answerDescribe(self(), sample);
    }
    void onEOS() override {
        if (!done) handler.answerDescribe(self(), picture);
    }
    std::shared_ptr<DescribeWait> self() {
        for (const auto& wait : handler.describes_)
            if (wait.get() == this) return wait;
        return nullptr;
    }

    UriHandlerLive& handler;
    HttpServer::Request request;
    ResponderPtr responder;
    int cameraId;
    AutoVideoSample picture;
    boost::asio::steady_timer deadline;
    bool done = false;
};

UriHandlerLive::UriHandlerLive(std::shared_ptr<boost::asio::io_context> io,
                               Recorder::CRUD::ILiveImages* liveImages)
    : io_(std::move(io)), liveImages_(liveImages) {}

UriHandlerLive::~UriHandlerLive() {
    // The Recorder keeps the sinks as listeners and they name this handler
    // as their delegate: withdraw them all.
    while (!sessions_.empty()) removeSession(sessions_.begin());
    for (const auto& wait : describes_) {
        wait->done = true;
        wait->deadline.cancel();
        liveImages_->removeLiveListener(wait->cameraId, wait);
    }
}

int UriHandlerLive::cameraIdOf(const std::string& resource) {
    int id = 0;
    const char* end = resource.data() + resource.size();
    const auto [at, error] = std::from_chars(resource.data(), end, id);
    if (resource.empty() || error != std::errc() || at != end) throw std::invalid_argument("camera id");
    return id;
}

void UriHandlerLive::onOptions(const HttpServer::Request& request, const ResponderPtr& responder,
                               const std::string& resource) {
    AutoVideoSample sample;
    if (liveImages_->getLiveImage(cameraIdOf(resource), sample, 8, 0, 0, 0.0f) != 0 || !sample ||
        (!sample.getIsH264() && !sample.getIsJpeg())) {
        responder->sendNotFound(request);
        return;
    }
    responder->sendResponse(request, {{"Public", kPublic}}, "");
}

void UriHandlerLive::onDescribe(const HttpServer::Request& request, const ResponderPtr& responder,
                                const std::string& resource) {
    const int cameraId = cameraIdOf(resource);
    AutoVideoSample sample;
    if (liveImages_->getLiveImage(cameraId, sample, 8, 0, 0, 0.0f) != 0) {
        responder->sendNotFound(request);
        return;
    }
    if (sample && sample.getIsH264()) {
        responder->sendResponse(request, {{"Content-Type", "application/sdp"}, {"Content-Base", request.url}},
                                describe(request.url, sample));
        return;
    }
    auto wait = std::make_shared<DescribeWait>(*this, request, responder, cameraId, sample);
    describes_.push_back(wait);
    std::weak_ptr<DescribeWait> weak = wait;
    wait->deadline.expires_after(describeWait_);
    wait->deadline.async_wait([this, weak](const boost::system::error_code& error) {
        const auto waiting = weak.lock();
        if (error || !waiting || waiting->done) return;
        answerDescribe(waiting, waiting->picture);
    });
    if (liveImages_->addLiveListener(cameraId, wait) != 0) answerDescribe(wait, sample);
}

void UriHandlerLive::answerDescribe(const std::shared_ptr<DescribeWait>& wait,
                                    const AutoVideoSample& sample) {
    if (!wait || wait->done) return;
    wait->done = true;
    wait->deadline.cancel();
    const std::string sdp = describe(wait->request.url, sample);
    if (sdp.empty()) {
        wait->responder->sendNotFound(wait->request);
    } else {
        wait->responder->sendResponse(
            wait->request, {{"Content-Type", "application/sdp"}, {"Content-Base", wait->request.url}}, sdp);
    }
    // The camera copies its listener list before it hands out a sample, so
    // the wait may leave from inside its own onLiveSample.
    liveImages_->removeLiveListener(wait->cameraId, wait);
    describes_.remove(wait);
}

void UriHandlerLive::onGetParameter(const HttpServer::Request& request, const ResponderPtr& responder,
                                    const std::string&) {
    // Players send it to keep the session alive and wait for the answer.
    responder->sendResponse(request, {}, "");
}

void UriHandlerLive::onSetParameter(const HttpServer::Request&, const ResponderPtr&, const std::string&) {}

void UriHandlerLive::onSetup(const HttpServer::Request& request, const ResponderPtr& responder,
                             const std::string& resource) {
    const int cameraId = cameraIdOf(resource);
    const auto onThisConnection = std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& session) {
        const std::shared_ptr<Responder>& other = session.second->responder();
        return other && other->connection() && other->connection() == responder->connection();
    });
    if (static_cast<std::size_t>(onThisConnection) >= kMaxSessionsPerConnection) {
        logError(__FILE__, __LINE__, "too many sessions on one connection", Util::redact(request.url));
        responder->sendNotEnoughBandwidth(request);
        return;
    }
    AutoVideoSample sample;
    if (liveImages_->getLiveImage(cameraId, sample, 8, 0, 0, 0.0f) != 0) {
        responder->sendNotFound(request);
        return;
    }
    const std::string transport = getHeaderValue(request, "Transport", "");
    if (transport.empty()) {
        logError(__FILE__, __LINE__, "missing Transport", Util::redact(request.url));
        responder->sendNotFound(request);
        return;
    }
    // The first transport of the client's list that is served (RFC 2326
    // section 12.39): interleaved, or UDP ("RTP/AVP" and "RTP/AVP/UDP" name
    // the same).
    bool interleaved = false;
    std::vector<std::string> items;
    for (const std::string& choice : split(transport, ',')) {
        std::vector<std::string> parts = split(trim(choice), ';');
        if (parts[0] == "RTP/AVP/TCP" || parts[0] == "RTP/AVP" || parts[0] == "RTP/AVP/UDP") {
            interleaved = parts[0] == "RTP/AVP/TCP";
            items = std::move(parts);
            break;
        }
    }
    if (items.empty()) {
        logError(__FILE__, __LINE__, Util::redact(transport), Util::redact(request.url));
        responder->sendNotFound(request);
        return;
    }

    std::string clientPortItem;
    std::string serverPart;
    if (!interleaved) {
        int port = 0;
        for (const std::string& item : items) {
            if (item.rfind("client_port=", 0) != 0) continue;
            clientPortItem = item;
            const char* begin = item.data() + 12;
            std::from_chars(begin, item.data() + item.size(), port);
            break;
        }
        if (port <= 0 || port > 65535) {
            logError(__FILE__, __LINE__, Util::redact(clientPortItem), Util::redact(request.url));
            responder->sendNotFound(request);
            return;
        }
        // RTP goes to the client's own address only (never to one a
        // header names), at the port it asked for.
        const boost::asio::ip::udp::endpoint destination(responder->getRemoteEndpoint().address(),
                                                         static_cast<uint16_t>(port));
        boost::asio::ip::udp::endpoint local;
        responder->setUdpConnection(std::make_shared<UdpConnection>(*io_, destination, local));
        serverPart =
            "server_port=" + std::to_string(local.port()) + "-" + std::to_string(local.port() + 1) + ";";
    }

    const uint32_t ssrc = drawNonZero();
    std::string sessionId;
    do {
        sessionId = hex8(drawNonZero());
    } while (sessions_.count(sessionId) != 0);
    uint16_t sequenceNumber = 0;
    while (sequenceNumber == 0) sequenceNumber = static_cast<uint16_t>(generator()());
    const std::string ssrcText = hex8(ssrc);

    auto sink = std::make_shared<RtpTcpSink>(this, cameraId, responder, ssrc, sequenceNumber);
    sessions_[sessionId] = sink;
    liveImages_->addLiveListener(cameraId, sink);

    std::string transportReply;
    if (interleaved) {
        transportReply = "RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=" + ssrcText + ";mode=\"PLAY\"";
    } else {
        transportReply =
            "RTP/AVP;unicast;" + clientPortItem + ";" + serverPart + "ssrc=" + ssrcText + ";mode=\"PLAY\"";
    }
    responder->sendResponse(request,
                            {{"Session", sessionId + ";timeout=" + std::to_string(kSessionTimeoutSeconds)},
                             {"Transport", transportReply}},
                            "");
}

void UriHandlerLive::onPlay(const HttpServer::Request& request, const ResponderPtr& responder,
                            const std::string&) {
    const std::string sessionId = getHeaderValue(request, "Session", "");
    if (sessionId.empty()) {
        logError(__FILE__, __LINE__, "PLAY without session", Util::redact(request.url));
        responder->sendNotFound(request);
        return;
    }
    const auto session = sessions_.find(sessionId);
    if (session == sessions_.end()) {
        logError(__FILE__, __LINE__, Util::redact(sessionId), Util::redact(request.url));
        responder->sendNotFound(request);
        return;
    }
    responder->sendResponse(request, {{"Range", "npt=0-"}, {"Session", sessionId}}, "");
    session->second->play();
}

void UriHandlerLive::onPause(const HttpServer::Request& request, const ResponderPtr& responder,
                             const std::string&) {
    responder->sendNotFound(request);
}

void UriHandlerLive::onTeardown(const HttpServer::Request& request, const ResponderPtr& responder,
                                const std::string&) {
    const std::string sessionId = getHeaderValue(request, "Session", "");
    if (sessionId.empty()) {
        logError(__FILE__, __LINE__, "TEARDOWN without session", Util::redact(request.url));
        responder->sendNotFound(request);
        return;
    }
    const auto session = sessions_.find(sessionId);
    if (session == sessions_.end()) {
        logError(__FILE__, __LINE__, Util::redact(sessionId), Util::redact(request.url));
        responder->sendNotFound(request);
        return;
    }
    // The client hears that its session ended before the connection of
    // its SETUP closes.
    responder->sendResponse(request, {{"Session", sessionId}}, "");
    removeSession(session);
}

void UriHandlerLive::onSinkError(const std::shared_ptr<RtpTcpSink>& sink) {
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->second == sink) {
            removeSession(it);
            return;
        }
    }
}

void UriHandlerLive::removeSession(std::map<std::string, std::shared_ptr<RtpTcpSink>>::iterator session) {
    const std::shared_ptr<RtpTcpSink> sink = session->second;
    sessions_.erase(session);
    sink->close();
    liveImages_->removeLiveListener(sink->cameraId(), sink);
}

std::shared_ptr<RtspRecorderApi> setupRtspServer(std::shared_ptr<boost::asio::io_context> io,
                                                 std::shared_ptr<Recorder::Recorder> recorder,
                                                 Recorder::CRUD::ILiveImages* liveImages,
                                                 std::shared_ptr<IClock> clock) {
    auto front = std::make_shared<RtspRecorderApi>(std::move(recorder), std::move(clock));
    front->addUriHandler(UriHandlerLive::kPrefix,
                         std::make_shared<UriHandlerLive>(std::move(io), liveImages));
    return front;
}

}  // namespace QVLib::RtspServer
