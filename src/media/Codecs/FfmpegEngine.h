// Private to the codecs: the FFmpeg decoding context shared by the FFmpeg
// H.264, FFmpeg JPEG and hardware-slot decoders, and the conversion of a
// decoded picture into a sample. Includes FFmpeg's headers; never include it
// from a public header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <mutex>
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

/// Picture buffers for the decoders that hold no picture between two
/// samples (see FfmpegEngine::useSharedFramePool): one process-wide set, so
/// that the memory follows the decodes running at once rather than the
/// number of decoders, each of which would otherwise keep a whole picture in
/// a pool of its own. Their half-size planes and pictures come from it too.
/// Buffers are mapped from the system directly, outside the allocator's
/// per-thread arenas (where pictures let go of on other threads leave holes
/// that are never given back); at most kMaxIdleBytes of them wait for reuse,
/// the oldest are unmapped beyond that. Any thread.
class SharedFramePool {
  public:
    static constexpr size_t kMaxIdleBytes = size_t{16} << 20;

    struct Stats {
        size_t inUse = 0;      ///< buffers handed out and not yet returned
        size_t idle = 0;       ///< buffers waiting for reuse
        size_t idleBytes = 0;  ///< their mapped bytes
        size_t mapped = 0;     ///< buffers mapped since the start
    };

    static SharedFramePool& instance();

    /// A buffer of at least size bytes, page-aligned, given back to the pool
    /// when its last reference goes; null when memory is short.
    AVBufferRef* get(size_t size);
    Stats stats() const;

    /// Decodes on the pool that may run at once: two, a quarter of the
    /// processors on machines with more than eleven, up to four.
    static size_t slotCount();
    /// Held for one decode and its conversion. Cameras often send their key
    /// frames at the same moments; each on a thread of its own, they would
    /// all decode at once, and the pictures in flight (and the buffers the
    /// pool would keep, or map again each time) would follow the cameras.
    /// A decode waits here instead for one of slotCount() slots.
    class Slot {
      public:
        Slot();
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
    };
    /// Slots held now (tests).
    size_t busySlots() const;

  private:
    struct Idle {
        uint8_t* data;
        size_t length;
    };
    static void giveBack(void* opaque, uint8_t* data);
    void put(uint8_t* data, size_t length);

    mutable std::mutex mutex_;
    std::vector<Idle> idle_;  // oldest first
    size_t idleBytes_ = 0;
    size_t inUse_ = 0;
    size_t mapped_ = 0;
    size_t busySlots_ = 0;
    std::condition_variable slotFree_;
};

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
    /// Takes the pictures of the next samples from the shared frame pool
    /// instead of the decoder's own (software pictures only; a hardware
    /// decoder keeps its surfaces). Meant for a decoder whose pictures are
    /// all let go after each sample (dropPictures), which then holds none
    /// between samples. May be set before or after open.
    void useSharedFramePool(bool use);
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
    bool sharedFramePool_ = false;
};

/// Averages each 2 x 2 block of a plane (rounding half up) into a plane of
/// width x height with rows of width bytes; src holds 2 * height rows of at
/// least 2 * width bytes.
void halvePlane(const uint8_t* src, int srcStride, uint8_t* dst, int width, int height);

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
    /// Shrunk planes and the pictures made from the shared frame pool:
    /// nothing of a picture stays with the converter once it is out.
    bool sharedPool = false;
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
