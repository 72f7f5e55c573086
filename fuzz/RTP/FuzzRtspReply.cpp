// RTSP reply reader and session description parser on arbitrary replies.
// Checks: nothing is read outside the input (AddressSanitizer); a reply is
// only complete when the input holds it; whatever the description or the
// SETUP reply hold, the texts that go back into requests (track control,
// session id) carry no control characters or blanks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "QVLib/Network/RTP/RtspSession.h"
#include "QVLib/Network/RTP/RtspSocket.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using QVLib::Network::RtspSession;
    using QVLib::Network::RtspSocket;

    // A copy of exactly the input's bytes, so any read past it is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    int status = -1;
    std::vector<std::string> lines;
    const int rc = RtspSocket::readResponse(bytes.empty() ? nullptr : bytes.data(), bytes.size(), "fuzz:554",
                                            status, lines);
    check(rc == 0 || rc == 1 || rc == 3 || (rc < 0 && rc >= -12));
    if (rc != 0) {
        check(lines.empty());
        // The same bytes as description lines on their own (a camera may
        // send anything as its SDP).
        std::string text(bytes.begin(), bytes.end());
        std::size_t begin = 0;
        while (begin <= text.size()) {
            const std::size_t end = text.find("\r\n", begin);
            lines.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
            if (end == std::string::npos) break;
            begin = end + 2;
        }
    } else {
        check(status >= 0);
        std::size_t total = 0;
        for (const std::string& line : lines) total += line.size() + 2;
        check(total <= bytes.size() + 2);
    }

    RtspSession session;
    session.url = "rtsp://camera:554/live";
    int mediaPort = 0;
    int payloadType = 96;
    std::vector<uint8_t> sps, pps, profile;
    if (session.parseDescribeReply(lines, mediaPort, payloadType, sps, pps, profile) == 0) {
        check(mediaPort >= 0 && mediaPort <= 65535);
    }
    check(RtspSession::isSafeToken(session.trackControl));
    session.parseSetupReply(lines);
    check(RtspSession::isSafeToken(session.sessionId));
    for (const std::string& line : lines) {
        std::string media, protocol;
        int port = 0, format = 0;
        RtspSession::parseMediaLine(line, media, port, protocol, format);
    }
    // The next requests are well formed: one request line, CR LF endings.
    session.transport = RtspSession::kTransportUdp;
    const std::string setup = session.makeSetupRequest(20002, {}, "");
    check(setup.find('\n') == setup.find("\r\n") + 1);
    const std::string play = session.makePlayRequest({}, "");
    check(play.compare(play.size() - 4, 4, "\r\n\r\n") == 0);
    return 0;
}
