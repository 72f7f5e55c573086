// Private to the codecs: the FFmpeg decoding context shared by the FFmpeg
// H.264, FFmpeg JPEG and hardware-slot decoders, and the conversion of a
// decoded picture into a sample. Includes FFmpeg's headers; never include it
// from a public header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "QVLib/Container/VideoSample.h"

namespace QVLib::Codecs::Video::detail {

/// Codes shared by the FFmpeg-based decoders (as the decoders list them).
inline constexpr int kAlreadyOpen = -10;
inline constexpr int kNoDecoder = -20;
inline constexpr int kNoContext = -30;
inline constexpr int kOpenFailed = -40;
inline constexpr int kNoFrame = -20;
inline constexpr int kDecodeError = -30;
inline constexpr int kScalerFailed = -40;
inline constexpr int kNoPicture = -50;
inline constexpr int kConvertFailed = -1;

enum class Acceleration { Software, HardwareIfPresent };

struct PictureConverter;

/// One opened FFmpeg decoder fed one packet per sample (send/receive API).
class FfmpegEngine {
  public:
    FfmpegEngine() = default;
    FfmpegEngine(const FfmpegEngine&) = delete;
    FfmpegEngine& operator=(const FfmpegEngine&) = delete;
    ~FfmpegEngine() { close(); }

    /// Opens the decoder for codecId with a copy of extradata (may be empty).
    /// 0, or kNoDecoder, kNoContext, kOpenFailed (FFmpeg's code in *ffmpegError),
    /// kNoFrame.
    int open(AVCodecID codecId, const uint8_t* extradata, size_t extradataSize, Acceleration acceleration,
             int* ffmpegError);
    void close();
    bool isOpen() const { return context_ != nullptr; }
    bool usesHardware() const { return hardwareDevice_ != nullptr; }

    /// Sends one packet (the bytes are copied into a padded buffer). 0, or
    /// kDecodeError when FFmpeg refuses it.
    int send(const uint8_t* data, size_t size);
    /// Receives one decoded picture in software memory: 0 with picture()
    /// valid; kNoPicture when the decoder has none; kDecodeError on an error or
    /// a picture FFmpeg marks as damaged (concealed or incomplete).
    int receive();
    /// Lets go of the last picture and, unless the stream reorders pictures
    /// (one may still wait inside), of every picture the decoder keeps for
    /// reference, its tables with them; the parameter sets stay. The next
    /// sample must then not refer to anything before it (an IDR picture).
    void dropPictures();
    const AVFrame* picture() const {
        return softwareFrame_ != nullptr && usedSoftwareFrame_ ? softwareFrame_ : frame_;
    }
    /// For pictures shown at width x height (0 x 0 or no converter: off):
    /// each 4:2:0 or 4:2:2 picture decoded in memory is shrunk into
    /// converter as pictureToSample would shrink it, band by band as the
    /// decoder finishes its rows, while they are still in the processor's
    /// cache; pictureToSample then finds it ready. Stays set across close
    /// and open; converter must outlive the engine or be unset first.
    void shrinkWhileDecoding(PictureConverter* converter, int width, int height);

  private:
    static void bandCallback(AVCodecContext* context, const AVFrame* frame, int* offset, int y, int type,
                             int height);
    void band(const AVFrame* frame, int y, int type, int height);
    void applyBands();

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* softwareFrame_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVBufferRef* hardwareDevice_ = nullptr;
    bool usedSoftwareFrame_ = false;
    PictureConverter* bandConverter_ = nullptr;
    int bandWidth_ = 0;
    int bandHeight_ = 0;
};

/// Sample type for a decoder's outputType: 3 and 4 as given, anything else 2.
int sampleTypeForOutput(int outputType);

/// The scaler of a decoder's pictures, re-made only when the picture's size
/// or format changes, the planes of a shrunk picture and the column sums
/// that make them, kept from picture to picture.
struct PictureConverter {
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> shrunkPlanes;
    std::vector<uint16_t> sums;
    /// The picture being shrunk while it is decoded (FfmpegEngine::
    /// shrinkWhileDecoding): its first plane (none: no such picture), the
    /// factor, its size and format (without the "J"), the rows the decoder
    /// finished and those shrunk, from the top.
    const uint8_t* bandPicture = nullptr;
    int bandFactor = 1;
    int bandWidth = 0;
    int bandHeight = 0;
    int bandFormat = -1;
    int bandRowsSeen = 0;
    int bandRows = 0;
    /// Pictures that pictureToSample found shrunk whole while decoded.
    size_t picturesShrunkInBands = 0;
    PictureConverter() = default;
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;
    ~PictureConverter() { sws_freeContext(scaler); }
};

/// Converts picture into a new sample of sampleType (2, 3, 4 or 7) and
/// width x height (the picture is scaled when they differ), with time, held by
/// *to. 0, kScalerFailed or kConvertFailed.
int pictureToSample(PictureConverter& converter, const AVFrame* picture, int sampleType, int width,
                    int height, double time, AutoVideoSample* to);

}  // namespace QVLib::Codecs::Video::detail
