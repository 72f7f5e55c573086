#pragma once

// A camera's video analysis: an ordered list of detectors that share the
// preparation of one picture. The group decodes, converts to gray and scales
// to the analysis size only when, and only as far as, a detector asks, so
// every stage is made at most once per picture.
//
// Threads: a group and its detectors are used by one thread at a time (the
// graph worker's or the motion search's); nothing here is locked.

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Overlay.h"
#include "QVLib/Container/VideoSample.h"

namespace QVLib {
class GrayResizer;
namespace Codecs::Video {
class IDecoder;
}
}  // namespace QVLib

namespace QVLib::Analytics {

// Overlay categories and colours drawn by the detectors.
constexpr int kMotionOverlayCat = 1;
constexpr uint32_t kMotionOverlayColor = 0xFF0000;
constexpr int kFaceOverlayCat = 2;
constexpr uint32_t kFaceOverlayColor = 0x00FF00;

// The size every detector analyses at.
constexpr int kAnalysisWidth = 240;
constexpr int kAnalysisHeight = 180;

// A detector's failure when its group cannot give it the picture it needs.
constexpr int kNoPicture = -10;

struct DetectorResult {
    int level = 0;          // 0 to 100
    int eventType = 0;      // set by the group before the run
    bool detected = false;  // level above the entry's threshold, set by the group
    Overlay overlay;        // empty when the detector drew nothing
    AutoVideoSample image;  // a picture the detector made, if any
};

struct GroupResult {
    int code = 0;           // 0, or the failing detector's code
    AutoVideoSample image;  // the picture the results refer to
    std::vector<DetectorResult> results;
};

class IDetector {
  public:
    virtual ~IDetector() = default;
    virtual std::string getName() = 0;
    // Analyses the group's current picture; 0 on success.
    virtual int process(const VideoSample* sample, DetectorResult* result) = 0;
    // Forgets what the detector remembers of earlier pictures.
    virtual void reset() = 0;
};

class Group {
  public:
    Group();
    ~Group();
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    // Appends an entry; returns 0.
    int addDetector(int eventType, int threshold, std::shared_ptr<IDetector> detector);
    size_t getDetectorCount() const { return entries_.size(); }

    GroupResult process(const VideoSample* sample);
    // Lets go of the current picture and its stages before the next run
    // (the result keeps what it refers to); buffers reused from run to run
    // stay.
    void releaseStages();

    // The stages of the current picture, for detectors; empty on failure
    // (logged). They stay reachable until the next process call.
    AutoVideoSample getDecodedSample();
    AutoVideoSample getGraySample();
    AutoVideoSample getScaledSample();

    // Whether the group ever made a decoder or a resizer (tests and
    // diagnostics).
    bool hasDecoder() const { return decoder_ != nullptr; }
    bool hasResizer() const { return resizer_ != nullptr; }

  private:
    struct Entry {
        int eventType;
        int threshold;
        std::shared_ptr<IDetector> detector;
    };

    AutoVideoSample input_, decoded_, gray_, scaled_;
    std::vector<Entry> entries_;
    std::shared_ptr<Codecs::Video::IDecoder> decoder_;
    AutoVideoSample grayBuffer_;
    std::unique_ptr<GrayResizer> resizer_;
};

using GroupPtr = std::shared_ptr<Group>;

// A group's first detector seen as a detector of its own: runs the whole
// group and reports the first result.
class DetectorWrap : public IDetector {
  public:
    DetectorWrap(GroupPtr group, std::shared_ptr<IDetector> inner);
    std::string getName() override;
    int process(const VideoSample* sample, DetectorResult* result) override;
    void reset() override;

  private:
    GroupPtr group_;
    std::shared_ptr<IDetector> inner_;
};

}  // namespace QVLib::Analytics
