// Turns a fisheye camera's picture into a zoomed, rotated and vertically
// shifted flat view through a per-pixel lookup table: each output pixel
// takes one source pixel, found by scaling its distance from the centre and
// turning it by a fixed angle. The table is built once per picture size and
// type; every picture afterwards costs one lookup and copy per pixel.
//
// Threads: an instance is used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "QVLib/Container/VideoSample.h"

namespace QVLib {

struct FishEyeParams {
    // Source radius per output radius, 0.05 to 1 (smaller zooms in).
    float scale = 1.0f;
    // Degrees added to every pixel's angle.
    float rotation = 0.0f;
    // 0 to 1: moves the view's centre down by this fraction of half the
    // height divided by the scale (kept within the picture).
    float centerOffset = 0.0f;
};

class SampleFishEyeDewaprer {
  public:
    // Parameters out of range are a programming error: the process stops.
    explicit SampleFishEyeDewaprer(const FishEyeParams& params);

    // The dewarped picture: a new sample of the input's type and size
    // (JPEG input gives the decoder's picture type), without a time. The
    // input itself when the parameters change nothing, or (logged) when it
    // is empty, cannot be decoded, has a type other than RGB 24-bit, BGRA,
    // gray or JPEG, or holds fewer bytes than its size needs.
    AutoVideoSample dewarp(const AutoVideoSample& in);

    // The table's vertical centre offset for the last picture size, in rows.
    int32_t getOffset() const { return offset_; }

  private:
    void buildMap(int32_t width, int32_t height, int32_t type);
    AutoVideoSample applyMap(const VideoSample& in) const;

    FishEyeParams params_;
    int32_t offset_ = 0;
    int32_t mapType_ = -1;
    int32_t mapWidth_ = 0;
    int32_t mapHeight_ = 0;
    // Per output pixel, row by row: the byte offset of its source pixel, or
    // a negative value when it has none (it stays black).
    std::vector<int32_t> map_;
};

}  // namespace QVLib
