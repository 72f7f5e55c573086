// The RTSP server's request parser on arbitrary bytes, and what it parses
// served by the live handler behind a front that admits everything.
// Checks: nothing is read outside the input (AddressSanitizer); a complete
// request consumes no more than the input and no less than its head; header
// names and values hold no line breaks; every reply is one whole RTSP reply.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "common/QuietLog.h"
#include "server/rtsp/RequestParser.h"
#include "server/rtsp/RtspRecorderApi.h"
#include "server/rtsp/UriHandlerLive.h"
#include "recorder/Recorder/Interfaces/ILiveImages.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

class Connection : public QVLib::HttpServer::IConnection {
  public:
    void start() override {}
    void finish() override { closed = true; }
    std::error_code sendHead(int, const QVLib::HttpServer::HeadFields&) override { return {}; }
    std::error_code send(const std::vector<QVLib::HttpServer::ByteRange>& ranges) override {
        std::string item;
        for (const auto& range : ranges) item.append(static_cast<const char*>(range.data), range.size);
        check(item.rfind("RTSP/1.0 ", 0) == 0 || item[0] == '$');
        if (item[0] != '$') check(item.find("\r\n\r\n") != std::string::npos);
        return {};
    }
    bool isClosed() const override { return closed; }
    std::size_t getSendQueueLength() const override { return 0; }
    void setRequestPath(const std::string&) override {}
    bool closed = false;
};

class Cameras : public QVLib::Recorder::CRUD::ILiveImages {
  public:
    int getLiveImage(int cameraId, QVLib::AutoVideoSample& out, unsigned, unsigned, unsigned,
                     float) override {
        if (cameraId != 1) return -1;
        out = sample;
        return 0;
    }
    int addLiveListener(int, const QVLib::Recorder::ILiveVideoDelegatePtr& listener) override {
        listeners.push_back(listener);
        return 0;
    }
    int removeLiveListener(int, const QVLib::Recorder::ILiveVideoDelegatePtr& listener) override {
        std::erase(listeners, listener);
        return 0;
    }
    QVLib::AutoVideoSample sample;
    std::vector<QVLib::Recorder::ILiveVideoDelegatePtr> listeners;
};

class Front : public QVLib::RtspServer::RtspRecorderApi {
  public:
    Front() : RtspRecorderApi(nullptr, QVLib::makeSystemClock()) {}

  protected:
    bool admits(const QVLib::HttpServer::Request&) const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVFuzz::quietLog();
    using namespace QVLib::RtspServer;
    const std::vector<char> bytes(data, data + size);
    static auto io = std::make_shared<boost::asio::io_context>();
    static Cameras cameras;
    static const std::string key("\0\0\0\3\x65\x01\x02", 7);
    if (!cameras.sample)
        cameras.sample = QVLib::VideoSample::create(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                                                    QVLib::VideoSample::kH264, nullptr, 0, 0);
    Front front;
    auto handler = std::make_shared<UriHandlerLive>(io, &cameras);
    front.addUriHandler(UriHandlerLive::kPrefix, handler);

    std::size_t at = 0;
    std::vector<std::shared_ptr<Connection>> connections;
    while (at < bytes.size()) {
        QVLib::HttpServer::Request request;
        const ParseResult result = parseRequest(bytes.data() + at, bytes.size() - at, request);
        if (result.status != ParseStatus::kComplete) break;
        check(result.consumed > 0 && result.consumed <= bytes.size() - at);
        for (const auto& [name, value] : request.headers) {
            check(name.find_first_of("\r\n") == std::string::npos);
            check(value.find_first_of("\r\n") == std::string::npos);
        }
        auto connection = std::make_shared<Connection>();
        connections.push_back(connection);
        front.handleRequest(request, connection);
        for (const auto& listener : std::vector(cameras.listeners)) listener->onLiveSample(cameras.sample);
        at += result.consumed;
    }
    handler.reset();
    front.addUriHandler(UriHandlerLive::kPrefix, nullptr);
    check(cameras.listeners.empty());
    return 0;
}
