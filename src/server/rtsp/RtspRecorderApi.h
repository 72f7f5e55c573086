// The RTSP server's front: takes each parsed request from the listener's
// connection manager, checks access and hands admitted requests to the
// resource handler registered under the longest matching path prefix.
//
// The access check admits nothing: every request is answered 401 with a
// Basic challenge and the connection stays open. A front that admits
// requests is a subclass that replaces admits().
//
// Threads: the recorder service thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "QVLib/Network/Http/HttpRequest.h"
#include "QVLib/Util/Clock.h"
#include "server/common/IConnection.h"

namespace QVLib::Recorder {
class Recorder;
}

namespace QVLib::RtspServer {

class Responder;
using ResponderPtr = std::shared_ptr<Responder>;

// A copy of the header's value, or of `defaultValue` when the request has
// none. Field names compare without regard to case (RFC 2326 section 4.2).
std::string getHeaderValue(const HttpServer::Request& request, const std::string& name,
                           const std::string& defaultValue);

// A resource handler: one operation per RTSP method. `resource` is the
// request path after the handler's prefix, up to the next "/".
class IUriHandler {
  public:
    virtual void onOptions(const HttpServer::Request& request, const ResponderPtr& responder,
                           const std::string& resource) = 0;
    virtual void onDescribe(const HttpServer::Request& request, const ResponderPtr& responder,
                            const std::string& resource) = 0;
    virtual void onGetParameter(const HttpServer::Request& request, const ResponderPtr& responder,
                                const std::string& resource) = 0;
    virtual void onSetParameter(const HttpServer::Request& request, const ResponderPtr& responder,
                                const std::string& resource) = 0;
    virtual void onSetup(const HttpServer::Request& request, const ResponderPtr& responder,
                         const std::string& resource) = 0;
    virtual void onPlay(const HttpServer::Request& request, const ResponderPtr& responder,
                        const std::string& resource) = 0;
    virtual void onPause(const HttpServer::Request& request, const ResponderPtr& responder,
                         const std::string& resource) = 0;
    virtual void onTeardown(const HttpServer::Request& request, const ResponderPtr& responder,
                            const std::string& resource) = 0;
    virtual ~IUriHandler() = default;
};

class BaseUriHandler : public IUriHandler {
  public:
    BaseUriHandler() = default;
    BaseUriHandler(const BaseUriHandler&) = delete;
    BaseUriHandler& operator=(const BaseUriHandler&) = delete;
};

class RtspRecorderApi : public HttpServer::IServerDelegate {
  public:
    // The clock (required) dates the replies.
    RtspRecorderApi(std::shared_ptr<Recorder::Recorder> recorder, std::shared_ptr<IClock> clock);
    ~RtspRecorderApi() override;
    RtspRecorderApi(const RtspRecorderApi&) = delete;
    RtspRecorderApi& operator=(const RtspRecorderApi&) = delete;

    // Stores the handler under the prefix, replacing one stored there.
    void addUriHandler(const std::string& prefix, std::shared_ptr<IUriHandler> handler);

    // Answers the request: 401 unless admits() lets it through, then the
    // handler whose prefix begins the path, 404 when none does. A handler's
    // standard exception is logged and answered 404.
    void handleRequest(HttpServer::Request& request, HttpServer::IConnectionPtr connection) override;

    // Serves the request through `handler`: the method selects the
    // operation, any other method is answered 404. Throws std::out_of_range
    // when the path is shorter than the prefix.
    static void processRequest(const std::string& prefix, IUriHandler& handler,
                               const HttpServer::Request& request, const ResponderPtr& responder);

  protected:
    // Whether the request may reach a handler. No request does here.
    virtual bool admits(const HttpServer::Request& request) const;

  private:
    std::map<std::string, std::shared_ptr<IUriHandler>> handlers_;
    std::shared_ptr<Recorder::Recorder> recorder_;
    std::shared_ptr<IClock> clock_;
};

}  // namespace QVLib::RtspServer
