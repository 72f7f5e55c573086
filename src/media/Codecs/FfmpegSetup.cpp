#include "media/Codecs/FfmpegSetup.h"

#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

namespace QVLib::Codecs {

void initFfmpeg() {
    // FFmpeg 5 registers its codecs and formats statically, so there is
    // nothing left to register; the once-guard keeps the promise that later
    // start-up work runs once per process whichever thread calls first.
    static std::once_flag once;
    std::call_once(once, [] {});
}

void FormatContextHolder::reset(AVFormatContext* context, bool inputOpened) {
    if (context == context_) {
        inputOpened_ = inputOpened && context != nullptr;
        return;
    }
    release();
    context_ = context;
    inputOpened_ = inputOpened && context != nullptr;
}

void FormatContextHolder::release() {
    if (context_ == nullptr) return;
    if (inputOpened_)
        avformat_close_input(&context_);  // frees the context and nulls the pointer
    else
        avformat_free_context(context_);
    context_ = nullptr;
    inputOpened_ = false;
}

}  // namespace QVLib::Codecs
