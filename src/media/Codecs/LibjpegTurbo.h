// JPEG decoding and encoding with libjpeg-turbo. Both classes keep no state
// between calls.
#pragma once

#include "media/Codecs/IDecoder.h"

namespace QVLib::Codecs::Video {

/// Decodes a JPEG sample straight into the caller's destination: its sample
/// type chooses the pixel layout (2 RGB, 3 B G R A, 4 A R G B, 7 gray) and its
/// height the scale (a half, a quarter or an eighth of the picture's height
/// decodes at that reduced size, which is far cheaper than decoding in full
/// and resizing). An empty destination becomes a full-size RGB 24-bit picture.
class LibjpegTurboDecoder final : public IDecoder {
  public:
    static constexpr int kZeroSample = -100;         ///< from or to missing
    static constexpr int kNotJpeg = -101;            ///< from is not a JPEG sample
    static constexpr int kMissingDestination = -10;  ///< no destination could be made
    static constexpr int kBadHeader = -2;            ///< the JPEG header does not read
    static constexpr int kUnexpectedType = -3;       ///< the destination's type has no JPEG layout
    static constexpr int kWrongWidth = -102;         ///< the decoded width is not the destination's
    static constexpr int kWrongHeight = -103;
    static constexpr int kWrongLength = -104;   ///< the destination's byte size does not fit
    static constexpr int kDecodeFailed = -105;  ///< broken or truncated picture data
    static constexpr int kNoOutput = -1;

    LibjpegTurboDecoder();
    ~LibjpegTurboDecoder() override;
    LibjpegTurboDecoder(const LibjpegTurboDecoder&) = delete;
    LibjpegTurboDecoder& operator=(const LibjpegTurboDecoder&) = delete;

    std::string getName() override { return "LibjpegTurboDecoder"; }
    /// Does nothing: the destination's type decides.
    void setOutputType(int) override {}
    int decode(const VideoSample* from, AutoVideoSample* to) override;
    int getOutput(AutoVideoSample*) override { return kNoOutput; }

  private:
    // libjpeg-turbo's decompressor, made on first use and kept: it carries no
    // picture from one call to the next, only its allocations.
    void* handle_ = nullptr;
};

/// Encodes RGB 24-bit, 32-bit and gray pictures as baseline JPEG (4:2:0 for
/// colour). Gray pictures may have padded rows: the row step is the byte size
/// divided by the height.
class LibjpegTurboEncoder final : public IEncoder {
  public:
    static constexpr int kBadArguments = -1;  ///< from missing or empty, to not empty, quality outside 0..1
    static constexpr int kUnexpectedFormat = -2;  ///< from is not of type 2, 3, 4 or 7, or its size is wrong
    static constexpr int kCompressFailed = -3;

    int encode(const VideoSample* from, AutoVideoSample* to, double quality) override;
    void setFrameRate(double) override {}
};

}  // namespace QVLib::Codecs::Video
