// H.264 decoding with FFmpeg's decoder, used through H264IppDecoderWrap.
//
// Each sample goes to FFmpeg as one packet of its own length-prefixed NAL
// units, with the stream's parameter sets as the decoder's configuration
// (ISO/IEC 14496-15 avcC), so a key frame of any size decodes whole. A sample
// with other parameter sets or another size re-opens the decoder.
#pragma once

#include <memory>

#include "QVLib/Container/VideoSample.h"

namespace QVLib {

class FfmpegH264Decoder {
  public:
    static constexpr const char* kName = "FfmpegH264Decoder";
    static constexpr bool kTakesOutputType = true;

    /// Codes.
    static constexpr int kNotInitialised = -10;  ///< setInput: no sample, not initialised, not H.264
    static constexpr int kNothingFed = -1;       ///< getOutput: no input waiting

    FfmpegH264Decoder();
    ~FfmpegH264Decoder();
    /// With `hardwareIfPresent`, decodes on a VAAPI render device when the
    /// machine has a working one (software otherwise).
    explicit FfmpegH264Decoder(bool hardwareIfPresent);
    FfmpegH264Decoder(const FfmpegH264Decoder&) = delete;
    FfmpegH264Decoder& operator=(const FfmpegH264Decoder&) = delete;

    /// Opens FFmpeg's H.264 decoder. type, when it is an H.264 media type,
    /// becomes the stream's type at once; otherwise the first sample's type
    /// is taken. 0, -10 (already open), -20, -30, -40 or -20 (see the log).
    int init(const MediaType* type = nullptr);
    /// Sends one H.264 sample. 0, kNotInitialised, or -30 when FFmpeg
    /// refuses the packet.
    int setInput(const VideoSample* sample);
    /// 0 with the picture in the output type and the last sample's time;
    /// kNothingFed, -30 (decoding error or damaged picture), -50 (no picture
    /// from this input), -40 (no scaler), -1 (conversion).
    int getOutput(AutoVideoSample* to);
    /// 2, 3 or 4; anything else counts as 2.
    void setOutputType(int type);
    /// Pictures scaled to width x height by the conversion; 0 x 0 (or any
    /// size not above 0) for the stream's own size.
    void setOutputSize(int width, int height);
    const MediaType* getMediaType() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// The decoder of pictures for the screen: VAAPI where a device exists.
class FfmpegH264DisplayDecoder : public FfmpegH264Decoder {
  public:
    static constexpr const char* kName = "FfmpegH264DisplayDecoder";
    FfmpegH264DisplayDecoder() : FfmpegH264Decoder(true) {}
};

}  // namespace QVLib
