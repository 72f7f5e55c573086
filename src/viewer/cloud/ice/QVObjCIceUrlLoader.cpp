#include "viewer/cloud/ice/QVObjCIceUrlLoader.h"

#include <algorithm>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "QVLib/Bitstream/Jpeg.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Network/Client/UrlLoader/HttpRequestWriter.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/Time.h"
#include "bridge/loaders/QVUrlLoaderStream.h"
#include "viewer/cloud/ice/QVIceHttpChannel.h"
#include "QVLib/Network/ICE/Checks/HttpPacket.h"

namespace Viewer {

namespace ICE = QVLib::Network::ICE;

namespace {

constexpr char kCredentialsPlaceholder[] = "{10101}";
constexpr char kDatePlaceholder[] = "{10102}";
constexpr int kDefaultHttpPort = 80;

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// RFC 3986 unreserved and reserved characters, and the '%' of escapes made
// already, stay as they are; every other byte of the UTF-8 text is escaped.
std::string addPercentEscapes(const std::string& text) {
    static constexpr std::string_view kLegal = "-._~:/?#[]@!$&'()*+,;=%";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            kLegal.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return out;
}

// "yyyy-MM-ddTHH:mm:ssZ" of a wall-clock time.
std::string utcSeconds3339(QVLib::Time time) {
    const std::time_t seconds =
        static_cast<std::time_t>((time.getTicks() - QVLib::Time::kOffset1970) / QVLib::Time::kTicksPerSecond);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

bool isHttpSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::shared_ptr<QVObjCIceUrlLoader> QVObjCIceUrlLoader::create(
    Bridge::UrlLoaderCallbackPtr delegate, int key, const Bridge::Credentials* creds,
    std::shared_ptr<QVIceHttpChannel> httpChannel) {
    std::shared_ptr<QVObjCIceUrlLoader> loader(
        new QVObjCIceUrlLoader(std::move(delegate), key, creds, std::move(httpChannel)));
    if (loader->httpChannel_) loader->httpChannel_->addLoader(loader);
    return loader;
}

QVObjCIceUrlLoader::QVObjCIceUrlLoader(Bridge::UrlLoaderCallbackPtr delegate, int key,
                                       const Bridge::Credentials* creds,
                                       std::shared_ptr<QVIceHttpChannel> httpChannel)
    : LoaderFields(key, -1),
      delegate_(std::move(delegate)),
      httpChannel_(std::move(httpChannel)),
      clock_(httpChannel_ ? httpChannel_->clockPtr() : nullptr) {
    if (creds) credentials_ = *creds;
    lastActivityTime_ = now();
}

QVObjCIceUrlLoader::~QVObjCIceUrlLoader() {
    cancel();
    clearDelegate();
}

uint64_t QVObjCIceUrlLoader::now() const {
    return httpChannel_ ? httpChannel_->clock().now().getTicks() : 0;
}

void QVObjCIceUrlLoader::setStringRequest(const std::string& url) {
    stringRequest_ = addPercentEscapes(url);
}

int QVObjCIceUrlLoader::fillRequest() {
    httpRequest_ = QVLib::HttpServer::Request();
    httpRequest_.url = stringRequest_;
    if (bodyString_) {
        if (!httpMethod_) httpRequest_.method = "POST";
        std::string body = *bodyString_;
        replaceAll(body, kDatePlaceholder, utcSeconds3339(clock_->now()));
        httpRequest_.body = std::move(body);
    }
    if (httpMethod_) httpRequest_.method = *httpMethod_;
    if (headers_) {
        const Bridge::Credentials creds = credentials_.value_or(Bridge::Credentials{});
        const std::string pair = creds.user + ":" + creds.passw;
        const std::string encoded = QVLib::base64Encode(pair.data(), pair.size());
        for (auto [name, value] : *headers_) {
            replaceAll(value, kCredentialsPlaceholder, encoded);
            httpRequest_.headers[name] = value;
        }
    }
    return 0;
}

int QVObjCIceUrlLoader::connect() {
    if (isWorking_) throw std::logic_error("reentry to UrlLoader");
    isWorking_ = true;
    totalData_.clear();
    responseStatusCode_ = -1;
    sendPacket_.clear();
    receivedPackets_.clear();
    receivedPacketIds_.clear();
    nextToDeliver_ = 0;
    areHeadersParsed_ = false;
    isFailed_ = false;
    resentCount_ = 0;
    confirmationSentCount_ = 0;
    responseHeaders_.clear();
    lastActivityTime_ = now();
    if (!httpChannel_) {
        isWorking_ = false;
        return -1;
    }

    fillRequest();
    std::stringbuf text;
    // The writer refuses what would change the request's meaning (line
    // breaks in a header, dot segments); such a request is not sent.
    const int written =
        QVLib::Network::Client::writeHttpRequest(text, httpRequest_, kDefaultHttpPort, *clock_);
    if (written != 0) {
        QVLib::logError(__FILE__, __LINE__, "request not written",
                        QVLib::Network::Client::describeWriteRequestResult(written));
        isWorking_ = false;
        return written;
    }
    const std::string request = text.str();
    const int built = ICE::generateRequestPacket(
        {reinterpret_cast<const uint8_t*>(request.data()), request.size()}, sendPacket_);
    if (built != 0) {
        isWorking_ = false;
        return built;
    }
    requestId_ = ICE::getRequestId(sendPacket_);
    httpChannel_->sendPacket(sendPacket_);
    ++resentCount_;
    return 0;
}

void QVObjCIceUrlLoader::cancel() {
    userData2_.reset();
    stringRequest_.clear();
    totalData_.clear();
    bodyString_.reset();
    headers_.reset();
    responseHeaders_.clear();
    setAllResponseHeaderFields({});
}

void QVObjCIceUrlLoader::clearDelegate() {
    httpChannel_.reset();
    delegate_.reset();
}

void QVObjCIceUrlLoader::removeDataBeginning(std::size_t count) {
    if (count == 0 || totalData_.empty()) return;
    if (count > totalData_.size()) throw std::out_of_range("mut data boundary");
    totalData_.erase(totalData_.begin(), totalData_.begin() + static_cast<std::ptrdiff_t>(count));
}

bool QVObjCIceUrlLoader::isOpen() const {
    return delegate_ != nullptr || !sendPacket_.empty();
}

bool QVObjCIceUrlLoader::handlePacket(std::span<const uint8_t> bytes) {
    if (!ICE::isHttpPacket(bytes)) return false;
    if (ICE::getRequestId(bytes) != requestId_) return false;
    if (isFailed_ || !isWorking_) return true;
    // The loader may be released by its delegate's notice.
    const std::shared_ptr<QVObjCIceUrlLoader> keep = shared_from_this();
    switch (ICE::getPacketType(bytes)) {
        case ICE::kResponsePart:
            onResponsePart(ICE::getPacketIndex(bytes), bytes);
            break;
        case ICE::kOnePacketResponse:
            onOnePacketResponse(bytes);
            break;
        case ICE::kConfirmation:
            sendPacket_.clear();
            break;
        default:
            return true;
    }
    lastActivityTime_ = now();
    return true;
}

void QVObjCIceUrlLoader::onOnePacketResponse(std::span<const uint8_t> packet) {
    if (!receivedPacketIds_.empty()) return;
    if (packet.size() > ICE::kPacketHeaderSize) parseResponseBytes(packet.subspan(ICE::kPacketHeaderSize));
    receivedPacketIds_.push_back(0);
    if (!isFailed_) complete();
}

void QVObjCIceUrlLoader::onResponsePart(uint16_t index, std::span<const uint8_t> packet) {
    // Part indices are 16-bit and wrap on a long stream: each is placed
    // relative to the next one to deliver. One before it can only be a
    // repeat whose index has left the remembered ones; parsing it again
    // would corrupt the response.
    const int16_t ahead =
        static_cast<int16_t>(static_cast<uint16_t>(index - static_cast<uint16_t>(nextToDeliver_)));
    if (ahead < 0) return;
    const uint64_t position = nextToDeliver_ + static_cast<uint64_t>(ahead);
    if (std::binary_search(receivedPacketIds_.begin(), receivedPacketIds_.end(), position)) return;
    if (receivedPackets_.size() > kMaxWaitingParts) {
        fireFailure("Overflow");
        return;
    }
    receivedPacketIds_.insert(
        std::upper_bound(receivedPacketIds_.begin(), receivedPacketIds_.end(), position), position);
    if (receivedPacketIds_.size() > kRememberedIndices) receivedPacketIds_.erase(receivedPacketIds_.begin());
    receivedPackets_[position].assign(packet.begin(), packet.end());

    while (!receivedPackets_.empty() && receivedPackets_.begin()->first == nextToDeliver_) {
        ++nextToDeliver_;
        const std::vector<uint8_t> part = std::move(receivedPackets_.begin()->second);
        receivedPackets_.erase(receivedPackets_.begin());
        if (part.size() <= ICE::kPacketHeaderSize) {
            if (!isFailed_) complete();
            return;
        }
        parseResponseBytes(std::span<const uint8_t>(part).subspan(ICE::kPacketHeaderSize));
        if (!isWorking_ || isFailed_) return;
    }
}

void QVObjCIceUrlLoader::complete() {
    isWorking_ = false;
    if (auto delegate = delegate_) delegate->urlLoaderComplete(*this);
}

void QVObjCIceUrlLoader::parseResponseBytes(std::span<const uint8_t> bytes) {
    if (isFailed_) return;
    totalData_.insert(totalData_.end(), bytes.begin(), bytes.end());
    if (!areHeadersParsed_) {
        const char* begin = reinterpret_cast<const char*>(totalData_.data());
        const char* end = QVLib::findHeaderEnd(begin, totalData_.size());
        if (!end) {
            if (totalData_.size() > kMaxHeadBytes) {
                totalData_.clear();
                fireFailure("Header too large");
            }
            return;
        }
        areHeadersParsed_ = true;
        const std::vector<std::string> lines = QVLib::splitLines(std::string(begin, end));
        if (lines.empty()) {
            responseStatusCode_ = 400;
            fireFailure("Empty header");
            return;
        }
        responseHeaders_.assign(lines.begin() + 1, lines.end());
        Bridge::HeaderMap fields;
        for (const std::string& line : responseHeaders_) {
            std::string name, value;
            if (QVLib::splitPair(line, ":", name, value) == 0) fields[name] = value;
        }
        setAllResponseHeaderFields(std::move(fields));
        int status = 0;
        if (QVLib::parseHttpStatus(lines.front(), status) != 0) {
            responseStatusCode_ = 400;
            fireFailure("Error in header");
            return;
        }
        responseStatusCode_ = status;
        if (status != 200) {
            fireFailure("Error in header");
            return;
        }
        // The header block, its blank line and any white space after it.
        std::size_t body = static_cast<std::size_t>(end - begin);
        while (body < totalData_.size() && isHttpSpace(totalData_[body])) ++body;
        totalData_.erase(totalData_.begin(), totalData_.begin() + static_cast<std::ptrdiff_t>(body));
    }
    onDataReceived();
    // What the delegate (or, for a stream, the sample reader) left behind
    // must not grow without end.
    if (isWorking_ && !isFailed_ && totalData_.size() > maxHeldBytes()) {
        QVLib::logError(__FILE__, __LINE__, "response data held beyond the limit",
                        QVLib::Util::redact(stringRequest_));
        totalData_.clear();
        fireFailure("Overflow");
    }
}

void QVObjCIceUrlLoader::onDataReceived() {
    if (auto delegate = delegate_) delegate->urlLoaderDidReceiveData(*this);
}

void QVObjCIceUrlLoader::fireFailure(const std::string& reason) {
    if (isFailed_) return;
    isFailed_ = true;
    if (auto delegate = delegate_)
        delegate->urlLoaderDidFailWithError(
            *this, Bridge::LoaderError{Bridge::LoaderError::kPosixDomain, Bridge::LoaderError::kPosixFailure,
                                       reason});
}

void QVObjCIceUrlLoader::onTimer(uint64_t nowTicks) {
    if (!isWorking_ || isFailed_) return;
    if (nowTicks > lastActivityTime_ &&
        nowTicks - lastActivityTime_ > QVIceHttpChannel::kLoaderTimeoutTicks) {
        const std::shared_ptr<QVObjCIceUrlLoader> keep = shared_from_this();
        fireFailure("timeout");
    }
}

std::shared_ptr<QVObjCIceUrlLoaderStreamer> QVObjCIceUrlLoaderStreamer::create(
    Bridge::UrlLoaderCallbackPtr delegate, const Bridge::UrlLoaderStreamCallbackPtr& stream, int key,
    const Bridge::Credentials* creds, std::shared_ptr<QVIceHttpChannel> httpChannel) {
    std::shared_ptr<QVObjCIceUrlLoaderStreamer> loader(
        new QVObjCIceUrlLoaderStreamer(std::move(delegate), key, creds, httpChannel));
    loader->streamDelegate_ = stream;
    if (httpChannel) httpChannel->addLoader(loader);
    return loader;
}

int QVObjCIceUrlLoaderStreamer::connect() {
    isJpegReceived_ = false;
    mediatype_ = QVLib::MediaTypePtr();
    return QVObjCIceUrlLoader::connect();
}

void QVObjCIceUrlLoaderStreamer::onDataReceived() {
    // Every complete sample the bytes hold is handed on: a part may carry
    // several, and samples left behind would come late or, after the last
    // part, never.
    const std::shared_ptr<QVObjCIceUrlLoader> keep = shared_from_this();
    while (!totalData_.empty() && isWorking() && !isFailed()) {
        const int length = static_cast<int>(std::min<std::size_t>(totalData_.size(), INT32_MAX));
        if (!isJpegReceived_) {
            std::string boundary;
            QVLib::MediaTypePtr type =
                Bridge::QVUrlLoaderStream::parseHeaders(totalData_.data(), length, boundary);
            if (type) {
                mediatype_ = std::move(type);
                isJpegReceived_ = true;
            }
        }
        QVLib::AutoVideoSample sample;
        if (mediatype_) {
            int parsed = 0;
            sample = Bridge::QVUrlLoaderStream::parseH264Sample(totalData_.data(), length, parsed,
                                                                mediatype_.get());
            if (parsed <= 0) return;
            removeDataBeginning(static_cast<std::size_t>(std::min(parsed, length)));
        } else {
            const uint8_t* start = nullptr;
            const uint8_t* end = nullptr;
            if (!QVLib::Codecs::Video::Jpeg::findImage(totalData_.data(), totalData_.size(), &start, &end))
                return;
            isJpegReceived_ = true;
            sample = QVLib::VideoSample::createJpegFromBuffer(start, static_cast<uint64_t>(end - start));
            removeDataBeginning(static_cast<std::size_t>(end - totalData_.data()));
        }
        if (!sample) continue;
        if (auto stream = streamDelegate_.lock()) stream->urlLoaderGotSample(*this, sample.get());
    }
}

}  // namespace Viewer
