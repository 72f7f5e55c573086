// The stream half of the camera-type detector: for every IP-camera driver
// whose picture needs more than one plain HTTP request (MJPEG and JPEG
// streams, RTSP, drivers with start-up requests) it runs a small pipeline, a
// Graph, that starts the camera as the recorder would (start-up requests,
// then the video stream) and waits for the first usable sample. At most
// kMaxGraphs run at once. In RTSP-only mode (the address did not answer
// HTTP) only drivers whose video request is RTSP are tried.
//
// Threads: the recorder service thread only (the loaders' I/O context).
#pragma once

#include <memory>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/InputStreams/DelayTimer.h"
#include "QVLib/Network/InputStreams/IInputStream.h"
#include "api/detector/ClockedWait.h"
#include "api/detector/DetectorTypes.h"
#include "recorder/Recorder/Graph/IClientDelegate.h"

namespace QVLib {
class DriverRegistry;
}
namespace QVLib::Network::InputStreams {
class InputStreamFactory;
}
namespace QVLib::Recorder {
class CameraClient;
}

namespace QVLib::CameraTypeDetector {

class Graph;
class RtspPortCheck;

class IGraphDelegate {
  public:
    virtual ~IGraphDelegate() = default;
    // The Graph received its first usable sample.
    virtual void onGraphSample(Graph* graph, const AutoVideoSample& sample) = 0;
    // The Graph failed or ran out of time.
    virtual void onGraphFailed(Graph* graph) = 0;
};

// One stream probe: a copy of the working Container with one driver.
class Graph : public Recorder::IClientDelegate,
              public Network::InputStreams::IInputStreamDelegate,
              public std::enable_shared_from_this<Graph> {
  public:
    // `host` is the only host the probe may connect to with the job's
    // credentials. An RTSP stream opens only once `rtspPorts` (when not
    // null) has found one of its ports speaking RTSP.
    Graph(std::shared_ptr<Network::InputStreams::InputStreamFactory> streams, IGraphDelegate* delegate,
          const Container* source, std::string host, DetectorLimits limits,
          std::shared_ptr<RtspPortCheck> rtspPorts = nullptr);
    ~Graph() override;
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // 0, or -1 when already started.
    int start();
    // Forgets the delegate and closes everything it opened.
    void stop();

    IHttpApi* getApi() const { return container_->getApi(); }

    void clientInitComplete() override;
    void clientInitFailed() override;

    void inputStreamSample(Network::InputStreams::IInputStreamPtr stream,
                           const AutoVideoSample& sample) override;
    void inputStreamDisconnected(Network::InputStreams::IInputStreamPtr stream) override;
    void inputStreamAccessDenied(Network::InputStreams::IInputStreamPtr stream, int status) override;
    void inputStreamConnected(Network::InputStreams::IInputStreamPtr stream,
                              const AutoVideoSample& sample) override;

  private:
    void fail();
    void arm(std::chrono::milliseconds delay);
    bool openStream();
    bool startStream();

    std::shared_ptr<Network::InputStreams::InputStreamFactory> streams_;
    IGraphDelegate* delegate_;
    AutoContainer container_;
    std::string host_;
    DetectorLimits limits_;
    std::shared_ptr<RtspPortCheck> rtspPorts_;
    Request videoRequest_;
    Request preRequest_;
    bool hasPreRequest_ = false;
    Network::InputStreams::IInputStreamPtr inputStream_;
    std::shared_ptr<Recorder::CameraClient> client_;
    ClockedWait timer_;
};

using GraphPtr = std::shared_ptr<Graph>;

// Owns one running Graph; destroying it stops the Graph.
class GraphWrapper {
  public:
    explicit GraphWrapper(GraphPtr graph) : graph_(std::move(graph)) {}
    ~GraphWrapper() {
        if (graph_) graph_->stop();
    }
    GraphWrapper(const GraphWrapper&) = delete;
    GraphWrapper& operator=(const GraphWrapper&) = delete;
    const GraphPtr& graph() const { return graph_; }

  private:
    GraphPtr graph_;
};

class DetectorGraph : public IGraphDelegate, public std::enable_shared_from_this<DetectorGraph> {
  public:
    static constexpr std::size_t kMaxGraphs = 5;

    enum class Mode { Normal, RtspOnly };

    // `working` is refilled from `parameters` for every driver tried.
    DetectorGraph(Mode mode, IDetectorDelegate* delegate,
                  std::shared_ptr<Network::InputStreams::InputStreamFactory> streams,
                  const DriverRegistry& drivers, AutoContainer working, AutoContainer parameters,
                  std::shared_ptr<ProbeBudget> budget, DetectorLimits limits);
    ~DetectorGraph() override;
    DetectorGraph(const DetectorGraph&) = delete;
    DetectorGraph& operator=(const DetectorGraph&) = delete;

    void start();
    // Forgets the delegate and stops every Graph.
    void stop();

    // The index of the next driver to look at (this prober's progress).
    int getPosition() const { return position_; }
    std::size_t runningGraphs() const { return graphs_.size(); }

    void onGraphSample(Graph* graph, const AutoVideoSample& sample) override;
    void onGraphFailed(Graph* graph) override;

    // Whether the stream prober takes this driver's video request.
    static bool qualifies(const IHttpApi* api, Mode mode);

  private:
    void startGraphs();
    void removeGraph(Graph* graph);

    Mode mode_;
    IDetectorDelegate* delegate_;
    std::shared_ptr<Network::InputStreams::InputStreamFactory> streams_;
    AutoContainer working_;
    AutoContainer parameters_;
    std::shared_ptr<ProbeBudget> budget_;
    const DriverRegistry& drivers_;
    DetectorLimits limits_;
    int position_ = 0;
    std::vector<std::unique_ptr<GraphWrapper>> graphs_;
    std::shared_ptr<RtspPortCheck> rtspPorts_;
    bool starting_ = false;
};

using DetectorGraphPtr = std::shared_ptr<DetectorGraph>;

}  // namespace QVLib::CameraTypeDetector
