#pragma once

// The control connection of one RTSP session (RFC 2326) of the system's own
// client: connects over TCP, sends OPTIONS, DESCRIBE, SETUP and PLAY in turn,
// answers authentication challenges and writes the keep-alive while playing.
//
// One reader takes the connection's bytes apart: replies (RFC 2326 7) and
// interleaved frames (RFC 2326 10.12) may come in any order, frames also
// before the reply to PLAY (a camera whose stream already runs starts sending
// at once) and between keep-alive replies. Frames go to the owner as they
// come, in place in the receive buffer; replies go to the handler of the
// current state. Every call of the owner goes through one place
// (callDelegate).
//
// The socket has no timers: the owner's tick calls sendKeepAlive and the
// owner's watchdog ends attempts that stall. It never loops against a
// refusing server: each request is repeated with credentials once (then the
// owner hears rtspSocketAccessDenied), and the transport is switched once
// after "461 Unsupported Transport".
//
// Threads: every call and callback runs on the thread of the shared I/O
// context; no locks. The socket does not touch its own state after handing
// data to the owner (the owner may close it from inside that call).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/RTP/RtspSession.h"

namespace QVLib {
class CircularBuffer;
}

namespace QVLib::Network::RTP {

class IRTSPSocketDelegate {
  public:
    // DESCRIBE succeeded; the description carries no H.264 parameter sets.
    virtual void rtspSocketDescribed(int payloadType) = 0;
    // DESCRIBE succeeded with a sequence parameter set (pps and
    // profileLevelId may be empty).
    virtual void rtspSocketDescribedH264(int payloadType, const std::vector<uint8_t>& sps,
                                         const std::vector<uint8_t>& pps,
                                         const std::vector<uint8_t>& profileLevelId) = 0;
    // Called before every SETUP: (re)open the RTP receiving socket, asking
    // for mediaPort (0: any), and store the bound port in *clientPort.
    // Returns 0, or -1 when no port could be bound (no UDP SETUP is sent then).
    virtual int rtspSocketPrepareRtpPort(int mediaPort, int* clientPort) = 0;
    // One interleaved frame: channel and the packet (valid during the call
    // only). Frames are handed on in any state.
    virtual void rtspSocketData(int channel, const uint8_t* packet, std::size_t length) = 0;
    // The connection ended or failed.
    virtual void rtspSocketClosed() = 0;
    // The server refused the credentials (a second 401 to one request, or a
    // 401 that cannot be answered).
    virtual void rtspSocketAccessDenied() = 0;

    virtual ~IRTSPSocketDelegate() = default;
};
using IRTSPSocketDelegatePtr = std::shared_ptr<IRTSPSocketDelegate>;

}  // namespace QVLib::Network::RTP

namespace QVLib::Network {

class RtspSocket : public QVLib::Network::Client::IUrlLoaderDelegate,
                   public std::enable_shared_from_this<RtspSocket> {
  public:
    enum State : int {
        Disconnected = 0,
        Connecting = 1,
        WaitingOptions = 2,
        WaitingDescribe = 3,
        WaitingDescribeWithCreds = 4,
        WaitingSetup = 5,
        WaitingPlay = 6,
        Playing = 7,
        Closed = 8,
    };

    // Results of readResponse.
    enum ReadResult : int {
        kReplyComplete = 0,
        kReplyNeedHeader = 1,
        kReplyNeedBody = 3,
        kReplyNoLines = -1,
        kReplyNoStatusLine = -2,
        kReplyShortStatusLine = -3,
        kReplyBadStatus = -4,
        kReplyBadContentLength = -10,
        kReplyHeaderTooLarge = -11,
        kReplyBodyTooLarge = -12,
    };

    // One unit read from the connection (readMessage).
    struct Message {
        enum Kind : int {
            kNeedMore = 0,   // incomplete: wait for more bytes
            kFrame = 1,      // an interleaved frame: channel, packet, packetLength
            kReply = 2,      // a reply: status, lines
            kMalformed = 3,  // a text that is no reply, or bytes that are neither (logged)
            kSkip = 4,       // line breaks between messages
        };
        Kind kind = kNeedMore;
        std::size_t consumed = 0;  // bytes the unit takes from the front
        int channel = -1;
        const uint8_t* packet = nullptr;
        std::size_t packetLength = 0;
        int status = 0;
        std::vector<std::string> lines;
    };

    // Limits on what a server may send in one reply.
    static constexpr std::size_t kMaxReplyHeaderBytes = 16 * 1024;
    static constexpr std::size_t kMaxReplyBodyBytes = 64 * 1024;
    // The standard RTSP port (RFC 2326 3.2), tried once when another port
    // drops the connection after OPTIONS.
    static constexpr int kDefaultRtspPort = 554;

    // The control connection's TCP loader comes from loaders (must not be null).
    RtspSocket(QVLib::Network::RTP::IRTSPSocketDelegatePtr delegate, RtspCredentials credentials,
               RtspSession* session, QVLib::Network::Client::AsioUrlLoaderFactoryPtr loaders);
    ~RtspSocket() override;
    RtspSocket(const RtspSocket&) = delete;
    RtspSocket& operator=(const RtspSocket&) = delete;

    // 0 when the TCP loader was made; -1 for an empty host, -2 for port 0,
    // -3 when called outside Disconnected.
    int connect(const std::string& host, int port);
    // State Closed; closes the loader and drops the delegate. No TEARDOWN.
    // Safe in any state, also twice.
    void close();
    // While Playing only: writes the SET_PARAMETER keep-alive.
    void sendKeepAlive();

    // While Playing only: the bytes that gather before the connection's
    // reader wakes (IUrlLoader::setReceiveLowWatermark). 0, or -1.
    int setReceiveLowWatermark(int bytes);

    int getState() const { return state_; }
    int getPort() const { return port_; }

    // Reads one reply from the front of data (nothing is consumed). On 0,
    // status and lines (the whole reply split at CR LF: status line,
    // headers and, with a Content-Length, the body) are set. Malformed
    // replies are logged with label. ReadResult.
    static int readResponse(const uint8_t* data, std::size_t size, const std::string& label, int& status,
                            std::vector<std::string>& lines);
    // As readResponse, and consumed receives the reply's length in bytes.
    static int readResponse(const uint8_t* data, std::size_t size, const std::string& label, int& status,
                            std::vector<std::string>& lines, std::size_t& consumed);

    // Reads the unit at the front of data: an interleaved frame when it
    // starts with "$", a reply when it starts with a letter (a text that is
    // no valid reply is kMalformed and its header block is consumed), line
    // breaks to skip; other bytes are kMalformed up to the next "$".
    static Message readMessage(const uint8_t* data, std::size_t size, const std::string& label);

    // IUrlLoaderDelegate
    void urlLoaderComplete(QVLib::Network::Client::IUrlLoaderPtr loader) override;
    void urlLoaderFailed(QVLib::Network::Client::IUrlLoaderPtr loader,
                         const boost::system::error_code& error) override;
    void urlLoaderConnected(QVLib::Network::Client::IUrlLoaderPtr loader) override;
    void urlLoaderReceivedData(QVLib::Network::Client::IUrlLoaderPtr loader) override;

  private:
    enum Request : int { kOptions = 0, kDescribe, kSetup, kPlay, kRequestCount };

    void sendOptions(const std::string& authorizationLine);
    void sendDescribe(const std::string& authorizationLine, State state);
    void sendSetup(const std::string& authorizationLine);
    void sendPlay(const std::string& authorizationLine);
    void send(State state, const std::string& text);
    bool isSafeAuthorizationLine(const std::string& line) const;
    // The credentials that go with an authorization line: none without one.
    RtspCredentials credentialsFor(const std::string& authorizationLine) const;

    // The state machine: a reply in the current state.
    void onReply(int status, const std::vector<std::string>& lines);
    // The one place that calls the owner; false when the socket was closed
    // (by the owner, from inside the call) or has no owner.
    template <class Call>
    bool callDelegate(Call&& call);

    void parseOptionsResponse(int status, const std::vector<std::string>& lines);
    void parseDescribeResponse(int status, const std::vector<std::string>& lines);
    void parseSetupResponse(int status, const std::vector<std::string>& lines);
    void parsePlayResponse(int status, const std::vector<std::string>& lines);

    // 401 to a request: the one retry with credentials, or access denied.
    // Returns true when the request was sent again.
    bool answerChallenge(Request request, const std::vector<std::string>& lines);
    std::string authorizationFor(Request request) const;
    void accessDenied();
    void logReply(const std::vector<std::string>& lines) const;
    bool reconnectToDefaultPort();
    void dropConnection();

    int state_ = Disconnected;
    std::weak_ptr<QVLib::Network::RTP::IRTSPSocketDelegate> delegate_;  // weak: the delegate owns the socket
    QVLib::Network::Client::IUrlLoaderPtr connection_;
    RtspSession* session_;
    QVLib::Network::Client::AsioUrlLoaderFactoryPtr loaders_;
    RtspCredentials credentials_;
    int mediaPort_ = 0;
    int payloadType_ = 0;
    std::string label_;
    std::string host_;
    int port_ = 0;

    // The challenge line of the last 401 (chosen Digest over Basic).
    std::string challenge_;
    bool retriedWithCredentials_[kRequestCount] = {};
    bool transportSwitched_ = false;
    bool triedDefaultPort_ = false;
    // A malformed reply was logged, or a reply was handled without a new
    // request: later replies are dropped until the next request (frames
    // still go to the owner).
    bool ignoreReplies_ = false;
    uint64_t requestsSent_ = 0;
    bool keepAliveRefusalLogged_ = false;
};

}  // namespace QVLib::Network
