#include "QVLib/Network/RTP/RtspSession.h"

#include <cctype>
#include <cstdlib>

#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network {

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr std::string_view kProfileLevelId = "profile-level-id=";
constexpr std::string_view kSpropParameterSets = "sprop-parameter-sets=";
constexpr int kJpegPayloadType = 26;  // RFC 3551 table 5
constexpr int kMaxPort = 65535;

std::string toLower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A header name, as RTSP 1.0 takes it from HTTP (RFC 2326 section 4.2,
// RFC 9110 section 5.1), in any letter case.
bool startsWithNoCase(const std::string& text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != lowerPrefix[i]) return false;
    }
    return true;
}

}  // namespace

bool RtspSession::isSafeToken(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    return true;
}

std::string RtspSession::nextCSeqLine() {
    std::string line = "CSeq: " + std::to_string(cseq) + "\r\n";
    ++cseq;
    return line;
}

std::string RtspSession::makeAuthorizationLine(const RtspCredentials& credentials,
                                               const std::string& authorizationLine) const {
    if (!authorizationLine.empty()) return authorizationLine;
    if (credentials.first.empty() && credentials.second.empty()) return {};
    const std::string plain = credentials.first + ":" + credentials.second;
    return "Authorization: Basic " + QVLib::base64Encode(plain.data(), plain.size()) + "\r\n";
}

std::string RtspSession::makeOptionsRequest(const RtspCredentials& credentials,
                                            const std::string& authorizationLine) {
    std::string text = "OPTIONS " + url + " RTSP/1.0\r\n";
    text += nextCSeqLine();
    text += makeAuthorizationLine(credentials, authorizationLine);
    text += "\r\n";
    return text;
}

std::string RtspSession::makeDescribeRequest(const RtspCredentials& credentials,
                                             const std::string& authorizationLine) {
    std::string text = "DESCRIBE " + url + " RTSP/1.0\r\n";
    text += nextCSeqLine();
    text += makeAuthorizationLine(credentials, authorizationLine);
    text += "Accept: application/sdp\r\n\r\n";
    return text;
}

std::string RtspSession::resolveControlUrl(const std::string& base, const std::string& control) {
    if (control.find("://") != std::string::npos) return control;
    if (control == "*") return base;
    if (!control.empty() && control.front() == '/') {
        // scheme "://" authority, then the control's path.
        const std::size_t authority = base.find("://");
        const std::size_t pathAt =
            authority == std::string::npos ? std::string::npos : base.find_first_of("/?#", authority + 3);
        return base.substr(0, pathAt) + control;
    }
    if (!base.empty() && base.back() == '/') return base + control;
    const std::size_t authority = base.find("://");
    const std::size_t queryAt = base.find_first_of("?#", authority == std::string::npos ? 0 : authority + 3);
    if (queryAt == std::string::npos) return base + "/" + control;
    std::string path = base.substr(0, queryAt);
    if (path.back() != '/') path += '/';
    return path + control + base.substr(queryAt);
}

std::string RtspSession::getAggregateUrl() const {
    const std::string& base = contentBase.empty() ? url : contentBase;
    return aggregateControl.empty() ? base : resolveControlUrl(base, aggregateControl);
}

std::string RtspSession::getTrackUrl() const {
    return resolveControlUrl(contentBase.empty() ? url : contentBase, trackControl);
}

std::string RtspSession::makeSetupRequest(int clientPort, const RtspCredentials& credentials,
                                          const std::string& authorizationLine) {
    std::string text = "SETUP " + getTrackUrl() + " RTSP/1.0\r\n";
    text += nextCSeqLine();
    text += makeAuthorizationLine(credentials, authorizationLine);
    if (transport == kTransportUdp) {
        text += "Transport: RTP/AVP;unicast;client_port=" + std::to_string(clientPort) + "-" +
                std::to_string(clientPort + 1) + "\r\n\r\n";
    } else {
        text +=
            std::string("Transport: RTP/AVP/TCP;unicast;interleaved=") + kInterleavedChannels + "\r\n\r\n";
    }
    return text;
}

std::string RtspSession::makePlayRequest(const RtspCredentials& credentials,
                                         const std::string& authorizationLine) {
    std::string text = "PLAY " + getAggregateUrl() + " RTSP/1.0\r\n";
    text += nextCSeqLine();
    text += makeAuthorizationLine(credentials, authorizationLine);
    text += "Session: " + sessionId + "\r\nRange: npt=0.000-\r\n\r\n";
    return text;
}

std::string RtspSession::makeSetParameterRequest() {
    std::string text = "SET_PARAMETER " + getAggregateUrl() + " RTSP/1.0\r\n";
    text += nextCSeqLine();
    text += "Session: " + sessionId + "\r\n\r\n";
    return text;
}

int RtspSession::parseMediaLine(const std::string& text, std::string& media, int& port, std::string& protocol,
                                int& format) {
    const std::vector<std::string> fields = QVLib::splitAtSpaceRuns(text);
    if (fields.size() < 4) return kMediaLineTooFewFields;
    if (!QVLib::isDigits(fields[1]) || !QVLib::isDigits(fields[3])) return kMediaLineNotNumeric;
    const int parsedPort = QVLib::toInt(fields[1]);  // saturates instead of overflowing
    if (parsedPort > kMaxPort) return kMediaLineNotNumeric;
    media = fields[0];
    port = parsedPort;
    protocol = fields[2];
    format = QVLib::toInt(fields[3]);
    return kMediaLineOk;
}

int RtspSession::parseDescribeReply(const std::vector<std::string>& lines, int& mediaPort, int& payloadType,
                                    std::vector<uint8_t>& sps, std::vector<uint8_t>& pps,
                                    std::vector<uint8_t>& profileLevelId) {
    std::string jpegLine;   // J
    std::string videoLine;  // V
    std::string control;    // B
    std::string rtpmap;     // R
    std::string fmtp;       // F
    std::string base;
    std::string location;
    std::string sessionControl;
    bool inHeader = true;
    bool inMedia = false;

    for (const std::string& line : lines) {
        if (line.empty()) {
            inHeader = false;  // the body (the description) follows
            continue;
        }
        // RFC 2326 C.1.1: the base of relative control URLs, which must be
        // absolute and fit into a request line to be of any use.
        const std::size_t colon = line.find(':');
        if (inHeader && colon != std::string::npos) {
            const std::string name = toLower(QVLib::trimSpace(line.substr(0, colon)));
            if (name == "content-base" || name == "content-location") {
                const std::string value = QVLib::trimSpace(line.substr(colon + 1));
                if (value.find("://") != std::string::npos && isSafeToken(value))
                    (name == "content-base" ? base : location) = value;
                continue;
            }
        }

        std::string key;
        std::string value;
        if (QVLib::splitPair(line, "=", key, value) != 0) continue;
        if (key == "m") inMedia = true;
        if (!inMedia && !inHeader && key == "a" && startsWith(value, "control:") && sessionControl.empty())
            sessionControl = value.substr(8);

        if (jpegLine.empty() && key == "m" && startsWith(value, "video")) {
            const std::vector<std::string> fields = QVLib::splitAtSpaceRuns(value);
            bool isJpeg = false;
            for (const std::string& field : fields) isJpeg = isJpeg || field == "26";
            if (isJpeg) {
                jpegLine = value;
                videoLine = value;
                payloadType = kJpegPayloadType;
                continue;
            }
        }
        // Once a JPEG track is chosen, later video tracks must not change
        // the payload type the depacketiser will expect for it.
        if (jpegLine.empty() && key == "m" && startsWith(value, "video")) {
            const std::vector<std::string> fields = QVLib::splitAtSpaceRuns(value);
            if (!fields.empty()) payloadType = QVLib::toInt(fields.back());
            videoLine = value;
        }
        if (!videoLine.empty() && key == "a" && startsWith(value, "control:")) {
            // The last control after the video media line and before its
            // rtpmap wins; once the rtpmap (or a JPEG line) is known the
            // first one stays.
            if (!(!control.empty() && (!jpegLine.empty() || !rtpmap.empty()))) control = value.substr(8);
        }
        if (key == "a") {
            const std::string pt = std::to_string(payloadType);
            if (startsWith(value, "rtpmap:" + pt)) {
                rtpmap = value;
            } else if (startsWith(value, "fmtp:" + pt)) {
                fmtp = value;
            }
        }
    }

    if (jpegLine.empty() && rtpmap.find("H264") == std::string::npos) return kDescribeNoVideo;
    contentBase = base.empty() ? location : base;
    aggregateControl = isSafeToken(sessionControl) ? sessionControl : std::string();
    if (!control.empty()) {
        // The control goes into the SETUP request line.
        if (!isSafeToken(control)) return kDescribeUnsafeControl;
        trackControl = control;
    }

    std::string media;
    std::string protocol;
    int port = 0;
    int format = 0;
    if (!jpegLine.empty()) {
        if (parseMediaLine(jpegLine, media, port, protocol, format) != kMediaLineOk)
            return kDescribeBadMediaLine;
        mediaPort = port;
        return kDescribeOk;
    }
    if (videoLine.empty()) return kDescribeNoMediaLine;
    const int rc = parseMediaLine(videoLine, media, port, protocol, format);
    if (rc != kMediaLineOk) return rc;
    mediaPort = port;

    // RFC 6184 8.1: profile-level-id is three bytes in hexadecimal.
    const std::size_t profileAt = fmtp.find(kProfileLevelId);
    if (profileAt != std::string::npos) {
        const std::size_t begin = profileAt + kProfileLevelId.size();
        const std::size_t end = fmtp.find(';', begin);
        if (end != std::string::npos) {
            const std::string hex = fmtp.substr(begin, end - begin);
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
                const std::string pair = hex.substr(i, 2);
                profileLevelId.push_back(static_cast<uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
            }
        }
    }

    // RFC 6184 8.1: sprop-parameter-sets is a comma-separated list of Base64
    // NAL units; the first is the sequence, the second the picture parameter set.
    const std::size_t spropAt = fmtp.find(kSpropParameterSets);
    if (spropAt != std::string::npos) {
        const std::string sets = fmtp.substr(spropAt + kSpropParameterSets.size());
        const std::size_t comma = sets.find(',');
        if (comma != std::string::npos) {
            sps = QVLib::base64Decode(sets.substr(0, comma));
            std::string second = sets.substr(comma + 1);
            const std::size_t end = second.find_first_not_of(kBase64Alphabet);
            if (end != std::string::npos) second.resize(end);
            pps = QVLib::base64Decode(second);
        }
    }
    return kDescribeOk;
}

int RtspSession::parseSetupReply(const std::vector<std::string>& lines) {
    bool found = false;
    for (const std::string& line : lines) {
        if (!startsWithNoCase(line, "session:")) continue;
        // The first non-empty field between blanks and ";" (the id, before
        // parameters such as timeout).
        const std::string value = line.substr(8);
        std::size_t begin = value.find_first_not_of(" ;");
        if (begin == std::string::npos) continue;
        const std::size_t end = value.find_first_of(" ;", begin);
        const std::string id =
            value.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // The id is echoed in the Session header of every later request.
        if (isSafeToken(id)) {
            sessionId = id;
            found = true;
        }
    }
    return found ? 0 : -1;
}

}  // namespace QVLib::Network
