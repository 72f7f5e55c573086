// Pixel work on decoded pictures: resizers to a fixed size (bilinear), the
// colour-to-gray conversion that feeds motion analysis, and the re-encoding of
// any picture as a JPEG of about a wanted size.
//
// Gray pictures made by the converter round their rows up to a multiple of 4
// bytes; every user of gray pictures takes the row step as byte size / height.
//
// Threads: an instance is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "QVLib/Container/VideoSample.h"

namespace QVLib {

namespace detail {
class ScalerCache;
}

/// Codes shared by the resizers.
inline constexpr int kResizeZeroSample = -10;
inline constexpr int kResizeInvalidSample = -20;
inline constexpr int kResizeNoScaler = -30;
inline constexpr int kResizeFailed = -40;

/// Resizes pictures of one family to width x height; each call makes a new
/// output sample (with the source's time), read with getOutput.
class RGB24Resizer {
  public:
    RGB24Resizer(int width, int height);
    ~RGB24Resizer();
    RGB24Resizer(const RGB24Resizer&) = delete;
    RGB24Resizer& operator=(const RGB24Resizer&) = delete;
    /// Source type 2. 0 or a code above.
    int resize(const VideoSample* from);
    AutoVideoSample getOutput() const { return output_; }

  private:
    AutoVideoSample output_;
    int width_, height_;
    std::unique_ptr<detail::ScalerCache> scaler_;
};

class ARGB32Resizer {
  public:
    ARGB32Resizer(int width, int height);
    ~ARGB32Resizer();
    ARGB32Resizer(const ARGB32Resizer&) = delete;
    ARGB32Resizer& operator=(const ARGB32Resizer&) = delete;
    /// Source type 3 or 4; the output keeps the source's type.
    int resize(const VideoSample* from);
    AutoVideoSample getOutput() const { return output_; }

  private:
    AutoVideoSample output_;
    int width_, height_;
    std::unique_ptr<detail::ScalerCache> scaler_;
};

class GrayResizer {
  public:
    GrayResizer(int width, int height);
    ~GrayResizer();
    GrayResizer(const GrayResizer&) = delete;
    GrayResizer& operator=(const GrayResizer&) = delete;
    /// Source type 7 (rows may be padded). Output rows are width bytes.
    int resize(const VideoSample* from);
    AutoVideoSample getOutput() const { return output_; }

  private:
    AutoVideoSample output_;
    int width_, height_;
    std::unique_ptr<detail::ScalerCache> scaler_;
};

class SampleToGrayConverter {
  public:
    static constexpr int kZeroPointer = -10;
    static constexpr int kUnsupportedFormat = -20;
    static constexpr int kNoGraySample = -30;

    /// Row step of the gray pictures this converter makes.
    static int grayStride(int width) { return (width + 3) / 4 * 4; }

    /// Converts a type 2, 3 or 4 picture to gray (0.299 R + 0.587 G +
    /// 0.114 B, each type read in its own byte order) into buffer, which is
    /// re-made only when the size changes, and hands buffer out in *to.
    static int convert(AutoVideoSample& buffer, const VideoSample* from, AutoVideoSample* to);
};

class OtherSampleResizer {
  public:
    static constexpr int kUnsupported = -1;
    static constexpr int kNoDecoder = -10;
    static constexpr int kNoDestination = -20;
    static constexpr int kNoEncoder = -30;
    static constexpr int kNoEncoderForPixels = -3;

    /// Turns a JPEG (types 0) or a picture (types 2, 3, 4, 7) into a JPEG of
    /// about width x height: a JPEG is decoded by libjpeg-turbo, whatever the
    /// factory's decoder flags, at 1/1, 1/2, 1/4 or 1/8 of its size,
    /// whichever area comes closest; colour pictures are resized; gray ones
    /// are encoded as they are. Pictures taller than 320 lines are encoded at
    /// half the quality.
    static int resizeToJpeg(const VideoSample* sample, AutoVideoSample* out, int width, int height,
                            double quality);
};

}  // namespace QVLib
