// One camera-type detection job: asks the address for its HTTP root page
// (its head, when the answer is a success), then probes it with every
// IP-camera driver of the registry (the snapshot prober and the stream
// prober side by side, or only RTSP drivers on the address's own port and
// their standard one when the address does not answer HTTP) and collects the
// drivers that deliver a picture.
//
// Threads: the recorder service thread only (the loaders' I/O context);
// every callback arrives there and nothing takes a lock.
#pragma once

#include <memory>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "api/detector/DetectorTypes.h"

namespace QVLib {
class DriverRegistry;
}
namespace QVLib::Network::InputStreams {
class InputStreamFactory;
}

namespace QVLib::CameraTypeDetector {

class DetectorImpl;

// The handle of one job; destroying it stops the job.
class Detector {
  public:
    // `camera` holds "Address" (a host or a URL), "UserName" and "Password".
    // The IP-camera drivers of `drivers` (which outlives the job) are tried.
    Detector(std::shared_ptr<Network::InputStreams::InputStreamFactory> streams,
             const DriverRegistry& drivers, AutoContainer camera, DetectorLimits limits = {});
    ~Detector();
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;

    void start();
    // Progress: the (truncated mean) position of the live probers; getMax()
    // once completed; 0 before the root probe ends and after a stop.
    int getCurrent() const;
    // The number of IP-camera drivers.
    int getMax() const;
    Found::ProtocolState getHttpState() const;
    bool isCompleted() const;
    // Sorted by the drivers' friendly names (byte order).
    std::vector<Found> getFound() const;

  private:
    std::shared_ptr<DetectorImpl> impl_;
};

}  // namespace QVLib::CameraTypeDetector
