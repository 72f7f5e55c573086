// Stand-ins for the RTSP server's tests: a connection that records what is
// sent, a camera whose live samples the test hands out, a front that
// admits every request, and a listener on 127.0.0.1 with its own service
// thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "server/rtsp/Connection.h"
#include "server/rtsp/RtspRecorderApi.h"
#include "server/rtsp/UriHandlerLive.h"
#include "recorder/Recorder/Interfaces/ILiveImages.h"
#include "recorder/Recorder/Interfaces/ILiveVideoDelegate.h"
#include "server/common/Server.h"
#include "server/unit/ServerTestSupport.h"

namespace QVTest::Rtsp {

using QVLib::AutoVideoSample;
using QVLib::Recorder::ILiveVideoDelegatePtr;

// A connection that keeps every send as one string.
class RecordingConnection : public QVLib::HttpServer::IConnection {
  public:
    void start() override {}
    void finish() override {
        ++finishes;
        closed = true;
    }
    std::error_code sendHead(int, const QVLib::HttpServer::HeadFields&) override { return {}; }
    std::error_code send(const std::vector<QVLib::HttpServer::ByteRange>& ranges) override {
        if (closed) return std::make_error_code(std::errc::connection_aborted);
        if (failSends) return std::make_error_code(std::errc::broken_pipe);
        std::string item;
        for (const auto& range : ranges) item.append(static_cast<const char*>(range.data), range.size);
        sent.push_back(item);
        return {};
    }
    bool isClosed() const override { return closed; }
    std::size_t getSendQueueLength() const override { return queueLength; }
    void setRequestPath(const std::string&) override {}

    std::string all() const {
        std::string out;
        for (const std::string& item : sent) out += item;
        return out;
    }

    std::vector<std::string> sent;
    int finishes = 0;
    bool closed = false;
    bool failSends = false;
    std::size_t queueLength = 0;
};

// Cameras by id: the newest sample of each and the listeners the handler
// added.
class FakeCameras : public QVLib::Recorder::CRUD::ILiveImages {
  public:
    int getLiveImage(int cameraId, AutoVideoSample& out, unsigned, unsigned, unsigned, float) override {
        const auto it = latest.find(cameraId);
        if (it == latest.end()) return -1;
        out = it->second;
        return 0;
    }
    int addLiveListener(int cameraId, const ILiveVideoDelegatePtr& listener) override {
        if (latest.count(cameraId) == 0) return -1;
        listeners[cameraId].push_back(listener);
        return 0;
    }
    int removeLiveListener(int cameraId, const ILiveVideoDelegatePtr& listener) override {
        auto& list = listeners[cameraId];
        list.erase(std::remove(list.begin(), list.end(), listener), list.end());
        return 0;
    }
    // Makes `sample` the camera's newest and hands it to its listeners, as
    // the recording graph does.
    void feed(int cameraId, const AutoVideoSample& sample) {
        latest[cameraId] = sample;
        const std::vector<ILiveVideoDelegatePtr> copy = listeners[cameraId];
        for (const auto& listener : copy) listener->onLiveSample(sample);
    }
    std::size_t listenerCount(int cameraId) {
        return listeners.count(cameraId) ? listeners[cameraId].size() : 0;
    }

    std::map<int, AutoVideoSample> latest;
    std::map<int, std::vector<ILiveVideoDelegatePtr>> listeners;
};

// The front with an access check that lets every request through.
class AdmittingFront : public QVLib::RtspServer::RtspRecorderApi {
  public:
    AdmittingFront() : RtspRecorderApi(nullptr, QVLib::makeSystemClock()) {}

  protected:
    bool admits(const QVLib::HttpServer::Request&) const override { return true; }
};

// An H.264 access unit of length-prefixed NAL units.
inline std::string lengthPrefixed(const std::vector<std::string>& units) {
    std::string out;
    for (const std::string& unit : units) {
        const uint32_t n = static_cast<uint32_t>(unit.size());
        out += static_cast<char>(n >> 24);
        out += static_cast<char>(n >> 16);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n);
        out += unit;
    }
    return out;
}

// A small H.264 media type (the parameter sets of a 160x120 x264 stream).
inline QVLib::MediaTypePtr smallH264Type() {
    QVLib::H264MediaType h264;
    h264.width = 160;
    h264.height = 120;
    h264.sprop1 = {0x67, 0x64, 0x00, 0x0b, 0xac, 0xd9, 0x42, 0x8d, 0xf9, 0x78, 0x40, 0x00,
                   0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x0c, 0x83, 0xc5, 0x0a, 0x65, 0x80};
    h264.sprop2 = {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};
    return QVLib::MediaType::createH264(h264);
}

inline AutoVideoSample h264Sample(const std::string& bytes, double time, const QVLib::MediaTypePtr& type) {
    AutoVideoSample sample =
        QVLib::VideoSample::create(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                   QVLib::VideoSample::kH264, type.get(), 0, 0);
    sample->setTime(time);
    return sample;
}

// An RTSP listener on 127.0.0.1 (a port the system picks) with the live
// handler over `cameras` behind `front`, on its own service thread.
struct RtspListener {
    explicit RtspListener(std::shared_ptr<QVLib::RtspServer::RtspRecorderApi> withFront,
                          QVLib::HttpServer::ServerOptions options = {})
        : front(std::move(withFront)) {
        if (!options.clock) options.clock = QVLib::makeSystemClock();
        io = std::shared_ptr<boost::asio::io_context>(&service.io, [](boost::asio::io_context*) {});
        handler = std::make_shared<QVLib::RtspServer::UriHandlerLive>(io, &cameras);
        front->addUriHandler(QVLib::RtspServer::UriHandlerLive::kPrefix, handler);
        server = std::make_shared<QVLib::HttpServer::Server>(
            service.io, front, std::make_shared<QVLib::RtspServer::ConnectionFactory>(), 0, false, port,
            std::move(options));
        service.run([&] { server->start(); });
    }
    ~RtspListener() {
        service.run([&] {
            server->stop();
            front.reset();
            handler.reset();
        });
        service.stop();
    }
    std::string url(int cameraId) const {
        return "rtsp://127.0.0.1:" + std::to_string(port) + "/qvnvr/live/" + std::to_string(cameraId);
    }
    std::size_t sessions() {
        std::size_t n = 0;
        service.run([&] { n = handler->sessions().size(); });
        return n;
    }
    std::size_t connections() {
        std::size_t n = 0;
        service.run([&] { n = server->connectionCount(); });
        return n;
    }

    ServiceThread service;
    std::shared_ptr<boost::asio::io_context> io;
    FakeCameras cameras;
    std::shared_ptr<QVLib::RtspServer::RtspRecorderApi> front;
    std::shared_ptr<QVLib::RtspServer::UriHandlerLive> handler;
    uint16_t port = 0;
    std::shared_ptr<QVLib::HttpServer::Server> server;
};

}  // namespace QVTest::Rtsp
