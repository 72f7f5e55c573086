#include "media/Codecs/FfmpegH264Decoder.h"

#include <vector>

#include "QVLib/Util/Log.h"
#include "media/Codecs/FfmpegEngine.h"
#include "media/Codecs/H264Config.h"

namespace QVLib {

using Codecs::Video::detail::FfmpegEngine;

struct FfmpegH264Decoder::Impl {
    MediaTypePtr mediaType;
    // Before the engine, which shrinks pictures into it: gone after it.
    Codecs::Video::detail::PictureConverter converter;
    FfmpegEngine engine;
    bool initialised = false;
    bool pending = false;  // a packet was sent whose picture is not fetched yet
    int outputType = VideoSample::kRgb24;
    int outputWidth = 0;
    int outputHeight = 0;
    double time = 0;
    Codecs::Video::detail::Acceleration acceleration = Codecs::Video::detail::Acceleration::Software;

    int openFor(const MediaType* type) {
        int ffmpegError = 0;
        std::vector<uint8_t> config;
        if (type != nullptr && type->getIsH264())
            config = Codecs::Video::detail::makeAvcC(*type->getH264MediaType());
        const int opened =
            engine.open(AV_CODEC_ID_H264, config.data(), config.size(), acceleration, &ffmpegError);
        switch (opened) {
            case 0:
                break;
            case Codecs::Video::detail::kNoDecoder:
                logError(__FILE__, __LINE__, "could not find decoder", opened);
                break;
            case Codecs::Video::detail::kNoContext:
                logError(__FILE__, __LINE__, "could not allocate context", opened);
                break;
            case Codecs::Video::detail::kOpenFailed:
                logError(__FILE__, __LINE__, "could not open codec", ffmpegError);
                break;
            default:
                logError(__FILE__, __LINE__, "alloc frame", opened);
                break;
        }
        return opened;
    }
};

FfmpegH264Decoder::FfmpegH264Decoder() : impl_(std::make_unique<Impl>()) {}

FfmpegH264Decoder::FfmpegH264Decoder(bool hardwareIfPresent) : impl_(std::make_unique<Impl>()) {
    if (hardwareIfPresent) impl_->acceleration = Codecs::Video::detail::Acceleration::HardwareIfPresent;
}

FfmpegH264Decoder::~FfmpegH264Decoder() = default;

int FfmpegH264Decoder::init(const MediaType* type) {
    if (impl_->initialised) {
        logError(__FILE__, __LINE__, "reentry", -10);
        return -10;
    }
    if (type != nullptr && type->getIsH264())
        impl_->mediaType = MediaType::createH264(*type->getH264MediaType());
    const int opened = impl_->openFor(impl_->mediaType.get());
    if (opened != 0) return opened;
    impl_->initialised = true;
    return 0;
}

int FfmpegH264Decoder::setInput(const VideoSample* sample) {
    if (sample == nullptr || !impl_->initialised) return kNotInitialised;
    const MediaType* type = sample->getMediaType().get();
    if (type == nullptr || !type->getIsH264()) return kNotInitialised;
    if (!impl_->mediaType || !MediaType::isEqual(impl_->mediaType.get(), type)) {
        // New parameter sets or a new size: a decoder configured for them.
        impl_->engine.close();
        impl_->pending = false;
        impl_->mediaType = MediaType::createH264(*type->getH264MediaType());
        const int opened = impl_->openFor(impl_->mediaType.get());
        if (opened != 0) {
            impl_->initialised = false;
            return opened;
        }
    }
    impl_->time = sample->getTime();
    // A sample of 4 bytes or fewer holds no NAL unit.
    if (sample->getSize() <= 4) return 0;
    if (impl_->engine.send(sample->getData(), sample->getSize()) != 0) {
        logError(__FILE__, __LINE__, "avcodec_send_packet", static_cast<int>(sample->getSize()));
        return Codecs::Video::detail::kDecodeError;
    }
    impl_->pending = true;
    return 0;
}

int FfmpegH264Decoder::getOutput(AutoVideoSample* to) {
    if (!impl_->initialised) return kNothingFed;
    const int received = impl_->engine.receive();
    const bool wasPending = impl_->pending;
    impl_->pending = false;
    if (received == Codecs::Video::detail::kNoPicture) return wasPending ? received : kNothingFed;
    if (received != 0) return received;
    const AVFrame* picture = impl_->engine.picture();
    const bool scaled = impl_->outputWidth > 0 && impl_->outputHeight > 0;
    return Codecs::Video::detail::pictureToSample(
        impl_->converter, picture, Codecs::Video::detail::sampleTypeForOutput(impl_->outputType),
        scaled ? impl_->outputWidth : picture->width, scaled ? impl_->outputHeight : picture->height,
        impl_->time, to);
}

void FfmpegH264Decoder::setOutputSize(int width, int height) {
    impl_->outputWidth = width;
    impl_->outputHeight = height;
    impl_->engine.shrinkWhileDecoding(&impl_->converter, width, height);
}

void FfmpegH264Decoder::setOutputType(int type) {
    impl_->outputType = Codecs::Video::detail::sampleTypeForOutput(type);
}

const MediaType* FfmpegH264Decoder::getMediaType() const {
    return impl_->mediaType.get();
}

}  // namespace QVLib
