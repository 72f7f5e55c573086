// The snapshot half of the camera-type detector: tries, one request at a
// time and in registry order, every IP-camera driver whose picture is one
// plain HTTP request on the camera's own address and port, and reports each
// driver whose answer holds a JPEG picture. A URL template that gave no
// picture is not requested again for a later driver; one that gave a picture
// is, so that every driver sharing it is reported.
//
// Threads: the recorder service thread only (the loaders' I/O context).
#pragma once

#include <memory>
#include <set>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "api/detector/ClockedWait.h"
#include "api/detector/DetectorTypes.h"

namespace QVLib {
class DriverRegistry;
}
namespace QVLib::CameraTypeDetector {

class DetectorJpeg : public Network::Client::IUrlLoaderDelegate,
                     public std::enable_shared_from_this<DetectorJpeg> {
  public:
    // `parameters` holds the job's Address, Protocol, Port, UserName and
    // Password; every probe Container is filled from it.
    DetectorJpeg(IDetectorDelegate* delegate, Network::Client::AsioUrlLoaderFactoryPtr loaders,
                 const DriverRegistry& drivers, AutoContainer parameters, std::shared_ptr<ProbeBudget> budget,
                 DetectorLimits limits);
    ~DetectorJpeg() override;
    DetectorJpeg(const DetectorJpeg&) = delete;
    DetectorJpeg& operator=(const DetectorJpeg&) = delete;

    void start();
    // Closes the request in flight; no later callback reaches the delegate.
    void stop();

    // The index of the next driver to look at (this prober's progress).
    int getPosition() const { return position_; }

    void urlLoaderComplete(Network::Client::IUrlLoaderPtr loader) override;
    void urlLoaderFailed(Network::Client::IUrlLoaderPtr loader,
                         const boost::system::error_code& error) override;

  private:
    void probeNext();
    bool loadProbe();
    void recordFailedUrl();
    void onProbeTimeout();
    void finish();

    IDetectorDelegate* delegate_;
    Network::Client::AsioUrlLoaderFactoryPtr loaders_;
    AutoContainer parameters_;
    AutoContainer probe_;
    std::shared_ptr<ProbeBudget> budget_;
    const DriverRegistry& drivers_;
    DetectorLimits limits_;
    int position_ = 0;
    Network::Client::IUrlLoaderPtr loader_;
    ClockedWait timer_;
    std::set<std::string> failedUrls_;
    bool stopped_ = false;
};

using DetectorJpegPtr = std::shared_ptr<DetectorJpeg>;

}  // namespace QVLib::CameraTypeDetector
