#pragma once

// Depacketiser of the RTSP client: turns the RTP packets (RFC 3550) of one
// session into samples. Video packets are put back into sequence order and
// losses are noticed; H.264 comes as single NAL units, STAP-A and FU-A
// (RFC 6184, packetisation modes 0 and 1), JPEG per RFC 2435, and G.711
// u-law audio (payload type 0, RFC 3551) may share the session. Every finished
// unit becomes one sample stamped with the local clock and goes to the
// delegate.
//
// Outside input: every offset is checked against the packet's length; a
// packet that breaks its own header or payload format is dropped and counted,
// never read past its end.
//
// Threads: single-threaded; every call comes from the owner on the I/O
// thread, and the delegate is called synchronously from parsePacket.

#include <cstdint>
#include <memory>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/CircularBuffer.h"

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
    // The NAL unit or JPEG frame being assembled may grow to this size.
    static constexpr uint64_t kMaxUnitBytes = 4 * 1024 * 1024;
    // A gap in the sequence is declared lost when this many packets wait.
    static constexpr std::size_t kLossQueueLength = 11;
    // A packet this far behind the last processed one is late (dropped); one
    // further behind is taken as a restart of the sequence (RFC 3550 A.1).
    static constexpr uint16_t kMaxMisorder = 100;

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
    RTPParser(IRTPParserDelegatePtr delegate, int payloadType);
    RTPParser(const RTPParser&) = delete;
    RTPParser& operator=(const RTPParser&) = delete;

    // kOk, kNotVersion2 or kOtherVideoSsrc.
    int parsePacket(const uint8_t* data, int length);

    // The description's parameter sets: 0, or the error of decoding the
    // sequence parameter set (media type unchanged).
    int setParameterSets(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps);
    void clearMediaType();
    // Empties the queue and the unit in progress, restarts the sample
    // counter and renews the media type. The SSRCs are kept.
    void reset();
    // Drops the delegate; a parsePacket in progress stops at once.
    void close();

    const QVLib::MediaTypePtr& getMediaType() const { return mediaType_; }
    // Packets dropped as malformed (header, payload or size limits).
    uint64_t getDroppedCount() const { return dropped_; }
    // Gaps declared lost.
    uint64_t getLossCount() const { return losses_; }

    // RFC 1982 serial comparison of sequence numbers: a is newer than b.
    static bool isNewer(uint16_t a, uint16_t b) {
        return static_cast<int16_t>(static_cast<uint16_t>(a - b)) > 0;
    }

  private:
    void processQueue();
    void declareLoss();
    int depacketise(const RecentSample& record);
    int depacketiseH264(const uint8_t* payload, uint32_t length, uint32_t timestamp, bool marker);
    int depacketiseJpeg(const uint8_t* payload, uint32_t length, bool marker);
    void emitNal(const uint8_t* nal, uint64_t length);
    void emitAudio(const uint8_t* payload, uint32_t length);
    void deliver(QVLib::AutoVideoSample& sample);
    void discardUnit();
    void logDiscard();
    void renewMediaType();
    bool append(const uint8_t* data, uint64_t length);
    void drop();

    std::vector<std::shared_ptr<RecentSample>> queue_;
    uint32_t videoSsrc_ = 0;
    uint32_t audioSsrc_ = 0;
    int payloadType_;
    int64_t frameBytes_ = 0;
    uint32_t fuTimestamp_ = 0;
    QVLib::CircularBuffer buffer_;
    IRTPParserDelegatePtr delegate_;
    QVLib::MediaTypePtr mediaType_;
    int sampleCounter_ = 0;
    std::vector<uint8_t> pendingSps_;
    std::vector<uint8_t> pendingPps_;

    bool closed_ = false;
    uint64_t resets_ = 0;
    uint64_t dropped_ = 0;
    uint64_t losses_ = 0;
    uint64_t unexpectedNalTypes_ = 0;
};

}  // namespace QVLib::Network::RTP
