// JPEG decoding with FFmpeg's MJPEG decoder, used through H264IppDecoderWrap.
// Keeps no media type: every JPEG sample suits it whatever its size.
#pragma once

#include <memory>

#include "QVLib/Container/VideoSample.h"

namespace QVLib {

class FfmpegJPEGDecoder {
  public:
    static constexpr const char* kName = "FfmpegJPEGDecoder";
    static constexpr bool kTakesOutputType = true;

    static constexpr int kRefused = -10;  ///< setInput: pending sample, no sample, not open, not JPEG
    static constexpr int kNothingPending = -10;

    FfmpegJPEGDecoder();
    ~FfmpegJPEGDecoder();
    FfmpegJPEGDecoder(const FfmpegJPEGDecoder&) = delete;
    FfmpegJPEGDecoder& operator=(const FfmpegJPEGDecoder&) = delete;

    /// Opens FFmpeg's MJPEG decoder; the type is not needed. 0, -10
    /// (already open), -20, -30, -40 (see the log).
    int init(const MediaType* type = nullptr);
    /// Takes one JPEG sample to decode at the next getOutput.
    int setInput(const VideoSample* sample);
    /// Decodes the pending sample: 0 with the picture in the output type;
    /// kNothingPending, -30 (broken JPEG), -50 (no picture), -40, -1. The
    /// pending sample is used up either way.
    int getOutput(AutoVideoSample* to);
    void setOutputType(int type);
    const MediaType* getMediaType() const { return nullptr; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace QVLib
