#include "api/detector/Detector.h"

#include <algorithm>
#include <exception>
#include <map>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "api/detector/ClockedWait.h"
#include "api/detector/DetectorGraph.h"
#include "api/detector/DetectorJpeg.h"

namespace QVLib::CameraTypeDetector {

namespace {

constexpr int kDefaultHttpPort = 80;

std::string comparableHost(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

}  // namespace

bool urlHasHost(const std::string& url, const std::string& host) {
    std::string scheme, urlHost, path;
    int port = 0;
    if (parseUrl(url, scheme, urlHost, path, port, 0) != 0) return false;
    return comparableHost(urlHost) == comparableHost(host);
}

class DetectorImpl : public Network::Client::IUrlLoaderDelegate,
                     public IDetectorDelegate,
                     public std::enable_shared_from_this<DetectorImpl> {
  public:
    DetectorImpl(std::shared_ptr<Network::InputStreams::InputStreamFactory> streams,
                 const DriverRegistry& drivers, AutoContainer camera, DetectorLimits limits)
        : streams_(std::move(streams)),
          drivers_(drivers),
          camera_(std::move(camera)),
          limits_(limits),
          budget_(std::make_shared<ProbeBudget>(limits.maxProbes)) {
        // Without a clock of its own the job runs on the loaders' (the
        // composition root's).
        if (!limits_.clock) limits_.clock = streams_->loaders()->getClock();
        std::string scheme, host, path;
        int port = kDefaultHttpPort;
        const std::string address = camera_->getParam(ParamName::Address, true);
        if (parseUrl(address, scheme, host, path, port, kDefaultHttpPort) != 0) {
            host = address;
            port = kDefaultHttpPort;
            scheme.clear();
        }
        if (scheme.empty()) scheme = "http";
        camera_->setParam(ParamName::Protocol, scheme);
        camera_->setParamInt(ParamName::Port, port);
        camera_->setParam(ParamName::Address, host);
        parameters_ = Container::create();
        parameters_->copyParams(camera_.get());
    }

    ~DetectorImpl() override { stop(); }

    void start() {
        const auto loaders = streams_->loaders();
        // A text that no URL can carry (a blank or control character in the
        // host) never reaches a socket: the address counts as not answering.
        std::string scheme, host, path;
        int port = 0;
        const std::string root = camera_->getParam(ParamName::Protocol, false) + "://" +
                                 camera_->getParam(ParamName::Address, false) + ":" +
                                 camera_->getParam(ParamName::Port, false) + "/";
        if (parseUrl(root, scheme, host, path, port, 0) != 0) {
            logError(__FILE__, __LINE__, "camera-type detection: address is no host", "");
            completed_ = true;
            httpState_ = Found::NoHttp;
            return;
        }
        std::weak_ptr<DetectorImpl> weak = weak_from_this();
        jobTimer_.arm(*loaders->getService(), limits_, limits_.job, [weak] {
            if (const auto self = weak.lock()) self->onJobBudgetUsed();
        });
        const Request request("{15}://{3}:{9}/", std::string(), nullptr, 0, Request::ModeOne,
                              Request::MethodGet);
        budget_->take();
        try {
            Network::Client::ConfiguredLoaderFactory factory(loaders, request, camera_.get());
            rootProbe_ = factory.load(shared_from_this(), 0, nullptr);
        } catch (const std::exception& e) {
            logError(__FILE__, __LINE__, e, "camera-type detection: root probe not started");
        }
        if (!rootProbe_) {
            onRootFailed();
            return;
        }
        rootTimer_.arm(*loaders->getService(), limits_, limits_.rootProbe, [weak] {
            if (const auto self = weak.lock()) self->onRootTimeout();
        });
    }

    void stop() {
        stopped_ = true;
        jobTimer_.cancel();
        rootTimer_.cancel();
        if (rootProbe_) {
            const auto loader = std::move(rootProbe_);
            rootProbe_.reset();
            loader->close();
        }
        stopProbers();
    }

    int getCurrent() const {
        int sum = 0;
        int live = 0;
        if (jpeg_) {
            sum += jpeg_->getPosition();
            ++live;
        }
        if (graph_) {
            sum += graph_->getPosition();
            ++live;
        }
        if (live > 0) return sum / live;
        return completed_ ? getMax() : 0;
    }

    int getMax() const { return drivers_.ipCameraApiCount(); }
    Found::ProtocolState getHttpState() const { return httpState_; }
    bool isCompleted() const { return completed_; }
    const std::vector<Found>& getFound() const { return found_; }

    void urlLoaderComplete(Network::Client::IUrlLoaderPtr loader) override {
        if (stopped_ || !loader || loader != rootProbe_) return;
        rootTimer_.cancel();
        rootProbe_.reset();
        onRootAnswered();
    }

    // The head of the root page is in. A success answer is all the probe
    // needs to know: its body may be a stream without end (a camera whose
    // root page is its MJPEG stream), which would hold the probe until its
    // time ran out. So the probe ends at the head of a 2xx answer and reads
    // no more of it; other answers are read to their end as before.
    void urlLoaderReceivedData(Network::Client::IUrlLoaderPtr loader) override {
        if (stopped_ || !loader || loader != rootProbe_ || !loader->areResponseHeadersComplete()) return;
        const int status = loader->getStatus();
        if (status < 200 || status > 299) return;
        rootTimer_.cancel();
        rootProbe_.reset();
        loader->close();
        onRootAnswered();
    }

    void onRootAnswered() {
        httpState_ = Found::Http;
        const auto self = shared_from_this();
        jpeg_ = std::make_shared<DetectorJpeg>(this, streams_->loaders(), drivers_, parameters_, budget_,
                                               limits_);
        graph_ = std::make_shared<DetectorGraph>(DetectorGraph::Mode::Normal, this, streams_, drivers_,
                                                 camera_, parameters_, budget_, limits_);
        // Either may finish (and be dropped) while it starts.
        const auto jpeg = jpeg_;
        const auto graph = graph_;
        jpeg->start();
        if (graph_ == graph && !stopped_) graph->start();
    }

    void urlLoaderFailed(Network::Client::IUrlLoaderPtr loader, const boost::system::error_code&) override {
        if (stopped_ || !loader || loader != rootProbe_) return;
        rootTimer_.cancel();
        rootProbe_.reset();
        onRootFailed();
    }

    void onTypeFound(IHttpApi* api, const AutoVideoSample& sample) override {
        if (api == nullptr || !sample) return;
        Found found;
        found.api = api;
        found.index = static_cast<unsigned>(found_.size() + 1);
        found.sample = keptPicture(api, sample);
        found.jpeg = sample.getIsJpeg();
        found.width = sample->getWidth();
        found.height = sample->getHeight();
        found_.push_back(found);
        std::stable_sort(found_.begin(), found_.end(), [](const Found& a, const Found& b) {
            return a.api->getFriendlyName() < b.api->getFriendlyName();
        });
    }

    void onJpegDetectorFinished() override {
        if (jpeg_) {
            const auto jpeg = std::move(jpeg_);
            jpeg_.reset();
            jpeg->stop();
        }
        if (!graph_) finishJob();
    }

    void onGraphDetectorFinished() override {
        if (graph_) {
            const auto graph = std::move(graph_);
            graph_.reset();
            graph->stop();
        }
        if (!jpeg_) finishJob();
    }

  private:
    // The picture a found driver keeps: the one already kept for its URL
    // template (drivers of one vendor share paths, and a camera may answer
    // every path), else this one while the job's picture budget allows.
    AutoVideoSample keptPicture(IHttpApi* api, const AutoVideoSample& sample) {
        Request request;
        const std::string key = api->getRequest(arGetJpeg, request) ? request.url : api->getTypeName();
        if (const auto it = pictures_.find(key); it != pictures_.end()) return it->second;
        const std::uint64_t size = sample->getSize();
        if (size > limits_.pictureBytes - std::min(pictureBytesKept_, limits_.pictureBytes)) {
            if (!pictureBudgetLogged_) {
                logError(__FILE__, __LINE__,
                         "camera-type detection: picture budget used up, pictures dropped",
                         api->getTypeName());
                pictureBudgetLogged_ = true;
            }
            return AutoVideoSample();
        }
        pictureBytesKept_ += size;
        pictures_.emplace(key, sample);
        return sample;
    }

    // The address keeps the port it was given: the RTSP drivers' URLs that
    // name the HTTP port reach the camera there, those with an RTSP port of
    // their own (554 by default) try it besides (the stream factory's
    // alternative port is the camera's Port), and start-up requests over HTTP
    // go where the camera added with that driver will send them, so a driver
    // that needs HTTP fails here as it would there.
    void onRootFailed() {
        httpState_ = Found::NoHttp;
        const auto self = shared_from_this();
        graph_ = std::make_shared<DetectorGraph>(DetectorGraph::Mode::RtspOnly, this, streams_, drivers_,
                                                 camera_, parameters_, budget_, limits_);
        const auto graph = graph_;
        graph->start();
    }

    void onRootTimeout() {
        if (stopped_ || !rootProbe_) return;
        const auto loader = std::move(rootProbe_);
        rootProbe_.reset();
        loader->close();
        onRootFailed();
    }

    void onJobBudgetUsed() {
        if (stopped_ || completed_) return;
        logError(__FILE__, __LINE__, "camera-type detection: time budget used up", getCurrent());
        if (rootProbe_) {
            const auto loader = std::move(rootProbe_);
            rootProbe_.reset();
            loader->close();
            rootTimer_.cancel();
            if (httpState_ == Found::Probing) httpState_ = Found::NoHttp;
        }
        stopProbers();
        finishJob();
    }

    void finishJob() {
        completed_ = true;
        jobTimer_.cancel();
    }

    void stopProbers() {
        if (jpeg_) {
            const auto jpeg = std::move(jpeg_);
            jpeg_.reset();
            jpeg->stop();
        }
        if (graph_) {
            const auto graph = std::move(graph_);
            graph_.reset();
            graph->stop();
        }
    }

    std::shared_ptr<Network::InputStreams::InputStreamFactory> streams_;
    const DriverRegistry& drivers_;
    AutoContainer camera_;
    AutoContainer parameters_;
    DetectorLimits limits_;
    std::shared_ptr<ProbeBudget> budget_;
    std::vector<Found> found_;
    // One picture per URL template, and the bytes they hold.
    std::map<std::string, AutoVideoSample> pictures_;
    std::uint64_t pictureBytesKept_ = 0;
    bool pictureBudgetLogged_ = false;
    Found::ProtocolState httpState_ = Found::Probing;
    bool completed_ = false;
    bool stopped_ = false;
    Network::Client::IUrlLoaderPtr rootProbe_;
    ClockedWait rootTimer_;
    ClockedWait jobTimer_;
    DetectorJpegPtr jpeg_;
    DetectorGraphPtr graph_;
};

Detector::Detector(std::shared_ptr<Network::InputStreams::InputStreamFactory> streams,
                   const DriverRegistry& drivers, AutoContainer camera, DetectorLimits limits)
    : impl_(std::make_shared<DetectorImpl>(std::move(streams), drivers, std::move(camera), limits)) {}

Detector::~Detector() {
    impl_->stop();
}

void Detector::start() {
    impl_->start();
}

int Detector::getCurrent() const {
    return impl_->getCurrent();
}

int Detector::getMax() const {
    return impl_->getMax();
}

Found::ProtocolState Detector::getHttpState() const {
    return impl_->getHttpState();
}

bool Detector::isCompleted() const {
    return impl_->isCompleted();
}

std::vector<Found> Detector::getFound() const {
    return impl_->getFound();
}

}  // namespace QVLib::CameraTypeDetector
