// GET /qvnvr/video/rec/image/<camera id>?start=…[&duration=…][&index=…]
// [&download=1][&info=1]: steps through the recorded pictures of a camera.
// The first request for a stretch has the Recorder index its pictures in
// the movie files into a recorded image streamer; later requests for the
// same stretch (another index, the description) are answered from that set,
// each reading only the one picture it sends.
//
// The sets kept are bounded by the memory they take and by their number;
// the least recently used goes first. A set is checked against the
// catalogue again before it is used once it is older than kCacheMaxAge (a
// file of it may have been removed), or, while its stretch ends less than
// kUnsettledSeconds before now, older than kUnsettledRefresh: the movie
// being recorded may still be catalogued into it. A check reads only the
// movie files the set does not hold yet, so stepping through the present
// costs one catalogue query every kUnsettledRefresh, not a read of the
// stretch.
//
// Threads: the recorder service thread; the stretch is read synchronously
// inside the request.
#pragma once

#include <chrono>
#include <cstddef>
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
    // Memory the kept sets may take in all (a set of ten minutes at 30
    // pictures a second takes under half a MiB)...
    static constexpr uint64_t kCacheByteBudget = 32ull << 20;
    // ...and how many sets are kept.
    static constexpr std::size_t kCacheMaxSets = 64;
    // A set older than this is checked against the catalogue again.
    static constexpr std::chrono::minutes kCacheMaxAge{10};
    // A stretch ending less than this before now may still gain pictures:
    // a recorded movie is catalogued only once it is closed (at most three
    // minutes after it began)...
    static constexpr std::chrono::seconds kUnsettledSeconds{240};
    // ...so its set is checked for new files when it is older than this.
    static constexpr std::chrono::seconds kUnsettledRefresh{2};

    struct Limits {
        uint64_t bytes = kCacheByteBudget;
        std::size_t sets = kCacheMaxSets;
    };

    // `recImage` is not owned and outlives the endpoint; `clock` is
    // required.
    explicit RecImageCRUD(Recorder::CRUD::IRecImage* recImage, std::shared_ptr<IClock> clock);
    RecImageCRUD(Recorder::CRUD::IRecImage* recImage, std::shared_ptr<IClock> clock, Limits limits);
    ~RecImageCRUD() override;

    void read(Request& request, ResponderPtr responder, const std::string& id) override;

    std::size_t cachedSets() const { return sets_.size(); }
    uint64_t cachedBytes() const { return cachedBytes_; }

  private:
    struct CachedSet {
        std::shared_ptr<Streamers::RecImageStreamer> streamer;
        // When the set was last brought up to date with the catalogue, and
        // whether its stretch had settled then.
        std::chrono::steady_clock::time_point checkedAt;
        bool settled = false;
        // Bytes counted in cachedBytes_.
        uint64_t bytes = 0;
        std::list<std::string>::iterator lruPosition;
    };
    using Sets = std::map<std::string, CachedSet>;

    // Reads the stretch into the set: whether the stretch has settled.
    bool fill(Streamers::RecImageStreamer& set, int cameraId, Time start, Time end);
    void forget(Sets::iterator it);
    // Counts the set's bytes again and drops the least recently used sets
    // (never `keep`) until the limits hold.
    void account(Sets::iterator keep);

    Recorder::CRUD::IRecImage* recImage_;
    std::shared_ptr<IClock> clock_;
    Limits limits_;
    Sets sets_;
    // Keys, the most recently used first.
    std::list<std::string> lru_;
    uint64_t cachedBytes_ = 0;
};

}  // namespace QVLib::HttpServer
