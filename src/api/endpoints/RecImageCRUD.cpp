#include "api/endpoints/RecImageCRUD.h"

#include "api/endpoints/RecordedStretchQuery.h"
#include "recorder/Recorder/Interfaces/IRecImage.h"
#include "server/streamers/RecImageStreamer.h"

namespace QVLib::HttpServer {

namespace Query = RecordedStretchQuery;
using Streamers::RecImageStreamer;

RecImageCRUD::RecImageCRUD(Recorder::CRUD::IRecImage* recImage, std::shared_ptr<IClock> clock)
    : RecImageCRUD(recImage, std::move(clock), Limits()) {}

RecImageCRUD::RecImageCRUD(Recorder::CRUD::IRecImage* recImage, std::shared_ptr<IClock> clock, Limits limits)
    : recImage_(recImage), clock_(QVLib::requireClock(std::move(clock), "RecImageCRUD")), limits_(limits) {}

RecImageCRUD::~RecImageCRUD() = default;

void RecImageCRUD::read(Request& request, ResponderPtr responder, const std::string& id) {
    const std::optional<Query::Stretch> stretch =
        Query::readStretch(request, *responder, id, kMaxDurationSeconds);
    if (!stretch) return;
    const auto& [cameraId, startText, start, seconds, end] = *stretch;
    const auto index = Query::valueOr<int64_t>(request, "index", 0);
    const bool download = Query::valueOr<int64_t>(request, "download", 0) != 0;
    const bool info = Query::valueOr<int64_t>(request, "info", 0) != 0;

    const std::string key = Query::stretchKey(id, startText, seconds);
    const auto now = clock_->monotonicNow();
    auto it = sets_.find(key);
    if (it == sets_.end()) {
        auto set = std::make_shared<RecImageStreamer>(cameraId);
        const bool settled = fill(*set, cameraId, start, end);
        lru_.push_front(key);
        it = sets_.emplace(key, CachedSet{set, now, settled, 0, lru_.begin()}).first;
    } else {
        CachedSet& cached = it->second;
        lru_.splice(lru_.begin(), lru_, cached.lruPosition);
        if (now - cached.checkedAt >= (cached.settled
                                           ? std::chrono::duration_cast<std::chrono::seconds>(kCacheMaxAge)
                                           : kUnsettledRefresh)) {
            cached.settled = fill(*cached.streamer, cameraId, start, end);
            cached.checkedAt = now;
        }
    }
    // Held until answered, whatever the limits drop.
    const std::shared_ptr<RecImageStreamer> set = it->second.streamer;
    account(it);

    if (info) {
        set->sendIndex(index, *responder);
    } else {
        set->sendImage(index, *responder, download);
    }
}

bool RecImageCRUD::fill(RecImageStreamer& set, int cameraId, Time start, Time end) {
    const uint64_t unsettledTicks = static_cast<uint64_t>(kUnsettledSeconds.count()) * Time::kTicksPerSecond;
    // Judged before reading, so a movie catalogued meanwhile is found by the
    // next check.
    const bool settled = end.getTicks() + unsettledTicks <= clock_->now().getTicks();
    if (recImage_) recImage_->readRecordedPictures(set.pictures(), cameraId, start, end);
    return settled;
}

void RecImageCRUD::forget(Sets::iterator it) {
    cachedBytes_ -= it->second.bytes;
    lru_.erase(it->second.lruPosition);
    sets_.erase(it);
}

void RecImageCRUD::account(Sets::iterator keep) {
    CachedSet& cached = keep->second;
    cachedBytes_ -= cached.bytes;
    cached.bytes = cached.streamer->byteSize();
    cachedBytes_ += cached.bytes;
    // A set larger than the whole budget is answered and not kept.
    if (cached.bytes > limits_.bytes) {
        forget(keep);
        return;
    }
    while (cachedBytes_ > limits_.bytes || sets_.size() > limits_.sets) {
        auto oldest = sets_.find(lru_.back());
        if (oldest == keep) break;
        forget(oldest);
    }
}

}  // namespace QVLib::HttpServer
