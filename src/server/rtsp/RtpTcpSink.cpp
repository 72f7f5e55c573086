#include "server/rtsp/RtpTcpSink.h"

#include <stdexcept>

#include "server/rtsp/Responder.h"

namespace QVLib::RtspServer {

namespace {

// Whether an access unit of length-prefixed NAL units holds an IDR slice.
bool holdsIdr(const VideoSample& sample) {
    const uint8_t* data = sample.getData();
    const uint64_t size = sample.getSize();
    uint64_t at = 0;
    while (size - at >= 5) {
        const uint64_t length = (static_cast<uint64_t>(data[at]) << 24) |
                                (static_cast<uint64_t>(data[at + 1]) << 16) |
                                (static_cast<uint64_t>(data[at + 2]) << 8) | data[at + 3];
        if (length > size - at - 4) return false;
        if (length > 0 && (data[at + 4] & 0x1F) == 5) return true;
        at += 4 + length;
    }
    return false;
}

}  // namespace

RtpTcpSink::RtpTcpSink(IRtpTcpSinkDelegate* delegate, int cameraId, std::shared_ptr<Responder> responder,
                       uint32_t ssrc, uint16_t sequenceNumber)
    : responder_(std::move(responder)),
      sequenceNumber_(sequenceNumber),
      ssrc_(ssrc),
      delegate_(delegate),
      cameraId_(cameraId) {
    if (delegate_ == nullptr || !responder_ || ssrc_ == 0 || sequenceNumber_ == 0)
        throw std::invalid_argument("RTP sink needs a delegate, a responder, an SSRC and a sequence number");
}

RtpTcpSink::~RtpTcpSink() {
    state_ = State::kGone;
    if (responder_) {
        responder_->detach();
        responder_.reset();
    }
}

void RtpTcpSink::play() {
    state_ = State::kPlaying;
}

void RtpTcpSink::close() {
    if (!responder_) return;
    const std::shared_ptr<Responder> responder = std::move(responder_);
    responder_.reset();
    responder->finish();
}

void RtpTcpSink::onLiveSample(const AutoVideoSample& sample) {
    if (!responder_) return;
    // A client that went away ends its session, played or not.
    if (responder_->isConnectionGone()) {
        delegate_->onSinkError(shared_from_this());
        return;
    }
    if (!sample || state_ != State::kPlaying) return;
    const bool h264 = sample.getIsH264();
    if (!h264 && !sample.getIsJpeg()) return;
    if (h264) {
        if (waitingForKeyFrame_ && !holdsIdr(*sample)) {
            ++dropped_;
            return;
        }
        if (responder_->isBacklogged()) {
            ++dropped_;
            waitingForKeyFrame_ = true;
            return;
        }
        waitingForKeyFrame_ = false;
    }
    const std::error_code error =
        responder_->writeSample(sample, h264 ? kPayloadTypeH264 : kPayloadTypeJpeg, sequenceNumber_, ssrc_);
    if (error) delegate_->onSinkError(shared_from_this());
}

}  // namespace QVLib::RtspServer
