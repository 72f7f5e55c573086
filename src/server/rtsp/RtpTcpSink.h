// Sends one camera's live samples to an RTSP client as RTP once its session
// plays: the Recorder hands it every sample of the camera, and it writes
// each through the responder of the session's SETUP request.
//
// A sample is left out while the client's connection holds too much
// (Responder::isBacklogged); delivery then goes on from the next key frame,
// as it starts from the first key frame after PLAY, so that the client
// never gets pictures it cannot decode.
//
// Threads: the recorder service thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "recorder/Recorder/Interfaces/ILiveVideoDelegate.h"

namespace QVLib::RtspServer {

class Responder;
class RtpTcpSink;

class IRtpTcpSinkDelegate {
  public:
    // A write failed; the session ends.
    virtual void onSinkError(const std::shared_ptr<RtpTcpSink>& sink) = 0;
    virtual ~IRtpTcpSinkDelegate() = default;
};

class RtpTcpSink final : public Recorder::ILiveVideoDelegate,
                         public std::enable_shared_from_this<RtpTcpSink> {
  public:
    enum class State { kIdle = 0, kPlaying = 1, kGone = 2 };
    static constexpr uint8_t kPayloadTypeH264 = 96;  // dynamic (RFC 3551 section 6)
    static constexpr uint8_t kPayloadTypeJpeg = 26;  // RFC 3551 section 6

    // Throws std::invalid_argument without a delegate or a responder, or
    // with a zero SSRC or initial sequence number.
    RtpTcpSink(IRtpTcpSinkDelegate* delegate, int cameraId, std::shared_ptr<Responder> responder,
               uint32_t ssrc, uint16_t sequenceNumber);
    ~RtpTcpSink() override;
    RtpTcpSink(const RtpTcpSink&) = delete;
    RtpTcpSink& operator=(const RtpTcpSink&) = delete;

    void onLiveSample(const AutoVideoSample& sample) override;
    void onEOS() override {}

    void play();
    // Finishes the responder's connection and lets go of the responder.
    void close();

    State state() const { return state_; }
    int cameraId() const { return cameraId_; }
    uint32_t ssrc() const { return ssrc_; }
    uint16_t sequenceNumber() const { return sequenceNumber_; }
    const std::shared_ptr<Responder>& responder() const { return responder_; }
    // Samples left out for a backlog or while waiting for a key frame.
    uint64_t droppedSamples() const { return dropped_; }

  private:
    State state_ = State::kIdle;
    std::shared_ptr<Responder> responder_;
    uint16_t sequenceNumber_;
    uint32_t ssrc_;
    IRtpTcpSinkDelegate* delegate_;
    int cameraId_;
    bool waitingForKeyFrame_ = true;
    uint64_t dropped_ = 0;
};

}  // namespace QVLib::RtspServer
