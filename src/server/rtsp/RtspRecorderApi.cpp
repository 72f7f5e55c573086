#include "server/rtsp/RtspRecorderApi.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "server/rtsp/Responder.h"

namespace QVLib::RtspServer {

std::string getHeaderValue(const HttpServer::Request& request, const std::string& name,
                           const std::string& defaultValue) {
    const auto it = request.headers.find(name);
    return it == request.headers.end() ? defaultValue : it->second;
}

RtspRecorderApi::RtspRecorderApi(std::shared_ptr<Recorder::Recorder> recorder, std::shared_ptr<IClock> clock)
    : recorder_(std::move(recorder)), clock_(QVLib::requireClock(std::move(clock), "RtspRecorderApi")) {}

RtspRecorderApi::~RtspRecorderApi() = default;

void RtspRecorderApi::addUriHandler(const std::string& prefix, std::shared_ptr<IUriHandler> handler) {
    handlers_[prefix] = std::move(handler);
}

bool RtspRecorderApi::admits(const HttpServer::Request&) const {
    return false;
}

void RtspRecorderApi::handleRequest(HttpServer::Request& request, HttpServer::IConnectionPtr connection) {
    const auto responder = std::make_shared<Responder>(std::move(connection), clock_);
    try {
        if (!admits(request)) {
            responder->sendAccessDenied(request);
            return;
        }
        const std::string& path = request.queryString;
        const std::pair<const std::string, std::shared_ptr<IUriHandler>>* chosen = nullptr;
        for (const auto& entry : handlers_) {
            if (path.compare(0, entry.first.size(), entry.first) == 0 &&
                (chosen == nullptr || entry.first.size() > chosen->first.size()))
                chosen = &entry;
        }
        if (chosen == nullptr || !chosen->second) {
            responder->sendNotFound(request);
            return;
        }
        processRequest(chosen->first, *chosen->second, request, responder);
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, Util::redact(request.url));
        logError(__FILE__, __LINE__, Util::redact(request.url), "RTSP");
        responder->sendNotFound(request);
    }
}

void RtspRecorderApi::processRequest(const std::string& prefix, IUriHandler& handler,
                                     const HttpServer::Request& request, const ResponderPtr& responder) {
    std::string resource = request.queryString.substr(prefix.size());
    const std::size_t slash = resource.find('/');
    if (slash != std::string::npos) resource.resize(slash);
    const std::string& method = request.method;
    if (method == "OPTIONS") {
        handler.onOptions(request, responder, resource);
    } else if (method == "DESCRIBE") {
        handler.onDescribe(request, responder, resource);
    } else if (method == "GET_PARAMETER") {
        handler.onGetParameter(request, responder, resource);
    } else if (method == "SET_PARAMETER") {
        handler.onSetParameter(request, responder, resource);
    } else if (method == "SETUP") {
        handler.onSetup(request, responder, resource);
    } else if (method == "PLAY") {
        handler.onPlay(request, responder, resource);
    } else if (method == "PAUSE") {
        handler.onPause(request, responder, resource);
    } else if (method == "TEARDOWN") {
        handler.onTeardown(request, responder, resource);
    } else {
        responder->sendNotFound(request);
    }
}

}  // namespace QVLib::RtspServer
