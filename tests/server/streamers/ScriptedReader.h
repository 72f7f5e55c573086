// A storage reader that plays a list of samples, for the tests of what
// reads recorded video.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "recorder/Recorder/Storage/Readers/IPullFileReader.h"

namespace QVTest {

// Gives its samples in order. Once they are used up it has ended when
// `ended` is set; otherwise more may still come (a recording being written).
class ScriptedReader : public QVLib::Recorder::Storage::IPullFileReader {
  public:
    ScriptedReader(std::vector<QVLib::AutoVideoSample> samples, QVLib::MediaTypePtr mediaType,
                   bool endsWhenEmpty = true)
        : ended(endsWhenEmpty), samples_(samples.begin(), samples.end()), mediaType_(std::move(mediaType)) {}
    // Samples without a media type of the reader's own (JPEG recordings).
    ScriptedReader(std::vector<QVLib::AutoVideoSample> samples, std::nullptr_t, bool endsWhenEmpty = true)
        : ScriptedReader(std::move(samples), QVLib::MediaTypePtr(), endsWhenEmpty) {}
    int32_t read(QVLib::AutoVideoSample& out, double) override {
        ++reads;
        if (samples_.empty()) return -1;
        out = samples_.front();
        samples_.pop_front();
        return 0;
    }
    void close() override { ++closes; }
    bool hasFailed() const override { return samples_.empty() && ended; }
    QVLib::MediaTypePtr getMediaType() const override { return mediaType_; }

    void add(const QVLib::AutoVideoSample& sample) { samples_.push_back(sample); }

    bool ended;
    int reads = 0;
    int closes = 0;

  private:
    std::deque<QVLib::AutoVideoSample> samples_;
    QVLib::MediaTypePtr mediaType_;
};

}  // namespace QVTest
