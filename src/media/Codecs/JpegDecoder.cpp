#include "media/Codecs/JpegDecoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "QVLib/Util/Log.h"

namespace QVLib {
namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

int JpegDecoder::decodeToGray(const VideoSample* jpeg, VideoSample* destination) {
    if (jpeg == nullptr || destination == nullptr || jpeg->getType() != VideoSample::kJpeg ||
        jpeg->getData() == nullptr || destination->getWidth() <= 0 || destination->getHeight() <= 0) {
        logError(__FILE__, __LINE__, "invalid argument", kInvalidArgument);
        return kInvalidArgument;
    }
    const int width = destination->getWidth();
    const int height = destination->getHeight();
    if (destination->getData() == nullptr ||
        destination->getSize() < static_cast<uint64_t>(width) * static_cast<uint64_t>(height)) {
        logError(__FILE__, __LINE__, "gray bitmap", width * height);
        return kDestinationTooSmall;
    }
    std::unique_ptr<void, HandleCloser> handle(tjInitDecompress());
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    const auto size = static_cast<unsigned long>(jpeg->getSize());
    if (!handle ||
        tjDecompressHeader3(handle.get(), jpeg->getData(), size, &w, &h, &subsampling, &colorspace) != 0 ||
        w <= 0 || h <= 0) {
        logError(__FILE__, __LINE__, "decode", kDecodeFailed);
        return kDecodeFailed;
    }
    // The rectangle that keeps the aspect ratio, centred.
    const double scale = std::min(static_cast<double>(width) / w, static_cast<double>(height) / h);
    const int fitWidth = std::clamp(static_cast<int>(std::lround(w * scale)), 1, width);
    const int fitHeight = std::clamp(static_cast<int>(std::lround(h * scale)), 1, height);
    const int left = (width - fitWidth) / 2;
    const int top = (height - fitHeight) / 2;

    // Decode at the smallest of libjpeg's k/8 reductions that is not smaller
    // than the rectangle, then scale the rest of the way.
    tjscalingfactor chosen{1, 1};
    int factors = 0;
    const tjscalingfactor* list = tjGetScalingFactors(&factors);
    for (int i = 0; list != nullptr && i < factors; ++i) {
        const tjscalingfactor f = list[i];
        if (f.num > f.denom) continue;
        if (TJSCALED(w, f) >= fitWidth && TJSCALED(h, f) >= fitHeight &&
            TJSCALED(w, f) * TJSCALED(h, f) < TJSCALED(w, chosen) * TJSCALED(h, chosen))
            chosen = f;
    }
    const int decodedWidth = TJSCALED(w, chosen);
    const int decodedHeight = TJSCALED(h, chosen);
    std::vector<uint8_t> decoded(static_cast<size_t>(decodedWidth) * decodedHeight);
    if (tjDecompress2(handle.get(), jpeg->getData(), size, decoded.data(), decodedWidth, decodedWidth,
                      decodedHeight, TJPF_GRAY, TJFLAG_FASTDCT | TJFLAG_LIMITSCANS) != 0) {
        logError(__FILE__, __LINE__, "decode", tjGetErrorStr2(handle.get()));
        return kDecodeFailed;
    }
    SwsContext* scaler = sws_getContext(decodedWidth, decodedHeight, AV_PIX_FMT_GRAY8, fitWidth, fitHeight,
                                        AV_PIX_FMT_GRAY8, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler == nullptr) {
        logError(__FILE__, __LINE__, "gray bitmap", width * height);
        return kDestinationTooSmall;
    }
    const uint8_t* src[4] = {decoded.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {decodedWidth, 0, 0, 0};
    uint8_t* dst[4] = {destination->getData() + static_cast<size_t>(top) * width + left, nullptr, nullptr,
                       nullptr};
    const int dstStride[4] = {width, 0, 0, 0};
    sws_scale(scaler, src, srcStride, 0, decodedHeight, dst, dstStride);
    sws_freeContext(scaler);
    return 0;
}

}  // namespace QVLib
