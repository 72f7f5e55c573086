#include "QVLib/Network/RTP/RTPParser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"
#include "QVLib/Bitstream/H264.h"
#include "QVLib/Bitstream/Jpeg.h"

namespace QVLib::Network::RTP {

namespace {

namespace Jpeg = QVLib::Codecs::Video::Jpeg;
namespace H264 = QVLib::Codecs::Video::H264;

// RFC 6184 5.2 NAL unit types of the payload structures.
constexpr int kNalSingleFirst = 1;
constexpr int kNalSingleLast = 23;
constexpr int kNalStapA = 24;
constexpr int kNalFuA = 28;
constexpr int kStapSizeBytes = 2;
constexpr int kFuHeaderBytes = 2;  // FU indicator and FU header (RFC 6184 5.8)
// The length prefix of each NAL unit in an H.264 sample.
constexpr int kNalLengthPrefix = 4;
// RTCP sender report seen in the RTP header position (RFC 3550 6.4.1: PT
// 200); such packets share the interleaved connection on the odd channel.
constexpr uint8_t kRtcpSenderReport = 200;

uint16_t read16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t read32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Bytes of a slice NAL unit (header included) enough for its header's start.
constexpr int kSliceHeaderProbeBytes = 32;
constexpr uint64_t kMinUnitCapacity = 4096;
constexpr double kNever = -1e300;
// JPEG pictures shorter than this are no pictures (as VideoSample's).
constexpr uint64_t kMinJpegBytes = 50;

void writeLengthPrefix(uint8_t* out, uint64_t length) {
    out[0] = static_cast<uint8_t>(length >> 24);
    out[1] = static_cast<uint8_t>(length >> 16);
    out[2] = static_cast<uint8_t>(length >> 8);
    out[3] = static_cast<uint8_t>(length);
}

}  // namespace

uint8_t* RTPParser::UnitBuffer::extend(uint64_t count, uint64_t limit) {
    if (count > limit || size_ > limit - count) return nullptr;
    if (size_ + count > capacity_) {
        // The buffer is kept from unit to unit and grows by doubling to the
        // largest unit seen: after the first key frames it no longer grows.
        const uint64_t wanted = std::max({size_ + count, capacity_ * 2, kMinUnitCapacity});
        auto bigger = std::make_unique_for_overwrite<uint8_t[]>(wanted);
        if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = wanted;
    }
    uint8_t* at = data_.get() + size_;
    size_ += count;
    return at;
}

std::unique_ptr<uint8_t[]> RTPParser::UnitBuffer::release() {
    // The sample keeps its bytes for as long as it is recorded or held for
    // live viewers, a minute or more: it gets storage of exactly its size,
    // one allocation and one copy a unit, and the assembly buffer stays.
    auto fitted = std::make_unique_for_overwrite<uint8_t[]>(size_ == 0 ? 1 : size_);
    if (size_ != 0) std::memcpy(fitted.get(), data_.get(), size_);
    size_ = 0;
    return fitted;
}

RTPParser::RTPParser(IRTPParserDelegatePtr delegate, int payloadType, Clock clock)
    : payloadType_(payloadType), delegate_(std::move(delegate)), clock_(std::move(clock)) {
    if (!clock_) throw std::invalid_argument("RTPParser needs a clock");
    std::fill(std::begin(lastLine_), std::end(lastLine_), kNever);
    lastSummary_ = kNever;
    reset();
}

RTPParser::RTPParser(IRTPParserDelegatePtr delegate, int payloadType, std::shared_ptr<QVLib::IClock> clock)
    : RTPParser(std::move(delegate), payloadType,
                Clock([clock = QVLib::requireClock(std::move(clock), "RTPParser")] {
                    return clock->now().getCFAbsoluteTime();
                })) {}

void RTPParser::close() {
    closed_ = true;
    delegate_.reset();
}

void RTPParser::drop() {
    ++dropped_;
}

int RTPParser::parsePacket(const uint8_t* data, int length) {
    if (closed_) return kOk;
    if (data == nullptr || length <= 0) {
        drop();
        return kOk;
    }
    if ((data[0] >> 6) != 2) return kNotVersion2;
    if (length >= 2 && data[1] == kRtcpSenderReport) return kOk;
    if (length < kRtpHeaderSize) {
        drop();
        return kOk;
    }

    // RFC 3550 5.1: CSRC list, header extension (5.3.1) and padding.
    const auto total = static_cast<uint32_t>(length);
    uint32_t offset = kRtpHeaderSize + 4u * (data[0] & 0x0F);
    if (offset > total) {
        drop();
        return kOk;
    }
    if ((data[0] & 0x10) != 0) {
        if (total - offset < 4) {
            drop();
            return kOk;
        }
        const uint32_t extensionBytes = 4u * read16(data + offset + 2);
        if (total - offset - 4 < extensionBytes) {
            drop();
            return kOk;
        }
        offset += 4 + extensionBytes;
    }
    uint32_t padding = 0;
    if ((data[0] & 0x20) != 0) {
        padding = data[length - 1];
        if (padding == 0 || padding > total - offset) {
            drop();
            return kOk;
        }
    }
    const uint32_t payloadLength = total - offset - padding;

    const int pt = data[1] & 0x7F;
    const uint16_t seq = read16(data + 2);
    const uint32_t timestamp = read32(data + 4);
    const uint32_t ssrc = read32(data + 8);

    if (pt != payloadType_) {
        if (pt == kAudioPayloadType && ssrc != 0) {
            if (audioSsrc_ == 0) audioSsrc_ = ssrc;
            if (audioSsrc_ == ssrc) {
                emitAudio(data + offset, payloadLength);
                return kOk;
            }
        }
        if (pt != kAudioPayloadType || payloadType_ != kJpegPayloadType) return kOk;
    }

    if (videoSsrc_ == 0) {
        videoSsrc_ = ssrc;
    } else if (ssrc != videoSsrc_) {
        return kOtherVideoSsrc;
    }

    // The packet that comes next in sequence (the usual case) is
    // depacketised where it lies; the head record only remembers its number.
    if (queue_.empty() ||
        (queue_.size() == 1 && queue_[0]->data.empty() && seq == static_cast<uint16_t>(queue_[0]->seq + 1))) {
        const uint64_t resets = resets_;
        depacketise(data, offset, payloadLength, timestamp);
        if (closed_ || resets != resets_) return kOk;
        if (queue_.empty()) queue_.push_back(std::make_shared<RecentSample>());
        queue_[0]->seq = seq;
        queue_[0]->timestamp = timestamp;
        return kOk;
    }

    bool restarted = false;
    for (const auto& record : queue_) {
        if (record->seq == seq) return kOk;  // duplicate
        if (record->data.empty() && isNewer(record->seq, seq)) {
            if (static_cast<uint16_t>(record->seq - seq) <= kMaxMisorder) return kOk;  // late
            restarted = true;
        }
    }
    if (restarted) {
        // Far behind the last processed packet: the sender started a new
        // sequence (RFC 3550 A.1); waiting for the old one would stall.
        queue_.clear();
        discardUnit();
        if (closed_) return kOk;
    }

    // Early: kept until the packets before it have come or are given up.
    auto record = std::make_shared<RecentSample>();
    record->data.assign(data, data + length);
    record->seq = seq;
    record->timestamp = timestamp;
    record->payloadOffset = offset;
    record->payloadLength = payloadLength;
    auto at = queue_.begin();
    while (at != queue_.end() && !isNewer((*at)->seq, seq)) ++at;
    queue_.insert(at, std::move(record));

    processQueue();
    return kOk;
}

void RTPParser::processQueue() {
    while (!queue_.empty() && !closed_) {
        std::size_t taken = queue_.size();
        for (std::size_t i = 0; i < queue_.size(); ++i) {
            if (queue_[i]->data.empty()) continue;
            if (i == 0 || (queue_[i - 1]->data.empty() &&
                           static_cast<uint16_t>(queue_[i - 1]->seq + 1) == queue_[i]->seq)) {
                taken = i;
                break;
            }
        }
        if (taken < queue_.size()) {
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
            const std::shared_ptr<RecentSample> record = queue_.front();
            depacketise(record->data.data(), record->payloadOffset, record->payloadLength, record->timestamp);
            std::vector<uint8_t>().swap(record->data);  // consumed
            continue;
        }
        if (queue_.size() < kLossQueueLength) return;
        declareLoss();
    }
}

void RTPParser::declareLoss() {
    const uint16_t first = queue_.front()->seq;
    uint16_t last = first;
    queue_.erase(queue_.begin());
    while (!queue_.empty() && queue_.front()->data.empty() &&
           queue_.front()->seq == static_cast<uint16_t>(last + 1)) {
        last = queue_.front()->seq;
        queue_.erase(queue_.begin());
    }
    const int next = static_cast<uint16_t>(last + 1);
    const int have = queue_.empty() ? -1 : queue_.front()->seq;
    ++losses_;
    const uint64_t missing = queue_.empty() ? 1 : static_cast<uint16_t>(have - next);
    lostPackets_ += missing;
    if (note(kLossEvent, missing)) std::fprintf(stderr, "rtp lost %d, %d, have-%d\n", first, next, have);
    discardUnit();
}

void RTPParser::depacketise(const uint8_t* packet, uint32_t payloadOffset, uint32_t payloadLength,
                            uint32_t timestamp) {
    const bool marker = (packet[1] & 0x80) != 0;
    const uint8_t* payload = packet + payloadOffset;
    if ((packet[1] & 0x7F) == kJpegPayloadType) {
        depacketiseJpeg(payload, payloadLength, timestamp, marker);
    } else {
        depacketiseH264(payload, payloadLength, timestamp, marker);
    }
}

int RTPParser::depacketiseH264(const uint8_t* payload, uint32_t length, uint32_t timestamp, bool marker) {
    if (length < 1) {
        drop();
        return kOk;
    }
    const int type = payload[0] & 0x1F;

    if (type >= kNalSingleFirst && type <= kNalSingleLast) {
        // RFC 6184 5.6: the payload is the NAL unit.
        if (nalTarget_ != NalTarget::kNone) {
            discardUnit();
            if (closed_) return kOk;
        }
        wholeNal(payload, length, timestamp);
        return kOk;
    }

    if (type == kNalStapA) {
        // RFC 6184 5.7.1: 16-bit size, then that many bytes of NAL unit, repeated.
        if (nalTarget_ != NalTarget::kNone) {
            discardUnit();
            if (closed_) return kOk;
        }
        const uint64_t resets = resets_;
        uint32_t pos = 1;
        while (pos < length) {
            if (length - pos < kStapSizeBytes) {
                QVLib::logError(__FILE__, __LINE__, "STAP-A size beyond packet",
                                static_cast<int>(length - pos));
                drop();
                return kStapOverrun;
            }
            const uint32_t size = read16(payload + pos);
            if (size == 0 || size > length - pos - kStapSizeBytes) {
                QVLib::logError(__FILE__, __LINE__, "STAP-A unit beyond packet", static_cast<int>(size));
                drop();
                return kStapOverrun;
            }
            wholeNal(payload + pos + kStapSizeBytes, size, timestamp);
            if (closed_ || resets != resets_) return kOk;
            pos += kStapSizeBytes + size;
        }
        return kOk;
    }

    if (type == kNalFuA) {
        // RFC 6184 5.8.
        if (length < kFuHeaderBytes) {
            drop();
            return kOk;
        }
        const uint8_t indicator = payload[0];
        const uint8_t header = payload[1];
        const bool start = (header & 0x80) != 0;
        const bool end = (header & 0x40) != 0;
        const uint8_t* fragment = payload + kFuHeaderBytes;
        const uint32_t fragmentBytes = length - kFuHeaderBytes;
        if (nalTarget_ != NalTarget::kNone && start) {
            // A new unit begins before the last one ended: the unfinished
            // unit cannot be decoded, whatever its timestamp.
            discardUnit();
            if (closed_) return kOk;
        }
        if (nalTarget_ == NalTarget::kNone) {
            if (!start) {
                // A fragment without its start.
                discardUnit();
                return kOk;
            }
            // The reassembled NAL header: F and NRI of the indicator, type
            // of the FU header.
            beginNal(static_cast<uint8_t>((indicator & 0xE0) | (header & 0x1F)), fragment, fragmentBytes,
                     timestamp);
        } else {
            appendNal(fragment, fragmentBytes);
        }
        fuTimestamp_ = timestamp;
        if ((marker || end) && nalTarget_ != NalTarget::kNone) endNal();
        return kOk;
    }

    // Types 0 and 30, 31 are unspecified; 25 to 27 and 29 (STAP-B, MTAP,
    // FU-B) belong to the interleaved mode, which is not negotiated.
    ++unexpectedNalTypes_;
    if (note(kUnexpectedNalEvent)) QVLib::logError(__FILE__, __LINE__, "unexpected h264 NAL type", type);
    return kOk;
}

void RTPParser::wholeNal(const uint8_t* nal, uint64_t length, uint32_t timestamp) {
    beginNal(nal[0], nal + 1, length - 1, timestamp);
    if (nalTarget_ != NalTarget::kNone) endNal();
}

void RTPParser::beginNal(uint8_t header, const uint8_t* data, uint64_t length, uint32_t timestamp) {
    const int type = header & 0x1F;
    nalBytes_ = 1;
    if (H264::isAccessUnitStartType(type)) {
        // H.264 7.4.1.2.3: these begin an access unit. They are not kept
        // (the parameter sets go into the media type), and the access unit
        // being assembled is handed on by the next picture's first slice:
        // some packetisers repeat the parameter sets before every slice of
        // a key picture, which must not cut the picture apart.
        if (type == H264::kNalSps || type == H264::kNalPps) {
            nalTarget_ = NalTarget::kParameterSet;
            parameterSetNal_.assign(1, header);
        } else {
            nalTarget_ = NalTarget::kSkipped;
        }
        appendNal(data, length);
        return;
    }
    if (!mediaType_) {
        // No parameter sets yet: nothing can be decoded.
        nalTarget_ = NalTarget::kSkipped;
        return;
    }
    // The start of the slice header (7.3.3) decides whether the unit joins
    // the access unit being assembled.
    uint8_t probe[kSliceHeaderProbeBytes];
    probe[0] = header;
    const uint64_t probeBytes = std::min<uint64_t>(length, kSliceHeaderProbeBytes - 1);
    if (probeBytes != 0) std::memcpy(probe + 1, data, probeBytes);
    const H264::SliceHeaderStart slice =
        H264::parseSliceHeader(probe, static_cast<int>(probeBytes + 1), frameNumBits_);
    const int frameNum = slice.error != 0 ? -1 : slice.frameNum;
    const bool samePicture =
        accessUnitOpen_ && slice.error == 0 && slice.firstMbInSlice != 0 && frameNum == currentFrameNum_;
    if (!samePicture) {
        flushAccessUnit();
        if (closed_) return;
        openAccessUnit(timestamp);
        currentFrameNum_ = frameNum;
    }
    nalStart_ = accessUnit_.size();
    uint8_t* out = accessUnit_.extend(kNalLengthPrefix + 1, kMaxAccessUnitBytes);
    if (out == nullptr) {
        nalTarget_ = NalTarget::kNone;
        drop();
        discardUnit();
        return;
    }
    out[kNalLengthPrefix] = header;
    nalTarget_ = NalTarget::kAccessUnit;
    appendNal(data, length);
}

void RTPParser::appendNal(const uint8_t* data, uint64_t length) {
    if (length == 0 || nalTarget_ == NalTarget::kNone || nalTarget_ == NalTarget::kSkipped) return;
    if (length > kMaxUnitBytes - std::min(nalBytes_, kMaxUnitBytes)) {
        // Larger than any unit this parser takes: lost.
        drop();
        discardUnit();
        return;
    }
    nalBytes_ += length;
    if (nalTarget_ == NalTarget::kParameterSet) {
        parameterSetNal_.insert(parameterSetNal_.end(), data, data + length);
        return;
    }
    uint8_t* out = accessUnit_.extend(length, kMaxAccessUnitBytes);
    if (out == nullptr) {
        drop();
        discardUnit();
        return;
    }
    std::memcpy(out, data, length);
}

void RTPParser::endNal() {
    const NalTarget target = nalTarget_;
    nalTarget_ = NalTarget::kNone;
    if (target == NalTarget::kAccessUnit) {
        writeLengthPrefix(accessUnit_.data() + nalStart_, accessUnit_.size() - nalStart_ - kNalLengthPrefix);
    } else if (target == NalTarget::kParameterSet) {
        parameterSet(parameterSetNal_);
    }
}

void RTPParser::abortNal() {
    if (nalTarget_ == NalTarget::kAccessUnit) accessUnit_.truncate(nalStart_);
    nalTarget_ = NalTarget::kNone;
}

void RTPParser::parameterSet(const std::vector<uint8_t>& nal) {
    const int type = nal[0] & 0x1F;
    (type == H264::kNalSps ? pendingSps_ : pendingPps_) = nal;
    if (!pendingSps_.empty() && !pendingPps_.empty() && setParameterSets(pendingSps_, pendingPps_) == 0) {
        pendingSps_.clear();
        pendingPps_.clear();
    }
}

void RTPParser::openAccessUnit(uint32_t timestamp) {
    accessUnitOpen_ = true;
    accessUnitMediaType_ = mediaType_;
    accessUnit_.clear();
    const double arrival = clock_();
    accessUnitTime_ = streamTime(timestamp, arrival);
    reportSuppressed(arrival);
}

void RTPParser::flushAccessUnit() {
    if (!accessUnitOpen_) return;
    accessUnitOpen_ = false;
    const uint64_t size = accessUnit_.size();
    if (size == 0 || !accessUnitMediaType_) return;
    QVLib::AutoVideoSample sample =
        QVLib::VideoSample::createH264Sample(nullptr, 0, accessUnitMediaType_.get());
    if (!sample) {
        reset();
        return;
    }
    sample->adoptData(accessUnit_.release(), size);
    sample->setSn(static_cast<uint32_t>(sampleCounter_++));
    sample->setTime(accessUnitTime_);
    deliver(sample);
}

int RTPParser::depacketiseJpeg(const uint8_t* payload, uint32_t length, uint32_t timestamp, bool marker) {
    // RFC 2435 3.1: main JPEG header.
    if (length < kJpegHeaderSize) {
        drop();
        return kOk;
    }
    const int64_t fragmentOffset = (static_cast<int64_t>(payload[1]) << 16) | (payload[2] << 8) | payload[3];
    const int type = payload[4];
    const int q = payload[5];
    const int width = payload[6] * 8;
    const int height = payload[7] * 8;

    if (fragmentOffset != frameBytes_) {
        if (frameBytes_ != 0) {
            ++discardedUnits_;
            note(kDiscardEvent);
        }
        reset();
        if (fragmentOffset != 0) return kJpegOffsetMismatch;
    }

    uint32_t headerLength = kJpegHeaderSize;
    int restartInterval = 0;
    if (type >= 64) {
        // RFC 2435 3.1.7: restart marker header in every packet of types 64-127.
        if (length < kJpegHeaderSize + kJpegRestartHeaderSize) {
            drop();
            return kOk;
        }
        restartInterval = read16(payload + kJpegHeaderSize);
        headerLength += kJpegRestartHeaderSize;
    }

    if (fragmentOffset == 0) {
        uint8_t madeTables[Jpeg::kQuantTablesSize];
        const uint8_t* tables = madeTables;
        int tablesLength = Jpeg::kQuantTablesSize;
        if (q < 128) {
            Jpeg::makeQuantTables(madeTables, q);
        } else {
            // RFC 2435 3.1.8: the tables follow in the first packet of the frame.
            if (length - headerLength < kJpegQuantHeaderSize) {
                drop();
                return kOk;
            }
            const uint32_t tableBytes = read16(payload + headerLength + 2);
            if (tableBytes > kMaxJpegQuantTablesBytes ||
                tableBytes > length - headerLength - kJpegQuantHeaderSize) {
                drop();
                return kOk;
            }
            headerLength += kJpegQuantHeaderSize + tableBytes;
            if (tableBytes != 0) {
                tables = payload + headerLength - tableBytes;
                tablesLength = static_cast<int>(tableBytes);
            } else {
                Jpeg::makeQuantTables(madeTables, q);
            }
        }
        picture_.clear();
        const double arrival = clock_();
        pictureTime_ = streamTime(timestamp, arrival);
        reportSuppressed(arrival);
        // Types 64-127 are types 0-63 with restart markers.
        const int baseType = (type >= 64 && type < 128) ? type - 64 : type;
        const auto headerBytes = static_cast<uint64_t>(Jpeg::getHeaderSize(tablesLength, restartInterval));
        uint8_t* out = picture_.extend(headerBytes, kMaxUnitBytes);
        if (out == nullptr) {
            drop();
            reset();
            return kOk;
        }
        Jpeg::makeHeaders(out, baseType, width, height, tables, tablesLength, restartInterval);
    }

    const uint32_t scanBytes = length - headerLength;
    if (scanBytes > 0) {
        uint8_t* out = picture_.extend(scanBytes, kMaxUnitBytes);
        if (out == nullptr) {
            // Larger than any picture this parser takes: lost.
            drop();
            ++discardedUnits_;
            note(kDiscardEvent);
            reset();
            return kOk;
        }
        std::memcpy(out, payload + headerLength, scanBytes);
    }
    frameBytes_ += scanBytes;

    if (marker) {
        // The picture runs from the SOI the headers begin with to its EOI;
        // the sample takes the buffer over.
        const uint8_t* begin = picture_.data();
        const uint8_t* start = nullptr;
        const uint8_t* end = nullptr;
        const uint64_t size = picture_.size();
        const bool found =
            size >= kMinJpegBytes && Jpeg::findImage(begin, size, &start, &end) && start == begin;
        frameBytes_ = 0;
        if (!found) {
            ++discardedUnits_;
            note(kDiscardEvent);
            picture_.clear();
            reset();
            return kOk;
        }
        QVLib::AutoVideoSample sample =
            QVLib::VideoSample::create(nullptr, 0, QVLib::VideoSample::kJpeg, nullptr, width, height);
        if (!sample) {
            reset();
            return kOk;
        }
        sample->adoptData(picture_.release(), static_cast<uint64_t>(end - start));
        sample->setTime(pictureTime_);
        deliver(sample);
    }
    return kOk;
}

void RTPParser::emitAudio(const uint8_t* payload, uint32_t length) {
    if (length == 0) {
        drop();
        return;
    }
    QVLib::AutoVideoSample sample = QVLib::VideoSample::createAudioSample(payload, length);
    if (!sample) return;
    sample->setTime(clock_());
    deliver(sample);
}

void RTPParser::deliver(QVLib::AutoVideoSample& sample) {
    if (closed_) return;
    const IRTPParserDelegatePtr delegate = delegate_.lock();
    if (delegate) delegate->rtspStreamProcessSample(sample);
}

double RTPParser::streamTime(uint32_t timestamp, double arrival) {
    if (clockAnchored_) {
        // The signed difference: wraps of the 32-bit timestamp cancel out.
        ticksSinceAnchor_ += static_cast<int32_t>(timestamp - lastTimestamp_);
    } else {
        clockAnchored_ = true;
        anchorTime_ = arrival;
        ticksSinceAnchor_ = 0;
    }
    lastTimestamp_ = timestamp;
    double time = anchorTime_ + static_cast<double>(ticksSinceAnchor_) / kVideoClockRate;
    if (std::fabs(time - arrival) > kMaxClockSkewSeconds) {
        anchorTime_ = arrival;
        ticksSinceAnchor_ = 0;
        time = arrival;
    }
    return time;
}

void RTPParser::discardUnit() {
    if (nalTarget_ != NalTarget::kNone) {
        ++discardedUnits_;
        if (note(kDiscardEvent)) {
            QVLib::logError(__FILE__, __LINE__, "unfinished unit discarded", static_cast<int>(nalBytes_));
        }
    }
    abortNal();
    picture_.clear();
    frameBytes_ = 0;
    // What the access unit holds so far was made before the break.
    flushAccessUnit();
    renewMediaType();
}

void RTPParser::renewMediaType() {
    // A distinct but equal media type tells consumers that the stream broke
    // off here (a decoder restarts from the next key frame).
    if (mediaType_ && mediaType_->getIsH264()) {
        mediaType_ = QVLib::MediaType::createH264(*mediaType_->getH264MediaType());
    }
}

void RTPParser::reset() {
    queue_.clear();
    sampleCounter_ = 0;
    abortNal();
    accessUnitOpen_ = false;
    accessUnit_.clear();
    currentFrameNum_ = -1;
    picture_.clear();
    frameBytes_ = 0;
    renewMediaType();
    ++resets_;
}

bool RTPParser::note(Event event, uint64_t count) {
    const double now = clock_();
    reportSuppressed(now);
    if (now - lastLine_[event] >= kReportPeriodSeconds) {
        lastLine_[event] = now;
        return true;
    }
    // The count goes out a period after the window's first line.
    if (std::all_of(std::begin(suppressed_), std::end(suppressed_), [](uint64_t n) { return n == 0; }))
        lastSummary_ = now;
    suppressed_[event] += count;
    return false;
}

void RTPParser::reportSuppressed(double now) {
    if (now - lastSummary_ < kReportPeriodSeconds) return;
    if (std::all_of(std::begin(suppressed_), std::end(suppressed_), [](uint64_t n) { return n == 0; }))
        return;
    lastSummary_ = now;
    const std::string counts = "lost packets " + std::to_string(suppressed_[kLossEvent]) +
                               ", discarded units " + std::to_string(suppressed_[kDiscardEvent]) +
                               ", unexpected NAL types " + std::to_string(suppressed_[kUnexpectedNalEvent]);
    QVLib::logError(__FILE__, __LINE__, "rtp events not logged singly", counts);
    std::fill(std::begin(suppressed_), std::end(suppressed_), 0);
}

void RTPParser::clearMediaType() {
    mediaType_.reset();
}

int RTPParser::setParameterSets(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps) {
    if (mediaType_ && mediaType_->getIsH264()) {
        const QVLib::H264MediaType* current = mediaType_->getH264MediaType();
        if (current != nullptr && current->sprop1 == sps && current->sprop2 == pps) return 0;
    }
    const H264::StreamInfo info = H264::getStreamInfo(sps, pps);
    if (info.error != 0) return info.error;
    QVLib::H264MediaType h264;
    h264.width = info.width;
    h264.height = info.height;
    h264.sprop1 = sps;
    h264.sprop2 = pps;
    QVLib::MediaTypePtr mediaType = QVLib::MediaType::createH264(h264);
    if (mediaType) frameNumBits_ = info.log2MaxFrameNum;
    mediaType_ = std::move(mediaType);
    return 0;
}

}  // namespace QVLib::Network::RTP
