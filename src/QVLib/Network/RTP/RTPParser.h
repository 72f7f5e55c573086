#pragma once

// Depacketiser of the RTSP client: turns the RTP packets (RFC 3550) of one
// session into samples. Video packets are put back into sequence order and
// losses are noticed; H.264 comes as single NAL units, STAP-A and FU-A
// (RFC 6184, packetisation modes 0 and 1), JPEG per RFC 2435, and G.711
// u-law audio (payload type 0, RFC 3551) may share the session.
//
// Samples: an H.264 sample is one access unit, its slices as 4-byte
// length-prefixed NAL units. Units that can only begin an access unit (SEI,
// parameter sets, delimiters: H.264 7.4.1.2.3) are not kept (the parameter
// sets go into the media type). A slice joins the access unit being
// assembled when it is not its picture's first (first_mb_in_slice not 0)
// and has the same frame_num, else it begins the next one, and the access
// unit before is handed on. A JPEG sample is one picture, an audio sample
// one packet's payload.
//
// Times: video samples are timed from their RTP timestamps (90 kHz): the
// first is anchored at its arrival on the given clock, later ones advance by
// the timestamp difference (wrap-safe). A timestamp that strays further than
// kMaxClockSkewSeconds from the arrival time (a sender that restarted its
// clock) is anchored anew. Audio samples carry their arrival time.
//
// Copies: a packet that arrives in order is depacketised where it lies (in
// the socket's or the connection's receive buffer); only a packet that comes
// early is copied, into the reorder queue. NAL units and JPEG pictures are
// assembled straight into the buffer that their sample then takes over.
//
// Outside input: every offset is checked against the packet's length; a
// packet that breaks its own header or payload format is dropped and counted,
// never read past its end.
//
// Logging: losses, discarded units and unexpected NAL types are logged as
// they happen at most once a second each; the rest are counted and reported
// in one line at most once a second.
//
// Threads: single-threaded; every call comes from the owner on the I/O
// thread, and the delegate is called synchronously from parsePacket.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"

namespace QVLib::Network::RTP {

class IRTPParserDelegate {
  public:
    virtual void rtspStreamProcessSample(QVLib::AutoVideoSample& sample) = 0;
    virtual ~IRTPParserDelegate() = default;
};
using IRTPParserDelegatePtr = std::shared_ptr<IRTPParserDelegate>;

class RTPParser {
  public:
    // Results of parsePacket. Packets that are ignored or dropped give 0.
    static constexpr int kOk = 0;
    static constexpr int kNotVersion2 = -10;
    static constexpr int kOtherVideoSsrc = -30;
    // Results of the depacketising steps (not passed on).
    static constexpr int kStapOverrun = -1;
    static constexpr int kJpegOffsetMismatch = -100;

    static constexpr int kRtpHeaderSize = 12;             // RFC 3550 5.1 fixed header
    static constexpr int kJpegPayloadType = 26;           // RFC 3551 table 5
    static constexpr int kAudioPayloadType = 0;           // PCMU
    static constexpr int kJpegHeaderSize = 8;             // RFC 2435 3.1
    static constexpr int kJpegRestartHeaderSize = 4;      // RFC 2435 3.1.7
    static constexpr int kJpegQuantHeaderSize = 4;        // RFC 2435 3.1.8
    static constexpr int kMaxJpegQuantTablesBytes = 256;  // two tables of 16-bit values
    // A NAL unit or JPEG picture may grow to this size, an access unit to
    // kMaxAccessUnitBytes; larger ones are dropped.
    static constexpr uint64_t kMaxUnitBytes = 4 * 1024 * 1024;
    static constexpr uint64_t kMaxAccessUnitBytes = 8 * 1024 * 1024;
    // A gap in the sequence is declared lost when this many packets wait.
    static constexpr std::size_t kLossQueueLength = 11;
    // A packet this far behind the last processed one is late (dropped); one
    // further behind is taken as a restart of the sequence (RFC 3550 A.1).
    static constexpr uint16_t kMaxMisorder = 100;
    // RFC 6184 8.2.1 and RFC 2435 3: the video clock.
    static constexpr double kVideoClockRate = 90000.0;
    static constexpr double kMaxClockSkewSeconds = 10.0;
    // At most one line a second of each kind of event.
    static constexpr double kReportPeriodSeconds = 1.0;

    // The reference clock (seconds since 2001-01-01 UTC).
    using Clock = std::function<double()>;

    // One queued video packet. A record whose data is empty has been
    // processed; it stays at the head as the mark of the last sequence number.
    struct RecentSample {
        std::vector<uint8_t> data;  // the whole RTP packet
        uint16_t seq = 0;
        uint32_t timestamp = 0;
        uint32_t payloadOffset = 0;  // after CSRCs and header extension
        uint32_t payloadLength = 0;  // without padding
    };

    // payloadType: the session's video payload type (26 for JPEG).
    // Neither clock may be empty.
    RTPParser(IRTPParserDelegatePtr delegate, int payloadType, Clock clock);
    // The same on the owner's clock (its wall time).
    RTPParser(IRTPParserDelegatePtr delegate, int payloadType, std::shared_ptr<QVLib::IClock> clock);
    RTPParser(const RTPParser&) = delete;
    RTPParser& operator=(const RTPParser&) = delete;

    // kOk, kNotVersion2 or kOtherVideoSsrc. data is read during the call only.
    int parsePacket(const uint8_t* data, int length);

    // The description's parameter sets: 0, or the error of decoding the
    // sequence parameter set (media type unchanged).
    int setParameterSets(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps);
    void clearMediaType();
    // Empties the queue, the access unit and the unit in progress, restarts
    // the sample counter and renews the media type. The SSRCs are kept.
    void reset();
    // Drops the delegate; a parsePacket in progress stops at once.
    void close();

    const QVLib::MediaTypePtr& getMediaType() const { return mediaType_; }
    // Packets dropped as malformed (header, payload or size limits).
    uint64_t getDroppedCount() const { return dropped_; }
    // Gaps declared lost, and the packets missing in them.
    uint64_t getLossCount() const { return losses_; }
    uint64_t getLostPacketCount() const { return lostPackets_; }
    // NAL units and JPEG pictures discarded unfinished or unusable.
    uint64_t getDiscardedUnitCount() const { return discardedUnits_; }
    uint64_t getUnexpectedNalCount() const { return unexpectedNalTypes_; }

    // RFC 1982 serial comparison of sequence numbers: a is newer than b.
    static bool isNewer(uint16_t a, uint16_t b) {
        return static_cast<int16_t>(static_cast<uint16_t>(a - b)) > 0;
    }

  private:
    // Bytes assembled for a sample, which then gets a copy of its own size.
    // Never zero-filled: every byte handed on has been written.
    class UnitBuffer {
      public:
        uint8_t* data() { return data_.get(); }
        uint64_t size() const { return size_; }
        // Room for count more bytes at the end, which are then counted;
        // null when the buffer would pass limit.
        uint8_t* extend(uint64_t count, uint64_t limit);
        void truncate(uint64_t size) { size_ = size; }
        void clear() { size_ = 0; }
        // The unit's bytes in storage of their own, for a sample; the
        // buffer is empty again.
        std::unique_ptr<uint8_t[]> release();

      private:
        std::unique_ptr<uint8_t[]> data_;
        uint64_t size_ = 0;
        uint64_t capacity_ = 0;
    };

    // Where the bytes of the NAL unit being received go.
    enum class NalTarget { kNone, kAccessUnit, kParameterSet, kSkipped };
    // What is counted and reported once a second.
    enum Event { kLossEvent, kDiscardEvent, kUnexpectedNalEvent, kEventCount };

    void processQueue();
    void declareLoss();
    void depacketise(const uint8_t* packet, uint32_t payloadOffset, uint32_t payloadLength,
                     uint32_t timestamp);
    int depacketiseH264(const uint8_t* payload, uint32_t length, uint32_t timestamp, bool marker);
    int depacketiseJpeg(const uint8_t* payload, uint32_t length, uint32_t timestamp, bool marker);
    // NAL units: begin (header byte, then the first bytes of the rest),
    // more bytes, end. A whole unit is all three at once.
    void beginNal(uint8_t header, const uint8_t* data, uint64_t length, uint32_t timestamp);
    void appendNal(const uint8_t* data, uint64_t length);
    void endNal();
    void abortNal();
    void wholeNal(const uint8_t* nal, uint64_t length, uint32_t timestamp);
    void parameterSet(const std::vector<uint8_t>& nal);
    void openAccessUnit(uint32_t timestamp);
    void flushAccessUnit();
    void emitAudio(const uint8_t* payload, uint32_t length);
    void deliver(QVLib::AutoVideoSample& sample);
    // The unit in progress is lost: the access unit so far is handed on and
    // the media type renewed.
    void discardUnit();
    double streamTime(uint32_t timestamp, double arrival);
    void renewMediaType();
    void drop();
    // Counts an event; true when its own line may be logged now.
    bool note(Event event, uint64_t count = 1);
    void reportSuppressed(double now);

    std::vector<std::shared_ptr<RecentSample>> queue_;
    uint32_t videoSsrc_ = 0;
    uint32_t audioSsrc_ = 0;
    int payloadType_;
    int64_t frameBytes_ = 0;  // JPEG payload bytes of the picture so far
    uint32_t fuTimestamp_ = 0;
    std::weak_ptr<IRTPParserDelegate> delegate_;  // weak: the delegate owns the parser
    QVLib::MediaTypePtr mediaType_;
    int frameNumBits_ = 4;  // from the sequence parameter set (log2_max_frame_num)
    int sampleCounter_ = 0;
    std::vector<uint8_t> pendingSps_;
    std::vector<uint8_t> pendingPps_;
    Clock clock_;

    // The access unit being assembled.
    UnitBuffer accessUnit_;
    bool accessUnitOpen_ = false;
    QVLib::MediaTypePtr accessUnitMediaType_;
    double accessUnitTime_ = -1.0;
    int currentFrameNum_ = -1;
    // The NAL unit being received.
    NalTarget nalTarget_ = NalTarget::kNone;
    uint64_t nalStart_ = 0;  // offset of its length prefix in accessUnit_
    uint64_t nalBytes_ = 0;
    std::vector<uint8_t> parameterSetNal_;
    // The JPEG picture being assembled.
    UnitBuffer picture_;
    double pictureTime_ = -1.0;

    bool clockAnchored_ = false;
    double anchorTime_ = 0.0;
    int64_t ticksSinceAnchor_ = 0;
    uint32_t lastTimestamp_ = 0;

    bool closed_ = false;
    uint64_t resets_ = 0;
    uint64_t dropped_ = 0;
    uint64_t losses_ = 0;
    uint64_t lostPackets_ = 0;
    uint64_t discardedUnits_ = 0;
    uint64_t unexpectedNalTypes_ = 0;
    double lastLine_[kEventCount] = {};
    uint64_t suppressed_[kEventCount] = {};
    double lastSummary_ = 0.0;
};

}  // namespace QVLib::Network::RTP
