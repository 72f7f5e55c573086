#pragma once

// The two Gaussian-mixture background models (OpenCV's MOG2): the filter the
// motion detector runs before measuring, and a detector of its own that
// returns the foreground mask of the full-size gray picture.

#include <memory>

#include "media/Analytics/Group/Group.h"

namespace QVLib::Analytics {

// The motion detector's filter: history 400 frames, variance threshold 100,
// shadows off. Learns from every frame it filters.
class BackgroundSubstractor {
  public:
    static constexpr int kHistory = 400;
    static constexpr double kVarThreshold = 100.0;

    BackgroundSubstractor();
    ~BackgroundSubstractor();
    BackgroundSubstractor(const BackgroundSubstractor&) = delete;
    BackgroundSubstractor& operator=(const BackgroundSubstractor&) = delete;

    // Zeroes, in place, the pixels of a gray frame (rows = width bytes) that
    // the model considers background.
    void apply(VideoSample* grayFrame);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace CV {

// A detector that hands back the foreground mask (0 background, 255
// foreground) of the group's full-size gray picture as its result image.
// History 200 frames, variance threshold 16, shadows off; never reset.
class BackgroundSubstractor : public IDetector {
  public:
    static constexpr int kHistory = 200;
    static constexpr double kVarThreshold = 16.0;

    explicit BackgroundSubstractor(Group* group);
    ~BackgroundSubstractor() override;

    std::string getName() override { return "Background Substractor"; }
    // 0, or kNoPicture when result is missing or the group has no gray picture.
    int process(const VideoSample* sample, DetectorResult* result) override;
    void reset() override {}

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Group* group_;
};

// Whether a sample can be wrapped as an OpenCV image: pixel types only (2 to
// 5 and 7 up); 0, or kNoPicture with a log line.
int validateOpenCvInput(const VideoSample* sample);

}  // namespace CV
}  // namespace QVLib::Analytics
