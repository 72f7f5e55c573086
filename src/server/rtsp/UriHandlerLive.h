// Serves one camera's live video to an RTSP player: the path after the
// handler's prefix is the camera id. OPTIONS answers from the camera's
// latest picture. DESCRIBE describes what the sinks will send: an H.264
// picture at once; otherwise (the Recorder's picture of an H.264 camera is
// its JPEG analysis picture) the first video sample of the camera's live
// stream, waited for up to describeWait(), or the picture when none comes.
// SETUP makes an RTP session (RTP over UDP to
// the client's own address, or interleaved on the RTSP connection), PLAY
// starts it, TEARDOWN ends it. The RTP sinks do the delivery.
//
// A session also ends when its sink fails to write or finds the RTSP
// connection of its SETUP gone, and every session ends with the handler.
//
// Threads: the recorder service thread only; the Recorder calls the sinks
// there too.
#pragma once

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>

#include <boost/asio/io_context.hpp>

#include "server/rtsp/RtpTcpSink.h"
#include "server/rtsp/RtspRecorderApi.h"

namespace QVLib::Recorder::CRUD {
class ILiveImages;
}

namespace QVLib::RtspServer {

class UriHandlerLive final : public BaseUriHandler, public IRtpTcpSinkDelegate {
  public:
    // The prefix the handler is registered under.
    static constexpr const char* kPrefix = "/qvnvr/live/";
    static constexpr const char* kPublic = "DESCRIBE, GET_PARAMETER, PLAY, SETUP, SET_PARAMETER, TEARDOWN";
    // Announced in the Session header; no timer enforces it.
    static constexpr int kSessionTimeoutSeconds = 60;
    // Sessions one RTSP connection may hold; a SETUP beyond them is refused
    // (453) and the connection keeps the ones it has.
    static constexpr std::size_t kMaxSessionsPerConnection = 8;

    UriHandlerLive(std::shared_ptr<boost::asio::io_context> io, Recorder::CRUD::ILiveImages* liveImages);
    ~UriHandlerLive() override;

    void onOptions(const HttpServer::Request& request, const ResponderPtr& responder,
                   const std::string& resource) override;
    void onDescribe(const HttpServer::Request& request, const ResponderPtr& responder,
                    const std::string& resource) override;
    void onGetParameter(const HttpServer::Request& request, const ResponderPtr& responder,
                        const std::string& resource) override;
    void onSetParameter(const HttpServer::Request& request, const ResponderPtr& responder,
                        const std::string& resource) override;
    void onSetup(const HttpServer::Request& request, const ResponderPtr& responder,
                 const std::string& resource) override;
    void onPlay(const HttpServer::Request& request, const ResponderPtr& responder,
                const std::string& resource) override;
    void onPause(const HttpServer::Request& request, const ResponderPtr& responder,
                 const std::string& resource) override;
    void onTeardown(const HttpServer::Request& request, const ResponderPtr& responder,
                    const std::string& resource) override;

    void onSinkError(const std::shared_ptr<RtpTcpSink>& sink) override;

    const std::map<std::string, std::shared_ptr<RtpTcpSink>>& sessions() const { return sessions_; }
    // DESCRIBE requests waiting for a live sample.
    std::size_t pendingDescribes() const { return describes_.size(); }

    // How long DESCRIBE waits for the camera's first live video sample.
    static constexpr std::chrono::milliseconds kDescribeWait{5000};
    void setDescribeWait(std::chrono::milliseconds wait) { describeWait_ = wait; }

    // The camera id a resource text names: the whole text as a decimal
    // number. Throws std::invalid_argument otherwise.
    static int cameraIdOf(const std::string& resource);

  private:
    class DescribeWait;
    // Answers a waiting DESCRIBE with `sample`'s description (404 without
    // one) and withdraws its listener from the camera.
    void answerDescribe(const std::shared_ptr<DescribeWait>& wait, const AutoVideoSample& sample);
    void removeSession(std::map<std::string, std::shared_ptr<RtpTcpSink>>::iterator session);

    std::shared_ptr<boost::asio::io_context> io_;
    Recorder::CRUD::ILiveImages* liveImages_;
    std::map<std::string, std::shared_ptr<RtpTcpSink>> sessions_;
    std::list<std::shared_ptr<DescribeWait>> describes_;
    std::chrono::milliseconds describeWait_ = kDescribeWait;
};

// Makes the RTSP front over the Recorder with the live handler registered
// under UriHandlerLive::kPrefix. Opens no listener: whoever serves RTSP
// makes one with the front and a ConnectionFactory. The clock (required)
// dates the replies.
std::shared_ptr<RtspRecorderApi> setupRtspServer(std::shared_ptr<boost::asio::io_context> io,
                                                 std::shared_ptr<Recorder::Recorder> recorder,
                                                 Recorder::CRUD::ILiveImages* liveImages,
                                                 std::shared_ptr<IClock> clock);

}  // namespace QVLib::RtspServer
