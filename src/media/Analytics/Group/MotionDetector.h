#pragma once

// The motion detector behind motion events and the motion search: compares
// each 240 x 180 gray analysis frame with the previous one, row pair by row
// pair, rewards runs of pixels that changed in both rows of a pair, ignores
// pairs that changed almost everywhere (light changes, noise) and turns the
// sum into a level from 0 to 100 with a rectangle around the moving area.
// Optional filters run first: the motion mask (the camera's motion areas) and
// a background model.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/Analytics/Group/Group.h"

namespace QVLib::Analytics {

class BackgroundSubstractor;

// One byte per pixel, row by row: 0 outside every motion area, else the
// 1-based number (wrapping after 255) of the last polygon holding the pixel.
// With no polygons every cell is 1.
class Mask {
  public:
    Mask(int width, int height, const Polygons& polygons);
    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    const std::vector<uint8_t>& getCells() const { return cells_; }

  private:
    std::vector<uint8_t> cells_;
    int width_;
    int height_;
};

// Strictly inside by the non-zero winding rule over the ring closed from its
// last point to its first; points on an edge are outside, and a polygon of
// fewer than 3 points holds nothing.
bool isInsidePolygon(const Polygon& polygon, double x, double y);

// Zeroes every pixel whose mask cell is 0. The mask must have the picture's
// pixel count.
void applyMask(const Mask& mask, VideoSample* picture);

class MotionDetector : public IDetector {
  public:
    // Differences below this, in either row of a pair, count as quiet.
    static constexpr int kPixelThreshold = 16;
    // A run must pass this before it scores mid-row.
    static constexpr int kMinRun = 8;
    // The most one run can score.
    static constexpr int kMaxRunScore = 400;
    static constexpr int kMaxRows = 2048;

    MotionDetector(int useBackground, const Polygons& areas, Group* group);
    ~MotionDetector() override;

    std::string getName() override { return "Motion Detector"; }
    // 0, or kNoPicture when the group has no analysis frame.
    int process(const VideoSample* sample, DetectorResult* result) override;
    void reset() override;

  private:
    void measure(DetectorResult* result);

    AutoVideoSample current_;
    AutoVideoSample previous_;
    std::array<uint8_t, kMaxRows> rowMeans_{};
    int useBackground_;
    Polygons areas_;
    std::shared_ptr<Mask> mask_;
    Group* group_;
    std::shared_ptr<BackgroundSubstractor> subtractor_;
};

}  // namespace QVLib::Analytics
