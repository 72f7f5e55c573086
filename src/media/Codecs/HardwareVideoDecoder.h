// The decoder in the hardware slot of the codec factory: H.264 and JPEG
// through FFmpeg, on the GPU through VAAPI when the machine has a render
// device, in software otherwise. It hands out pictures at half the stream's
// width and height (what every user downstream needs at most: motion analysis
// works at 240 x 180), in the first output format the process still permits.
// Used through H264IppDecoderWrap.
#pragma once

#include <memory>

#include "QVLib/Container/VideoSample.h"

namespace QVLib {

class HardwareVideoDecoder {
  public:
    static constexpr const char* kName = "HardwareVideoDecoder";
    /// The output format is the decoder's own choice (see the permissions).
    static constexpr bool kTakesOutputType = false;

    /// Codes.
    static constexpr int kAlreadyInitialised = -10;
    static constexpr int kNoSample = -10;
    static constexpr int kUnsupportedFormat = -20;  ///< init: no type, or neither H.264 nor JPEG
    static constexpr int kNoSession = -20;          ///< setInput before a successful init
    static constexpr int kDecodeFailed = -30;       ///< refused, broken or damaged input
    static constexpr int kFormatRefused = -12905;   ///< the output format could not be made
    static constexpr int kNoPicture = -1;           ///< getOutput with nothing waiting

    HardwareVideoDecoder();
    ~HardwareVideoDecoder();
    HardwareVideoDecoder(const HardwareVideoDecoder&) = delete;
    HardwareVideoDecoder& operator=(const HardwareVideoDecoder&) = delete;

    /// Opens a decoder for an H.264 or JPEG media type.
    int init(const MediaType* type);
    /// Decodes one sample; H.264 samples before the first key frame are
    /// dropped with 0. The picture, if any, waits for getOutput.
    int setInput(const VideoSample* sample);
    /// Moves the oldest waiting picture into *to: 0, or kNoPicture.
    int getOutput(AutoVideoSample* to);
    void setOutputType(int) {}
    /// Every sample from now on is a key frame: the decoder lets go of its
    /// pictures once each one is converted (see IDecoder::setKeyFramesOnly).
    void setKeyFramesOnly(bool keyFramesOnly);
    const MediaType* getMediaType() const;
    /// Whether this decoder runs on a VAAPI device.
    bool usesHardware() const;

    /// Process-wide output-format permissions, all true at start and only
    /// ever switched off (by a decoder that could not make that format).
    /// Pictures come as B, G, R, A (type 3), else RGB 24-bit (type 2), else
    /// A, R, G, B (type 4), else gray (type 7).
    static bool isBgraPermitted();
    static bool isRgb24Permitted();
    static bool isArgbPermitted();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace QVLib
