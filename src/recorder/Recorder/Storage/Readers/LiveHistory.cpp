#include "recorder/Recorder/Storage/Readers/LiveHistory.h"

#include <algorithm>

namespace QVLib::Recorder {

LiveHistory::LiveHistory(int seconds, std::shared_ptr<WrittenSamples> written, Post post)
    : LiveHistory(seconds, std::move(written), std::move(post), Options()) {}

LiveHistory::LiveHistory(int seconds, std::shared_ptr<WrittenSamples> written, Post post, Options options)
    : maxAge_(static_cast<double>(seconds)),
      options_(options),
      written_(std::move(written)),
      post_(std::move(post)) {
    if (!post_) written_.reset();
}

LiveHistory::~LiveHistory() {
    clear();
}

MediaTypePtr LiveHistory::mediaTypeAt(uint64_t seq) const {
    const Entry& entry = at(seq);
    return entry.sample ? entry.sample->getMediaType() : entry.mediaType;
}

void LiveHistory::dropOldest() {
    Entry& entry = entries_.front();
    bytes_ -= entry.bytes;
    if (entry.sample) {
        memoryBytes_ -= entry.bytes;
        // A place published after the history gave up waiting for it.
        if (written_) written_->forget(entry.sample.get());
    }
    entries_.pop_front();
    ++firstSeq_;
}

void LiveHistory::addSample(const AutoVideoSample& sample) {
    if (!sample) return;
    if (entries_.size() >= kMaxSamples) dropOldest();
    Entry entry;
    entry.time = sample->getTime();
    entry.bytes = sample->getSize();
    entry.sample = sample;
    entries_.push_back(std::move(entry));
    bytes_ += sample->getSize();
    memoryBytes_ += sample->getSize();

    const double newest = sample->getTime();
    // The rules of RecentSampleQueue: a sample exactly maxAge older than the
    // newest goes too; the newest is never dropped for bytes.
    while (!entries_.empty() && !(maxAge_ > newest - entries_.front().time)) dropOldest();
    while (entries_.size() > 1 && bytes_ > options_.maxBytes) dropOldest();
    if (written_) shed(newest);
}

void LiveHistory::shed(double newest) {
    shedSeq_ = std::max(shedSeq_, firstSeq_);
    while (shedSeq_ < endSeq()) {
        Entry& entry = entries_[static_cast<size_t>(shedSeq_ - firstSeq_)];
        const double age = newest - entry.time;
        if (!(age > options_.memorySeconds)) return;
        std::optional<SamplePlace> place;
        const bool picture = entry.sample && !entry.sample.getIsAudio();
        if (picture) place = written_->take(entry.sample.get());
        if (place && place->file && place->size == entry.bytes) {
            const VideoSample& s = *entry.sample;
            entry.place = std::move(*place);
            entry.type = s.getType();
            entry.width = s.getWidth();
            entry.height = s.getHeight();
            entry.sn = s.getSn();
            entry.mediaType = s.getMediaType();
            entry.overlays = s.getOverlays();
            entry.sample.release();
            memoryBytes_ -= entry.bytes;
        } else if (picture && !place && age <= options_.memorySeconds + options_.confirmSeconds) {
            // Not confirmed written yet: the writer syncs about every second.
            return;
        }
        ++shedSeq_;
    }
}

void LiveHistory::clear() {
    while (!entries_.empty()) {
        Entry& entry = entries_.back();
        if (entry.sample && written_) written_->forget(entry.sample.get());
        entries_.pop_back();
    }
    shedSeq_ = firstSeq_;
    bytes_ = 0;
    memoryBytes_ = 0;
}

uint64_t LiveHistory::lastAtOrBefore(double seconds) const {
    // Times are in arrival order and nearly always ascending; a walk from the
    // newest end finds the place as the queue's own walk did.
    uint64_t found = endSeq();
    for (uint64_t seq = firstSeq_; seq < endSeq(); ++seq) {
        if (at(seq).time > seconds) break;
        found = seq;
    }
    return found;
}

AutoVideoSample LiveHistory::rebuild(const Entry& shell, const std::vector<uint8_t>& bytes) {
    if (bytes.size() != shell.bytes) return {};
    AutoVideoSample sample = VideoSample::create(bytes.data(), bytes.size(), shell.type,
                                                 shell.mediaType.get(), shell.width, shell.height);
    if (!sample) return sample;
    sample->setTime(shell.time);
    sample->setSn(shell.sn);
    sample->setOverlays(shell.overlays);
    return sample;
}

bool LiveHistory::fetch(uint64_t first, uint64_t end, uint64_t maxBytes,
                        std::function<void(Fetched)> done) const {
    if (!written_ || first < firstSeq_ || first >= std::min(end, endSeq()) || at(first).sample) return false;
    auto shells = std::make_shared<std::vector<std::pair<uint64_t, Entry>>>();
    std::vector<SamplePlace> places;
    uint64_t total = 0;
    for (uint64_t seq = first; seq < std::min(end, endSeq()); ++seq) {
        const Entry& entry = at(seq);
        if (entry.sample || (!shells->empty() && total + entry.bytes > maxBytes)) break;
        total += entry.bytes;
        Entry shell = entry;
        places.push_back(shell.place);
        shell.place = SamplePlace();
        shells->emplace_back(seq, std::move(shell));
    }
    written_->readAsync(std::move(places), [shells, post = post_, done = std::move(done)](
                                               std::vector<WrittenSamples::Bytes> bytes) mutable {
        // Rebuilt here, off the service thread.
        auto fetched = std::make_shared<Fetched>();
        fetched->reserve(shells->size());
        for (size_t i = 0; i < shells->size(); ++i)
            fetched->emplace_back((*shells)[i].first, rebuild((*shells)[i].second, bytes[i]));
        post([fetched, done = std::move(done)] { done(std::move(*fetched)); });
    });
    return true;
}

}  // namespace QVLib::Recorder
