// Serves a camera's recent samples, kept by its recording graph, through the
// pull interface of recorded video: for moments that are not in a finished
// movie yet.
//
// The reader starts at the last sample at or before the time it was made for
// and hands a sample out only once the one after it is in the history. The
// pictures whose bytes the history keeps only on the disk are fetched in
// batches off the service thread; read() answers kNotYet meanwhile.
//
// Threads: recorder service thread only, where the history is also filled.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include "recorder/Recorder/Storage/Readers/LiveHistory.h"
#include "QVLib/Util/Time.h"
#include "recorder/Recorder/Storage/Readers/IPullFileReader.h"

namespace QVLib::Recorder {

class OutputStreamReader : public Storage::IPullFileReader {
  public:
    static constexpr int32_t kClosed = -10;
    static constexpr int32_t kNotYet = -20;  // try again later
    static constexpr int32_t kNothingToServe = -30;

    // Bytes of pictures read back from the disk in one batch; the next batch
    // is asked for when less than half of it waits.
    static constexpr uint64_t kFetchBytes = 1u << 20;

    static std::shared_ptr<OutputStreamReader> create(std::shared_ptr<LiveHistory> history, Time time);
    // Positions at the last history sample at or before time; closed at once
    // when the history is empty or starts after time.
    OutputStreamReader(std::shared_ptr<LiveHistory> history, Time time);

    // 0 with a sample; kClosed, kNothingToServe or kNotYet. Samples that no
    // player can be sent (decoded pictures) are passed over, logged once.
    // A reader that fell so far behind that its place left the history is
    // closed: it could never go on.
    int32_t read(AutoVideoSample& out, double minEndTime) override;
    // Releases the history and the samples.
    void close() override;
    // Closed, or the history's owner stopped filling it.
    bool hasFailed() const override;
    // Of the newest sample the reader holds; null without one.
    MediaTypePtr getMediaType() const override;

  private:
    static bool isServable(const AutoVideoSample& sample);
    // Hands out sample when it can be served; false when it was passed over.
    bool handOut(const AutoVideoSample& sample, AutoVideoSample& out);

    // Pictures read back from the disk, in order; shared with the fetch
    // completion, which finds it gone when the reader is.
    struct Fetching {
        std::deque<std::pair<uint64_t, AutoVideoSample>> samples;
        uint64_t bytes = 0;
        uint64_t end = 0;  // sequence number after the last one asked for
        bool busy = false;
    };
    void fetchMore();

    std::shared_ptr<LiveHistory> history_;
    uint64_t next_ = 0;
    std::shared_ptr<Fetching> fetching_ = std::make_shared<Fetching>();
    bool unservableLogged_ = false;
    bool unreadableLogged_ = false;
};

}  // namespace QVLib::Recorder
