// Where every decoder and JPEG encoder of the system is made. A decoder is
// chosen by the stream's media type and five process-wide enable flags,
// which the application writes from its system preferences (main thread) and
// every thread that creates a decoder reads; a change reaches only decoders
// created afterwards.
//
// The "Apple" flags govern the decoder in the hardware slot
// (QVLib::HardwareVideoDecoder).
#pragma once

#include <memory>

#include "media/Codecs/IDecoder.h"

namespace QVLib::Codecs::Video {

class VideoCodecFactory {
  public:
    /// H.264 (kind 1): the hardware-slot decoder when its flag is set, else
    /// the FFmpeg H.264 decoder when its flag is set. JPEG (kind 0) or no type
    /// at all: libjpeg-turbo, else the hardware slot, else FFmpeg's JPEG
    /// decoder, the first whose flag is set. Empty when none fits or when the
    /// chosen decoder fails to open (there is no fall-back to the next one).
    static std::shared_ptr<IDecoder> createDecoder(const MediaType* type);
    /// The same for the media type that describes sample.
    static std::shared_ptr<IDecoder> createDecoder(const VideoSample* sample);
    /// A decoder for showing pictures at the stream's own size (the
    /// hardware slot halves them): H.264 through the FFmpeg H.264 decoder
    /// when its flag is set, JPEG through libjpeg-turbo, which decodes into
    /// the destination the caller makes. Otherwise what createDecoder gives.
    static std::shared_ptr<IDecoder> createDisplayDecoder(const MediaType* type);
    /// kind 0: a libjpeg-turbo JPEG encoder; any other kind: empty.
    static std::shared_ptr<IEncoder> createJpegEncoder(int kind);

    /// Decodes one sample with a temporary hardware-slot decoder opened for
    /// the sample's own media type. -10 for a missing argument, the opening's
    /// code, else the result of fetching the picture.
    static int decodeOnce(const VideoSample* from, AutoVideoSample* to);

    static void setAppleH264DecoderEnabled(bool enabled);
    static void setAppleJpegDecoderEnabled(bool enabled);
    static void setTurboJpegDecoderEnabled(bool enabled);
    static void setFfmpegJpegDecoderEnabled(bool enabled);
    static void setFfmpegH264DecoderEnabled(bool enabled);
    static bool isAppleH264DecoderEnabled();
    static bool isAppleJpegDecoderEnabled();
    static bool isTurboJpegDecoderEnabled();
    static bool isFfmpegJpegDecoderEnabled();
    static bool isFfmpegH264DecoderEnabled();

    /// Whether the machine has a video decoding device (VAAPI) for the
    /// hardware slot; without one that slot decodes in software. Asked once,
    /// then remembered.
    static bool isHardwareDecodingAvailable();
};

}  // namespace QVLib::Codecs::Video
