#include "QVLib/Network/ICE/Checks/ServerSDPParser.h"

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network::ICE {

namespace {

constexpr std::string_view kUfragPrefix = "a=ice-ufrag:";
constexpr std::string_view kPwdPrefix = "a=ice-pwd:";
constexpr std::string_view kCandidatePrefix = "a=candidate:";
// The tokens of a candidate line (RFC 5245 section 15.1).
constexpr std::size_t kMinTokens = 8;
constexpr std::size_t kRelatedPortToken = 11;

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits at every white-space character: consecutive ones give empty tokens.
std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isWhiteSpace(text[i])) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// Whole decimal numbers only: digits (and for signed fields a leading "-").
template <class T>
bool readNumber(std::string_view token, T& out) {
    if (token.empty() || token.front() == '+') return false;
    const char* end = token.data() + token.size();
    const auto [stop, error] = std::from_chars(token.data(), end, out);
    return error == std::errc() && stop == end;
}

bool startsWith(const std::string& line, std::string_view prefix) {
    return line.size() >= prefix.size() && std::string_view(line).substr(0, prefix.size()) == prefix;
}

std::string hostLine(uint32_t foundation, uint32_t priority, const std::string& address, long long port) {
    return "a=candidate:" + std::to_string(foundation) + " 1 UDP " + std::to_string(priority) + " " +
           address + " " + std::to_string(port) + " typ host\r\n";
}

std::string reflexiveLine(uint32_t foundation, uint32_t priority, const std::string& address, long long port,
                          const std::string& relatedAddress, long long relatedPort) {
    return "a=candidate:" + std::to_string(foundation) + " 1 UDP " + std::to_string(priority) + " " +
           address + " " + std::to_string(port) + " typ srflx raddr " + relatedAddress + " rport " +
           std::to_string(relatedPort) + "\r\n";
}

std::string header(const std::string& ufrag, const std::string& pwd) {
    return "v=0\r\na=ice-ufrag:" + ufrag + "\r\na=ice-pwd:" + pwd + "\r\n";
}

}  // namespace

ServerSDPParser::ServerSDPParser(const std::string& sdp, int& result) {
    result = 0;
    for (const std::string& line : splitLines(sdp)) {
        if (startsWith(line, kUfragPrefix))
            ufrag = line.substr(kUfragPrefix.size());
        else if (startsWith(line, kPwdPrefix))
            pwd = line.substr(kPwdPrefix.size());
        else if (startsWith(line, kCandidatePrefix))
            parseCandidate(line.substr(kCandidatePrefix.size()));
    }
}

void ServerSDPParser::parseCandidate(const std::string& text) {
    const std::vector<std::string_view> t = tokens(text);
    if (t.size() < kMinTokens) {
        logError(__FILE__, __LINE__, "short response", text);
        return;
    }
    if (candidates.size() >= kMaxCandidates) {
        if (!warnedTooMany_)
            logError(__FILE__, __LINE__, "too many candidates", static_cast<int>(kMaxCandidates));
        warnedTooMany_ = true;
        return;
    }
    Candidate c;
    if (!readNumber(t[0], c.foundation) || !readNumber(t[1], c.componentId) ||
        !readNumber(t[3], c.priority) || !readNumber(t[5], c.port))
        return;
    c.transport = std::string(t[2]);
    c.address = std::string(t[4]);
    // Token 6 ("typ") is not compared.
    if (t[7] == "host")
        c.type = Candidate::kHost;
    else if (t[7] == "srflx")
        c.type = Candidate::kServerReflexive;
    else
        c.type = Candidate::kOther;
    if (c.type == Candidate::kServerReflexive && t.size() > kRelatedPortToken) {
        // Tokens 8 and 10 ("raddr", "rport") are not compared.
        c.relatedAddress = std::string(t[9]);
        if (!readNumber(t[kRelatedPortToken], c.relatedPort)) return;
    }
    candidates.push_back(std::move(c));
}

void ServerSDPParser::sortCandidates(std::vector<Candidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.priority > b.priority; });
}

std::string ServerSDPParser::generateSdp(const LocalSdpParams& params) {
    std::string text = header(params.ufrag, params.pwd);
    uint32_t foundation = 1;
    uint32_t priority = kFirstHostPriority;
    for (uint32_t address : params.hostAddresses) {
        text += hostLine(foundation++, priority, boost::asio::ip::address_v4(address).to_string(),
                         params.localPort);
        priority -= kHostPriorityStep;
    }
    if (!params.reflexiveAddress.empty())
        text += reflexiveLine(foundation, kReflexivePriority, params.reflexiveAddress, params.reflexivePort,
                              params.localAddress, params.localPort);
    return text;
}

std::string ServerSDPParser::generateSdp(const std::string& ufrag, const std::string& pwd,
                                         const std::vector<Candidate>& candidates) {
    std::string text = header(ufrag, pwd);
    uint32_t foundation = 1;
    for (const Candidate& c : candidates) {
        if (c.type == Candidate::kHost)
            text += hostLine(foundation++, c.priority, c.address, c.port);
        else
            text +=
                reflexiveLine(foundation++, c.priority, c.address, c.port, c.relatedAddress, c.relatedPort);
    }
    return text;
}

}  // namespace QVLib::Network::ICE
