// A small JPEG-to-gray decoder that fits the picture into a gray destination
// of any size.
#pragma once

#include "QVLib/Container/VideoSample.h"

namespace QVLib {

class JpegDecoder {
  public:
    static constexpr int kInvalidArgument = -10;
    static constexpr int kDestinationTooSmall = -20;  ///< fewer bytes than width x height
    static constexpr int kDecodeFailed = -30;

    /// Draws the JPEG sample into grayDestination (rows of its width in
    /// bytes), scaled to fit while keeping its aspect ratio, centred; the
    /// destination's bytes outside the picture are left as they were.
    static int decodeToGray(const VideoSample* jpeg, VideoSample* grayDestination);
};

}  // namespace QVLib
