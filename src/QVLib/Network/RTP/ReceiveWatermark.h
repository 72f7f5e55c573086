#pragma once

// How many bytes an RTSP connection with interleaved media (RFC 2326 10.12)
// lets gather before its reader wakes (SO_RCVLOWAT). A camera writes each
// packet on its own, so without a mark the I/O thread wakes, reads and
// acknowledges a few kilobytes at a time, several times per picture and
// camera; with the mark it wakes about once per kGatherTime of the stream.
//
// The mark follows the stream's measured rate: the bytes of kGatherTime at
// the rate of the last window of kWindow. A stream that slows down has its
// bytes wait longer than kGatherTime once (until the mark is reached),
// then the mark follows the new rate; a stream that stops below its mark is
// its owner's to notice (the RTSP input stream drops the mark after a tick
// without a sample). Streams too slow to be worth it keep a mark of 1
// (every byte wakes the reader).
//
// Threads: a plain value; its owner's thread only.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace QVLib::Network::RTP {

class ReceiveWatermark {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The longest a byte of a steady stream waits for its read.
    static constexpr std::chrono::milliseconds kGatherTime{100};
    // The rate is measured over windows of this length.
    static constexpr std::chrono::milliseconds kWindow{1000};
    // Marks below this gain nothing worth the delay: 1 instead.
    static constexpr uint64_t kMinMark = 4096;
    // Within the first read's room of the TCP loader's receive buffer.
    static constexpr uint64_t kMaxMark = 48 * 1024;
    static constexpr int kNoMark = 1;

    // bytes arrived by now. The new mark when it changes, else 0.
    int add(uint64_t bytes, TimePoint now) {
        if (!started_) {
            started_ = true;
            windowStart_ = now;
            windowBytes_ = 0;
            return 0;
        }
        windowBytes_ += bytes;
        const auto elapsed = now - windowStart_;
        if (elapsed < kWindow) return 0;
        const auto elapsedMs =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        const uint64_t gathered = windowBytes_ * static_cast<uint64_t>(kGatherTime.count()) / elapsedMs;
        windowStart_ = now;
        windowBytes_ = 0;
        const int mark = gathered < kMinMark ? kNoMark : static_cast<int>(std::min(gathered, kMaxMark));
        if (mark == mark_) return 0;
        mark_ = mark;
        return mark;
    }

    int getMark() const { return mark_; }

  private:
    bool started_ = false;
    TimePoint windowStart_{};
    uint64_t windowBytes_ = 0;
    int mark_ = kNoMark;
};

}  // namespace QVLib::Network::RTP
