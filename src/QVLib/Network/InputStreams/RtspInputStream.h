#pragma once

// The input stream of the system's own RTSP client (RFC 2326): runs one
// connection attempt after another through an RtspSocket, receives RTP on a
// UDP socket or interleaved in the control connection, turns the packets into
// samples with an RTPParser and reports to its IInputStreamDelegate.
//
// A tick (5 s unless the owner gives another period) keeps the session alive
// and watches for silence: an attempt that yields no sample within
// kSilentTicksLimit + 1 ticks is abandoned and the next (port, transport)
// pair of the list is tried; once samples flow, a silence of as long ends in
// inputStreamDisconnected and a new attempt on the same pair. The list
// cycles without end, one attempt per kSilentTicksLimit + 1 ticks. A
// control connection that the camera closes while samples flow is a
// disconnect at once. Refused credentials are reported once per outage, and
// the next login waits (see kMaxLoginDelay).
//
// Threads: everything, including every delegate call, runs on the thread of
// the I/O context given at construction (which must also be the one of
// AsioUrlLoaderFactory); start, stop and close must be called there too.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/InputStreams/IInputStream.h"
#include "QVLib/Network/RTP/IRTPSocket.h"
#include "QVLib/Network/RTP/RTPParser.h"
#include "QVLib/Network/RTP/ReceiveWatermark.h"
#include "QVLib/Network/RTP/RtspSession.h"
#include "QVLib/Network/RTP/RtspSocket.h"

namespace QVLib::Network::InputStreams {

class RtspInputStream : public IInputStream,
                        public QVLib::Network::RTP::IRTSPSocketDelegate,
                        public QVLib::Network::RTP::IRTPSocketDelegate,
                        public QVLib::Network::RTP::IRTPParserDelegate,
                        public std::enable_shared_from_this<RtspInputStream> {
  public:
    static constexpr std::chrono::milliseconds kTickPeriod{5000};
    // Ticks without a sample that pass before the attempt is given up.
    static constexpr int kSilentTicksLimit = 3;
    static constexpr int kDefaultRtspPort = 554;
    // After the camera refuses the credentials the next attempt waits one
    // attempt period (kSilentTicksLimit + 1 ticks), twice as long after each
    // further refusal, up to this: a wrong password must not lock the
    // camera's account.
    static constexpr std::chrono::milliseconds kMaxLoginDelay{5 * 60 * 1000};

    // (port, transport kind) of one attempt; kind as RtspSession::Transport.
    using TransportEntry = std::pair<int, int>;

    // The control connections come from loaders (must not be null), whose
    // I/O context runs the stream.
    RtspInputStream(QVLib::Network::Client::AsioUrlLoaderFactoryPtr loaders, std::string url,
                    int alternativePort, RtspCredentials credentials, IInputStreamDelegatePtr delegate,
                    std::chrono::milliseconds tickPeriod = kTickPeriod,
                    std::chrono::milliseconds maxLoginDelay = kMaxLoginDelay);
    ~RtspInputStream() override;
    RtspInputStream(const RtspInputStream&) = delete;
    RtspInputStream& operator=(const RtspInputStream&) = delete;

    // "UDP" (exact case) selects UDP, anything else interleaved TCP. Returns 0.
    int setTransport(const std::string& text);
    // The clock that anchors the sample times and on which the tick, the
    // silence watchdog and the login delay run (the owner's; its loaders'
    // until set). Set before start().
    void setClock(std::shared_ptr<QVLib::IClock> clock) {
        clock_ = QVLib::requireClock(std::move(clock), "RtspInputStream");
    }

    // IInputStream. start() stops any previous run first; 0, or the URL's
    // parse error, or the control connection's connect error (-1 empty host,
    // -2 port 0); the stream stays stopped on an error.
    int start() override;
    int stop() override;
    InputStreamState getState() override { return state_; }
    void close() override;

    const std::vector<TransportEntry>& getTransports() const { return transports_; }
    const RtspSession& getSession() const { return session_; }
    // Datagrams refused because they came from another address than the camera's.
    uint64_t getRejectedDatagramCount() const;

    // IRTSPSocketDelegate
    void rtspSocketDescribed(int payloadType) override;
    void rtspSocketDescribedH264(int payloadType, const std::vector<uint8_t>& sps,
                                 const std::vector<uint8_t>& pps,
                                 const std::vector<uint8_t>& profileLevelId) override;
    int rtspSocketPrepareRtpPort(int mediaPort, int* clientPort) override;
    void rtspSocketData(int channel, const uint8_t* packet, std::size_t length) override;
    void rtspSocketClosed() override;
    void rtspSocketAccessDenied() override;

    // IRTPSocketDelegate
    int rtpSocketReceivedData(QVLib::Network::RTP::IRTPSocketPtr socket,
                              QVLib::CircularBuffer& buffer) override;

    // IRTPParserDelegate
    void rtspStreamProcessSample(QVLib::AutoVideoSample& sample) override;

  private:
    struct Io;

    int connect();
    void closeConnection();
    void scheduleTimer();
    void scheduleTimer(std::chrono::milliseconds delay);
    void armTimer(uint64_t timerId, std::chrono::milliseconds wait);
    void onTimer(uint64_t timerId);
    // Samples stopped or the camera closed the connection: the notice, then
    // a new attempt on the same entry.
    void connectionLost();
    // The next (port, transport) pair of the list.
    void rotateTransports();
    void resolveCamera();
    int parseRtpPacket(const uint8_t* data, int length);
    void restartLater();

    InputStreamState state_ = InputStreamStateStopped;
    std::string url_;
    int alternativePort_;
    std::string host_;
    RtspCredentials credentials_;
    IInputStreamDelegateWeakPtr delegate_;  // weak: the delegate owns the stream
    RtspSession session_;
    std::shared_ptr<RtspSocket> socket_;
    QVLib::Network::RTP::IRTPSocketPtr rtpSocket_;
    std::shared_ptr<QVLib::Network::RTP::RTPParser> parser_;
    int urlPort_ = kDefaultRtspPort;
    QVLib::Network::Client::AsioUrlLoaderFactoryPtr loaders_;
    QVLib::Network::Client::BoostIoServicePtr ioService_;
    int silentTicks_ = 0;
    std::vector<TransportEntry> transports_;

    std::chrono::milliseconds tickPeriod_;
    std::chrono::milliseconds maxLoginDelay_;
    std::unique_ptr<Io> io_;
    uint64_t attempt_ = 0;                            // grows with every connection attempt and every stop
    uint64_t timerId_ = 0;                            // the armed timer's number; older completions are stale
    std::chrono::steady_clock::time_point deadline_;  // of the armed timer, on clock_
    // What the armed timer does when it fires: the tick, a full restart
    // (after foreign packets), or the next attempt (after a refused login).
    enum class TimerDuty { Tick, Restart, Connect };
    TimerDuty timerDuty_ = TimerDuty::Tick;
    int refusedLogins_ = 0;  // refusals since the last sample
    bool accessDeniedReported_ = false;
    uint64_t rejectedBefore_ = 0;
    std::shared_ptr<QVLib::IClock> clock_;
    // Interleaved media: the bytes since the last sample, and the mark that
    // lets the control connection gather them (reset with each connection).
    uint64_t interleavedBytes_ = 0;
    QVLib::Network::RTP::ReceiveWatermark watermark_;
};

}  // namespace QVLib::Network::InputStreams
