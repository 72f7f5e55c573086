#include "media/Codecs/LibjpegTurbo.h"

#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "QVLib/Util/Log.h"

namespace QVLib::Codecs::Video {
namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// libjpeg-turbo's pixel layout and bytes per pixel for a sample type.
bool layoutFor(int sampleType, int* pixelFormat, int* components) {
    switch (sampleType) {
        case VideoSample::kRgb24:
            *pixelFormat = TJPF_RGB;
            *components = 3;
            return true;
        case VideoSample::kBgra32:
            *pixelFormat = TJPF_BGRA;
            *components = 4;
            return true;
        case VideoSample::kArgb32:
            *pixelFormat = TJPF_ARGB;
            *components = 4;
            return true;
        case VideoSample::kGray:
            *pixelFormat = TJPF_GRAY;
            *components = 1;
            return true;
        default:
            return false;
    }
}

// Outside input: a progressive picture with thousands of scans costs
// unbounded time, so scans are limited (libjpeg-turbo's own limit of 500).
constexpr int kDecodeFlags = TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE | TJFLAG_LIMITSCANS;

// libjpeg reports damaged scan data (cut pictures, bad Huffman codes) only as
// warnings and fills in grey; those pictures are failures here. Stray bytes
// before a marker, which some cameras write after every scan, leave the picture
// whole and are accepted.
bool acceptableWarning(void* handle) {
    return tjGetErrorCode(handle) == TJERR_WARNING &&
           std::strstr(tjGetErrorStr2(handle), "extraneous bytes before marker") != nullptr;
}

}  // namespace

LibjpegTurboDecoder::LibjpegTurboDecoder() = default;

LibjpegTurboDecoder::~LibjpegTurboDecoder() {
    if (handle_ != nullptr) tjDestroy(handle_);
}

int LibjpegTurboDecoder::decode(const VideoSample* from, AutoVideoSample* to) {
    if (from == nullptr || to == nullptr) {
        logError(__FILE__, __LINE__, "zero JPEG sample", kZeroSample);
        return kZeroSample;
    }
    if (from->getType() != VideoSample::kJpeg) {
        logError(__FILE__, __LINE__, "invalid sample type", from->getType());
        return kNotJpeg;
    }
    if (!*to) *to = VideoSample::createRgb24Sample(from->getWidth(), from->getHeight(), nullptr);
    if (!*to || (*to)->getWidth() <= 0 || (*to)->getHeight() <= 0) {
        logError(__FILE__, __LINE__, "missing destination sample", kMissingDestination);
        return kMissingDestination;
    }
    VideoSample& dst = **to;
    dst.copyTimeFrom(from);

    if (handle_ == nullptr) handle_ = tjInitDecompress();
    void* const handle = handle_;
    if (handle == nullptr || from->getData() == nullptr || from->getSize() == 0 ||
        from->getSize() > 0xFFFFFFFFu) {
        logError(__FILE__, __LINE__, "could not read JPEG header", kBadHeader);
        return kBadHeader;
    }
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, from->getData(), static_cast<unsigned long>(from->getSize()), &width,
                            &height, &subsampling, &colorspace) != 0 ||
        width <= 0 || height <= 0) {
        logError(__FILE__, __LINE__, "could not read JPEG header", tjGetErrorStr2(handle));
        return kBadHeader;
    }

    // Scale 1 / (picture height / destination height), never 1/0 when the
    // destination is the taller. libjpeg decodes at the smallest k/8 that is
    // not below the wanted fraction (jpeg_calc_output_dimensions).
    const int denominator = std::max(1, height / dst.getHeight());
    const tjscalingfactor scale{std::max(1, (8 + denominator - 1) / denominator), 8};
    int pixelFormat = 0, components = 0;
    if (!layoutFor(dst.getType(), &pixelFormat, &components)) {
        logError(__FILE__, __LINE__, "unexpected sample type", dst.getType());
        return kUnexpectedType;
    }
    const int outWidth = TJSCALED(width, scale);
    const int outHeight = TJSCALED(height, scale);
    if (outWidth != dst.getWidth()) {
        logError(__FILE__, __LINE__, "invalid width", outWidth + 10000 * dst.getWidth());
        return kWrongWidth;
    }
    if (outHeight != dst.getHeight()) {
        logError(__FILE__, __LINE__, "invalid height", outHeight + 10000 * dst.getHeight());
        return kWrongHeight;
    }
    const int stride = outWidth * components;
    if (dst.getSize() != static_cast<uint64_t>(stride) * static_cast<uint64_t>(outHeight)) {
        char text[160];
        std::snprintf(text, sizeof text, "toLen %llu, stride %d, out_h %d, w %d, h %d",
                      static_cast<unsigned long long>(dst.getSize()), stride, outHeight, dst.getWidth(),
                      dst.getHeight());
        logError(__FILE__, __LINE__, "invalid length", text);
        return kWrongLength;
    }
    if (tjDecompress2(handle, from->getData(), static_cast<unsigned long>(from->getSize()), dst.getData(),
                      outWidth, stride, outHeight, pixelFormat, kDecodeFlags) != 0 &&
        !acceptableWarning(handle)) {
        logError(__FILE__, __LINE__, "decode", tjGetErrorStr2(handle));
        return kDecodeFailed;
    }
    return 0;
}

int LibjpegTurboEncoder::encode(const VideoSample* from, AutoVideoSample* to, double quality) {
    if (from == nullptr || to == nullptr || *to || !(quality >= 0 && quality <= 1) ||
        from->getData() == nullptr) {
        logError(__FILE__, __LINE__, "invalid arguments", kBadArguments);
        return kBadArguments;
    }
    int pixelFormat = 0, components = 0;
    const int width = from->getWidth();
    const int height = from->getHeight();
    if (!layoutFor(from->getType(), &pixelFormat, &components) || width <= 0 || height <= 0) {
        logError(__FILE__, __LINE__, "unexpected image format", from->getType());
        return kUnexpectedFormat;
    }
    // Rows may be padded (gray pictures round their rows up to 4 bytes).
    const uint64_t step = from->getSize() / static_cast<uint64_t>(height);
    if (step < static_cast<uint64_t>(width) * components || step > INT32_MAX) {
        logError(__FILE__, __LINE__, "unexpected image format",
                 static_cast<int>(from->getSize() & 0x7FFFFFFF));
        return kUnexpectedFormat;
    }
    Handle handle(tjInitCompress());
    if (!handle) return kCompressFailed;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int subsampling = components == 1 ? TJSAMP_GRAY : TJSAMP_420;
    // TurboJPEG forces baseline quantisation tables, as jpeg_set_quality(.., TRUE).
    const int result =
        tjCompress2(handle.get(), from->getData(), width, static_cast<int>(step), height, pixelFormat,
                    &buffer, &size, subsampling, static_cast<int>(quality * 100), 0);
    if (result != 0) {
        logError(__FILE__, __LINE__, "JPEG compress", tjGetErrorStr2(handle.get()));
        tjFree(buffer);
        return kCompressFailed;
    }
    *to = VideoSample::createJpegFromBuffer(buffer, size);
    tjFree(buffer);
    if (!*to) return kCompressFailed;
    (*to)->copyTimeFrom(from);
    return 0;
}

}  // namespace QVLib::Codecs::Video
