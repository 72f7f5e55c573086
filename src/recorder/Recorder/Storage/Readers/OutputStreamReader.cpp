#include "recorder/Recorder/Storage/Readers/OutputStreamReader.h"

#include "QVLib/Util/Log.h"

namespace QVLib::Recorder {

std::shared_ptr<OutputStreamReader> OutputStreamReader::create(std::shared_ptr<RecentSampleQueue> history,
                                                               Time time) {
    return std::make_shared<OutputStreamReader>(std::move(history), time);
}

OutputStreamReader::OutputStreamReader(std::shared_ptr<RecentSampleQueue> history, Time time)
    : history_(std::move(history)) {
    if (!history_) return;
    const double t = time.getCFAbsoluteTime();
    pending_ = history_->getNextSample(nullptr);
    if (!pending_ || pending_->getTime() > t) {
        close();
        return;
    }
    last_ = pending_;
    for (;;) {
        AutoVideoSample fetched = history_->getNextSample(last_);
        if (!fetched) {
            // Nothing after the start yet: the history does not go on past it.
            close();
            return;
        }
        pending_ = last_;
        last_ = fetched;
        if (fetched->getTime() > t) return;
    }
}

bool OutputStreamReader::isServable(const AutoVideoSample& sample) {
    return sample.getIsJpeg() || sample.getIsH264() || sample.getIsAudio();
}

bool OutputStreamReader::handOut(const AutoVideoSample& sample, AutoVideoSample& out) {
    if (isServable(sample)) {
        out = sample;
        return true;
    }
    if (!unservableLogged_) {
        unservableLogged_ = true;
        logError(__FILE__, __LINE__, "history sample of another type skipped", sample->getType());
    }
    return false;
}

int32_t OutputStreamReader::read(AutoVideoSample& out, double) {
    for (;;) {
        if (!history_) return kClosed;
        if (pending_) {
            AutoVideoSample sample = std::move(pending_);
            pending_.release();
            if (handOut(sample, out)) return 0;
            continue;
        }
        if (!last_) return kNothingToServe;
        AutoVideoSample fetched = history_->getNextSample(last_);
        if (!fetched) {
            if (history_->contains(last_.get())) return kNotYet;
            logError(__FILE__, __LINE__, "history reader fell behind",
                     static_cast<int32_t>(history_->size()));
            close();
            return kClosed;
        }
        AutoVideoSample sample = std::move(last_);
        last_ = fetched;
        if (handOut(sample, out)) return 0;
    }
}

void OutputStreamReader::close() {
    history_.reset();
    pending_.release();
    last_.release();
}

bool OutputStreamReader::hasFailed() const {
    return !history_ || history_->closed;
}

MediaTypePtr OutputStreamReader::getMediaType() const {
    if (last_) return last_->getMediaType();
    if (pending_) return pending_->getMediaType();
    return MediaTypePtr();
}

}  // namespace QVLib::Recorder
