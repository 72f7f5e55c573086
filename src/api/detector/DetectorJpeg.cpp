#include "api/detector/DetectorJpeg.h"

#include <exception>

#include "QVLib/Container/DeviceApiFactory.h"
#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QVLib/Util/CircularBuffer.h"
#include "QVLib/Util/Log.h"

namespace QVLib::CameraTypeDetector {

DetectorJpeg::DetectorJpeg(IDetectorDelegate* delegate, Network::Client::AsioUrlLoaderFactoryPtr loaders,
                           const DriverRegistry& drivers, AutoContainer parameters,
                           std::shared_ptr<ProbeBudget> budget, DetectorLimits limits)
    : delegate_(delegate),
      loaders_(std::move(loaders)),
      parameters_(std::move(parameters)),
      budget_(std::move(budget)),
      drivers_(drivers),
      limits_(limits) {}

DetectorJpeg::~DetectorJpeg() {
    stop();
}

void DetectorJpeg::start() {
    probeNext();
}

void DetectorJpeg::stop() {
    stopped_ = true;
    timer_.cancel();
    if (loader_) {
        const Network::Client::IUrlLoaderPtr loader = std::move(loader_);
        loader_.reset();
        loader->close();
    }
}

void DetectorJpeg::probeNext() {
    // The delegate may drop this prober from inside its callbacks.
    const auto self = shared_from_this();
    while (!stopped_ && position_ < drivers_.ipCameraApiCount()) {
        IHttpApi* api = drivers_.ipCameraApiAt(position_);
        ++position_;
        Request request;
        if (api == nullptr || !api->getRequest(arGetJpeg, request) || !isDirectJpegRequest(request, api) ||
            failedUrls_.contains(request.url)) {
            continue;
        }
        if (!budget_->take()) {
            logError(__FILE__, __LINE__, "camera-type detection: probe budget used up", position_);
            break;
        }
        probe_ = Container::create();
        prepareProbeContainer(api, probe_.get(), parameters_.get());
        if (loadProbe()) return;
        recordFailedUrl();
    }
    finish();
}

void DetectorJpeg::finish() {
    timer_.cancel();
    if (stopped_ || delegate_ == nullptr) return;
    stopped_ = true;
    delegate_->onJpegDetectorFinished();
}

bool DetectorJpeg::loadProbe() {
    Request request;
    IHttpApi* api = probe_->getApi();
    if (api == nullptr || !api->getDeviceRequest(arGetJpeg, probe_.get(), request)) return false;
    try {
        Network::Client::ConfiguredLoaderFactory factory(loaders_, request, probe_.get());
        loader_ = factory.load(shared_from_this(), 0, nullptr);
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, "camera-type detection: snapshot request not started");
        loader_.reset();
        return false;
    }
    if (!loader_) return false;
    std::weak_ptr<DetectorJpeg> weak = weak_from_this();
    timer_.arm(*loaders_->getService(), limits_, limits_.snapshotProbe, [weak] {
        if (const auto self = weak.lock()) self->onProbeTimeout();
    });
    return true;
}

void DetectorJpeg::onProbeTimeout() {
    if (stopped_ || !loader_) return;
    const Network::Client::IUrlLoaderPtr loader = std::move(loader_);
    loader_.reset();
    loader->close();
    recordFailedUrl();
    probeNext();
}

void DetectorJpeg::urlLoaderComplete(Network::Client::IUrlLoaderPtr loader) {
    if (stopped_ || delegate_ == nullptr || !loader || loader != loader_) return;
    timer_.cancel();
    loader_.reset();
    AutoVideoSample picture;
    if (CircularBuffer* received = loader->getReceivedData()) {
        picture = VideoSample::createJpegFromBuffer(received->getReadPointer(), received->getSize());
    }
    if (picture) {
        delegate_->onTypeFound(probe_->getApi(), picture);
    } else {
        recordFailedUrl();
    }
    if (!stopped_) probeNext();
}

void DetectorJpeg::urlLoaderFailed(Network::Client::IUrlLoaderPtr loader, const boost::system::error_code&) {
    if (stopped_ || delegate_ == nullptr || !loader || loader != loader_) return;
    timer_.cancel();
    loader_.reset();
    recordFailedUrl();
    probeNext();
}

void DetectorJpeg::recordFailedUrl() {
    if (!probe_) return;
    const IHttpApi* api = probe_->getApi();
    Request request;
    if (api != nullptr && api->getRequest(arGetJpeg, request)) failedUrls_.insert(request.url);
}

}  // namespace QVLib::CameraTypeDetector
