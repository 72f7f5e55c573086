// GET /qvnvr/video/rec/image/<camera id>?start=…[&duration=…][&index=…]
// [&download=1][&info=1]: steps through the recorded pictures of a camera.
// The first request for a stretch reads its pictures from storage into a
// recorded image streamer; later requests for the same stretch (another
// index, the description) are answered from memory.
//
// The sets kept are bounded: by a byte budget (the least recently used set
// goes first) and by an age, after which a set is read again. A stretch
// that reaches into the present, or ends so recently that the movie being
// recorded may still add to it, is read for each request and not kept, so
// it never hides pictures recorded after its first request.
//
// Threads: the recorder service thread; the stretch is read synchronously
// inside the request.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "QVLib/Util/Clock.h"
#include "api/BaseCrud.h"

namespace QVLib::Recorder::CRUD {
class IRecImage;
}

namespace QVLib::HttpServer {

namespace Streamers {
class RecImageStreamer;
}

class RecImageCRUD : public BaseCrud {
  public:
    static constexpr double kMaxDurationSeconds = 600.0;
    // Bytes of pictures kept over all sets.
    static constexpr uint64_t kCacheByteBudget = 256ull << 20;
    // A set older than this is read again.
    static constexpr std::chrono::minutes kCacheMaxAge{10};
    // A stretch ending less than this before now may still gain pictures:
    // a recorded movie is catalogued only once it is closed (at most three
    // minutes after it began), so it is not kept.
    static constexpr std::chrono::seconds kUnsettledSeconds{240};

    // `recImage` is not owned and outlives the endpoint; `clock` null for
    // the process's clock.
    explicit RecImageCRUD(Recorder::CRUD::IRecImage* recImage, std::shared_ptr<IClock> clock = nullptr,
                          uint64_t cacheByteBudget = kCacheByteBudget);
    ~RecImageCRUD() override;

    void read(Request& request, ResponderPtr responder, const std::string& id) override;

    std::size_t cachedSets() const { return sets_.size(); }
    uint64_t cachedBytes() const { return cachedBytes_; }

  private:
    struct CachedSet {
        std::shared_ptr<Streamers::RecImageStreamer> streamer;
        std::chrono::steady_clock::time_point readAt;
        std::list<std::string>::iterator lruPosition;
    };

    void dropExpired();
    void forget(std::map<std::string, CachedSet>::iterator it);
    void keep(const std::string& key, const std::shared_ptr<Streamers::RecImageStreamer>& streamer);

    Recorder::CRUD::IRecImage* recImage_;
    std::shared_ptr<IClock> clock_;
    uint64_t cacheByteBudget_;
    std::map<std::string, CachedSet> sets_;
    // Keys, the most recently used first.
    std::list<std::string> lru_;
    uint64_t cachedBytes_ = 0;
};

}  // namespace QVLib::HttpServer
