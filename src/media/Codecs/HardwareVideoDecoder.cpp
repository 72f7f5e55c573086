#include "media/Codecs/HardwareVideoDecoder.h"

#include <atomic>
#include <deque>
#include <optional>
#include <vector>

#include "QVLib/Util/Log.h"
#include "media/Codecs/FfmpegEngine.h"
#include "media/Codecs/H264Config.h"

namespace QVLib {
namespace {

namespace detail = Codecs::Video::detail;

std::atomic<bool> gBgraPermitted{true};
std::atomic<bool> gRgb24Permitted{true};
std::atomic<bool> gArgbPermitted{true};

int permittedSampleType() {
    if (gBgraPermitted.load(std::memory_order_relaxed)) return VideoSample::kBgra32;
    if (gRgb24Permitted.load(std::memory_order_relaxed)) return VideoSample::kRgb24;
    if (gArgbPermitted.load(std::memory_order_relaxed)) return VideoSample::kArgb32;
    return VideoSample::kGray;
}

// Switches off the format that failed; the next decoder asks for the next.
void refuse(int sampleType, int code) {
    switch (sampleType) {
        case VideoSample::kBgra32:
            gBgraPermitted = false;
            logError(__FILE__, __LINE__, "disabling BGRA32", code);
            break;
        case VideoSample::kRgb24:
            gRgb24Permitted = false;
            logError(__FILE__, __LINE__, "disabling RGB24", code);
            break;
        case VideoSample::kArgb32:
            gArgbPermitted = false;
            logError(__FILE__, __LINE__, "disabling ARGB32", code);
            break;
        default:
            break;
    }
}

}  // namespace

struct HardwareVideoDecoder::Impl {
    MediaTypePtr mediaType;
    detail::FfmpegEngine engine;
    bool keyFrameSeen = false;
    bool keyFramesOnly = false;
    double time = 0;
    int sampleType = VideoSample::kBgra32;
    detail::PictureConverter converter;
    std::deque<AutoVideoSample> pictures;
};

HardwareVideoDecoder::HardwareVideoDecoder() : impl_(std::make_unique<Impl>()) {}

HardwareVideoDecoder::~HardwareVideoDecoder() = default;

int HardwareVideoDecoder::init(const MediaType* type) {
    if (impl_->engine.isOpen()) return kAlreadyInitialised;
    if (type == nullptr || !(type->getIsH264() || type->getIsJpeg())) {
        logError(__FILE__, __LINE__, "format", kUnsupportedFormat);
        return kUnsupportedFormat;
    }
    std::vector<uint8_t> config;
    if (type->getIsH264()) {
        config = detail::makeAvcC(*type->getH264MediaType());
        if (config.empty()) {
            logError(__FILE__, __LINE__, "format", kUnsupportedFormat);
            return kUnsupportedFormat;
        }
    }
    int ffmpegError = 0;
    const int opened =
        impl_->engine.open(type->getIsH264() ? AV_CODEC_ID_H264 : AV_CODEC_ID_MJPEG, config.data(),
                           config.size(), detail::Acceleration::HardwareIfPresent, &ffmpegError);
    if (opened != 0) {
        logError(__FILE__, __LINE__, "session", opened == detail::kOpenFailed ? ffmpegError : opened);
        return opened;
    }
    impl_->sampleType = permittedSampleType();
    impl_->mediaType = type->getIsH264()
                           ? MediaType::createH264(*type->getH264MediaType())
                           : MediaType::create(type->getWidth(), type->getHeight(), type->getKind());
    return 0;
}

int HardwareVideoDecoder::setInput(const VideoSample* sample) {
    if (sample == nullptr) {
        logError(__FILE__, __LINE__, "from", kNoSample);
        return kNoSample;
    }
    if (!impl_->engine.isOpen()) {
        logError(__FILE__, __LINE__, "session", kNoSession);
        return kNoSession;
    }
    const bool isH264 = sample->getType() == VideoSample::kH264;
    if (!isH264 && sample->getType() != VideoSample::kJpeg) {
        logError(__FILE__, __LINE__, "decode", kDecodeFailed);
        return kDecodeFailed;
    }
    if (!impl_->keyFrameSeen) {
        // Pictures that refer to a key frame the decoder never saw are dropped.
        if (isH264 && !sample->getIsKeyFrame()) return 0;
        impl_->keyFrameSeen = true;
    }
    impl_->time = sample->getTime();
    if (isH264 && sample->getSize() <= 4) return 0;
    // A decoder on the shared pool decodes and converts in one of its slots.
    std::optional<detail::SharedFramePool::Slot> slot;
    if (impl_->keyFramesOnly) slot.emplace();
    if (impl_->engine.send(sample->getData(), sample->getSize()) != 0) {
        logError(__FILE__, __LINE__, "decode", kDecodeFailed);
        return kDecodeFailed;
    }
    const int received = impl_->engine.receive();
    if (received == detail::kNoPicture) return 0;
    if (received != 0) {
        logError(__FILE__, __LINE__, "status", received);
        return kDecodeFailed;
    }
    const AVFrame* picture = impl_->engine.picture();
    AutoVideoSample out;
    const int converted =
        detail::pictureToSample(impl_->converter, picture, impl_->sampleType, std::max(1, picture->width / 2),
                                std::max(1, picture->height / 2), impl_->time, &out);
    if (impl_->keyFramesOnly) impl_->engine.dropPictures();
    if (converted == detail::kScalerFailed) {
        refuse(impl_->sampleType, kFormatRefused);
        return kFormatRefused;
    }
    if (converted != 0) {
        logError(__FILE__, __LINE__, "pixel type", converted);
        return kDecodeFailed;
    }
    impl_->pictures.push_back(std::move(out));
    return 0;
}

void HardwareVideoDecoder::setKeyFramesOnly(bool keyFramesOnly) {
    impl_->keyFramesOnly = keyFramesOnly;
    // Its pictures are all let go after each sample: they may as well come
    // from the pool every such decoder shares.
    impl_->engine.useSharedFramePool(keyFramesOnly);
    impl_->converter.sharedPool = keyFramesOnly;
}

int HardwareVideoDecoder::getOutput(AutoVideoSample* to) {
    if (impl_->pictures.empty() || to == nullptr) return kNoPicture;
    *to = std::move(impl_->pictures.front());
    impl_->pictures.pop_front();
    return 0;
}

const MediaType* HardwareVideoDecoder::getMediaType() const {
    return impl_->mediaType.get();
}

bool HardwareVideoDecoder::usesHardware() const {
    return impl_->engine.usesHardware();
}

bool HardwareVideoDecoder::isBgraPermitted() {
    return gBgraPermitted.load(std::memory_order_relaxed);
}
bool HardwareVideoDecoder::isRgb24Permitted() {
    return gRgb24Permitted.load(std::memory_order_relaxed);
}
bool HardwareVideoDecoder::isArgbPermitted() {
    return gArgbPermitted.load(std::memory_order_relaxed);
}

}  // namespace QVLib
