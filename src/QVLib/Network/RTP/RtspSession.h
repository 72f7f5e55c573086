#pragma once

// The state of one RTSP 1.0 session (RFC 2326) of the system's own client and
// the texts of its requests and the readers of its replies. No I/O, no state
// outside the record. The client speaks a small part of RTSP: one video
// track, no User-Agent, OPTIONS replies are not examined and the Transport
// header of the SETUP reply is not interpreted. The track URL is resolved
// against the description's base (RFC 2326 C.1.1).
//
// Threads: the record belongs to one RtspInputStream and is used on the I/O
// thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace QVLib::Network {

// User name, then password.
using RtspCredentials = std::pair<std::string, std::string>;

// Results of RtspSession::parseDescribeReply.
enum RtspDescribeResult : int {
    kDescribeOk = 0,
    kDescribeNoVideo = -1,        // neither a JPEG media line nor an H264 rtpmap; or too few media fields
    kDescribeBadMediaLine = -2,   // port or format of the media line not numeric
    kDescribeNoMediaLine = -3,    // an H264 rtpmap without a video media line
    kDescribeUnsafeControl = -4,  // the control attribute cannot go into a request line
};

// Results of RtspSession::parseMediaLine.
enum RtspMediaLineResult : int {
    kMediaLineOk = 0,
    kMediaLineTooFewFields = -1,
    kMediaLineNotNumeric = -2,  // port or format not decimal, or the port above 65535
};

struct RtspSession {
    enum Transport : int {
        kTransportNone = 0,
        kTransportUdp = 1,  // RTP/AVP with a client port pair
        kTransportTcp = 2,  // RTP/AVP/TCP interleaved in the control connection (RFC 2326 10.12)
    };

    // Interleaved channels offered in a TCP SETUP: RTP on 0, RTCP on 1.
    static constexpr const char* kInterleavedChannels = "0-1";

    int cseq = 2;              // CSeq of the next request; only grows
    std::string url;           // request URL with an explicit port
    std::string sessionId;     // from the last SETUP reply
    std::string trackControl;  // "a=control:" of the video track
    // The base of relative control URLs from the last DESCRIBE reply: its
    // Content-Base, else its Content-Location (RFC 2326 C.1.1); empty when
    // it had neither, and then url is the base.
    std::string contentBase;
    // A session-level "a=control:" (before any media line): the aggregate
    // control URL, relative to the base ("*" is the base itself).
    std::string aggregateControl;
    int transport = kTransportNone;

    // "CSeq: <n>\r\n", then cseq grows by one.
    std::string nextCSeqLine();

    // A non-empty authorizationLine is used unchanged; otherwise empty
    // credentials give no line and others a Basic line (RFC 7617). Callers
    // pass credentials only together with an answer to a challenge.
    std::string makeAuthorizationLine(const RtspCredentials& credentials,
                                      const std::string& authorizationLine) const;

    // Each builder consumes exactly one CSeq number.
    std::string makeOptionsRequest(const RtspCredentials& credentials, const std::string& authorizationLine);
    std::string makeDescribeRequest(const RtspCredentials& credentials, const std::string& authorizationLine);
    std::string makeSetupRequest(int clientPort, const RtspCredentials& credentials,
                                 const std::string& authorizationLine);
    std::string makePlayRequest(const RtspCredentials& credentials, const std::string& authorizationLine);
    // The keep-alive: carries the session id and no authorization line.
    std::string makeSetParameterRequest();

    // The request URI of SETUP: trackControl resolved against contentBase,
    // or url when there is none (resolveControlUrl).
    std::string getTrackUrl() const;

    // The request URI of PLAY and of the keep-alive: the aggregate control
    // URL (RFC 2326 C.1.1), which is the base unless the description names
    // another; url when the description gave neither.
    std::string getAggregateUrl() const;

    // RFC 2326 C.1.1: a control URL relative to base. An absolute URL is used
    // as it is and "*" stands for base itself. A path from the root replaces
    // base's path. Otherwise the control is appended as a path segment: after
    // base when base ends in "/", else after a "/" inserted at the end of
    // base's path, before its query ("rtsp://h/cam?ch=1" and "track1" give
    // "rtsp://h/cam/track1?ch=1"). Cameras expect the appended form rather
    // than RFC 3986's replacement of the last segment.
    static std::string resolveControlUrl(const std::string& base, const std::string& control);

    // Reads the session description (RFC 4566) among the lines of a DESCRIBE
    // reply (status, headers and body, split at CR LF). payloadType is the
    // caller's guess in, the video payload type out; sps, pps and
    // profileLevelId come from the H.264 fmtp attribute (RFC 6184 8.1) and
    // are written only when found. Sets trackControl. RtspDescribeResult.
    int parseDescribeReply(const std::vector<std::string>& lines, int& mediaPort, int& payloadType,
                           std::vector<uint8_t>& sps, std::vector<uint8_t>& pps,
                           std::vector<uint8_t>& profileLevelId);

    // Stores the id of the last "Session:" line (RFC 2326 12.37); 0 when one
    // was found, else -1. An id with control characters or blanks is refused.
    int parseSetupReply(const std::vector<std::string>& lines);

    // "<media> <port> <proto> <fmt> ..." of an "m=" line. RtspMediaLineResult.
    static int parseMediaLine(const std::string& text, std::string& media, int& port, std::string& protocol,
                              int& format);

    // True when the text can stand in a request line or header value: no
    // control characters (CR, LF and NUL included), no blanks, no DEL.
    static bool isSafeToken(std::string_view text);
};

}  // namespace QVLib::Network
