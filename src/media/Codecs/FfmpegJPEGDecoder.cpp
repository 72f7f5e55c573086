#include "media/Codecs/FfmpegJPEGDecoder.h"

#include "QVLib/Util/Log.h"
#include "media/Codecs/FfmpegEngine.h"

namespace QVLib {

namespace detail = Codecs::Video::detail;

struct FfmpegJPEGDecoder::Impl {
    detail::FfmpegEngine engine;
    double time = 0;
    int outputType = VideoSample::kRgb24;
    detail::PictureConverter converter;
    AutoVideoSample pending;
};

FfmpegJPEGDecoder::FfmpegJPEGDecoder() : impl_(std::make_unique<Impl>()) {}

FfmpegJPEGDecoder::~FfmpegJPEGDecoder() = default;

int FfmpegJPEGDecoder::init(const MediaType*) {
    if (impl_->engine.isOpen()) {
        logError(__FILE__, __LINE__, "reentry", -10);
        return -10;
    }
    int ffmpegError = 0;
    const int opened =
        impl_->engine.open(AV_CODEC_ID_MJPEG, nullptr, 0, detail::Acceleration::Software, &ffmpegError);
    switch (opened) {
        case 0:
            break;
        case detail::kNoDecoder:
            logError(__FILE__, __LINE__, "could not find decoder", opened);
            break;
        case detail::kNoContext:
            logError(__FILE__, __LINE__, "could not allocate context", opened);
            break;
        case detail::kOpenFailed:
            logError(__FILE__, __LINE__, "could not open codec", ffmpegError);
            break;
        default:
            logError(__FILE__, __LINE__, "alloc frame", opened);
            break;
    }
    return opened;
}

int FfmpegJPEGDecoder::setInput(const VideoSample* sample) {
    if (impl_->pending || sample == nullptr || !impl_->engine.isOpen() ||
        sample->getType() != VideoSample::kJpeg)
        return kRefused;
    impl_->pending = AutoVideoSample(const_cast<VideoSample*>(sample));
    impl_->time = sample->getTime();
    return 0;
}

int FfmpegJPEGDecoder::getOutput(AutoVideoSample* to) {
    if (!impl_->pending) return kNothingPending;
    // A picture that fails is dropped with its error, so it does not also
    // cost the next one.
    const AutoVideoSample sample = std::move(impl_->pending);
    impl_->pending.release();
    if (impl_->engine.send(sample->getData(), sample->getSize()) != 0) return detail::kDecodeError;
    const int received = impl_->engine.receive();
    if (received != 0) return received;
    const AVFrame* picture = impl_->engine.picture();
    return detail::pictureToSample(impl_->converter, picture, detail::sampleTypeForOutput(impl_->outputType),
                                   picture->width, picture->height, impl_->time, to);
}

void FfmpegJPEGDecoder::setOutputType(int type) {
    impl_->outputType = detail::sampleTypeForOutput(type);
}

}  // namespace QVLib
