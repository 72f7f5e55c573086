#include "recorder/Recorder/Storage/Readers/OutputStreamReader.h"

#include <algorithm>

#include "QVLib/Util/Log.h"

namespace QVLib::Recorder {

std::shared_ptr<OutputStreamReader> OutputStreamReader::create(std::shared_ptr<LiveHistory> history,
                                                               Time time) {
    return std::make_shared<OutputStreamReader>(std::move(history), time);
}

OutputStreamReader::OutputStreamReader(std::shared_ptr<LiveHistory> history, Time time)
    : history_(std::move(history)) {
    if (!history_) return;
    next_ = history_->lastAtOrBefore(time.getCFAbsoluteTime());
    // Nothing at or before the start, or nothing after it yet: the history
    // does not go on past it.
    if (next_ == history_->endSeq() || next_ + 1 >= history_->endSeq()) close();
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

void OutputStreamReader::fetchMore() {
    Fetching& f = *fetching_;
    if (f.busy || !history_ || f.bytes >= kFetchBytes / 2) return;
    const uint64_t from = std::max({f.end, next_, history_->firstSeq()});
    // Never the newest: it is handed out only once another follows it.
    const uint64_t end = history_->endSeq() - 1;
    if (from >= end || history_->inMemory(from)) return;
    const std::weak_ptr<Fetching> weak = fetching_;
    f.busy = history_->fetch(from, end, kFetchBytes, [weak](LiveHistory::Fetched samples) {
        const auto state = weak.lock();
        if (!state) return;
        state->busy = false;
        for (auto& [seq, sample] : samples) {
            state->end = seq + 1;
            state->bytes += sample ? sample->getSize() : 0;
            state->samples.emplace_back(seq, std::move(sample));
        }
    });
}

int32_t OutputStreamReader::read(AutoVideoSample& out, double) {
    for (;;) {
        if (!history_) return kClosed;
        if (next_ + 1 >= history_->endSeq()) return kNotYet;
        Fetching& f = *fetching_;
        while (!f.samples.empty() && f.samples.front().first < next_) {
            if (f.samples.front().second) f.bytes -= f.samples.front().second->getSize();
            f.samples.pop_front();
        }
        AutoVideoSample sample;
        if (!f.samples.empty() && f.samples.front().first == next_) {
            sample = std::move(f.samples.front().second);
            f.samples.pop_front();
            if (sample) f.bytes -= sample->getSize();
            ++next_;
            fetchMore();
            if (!sample) {
                if (!unreadableLogged_) {
                    unreadableLogged_ = true;
                    logError(__FILE__, __LINE__, "history picture could not be read back, skipped",
                             static_cast<int32_t>(next_ - 1 - history_->firstSeq()));
                }
                continue;
            }
        } else if (next_ < history_->firstSeq()) {
            logError(__FILE__, __LINE__, "history reader fell behind",
                     static_cast<int32_t>(history_->size()));
            close();
            return kClosed;
        } else {
            sample = history_->inMemory(next_);
            if (!sample) {
                // On the disk only: its batch comes back later.
                fetchMore();
                return kNotYet;
            }
            ++next_;
        }
        if (handOut(sample, out)) return 0;
    }
}

void OutputStreamReader::close() {
    history_.reset();
    fetching_ = std::make_shared<Fetching>();
}

bool OutputStreamReader::hasFailed() const {
    return !history_ || history_->closed;
}

MediaTypePtr OutputStreamReader::getMediaType() const {
    if (!history_ || history_->empty()) return MediaTypePtr();
    // Of the newest sample the reader has reached.
    const uint64_t seq = std::clamp(next_, history_->firstSeq(), history_->endSeq() - 1);
    return history_->mediaTypeAt(seq);
}

}  // namespace QVLib::Recorder
