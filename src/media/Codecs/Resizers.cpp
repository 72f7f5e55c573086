#include "media/Codecs/Resizers.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libswscale/swscale.h>
}

#include "QVLib/Util/Log.h"
#include "QVLib/Bitstream/Jpeg.h"
#include "media/Codecs/LibjpegTurbo.h"
#include "media/Codecs/VideoCodecFactory.h"

namespace QVLib {
namespace detail {

// The resizer's work state: one bilinear scaler, re-made only when the
// source size or format changes.
class ScalerCache {
  public:
    ~ScalerCache() { sws_freeContext(context_); }
    SwsContext* get(int srcWidth, int srcHeight, AVPixelFormat format, int dstWidth, int dstHeight) {
        context_ = sws_getCachedContext(context_, srcWidth, srcHeight, format, dstWidth, dstHeight, format,
                                        SWS_BILINEAR, nullptr, nullptr, nullptr);
        return context_;
    }

  private:
    SwsContext* context_ = nullptr;
};

}  // namespace detail
namespace {

// The steps shared by the three resizers. channels: bytes per pixel.
int resizeInto(const VideoSample* from, int outputType, int width, int height, int channels,
               AVPixelFormat format, detail::ScalerCache& scaler, AutoVideoSample& output) {
    const uint64_t srcStep = from->getSize() / static_cast<uint64_t>(from->getHeight());
    if (srcStep < static_cast<uint64_t>(from->getWidth()) * channels || srcStep > INT32_MAX ||
        from->getData() == nullptr)
        return kResizeInvalidSample;
    AutoVideoSample out = VideoSample::create(nullptr, static_cast<uint64_t>(width) * channels * height,
                                              outputType, nullptr, width, height);
    if (!out) return kResizeNoScaler;
    out->copyTimeFrom(from);
    const int dstStep = width * channels;
    if (from->getWidth() == width && from->getHeight() == height) {
        for (int y = 0; y < height; ++y)
            std::memcpy(out->getData() + static_cast<size_t>(y) * dstStep, from->getData() + y * srcStep,
                        dstStep);
        output = out;
        return 0;
    }
    SwsContext* context = scaler.get(from->getWidth(), from->getHeight(), format, width, height);
    if (context == nullptr) {
        logError(__FILE__, __LINE__, "sws_getCachedContext", from->getWidth());
        return kResizeNoScaler;
    }
    const uint8_t* src[4] = {from->getData(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(srcStep), 0, 0, 0};
    uint8_t* dst[4] = {out->getData(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {dstStep, 0, 0, 0};
    if (sws_scale(context, src, srcStride, 0, from->getHeight(), dst, dstStride) != height) {
        logError(__FILE__, __LINE__, "resize", kResizeFailed);
        return kResizeFailed;
    }
    output = out;
    return 0;
}

bool checkSource(const VideoSample* from, const AutoVideoSample& output) {
    if (from == nullptr || !output) {
        logError(__FILE__, __LINE__, "zero sample", from != nullptr ? 1 : 0);
        return false;
    }
    return true;
}

// One gray row from pixels whose red, green and blue bytes sit at R, G, B of
// each Step-byte pixel. Weights 0.299, 0.587, 0.114 in 16-bit fixed point
// (they sum to 65536, so white stays 255).
template <int Step, int R, int G, int B>
void grayRow(const uint8_t* src, uint8_t* dst, int width) {
    int x = 0;
#if defined(__SSE2__)
    if constexpr (Step == 4) {
        // Sixteen pixels at a time, the same sums exactly: each pixel's bytes
        // widened to 16 bits and reordered as (B, G, R, G), so that one
        // multiply-add of pairs with weights (7471, 19235, 19595, 19235)
        // gives 7471 B + 19235 G and 19595 R + 19235 G (the green weight
        // 38470 does not fit a signed 16-bit lane, its halves do); the two
        // halves of each pixel are then added, rounded and shifted.
        const __m128i zero = _mm_setzero_si128();
        const __m128i weights = _mm_setr_epi16(7471, 19235, 19595, 19235, 7471, 19235, 19595, 19235);
        const __m128i half = _mm_set1_epi32(32768);
        const auto fourPixels = [&](__m128i bytes) {
            __m128i low = _mm_unpacklo_epi8(bytes, zero);
            __m128i high = _mm_unpackhi_epi8(bytes, zero);
            low = _mm_shufflehi_epi16(_mm_shufflelo_epi16(low, _MM_SHUFFLE(G, R, G, B)),
                                      _MM_SHUFFLE(G, R, G, B));
            high = _mm_shufflehi_epi16(_mm_shufflelo_epi16(high, _MM_SHUFFLE(G, R, G, B)),
                                       _MM_SHUFFLE(G, R, G, B));
            const __m128 sumsLow = _mm_castsi128_ps(_mm_madd_epi16(low, weights));
            const __m128 sumsHigh = _mm_castsi128_ps(_mm_madd_epi16(high, weights));
            const __m128i first =
                _mm_castps_si128(_mm_shuffle_ps(sumsLow, sumsHigh, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i second =
                _mm_castps_si128(_mm_shuffle_ps(sumsLow, sumsHigh, _MM_SHUFFLE(3, 1, 3, 1)));
            return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(first, second), half), 16);
        };
        for (; x + 16 <= width; x += 16, src += 64) {
            const __m128i p0 = fourPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
            const __m128i p1 = fourPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)));
            const __m128i p2 = fourPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32)));
            const __m128i p3 = fourPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48)));
            // Every value is at most 255: the packs never saturate.
            const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), packed);
        }
    }
#endif
    for (; x < width; ++x, src += Step)
        dst[x] = static_cast<uint8_t>((19595u * src[R] + 38470u * src[G] + 7471u * src[B] + 32768u) >> 16);
}

}  // namespace

RGB24Resizer::RGB24Resizer(int width, int height)
    : output_(VideoSample::createRgb24Sample(width, height, nullptr)),
      width_(width),
      height_(height),
      scaler_(std::make_unique<detail::ScalerCache>()) {}
RGB24Resizer::~RGB24Resizer() = default;

int RGB24Resizer::resize(const VideoSample* from) {
    if (!checkSource(from, output_)) return kResizeZeroSample;
    if (from->getType() != VideoSample::kRgb24 || from->getWidth() <= 0 || from->getHeight() <= 0) {
        logError(__FILE__, __LINE__, "invalidSample", from->getWidth());
        return kResizeInvalidSample;
    }
    return resizeInto(from, VideoSample::kRgb24, width_, height_, 3, AV_PIX_FMT_RGB24, *scaler_, output_);
}

ARGB32Resizer::ARGB32Resizer(int width, int height)
    : output_(VideoSample::createRgb32Sample(width, height, nullptr)),
      width_(width),
      height_(height),
      scaler_(std::make_unique<detail::ScalerCache>()) {}
ARGB32Resizer::~ARGB32Resizer() = default;

int ARGB32Resizer::resize(const VideoSample* from) {
    if (!checkSource(from, output_)) return kResizeZeroSample;
    const int type = from->getType();
    if ((type != VideoSample::kBgra32 && type != VideoSample::kArgb32) || from->getWidth() <= 0 ||
        from->getHeight() <= 0) {
        logError(__FILE__, __LINE__, from->getWidth(), type);
        return kResizeInvalidSample;
    }
    // Bilinear filtering treats the four bytes alike, so one layout serves both.
    return resizeInto(from, type, width_, height_, 4, AV_PIX_FMT_BGRA, *scaler_, output_);
}

GrayResizer::GrayResizer(int width, int height)
    : output_(VideoSample::createGraySample(width, height, nullptr)),
      width_(width),
      height_(height),
      scaler_(std::make_unique<detail::ScalerCache>()) {}
GrayResizer::~GrayResizer() = default;

int GrayResizer::resize(const VideoSample* from) {
    if (!checkSource(from, output_)) return kResizeZeroSample;
    if (from->getType() != VideoSample::kGray || from->getWidth() <= 0 || from->getHeight() <= 0) {
        logError(__FILE__, __LINE__, "invalidSample", from->getWidth());
        return kResizeInvalidSample;
    }
    return resizeInto(from, VideoSample::kGray, width_, height_, 1, AV_PIX_FMT_GRAY8, *scaler_, output_);
}

int SampleToGrayConverter::convert(AutoVideoSample& buffer, const VideoSample* from, AutoVideoSample* to) {
    if (from == nullptr || to == nullptr) {
        logError(__FILE__, __LINE__, "zero pointer", from != nullptr ? 1 : 0);
        return kZeroPointer;
    }
    const int type = from->getType();
    if (type != VideoSample::kRgb24 && type != VideoSample::kBgra32 && type != VideoSample::kArgb32) {
        logError(__FILE__, __LINE__, "unsupported pixel format", type);
        return kUnsupportedFormat;
    }
    const int width = from->getWidth();
    const int height = from->getHeight();
    const int channels = type == VideoSample::kRgb24 ? 3 : 4;
    if (width <= 0 || height <= 0 || from->getData() == nullptr ||
        from->getSize() < static_cast<uint64_t>(width) * channels * height) {
        logError(__FILE__, __LINE__, "unsupported pixel format", type);
        return kUnsupportedFormat;
    }
    const int stride = grayStride(width);
    const uint64_t size = static_cast<uint64_t>(stride) * height;
    if (!buffer || buffer->getWidth() != width || buffer->getHeight() != height ||
        buffer->getSize() != size) {
        buffer = VideoSample::create(nullptr, size, VideoSample::kGray, nullptr, width, height);
        if (!buffer) {
            logError(__FILE__, __LINE__, "createGraySample", static_cast<int>(size));
            return kNoGraySample;
        }
    }
    buffer->copyTimeFrom(from);
    const uint64_t srcStep = from->getSize() / static_cast<uint64_t>(height);
    const uint8_t* src = from->getData();
    uint8_t* dst = buffer->getData();
    for (int y = 0; y < height; ++y, src += srcStep, dst += stride) {
        switch (type) {
            case VideoSample::kRgb24:
                grayRow<3, 0, 1, 2>(src, dst, width);
                break;
            case VideoSample::kBgra32:
                grayRow<4, 2, 1, 0>(src, dst, width);
                break;
            default:
                grayRow<4, 1, 2, 3>(src, dst, width);
                break;  // A, R, G, B
        }
    }
    *to = buffer;
    return 0;
}

int OtherSampleResizer::resizeToJpeg(const VideoSample* sample, AutoVideoSample* out, int width, int height,
                                     double quality) {
    using Codecs::Video::VideoCodecFactory;
    if (sample == nullptr || out == nullptr) return kUnsupported;
    const int type = sample->getType();
    if (type == VideoSample::kJpeg) {
        // libjpeg-turbo, whatever the decoder flags say: it is the one decoder
        // that decodes at the size the destination asks for. The flags choose
        // the decoders of display and analysis, and the one in the hardware
        // slot hands out half-size pictures whatever is asked of it.
        Codecs::Video::LibjpegTurboDecoder decoder;
        // The reduction of 1/1, 1/2, 1/4 or 1/8 whose area comes closest to
        // the wanted one (libjpeg decodes straight at that scale), from the
        // picture's own size.
        int jpegWidth = sample->getWidth();
        int jpegHeight = sample->getHeight();
        if (sample->getData() != nullptr)
            Codecs::Video::Jpeg::getImageSize(sample->getData(), sample->getSize(), &jpegWidth, &jpegHeight);
        int64_t w = jpegWidth;
        int64_t h = jpegHeight;
        const int64_t wanted = static_cast<int64_t>(width) * height;
        for (int i = 0; i < 3; ++i) {
            if (w % 2 != 0 || h % 2 != 0 || std::llabs(w * h / 4 - wanted) > std::llabs(w * h - wanted))
                break;
            w /= 2;
            h /= 2;
        }
        AutoVideoSample decoded =
            VideoSample::createRgb24Sample(static_cast<int32_t>(w), static_cast<int32_t>(h), nullptr);
        if (!decoded) return kNoDestination;
        const int result = decoder.decode(sample, &decoded);
        if (result != 0) return result;
        const std::shared_ptr<Codecs::Video::IEncoder> encoder = VideoCodecFactory::createJpegEncoder(0);
        if (!encoder) return kNoEncoder;
        out->release();
        const int encoded = encoder->encode(decoded.get(), out, quality);
        if (encoded != 0) return encoded;
        (*out)->copyTimeFrom(sample);
        return 0;
    }
    if (type != VideoSample::kRgb24 && type != VideoSample::kBgra32 && type != VideoSample::kArgb32 &&
        type != VideoSample::kGray)
        return kUnsupported;

    AutoVideoSample picture(const_cast<VideoSample*>(sample));
    if (type == VideoSample::kRgb24) {
        RGB24Resizer resizer(width, height);
        if (resizer.resize(sample) == 0) picture = resizer.getOutput();
    } else if (type != VideoSample::kGray) {
        ARGB32Resizer resizer(width, height);
        if (resizer.resize(sample) == 0) picture = resizer.getOutput();
    }
    const std::shared_ptr<Codecs::Video::IEncoder> encoder = VideoCodecFactory::createJpegEncoder(0);
    if (!encoder) {
        logError(__FILE__, __LINE__, "no JPEG encoder", kNoEncoderForPixels);
        return kNoEncoderForPixels;
    }
    out->release();
    const int encoded =
        encoder->encode(picture.get(), out, picture->getHeight() > 320 ? quality / 2 : quality);
    if (encoded != 0) {
        logError(__FILE__, __LINE__, "JPEG encoder error", encoded);
        return encoded;
    }
    (*out)->copyTimeFrom(picture.get());
    return 0;
}

}  // namespace QVLib
