#include "api/endpoints/RecImageCRUD.h"

#include <iterator>

#include "api/endpoints/RecordedStretchQuery.h"
#include "recorder/Recorder/CRUD/IRecImage.h"
#include "server/streamers/RecImageStreamer.h"

namespace QVLib::HttpServer {

namespace Query = RecordedStretchQuery;
using Streamers::RecImageStreamer;

RecImageCRUD::RecImageCRUD(Recorder::CRUD::IRecImage* recImage, std::shared_ptr<IClock> clock,
                           uint64_t cacheByteBudget)
    : recImage_(recImage),
      clock_(clock ? std::move(clock) : defaultClock()),
      cacheByteBudget_(cacheByteBudget) {}

RecImageCRUD::~RecImageCRUD() = default;

void RecImageCRUD::read(Request& request, ResponderPtr responder, const std::string& id) {
    const std::optional<Query::Stretch> stretch =
        Query::readStretch(request, *responder, id, kMaxDurationSeconds);
    if (!stretch) return;
    const auto& [cameraId, startText, start, seconds, end] = *stretch;
    const auto index = Query::valueOr<int64_t>(request, "index", 0);
    const bool download = Query::valueOr<int64_t>(request, "download", 0) != 0;
    const bool info = Query::valueOr<int64_t>(request, "info", 0) != 0;

    dropExpired();
    const std::string key = Query::stretchKey(id, startText, seconds);
    std::shared_ptr<RecImageStreamer> set;
    if (auto it = sets_.find(key); it != sets_.end()) {
        set = it->second.streamer;
        lru_.splice(lru_.begin(), lru_, it->second.lruPosition);
    } else {
        set = std::make_shared<RecImageStreamer>(cameraId);
        if (recImage_) recImage_->readRecordedVideo(set, cameraId, start, end);
        const uint64_t unsettledTicks =
            static_cast<uint64_t>(kUnsettledSeconds.count()) * Time::kTicksPerSecond;
        const bool settled = end.getTicks() + unsettledTicks <= clock_->now().getTicks();
        if (settled) keep(key, set);
    }

    if (info) {
        set->sendIndex(index, *responder);
    } else {
        set->sendImage(index, *responder, download);
    }
}

void RecImageCRUD::dropExpired() {
    const auto now = clock_->monotonicNow();
    for (auto it = sets_.begin(); it != sets_.end();) {
        auto next = std::next(it);
        if (now - it->second.readAt >= kCacheMaxAge) forget(it);
        it = next;
    }
}

void RecImageCRUD::forget(std::map<std::string, CachedSet>::iterator it) {
    cachedBytes_ -= it->second.streamer->byteSize();
    lru_.erase(it->second.lruPosition);
    sets_.erase(it);
}

void RecImageCRUD::keep(const std::string& key, const std::shared_ptr<RecImageStreamer>& set) {
    // A set larger than the whole budget is answered once and not kept.
    if (set->byteSize() > cacheByteBudget_) return;
    while (!lru_.empty() && cachedBytes_ + set->byteSize() > cacheByteBudget_)
        forget(sets_.find(lru_.back()));
    lru_.push_front(key);
    sets_.emplace(key, CachedSet{set, clock_->monotonicNow(), lru_.begin()});
    cachedBytes_ += set->byteSize();
}

}  // namespace QVLib::HttpServer
