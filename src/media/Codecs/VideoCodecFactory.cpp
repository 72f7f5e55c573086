#include "media/Codecs/VideoCodecFactory.h"

#include <atomic>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
}

#include "QVLib/Util/Log.h"
#include "media/Codecs/FfmpegH264Decoder.h"
#include "media/Codecs/FfmpegJPEGDecoder.h"
#include "media/Codecs/H264IppDecoderWrap.h"
#include "media/Codecs/HardwareVideoDecoder.h"
#include "media/Codecs/LibjpegTurbo.h"

namespace QVLib::Codecs::Video {
namespace {

// Written on the main thread, read by any thread that makes a decoder.
std::atomic<bool> gHardwareH264{true};
std::atomic<bool> gHardwareJpeg{true};
std::atomic<bool> gTurboJpeg{false};
std::atomic<bool> gFfmpegJpeg{true};
std::atomic<bool> gFfmpegH264{true};

template <class D>
std::shared_ptr<IDecoder> openWrapped(const MediaType* type) {
    auto wrapper = std::make_shared<H264IppDecoderWrap<D>>();
    if (wrapper->open(type) != 0) return {};
    return wrapper;
}

}  // namespace

std::shared_ptr<IDecoder> VideoCodecFactory::createDecoder(const MediaType* type) {
    if (type != nullptr && type->getIsH264()) {
        if (gHardwareH264) return openWrapped<HardwareVideoDecoder>(type);
        if (gFfmpegH264) return openWrapped<FfmpegH264Decoder>(type);
        return {};
    }
    if (type == nullptr || type->getIsJpeg()) {
        if (gTurboJpeg) return std::make_shared<LibjpegTurboDecoder>();
        if (gHardwareJpeg) return openWrapped<HardwareVideoDecoder>(type);
        if (gFfmpegJpeg) return openWrapped<FfmpegJPEGDecoder>(type);
        return {};
    }
    return {};
}

std::shared_ptr<IDecoder> VideoCodecFactory::createDisplayDecoder(const MediaType* type) {
    if (type != nullptr && type->getIsH264() && gFfmpegH264)
        return openWrapped<FfmpegH264DisplayDecoder>(type);
    if (type == nullptr || type->getIsJpeg()) return std::make_shared<LibjpegTurboDecoder>();
    return createDecoder(type);
}

std::shared_ptr<IDecoder> VideoCodecFactory::createDecoder(const VideoSample* sample) {
    const MediaTypePtr type = MediaType::createForSample(sample);
    return createDecoder(type.get());
}

std::shared_ptr<IEncoder> VideoCodecFactory::createJpegEncoder(int kind) {
    if (kind == 0) return std::make_shared<LibjpegTurboEncoder>();
    return {};
}

int VideoCodecFactory::decodeOnce(const VideoSample* from, AutoVideoSample* to) {
    if (from == nullptr || to == nullptr) {
        logError(__FILE__, __LINE__, "", -10);
        return -10;
    }
    HardwareVideoDecoder decoder;
    const MediaTypePtr type = MediaType::createForSample(from);
    const int opened = decoder.init(type.get());
    if (opened != 0) {
        logError(__FILE__, __LINE__, "", -opened);
        return opened;
    }
    decoder.setInput(from);
    const int result = decoder.getOutput(to);
    if (result != 0) logError(__FILE__, __LINE__, "", result);
    return result;
}

void VideoCodecFactory::setAppleH264DecoderEnabled(bool enabled) {
    gHardwareH264 = enabled;
}
void VideoCodecFactory::setAppleJpegDecoderEnabled(bool enabled) {
    gHardwareJpeg = enabled;
}
void VideoCodecFactory::setTurboJpegDecoderEnabled(bool enabled) {
    gTurboJpeg = enabled;
}
void VideoCodecFactory::setFfmpegJpegDecoderEnabled(bool enabled) {
    gFfmpegJpeg = enabled;
}
void VideoCodecFactory::setFfmpegH264DecoderEnabled(bool enabled) {
    gFfmpegH264 = enabled;
}
bool VideoCodecFactory::isHardwareDecodingAvailable() {
    static const bool available = [] {
        AVBufferRef* device = nullptr;
        if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) != 0) return false;
        av_buffer_unref(&device);
        return true;
    }();
    return available;
}

bool VideoCodecFactory::isAppleH264DecoderEnabled() {
    return gHardwareH264;
}
bool VideoCodecFactory::isAppleJpegDecoderEnabled() {
    return gHardwareJpeg;
}
bool VideoCodecFactory::isTurboJpegDecoderEnabled() {
    return gTurboJpeg;
}
bool VideoCodecFactory::isFfmpegJpegDecoderEnabled() {
    return gFfmpegJpeg;
}
bool VideoCodecFactory::isFfmpegH264DecoderEnabled() {
    return gFfmpegH264;
}

}  // namespace QVLib::Codecs::Video
