#include "api/detector/DetectorGraph.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "QVLib/Container/DeviceApiFactory.h"
#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Http/HttpRequest.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "api/detector/RtspPortCheck.h"
#include "recorder/Recorder/Graph/CameraClient.h"

namespace QVLib::CameraTypeDetector {

namespace {
constexpr int kRtspDefaultPort = 554;
}

using Network::InputStreams::IInputStreamPtr;
using Network::InputStreams::InitStreamParams;

// ---------------------------------------------------------------------------
// Graph

Graph::Graph(std::shared_ptr<Network::InputStreams::InputStreamFactory> streams, IGraphDelegate* delegate,
             const Container* source, std::string host, DetectorLimits limits,
             std::shared_ptr<RtspPortCheck> rtspPorts)
    : streams_(std::move(streams)),
      delegate_(delegate),
      container_(Container::create()),
      host_(std::move(host)),
      limits_(limits),
      rtspPorts_(std::move(rtspPorts)) {
    container_->copyParams(source);
    container_->setApi(source->getApi());
    // The driver's settings come along: the camera client asks them whether
    // to send the base-URL probe, as it does for a camera of this driver.
    container_->setCapabilities(source->getCapabilities());
}

Graph::~Graph() {
    stop();
}

int Graph::start() {
    if (client_) return -1;
    try {
        client_ = std::make_shared<Recorder::CameraClient>(shared_from_this(), container_.get(),
                                                           streams_->loaders());
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, "camera-type detection: stream probe not started");
        fail();
        return 0;
    }
    // The start-up requests are bounded by the loaders' own limits only; a
    // probe gets a shorter one.
    arm(limits_.graphStartUp);
    const auto client = client_;
    client->init();
    return 0;
}

void Graph::stop() {
    delegate_ = nullptr;
    timer_.cancel();
    if (inputStream_) {
        const IInputStreamPtr stream = std::move(inputStream_);
        inputStream_.reset();
        stream->close();
    }
    if (client_) {
        const auto client = std::move(client_);
        client_.reset();
        client->close();
    }
}

void Graph::arm(std::chrono::milliseconds delay) {
    std::weak_ptr<Graph> weak = weak_from_this();
    timer_.arm(*streams_->loaders()->getService(), limits_, delay, [weak] {
        if (const auto self = weak.lock()) self->fail();
    });
}

void Graph::fail() {
    const auto self = shared_from_this();
    if (IGraphDelegate* delegate = delegate_) delegate->onGraphFailed(this);
    stop();
}

void Graph::clientInitComplete() {
    if (delegate_ == nullptr) return;
    IHttpApi* api = container_->getApi();
    if (api == nullptr || !api->getDeviceRequest(arGetJpeg, container_.get(), videoRequest_)) {
        logError(__FILE__, __LINE__, "camera-type detection: no video request",
                 api != nullptr ? api->getTypeName() : std::string());
        fail();
        return;
    }
    if (!openStream()) fail();
}

bool Graph::openStream() {
    IHttpApi* api = container_->getApi();
    hasPreRequest_ = api->getDeviceRequest(arGetLiveId, container_.get(), preRequest_);
    container_->setParam(ParamName::ReportedRtspPort, container_->getParam(ParamName::Port, true));

    // The job's credentials go to the address the user gave and nowhere else,
    // whatever a start-up reply put into the stream's URL.
    for (const Request* request : {&videoRequest_, hasPreRequest_ ? &preRequest_ : nullptr}) {
        if (request == nullptr) continue;
        const HttpServer::Request filled(*request, container_.get());
        if (!urlHasHost(filled.url, host_)) {
            logError(__FILE__, __LINE__, "camera-type detection: stream on another host not opened",
                     api->getTypeName() + ": " + Util::redact(filled.getLoggableUrl()));
            return false;
        }
    }
    if (videoRequest_.mode == Request::ModeRtp && rtspPorts_) {
        std::string scheme, host, path;
        int urlPort = 0;
        const HttpServer::Request filled(videoRequest_, container_.get());
        if (parseUrl(filled.url, scheme, host, path, urlPort, kRtspDefaultPort) != 0) return false;
        std::vector<int> ports = {urlPort};
        const int alternative = Network::InputStreams::InputStreamFactory::alternativeRtspPort(*container_);
        if (alternative > 0 && alternative != urlPort) ports.push_back(alternative);
        std::weak_ptr<Graph> weak = weak_from_this();
        rtspPorts_->check(ports, [weak](bool speaksRtsp) {
            const auto self = weak.lock();
            if (!self || self->delegate_ == nullptr) return;
            if (!speaksRtsp || !self->startStream()) self->fail();
        });
        return true;
    }
    return startStream();
}

bool Graph::startStream() {
    IHttpApi* api = container_->getApi();
    InitStreamParams params;
    params.delegate = shared_from_this();
    params.container = container_;
    params.request = &videoRequest_;
    if (hasPreRequest_) params.preRequest = &preRequest_;
    params.videoParser = api->getInitVideoParser();
    params.rtspDriver = container_->getParamInt(ParamName::RtspDriver, true);
    if (inputStream_) {
        // The camera client reports completion once per start-up.
        logError(__FILE__, __LINE__, "camera-type detection: input stream already open", api->getTypeName());
        return false;
    }
    IInputStreamPtr stream;
    try {
        stream = streams_->createInputStream(params);
    } catch (const std::exception& e) {
        // A request mode the stream factory does not know: this driver cannot
        // be probed.
        logError(__FILE__, __LINE__, e, "camera-type detection: stream mode of " + api->getTypeName());
        return false;
    }
    if (!stream) return false;
    inputStream_ = stream;
    arm(limits_.graphSample);
    if (stream->start() != 0) {
        logError(__FILE__, __LINE__, "camera-type detection: stream not started", api->getTypeName());
        return false;
    }
    return true;
}

void Graph::clientInitFailed() {
    fail();
}

void Graph::inputStreamSample(IInputStreamPtr stream, const AutoVideoSample& sample) {
    if (!sample || !stream || stream != inputStream_) return;
    // Audio and H.264 frames before the first key frame say nothing of the picture.
    if (!sample.getIsJpeg() && !(sample.getIsH264() && sample.getIsKeyFrame())) return;
    const auto self = shared_from_this();
    if (IGraphDelegate* delegate = delegate_) delegate->onGraphSample(this, sample);
    stop();
}

void Graph::inputStreamDisconnected(IInputStreamPtr stream) {
    if (stream && stream == inputStream_) fail();
}

void Graph::inputStreamAccessDenied(IInputStreamPtr stream, int) {
    if (stream && stream == inputStream_) fail();
}

void Graph::inputStreamConnected(IInputStreamPtr, const AutoVideoSample&) {}

// ---------------------------------------------------------------------------
// DetectorGraph

DetectorGraph::DetectorGraph(Mode mode, IDetectorDelegate* delegate,
                             std::shared_ptr<Network::InputStreams::InputStreamFactory> streams,
                             const DriverRegistry& drivers, AutoContainer working, AutoContainer parameters,
                             std::shared_ptr<ProbeBudget> budget, DetectorLimits limits)
    : mode_(mode),
      delegate_(delegate),
      streams_(std::move(streams)),
      working_(std::move(working)),
      parameters_(std::move(parameters)),
      budget_(std::move(budget)),
      drivers_(drivers),
      limits_(limits) {}

DetectorGraph::~DetectorGraph() {
    stop();
}

void DetectorGraph::start() {
    startGraphs();
}

void DetectorGraph::stop() {
    delegate_ = nullptr;
    if (rtspPorts_) rtspPorts_->stop();
    // Each wrapper stops its Graph as it goes.
    auto graphs = std::move(graphs_);
    graphs_.clear();
    graphs.clear();
}

bool DetectorGraph::qualifies(const IHttpApi* api, Mode mode) {
    Request request;
    if (api == nullptr || !api->getRequest(arGetJpeg, request)) return false;
    if (isDirectJpegRequest(request, api)) return false;
    if (mode == Mode::RtspOnly && request.mode != Request::ModeRtp) return false;
    return true;
}

void DetectorGraph::startGraphs() {
    // A Graph may end while it starts; its result is taken by the loop below.
    if (starting_) return;
    const auto self = shared_from_this();
    starting_ = true;
    while (delegate_ != nullptr && graphs_.size() < kMaxGraphs) {
        if (position_ >= drivers_.ipCameraApiCount() || budget_->left() <= 0) {
            // The Graphs still running are waited for: finishing now would
            // stop them and lose the last drivers' results.
            if (!graphs_.empty()) break;
            if (budget_->left() <= 0)
                logError(__FILE__, __LINE__, "camera-type detection: probe budget used up", position_);
            starting_ = false;
            if (IDetectorDelegate* delegate = delegate_) delegate->onGraphDetectorFinished();
            return;
        }
        IHttpApi* api = drivers_.ipCameraApiAt(position_);
        ++position_;
        if (!qualifies(api, mode_)) continue;
        budget_->take();
        prepareProbeContainer(api, working_.get(), parameters_.get());
        const std::string host = parameters_->getParam(ParamName::Address, false);
        if (!rtspPorts_)
            rtspPorts_ = std::make_shared<RtspPortCheck>(streams_->loaders(), host, limits_.rtspPortCheck);
        auto graph = std::make_shared<Graph>(streams_, this, working_.get(), host, limits_, rtspPorts_);
        graphs_.push_back(std::make_unique<GraphWrapper>(graph));
        graph->start();
    }
    starting_ = false;
}

void DetectorGraph::removeGraph(Graph* graph) {
    const auto it = std::find_if(graphs_.begin(), graphs_.end(),
                                 [graph](const auto& wrapper) { return wrapper->graph().get() == graph; });
    if (it == graphs_.end()) return;
    // Erase first, then let the wrapper stop its Graph.
    std::unique_ptr<GraphWrapper> wrapper = std::move(*it);
    graphs_.erase(it);
}

void DetectorGraph::onGraphSample(Graph* graph, const AutoVideoSample& sample) {
    if (delegate_ == nullptr) {
        graph->stop();
        return;
    }
    const auto self = shared_from_this();
    delegate_->onTypeFound(graph->getApi(), sample);
    removeGraph(graph);
    startGraphs();
}

void DetectorGraph::onGraphFailed(Graph* graph) {
    if (delegate_ == nullptr) {
        graph->stop();
        return;
    }
    const auto self = shared_from_this();
    removeGraph(graph);
    startGraphs();
}

}  // namespace QVLib::CameraTypeDetector
