#include "QVLib/Network/RTP/RTPParser.h"

#include <cstdio>
#include <cstring>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"
#include "media/Bitstream/H264.h"
#include "media/Bitstream/Jpeg.h"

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

double now() {
    return QVLib::Time::toCFAbsoluteTime(QVLib::Time::getCurrentTicks());
}

}  // namespace

RTPParser::RTPParser(IRTPParserDelegatePtr delegate, int payloadType)
    : payloadType_(payloadType), buffer_(kMaxUnitBytes, 0), delegate_(std::move(delegate)) {
    reset();
}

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
    }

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
            depacketise(*record);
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
    std::fprintf(stderr, "rtp lost %d, %d, have-%d\n", first, next,
                 queue_.empty() ? -1 : queue_.front()->seq);
    ++losses_;
    discardUnit();
}

int RTPParser::depacketise(const RecentSample& record) {
    const uint8_t* packet = record.data.data();
    const bool marker = (packet[1] & 0x80) != 0;
    const uint8_t* payload = packet + record.payloadOffset;
    if ((packet[1] & 0x7F) == kJpegPayloadType) return depacketiseJpeg(payload, record.payloadLength, marker);
    return depacketiseH264(payload, record.payloadLength, record.timestamp, marker);
}

int RTPParser::depacketiseH264(const uint8_t* payload, uint32_t length, uint32_t timestamp, bool marker) {
    if (length < 1) {
        drop();
        return kOk;
    }
    const int type = payload[0] & 0x1F;

    if (type >= kNalSingleFirst && type <= kNalSingleLast) {
        // RFC 6184 5.6: the payload is the NAL unit.
        if (!buffer_.isEmpty()) {
            logDiscard();
            discardUnit();
        }
        emitNal(payload, length);
        return kOk;
    }

    if (type == kNalStapA) {
        // RFC 6184 5.7.1: 16-bit size, then that many bytes of NAL unit, repeated.
        if (!buffer_.isEmpty()) {
            logDiscard();
            discardUnit();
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
            emitNal(payload + pos + kStapSizeBytes, size);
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
        if (!buffer_.isEmpty() && start) {
            // A new unit begins before the last one ended: the unfinished
            // unit cannot be decoded, whatever its timestamp.
            logDiscard();
            discardUnit();
        }
        if (buffer_.isEmpty()) {
            if (!start) {
                discardUnit();  // a fragment without its start
                return kOk;
            }
            // The reassembled NAL header: F and NRI of the indicator, type
            // of the FU header.
            const uint8_t nalHeader = static_cast<uint8_t>((indicator & 0xE0) | (header & 0x1F));
            if (!append(&nalHeader, 1)) return kOk;
        }
        const uint32_t fragmentBytes = length - kFuHeaderBytes;
        if (fragmentBytes > 0 && !append(payload + kFuHeaderBytes, fragmentBytes)) return kOk;
        frameBytes_ += fragmentBytes;
        fuTimestamp_ = timestamp;
        if (marker || end) {
            emitNal(buffer_.getReadPointer(), buffer_.getSize());
            buffer_.clear();
            frameBytes_ = 0;
        }
        return kOk;
    }

    // Types 0 and 30, 31 are unspecified; 25 to 27 and 29 (STAP-B, MTAP,
    // FU-B) belong to the interleaved mode, which is not negotiated.
    if (unexpectedNalTypes_++ == 0) QVLib::logError(__FILE__, __LINE__, "unexpected h264 NAL type", type);
    return kOk;
}

int RTPParser::depacketiseJpeg(const uint8_t* payload, uint32_t length, bool marker) {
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
        buffer_.clear();
        // Types 64-127 are types 0-63 with restart markers.
        const int baseType = (type >= 64 && type < 128) ? type - 64 : type;
        std::vector<uint8_t> headers(
            static_cast<std::size_t>(Jpeg::getHeaderSize(tablesLength, restartInterval)));
        Jpeg::makeHeaders(headers.data(), baseType, width, height, tables, tablesLength, restartInterval);
        if (!append(headers.data(), headers.size())) return kOk;
    }

    const uint32_t scanBytes = length - headerLength;
    if (scanBytes > 0 && !append(payload + headerLength, scanBytes)) return kOk;
    frameBytes_ += scanBytes;

    if (marker) {
        QVLib::AutoVideoSample sample =
            QVLib::VideoSample::createJpegFromBuffer(buffer_.getReadPointer(), buffer_.getSize());
        buffer_.clear();
        frameBytes_ = 0;
        if (sample) {
            sample->setTime(now());
            deliver(sample);
        } else {
            reset();
        }
    }
    return kOk;
}

void RTPParser::emitNal(const uint8_t* nal, uint64_t length) {
    if (length < 1) return;
    const int type = nal[0] & 0x1F;
    if (type == H264::kNalSps || type == H264::kNalPps) {
        (type == H264::kNalSps ? pendingSps_ : pendingPps_).assign(nal, nal + length);
        if (!pendingSps_.empty() && !pendingPps_.empty() && setParameterSets(pendingSps_, pendingPps_) == 0) {
            pendingSps_.clear();
            pendingPps_.clear();
        }
        return;
    }
    if (!mediaType_) return;
    QVLib::AutoVideoSample sample =
        QVLib::VideoSample::createH264Sample(nullptr, length + kNalLengthPrefix, mediaType_.get());
    if (!sample || sample->getData() == nullptr) {
        reset();
        return;
    }
    uint8_t* out = sample->getData();
    out[0] = static_cast<uint8_t>(length >> 24);
    out[1] = static_cast<uint8_t>(length >> 16);
    out[2] = static_cast<uint8_t>(length >> 8);
    out[3] = static_cast<uint8_t>(length);
    std::memcpy(out + kNalLengthPrefix, nal, length);
    sample->setSn(static_cast<uint32_t>(sampleCounter_++));
    sample->setTime(now());
    deliver(sample);
}

void RTPParser::emitAudio(const uint8_t* payload, uint32_t length) {
    if (length == 0) {
        drop();
        return;
    }
    QVLib::AutoVideoSample sample = QVLib::VideoSample::createAudioSample(payload, length);
    if (!sample) return;
    sample->setTime(now());
    deliver(sample);
}

void RTPParser::deliver(QVLib::AutoVideoSample& sample) {
    if (closed_) return;
    const IRTPParserDelegatePtr delegate = delegate_;
    if (delegate) delegate->rtspStreamProcessSample(sample);
}

bool RTPParser::append(const uint8_t* data, uint64_t length) {
    if (buffer_.write(data, length) == QVLib::CircularBuffer::kOk) return true;
    // Larger than kMaxUnitBytes: the unit is lost.
    drop();
    discardUnit();
    return false;
}

void RTPParser::logDiscard() {
    QVLib::logError(__FILE__, __LINE__, "unfinished unit discarded", static_cast<int>(buffer_.getSize()));
}

void RTPParser::discardUnit() {
    buffer_.clear();
    frameBytes_ = 0;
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
    buffer_.clear();
    frameBytes_ = 0;
    renewMediaType();
    ++resets_;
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
    mediaType_ = QVLib::MediaType::createH264(h264);
    return 0;
}

}  // namespace QVLib::Network::RTP
