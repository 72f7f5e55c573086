#pragma once

// Face detection on the group's decoded picture with OpenCV's cascade
// classifier and the frontal-face cascade that ships with OpenCV's data
// files; at most one picture per second of sample time.

#include <memory>
#include <string>

#include "media/Analytics/Group/Group.h"

namespace QVLib::Analytics {

// Where the frontal-face cascade is installed.
extern const char* const kFrontalFaceCascadePath;

// True when the frontal-face cascade loads (checked once per process).
bool isFaceDetectionSupported();

class FaceDetector : public IDetector {
  public:
    // Pictures closer than this in sample time to the last analysed one are
    // skipped.
    static constexpr double kMinIntervalSeconds = 1.0;
    static constexpr int kFaceLevel = 100;

    // areas is kept but not used by the detection.
    FaceDetector(const Polygons& areas, Group* group);
    ~FaceDetector() override;

    std::string getName() override { return "Face Detector"; }
    // 0, or kNoPicture when the group has no decoded picture.
    int process(const VideoSample* sample, DetectorResult* result) override;
    void reset() override { lastTime_ = 0.0; }

    // How many pictures went through the classifier (tests, diagnostics).
    int getAnalysedCount() const { return analysedCount_; }

  private:
    struct Impl;
    Polygons areas_;
    std::unique_ptr<Impl> impl_;
    Group* group_;
    double lastTime_ = 0.0;
    int analysedCount_ = 0;
};

}  // namespace QVLib::Analytics
