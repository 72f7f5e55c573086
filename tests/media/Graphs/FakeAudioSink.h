// An audio output for tests: records what is queued and plays buffers back
// when the test says so.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "media/Graphs/AudioSink.h"

namespace QVTest {

struct FakeAudioOutput {
    struct Queued {
        int32_t index;
        std::vector<uint8_t> bytes;
    };
    std::deque<Queued> queue;  // queued, not yet played
    std::vector<std::vector<uint8_t>> played;
    int starts = 0;
    int stops = 0;
    int32_t startResult = 0;
    QVLib::IAudioSink::BufferDone done;
    bool made = false;

    // Plays the oldest queued buffer and hands it back; false when none.
    bool playOne() {
        if (queue.empty()) return false;
        Queued q = std::move(queue.front());
        queue.pop_front();
        played.push_back(q.bytes);
        done(q.index);
        return true;
    }
};

class FakeAudioSink final : public QVLib::IAudioSink {
  public:
    explicit FakeAudioSink(std::shared_ptr<FakeAudioOutput> out) : out_(std::move(out)) {}
    int32_t start() override {
        ++out_->starts;
        return out_->startResult;
    }
    void stop() override {
        ++out_->stops;
        out_->queue.clear();
    }
    int32_t enqueue(int32_t index, const uint8_t* bytes, size_t size) override {
        out_->queue.push_back({index, std::vector<uint8_t>(bytes, bytes + size)});
        return 0;
    }

  private:
    std::shared_ptr<FakeAudioOutput> out_;
};

inline QVLib::AudioSinkFactory fakeSinks(const std::shared_ptr<FakeAudioOutput>& out) {
    return [out](const QVLib::Codecs::Audio::PcmFormat&, QVLib::IAudioSink::BufferDone done) {
        out->done = std::move(done);
        out->made = true;
        return std::make_unique<FakeAudioSink>(out);
    };
}

}  // namespace QVTest
