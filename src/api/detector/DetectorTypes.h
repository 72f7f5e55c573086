// What the camera-type detector's two probers share: the report interface,
// one result, the time and count limits of a job and the probe budget.
//
// Threads: the recorder service thread only (the thread of the shared I/O
// context); nothing here takes a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"

namespace QVLib {
class IHttpApi;
}

namespace QVLib::CameraTypeDetector {

// One driver that gave a picture.
struct Found {
    // Whether the address answered the detector's HTTP root probe.
    enum ProtocolState : int {
        Probing = 0,
        Http = 1,
        NoHttp = 2,
    };

    // A registry driver; drivers live for the whole process.
    IHttpApi* api = nullptr;
    // 1 for the first driver this job found, 2 for the second, ...
    unsigned index = 0;
    // The first picture: a JPEG, or an H.264 key frame from a stream probe.
    // Drivers sharing a URL template share one picture; null when the job's
    // picture budget (DetectorLimits::pictureBytes) was used up first.
    AutoVideoSample sample;
    // What the picture was, kept when the picture itself is not.
    bool jpeg = false;
    int32_t width = 0;
    int32_t height = 0;
};

// How the probers report to the detector.
class IDetectorDelegate {
  public:
    virtual ~IDetectorDelegate() = default;
    // A driver gave a picture.
    virtual void onTypeFound(IHttpApi* api, const AutoVideoSample& sample) = 0;
    // The snapshot prober has tried its last driver.
    virtual void onJpegDetectorFinished() = 0;
    // The stream prober has finished.
    virtual void onGraphDetectorFinished() = 0;
};

// The time limits of one job. The detector makes the recorder connect to an
// address a user typed, so every probe has a limit and the job as a whole a
// budget of time and of connections.
struct DetectorLimits {
    // The HTTP root probe.
    std::chrono::milliseconds rootProbe{5000};
    // One snapshot request, from its start to the complete reply.
    std::chrono::milliseconds snapshotProbe{5000};
    // A stream probe's start-up requests.
    std::chrono::milliseconds graphStartUp{15000};
    // The check whether a port speaks RTSP (one per port and job).
    std::chrono::milliseconds rtspPortCheck{3000};
    // A stream probe's wait for its first usable sample once its stream started.
    std::chrono::milliseconds graphSample{11000};
    // The whole job: when it runs out the job ends as completed with what it found.
    std::chrono::milliseconds job{std::chrono::minutes(3)};
    // Snapshot requests plus stream probes one job may start.
    int maxProbes = 3000;
    // The bytes of pictures one job keeps (one per URL template). A driver
    // found once they are used up is listed without its picture. With at
    // most three jobs kept, finished or not, this bounds what detection holds.
    std::uint64_t pictureBytes = 16 * 1024 * 1024;
    // The clock the limits above are measured on; null: the URL loader
    // factory's.
    std::shared_ptr<IClock> clock;
    // How often a wait looks at that clock again (see ClockedWait).
    std::chrono::milliseconds clockRecheck{1000};
};

// The count of probes a job may still start, shared by its probers.
class ProbeBudget {
  public:
    explicit ProbeBudget(int probes) : left_(probes) {}
    // Takes one probe; false (nothing taken) when none is left.
    bool take() {
        if (left_ <= 0) return false;
        --left_;
        return true;
    }
    int left() const { return left_; }

  private:
    int left_;
};

// Whether `url` names the host `host` (letter case ignored, brackets of an
// IPv6 literal dropped). False for a URL that does not parse.
bool urlHasHost(const std::string& url, const std::string& host);

}  // namespace QVLib::CameraTypeDetector
