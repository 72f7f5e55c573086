// Serves a camera's recent samples, still held in memory by its recording
// graph, through the pull interface of recorded video: for moments that are
// not on disk yet.
//
// The reader starts at the last sample at or before the time it was made for
// and hands a sample out only once the one after it is in the history.
//
// Threads: recorder service thread only, where the history is also filled.
#pragma once

#include <cstdint>
#include <memory>

#include "QVLib/Container/RecentSampleQueue.h"
#include "QVLib/Util/Time.h"
#include "recorder/Recorder/Storage/Readers/IPullFileReader.h"

namespace QVLib::Recorder {

class OutputStreamReader : public Storage::IPullFileReader {
  public:
    static constexpr int32_t kClosed = -10;
    static constexpr int32_t kNotYet = -20;  // try again later
    static constexpr int32_t kNothingToServe = -30;

    static std::shared_ptr<OutputStreamReader> create(std::shared_ptr<RecentSampleQueue> history, Time time);
    // Positions at the last history sample at or before time; closed at once
    // when the history is empty or starts after time.
    OutputStreamReader(std::shared_ptr<RecentSampleQueue> history, Time time);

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

    std::shared_ptr<RecentSampleQueue> history_;
    AutoVideoSample pending_;
    AutoVideoSample last_;
    bool unservableLogged_ = false;
};

}  // namespace QVLib::Recorder
