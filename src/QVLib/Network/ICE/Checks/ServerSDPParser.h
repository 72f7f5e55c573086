// The short SDP text in which ICE peers exchange their credentials and
// candidates: "v=0", "a=ice-ufrag:", "a=ice-pwd:" and one "a=candidate:"
// line per host or server-reflexive candidate, every line ended by CR LF.
//
// Parsing reads outside input: it never throws, skips lines it cannot read,
// and keeps at most kMaxCandidates candidates. Not thread-safe; one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QVLib/Network/ICE/Checks/Candidate.h"

namespace QVLib::Network::ICE {

// What the writer of a local description is given.
struct LocalSdpParams {
    std::string ufrag;
    std::string pwd;
    // IPv4 addresses in host byte order.
    std::vector<uint32_t> hostAddresses;
    // The bound socket's address text and port.
    std::string localAddress;
    int localPort = 0;
    // The public address found through STUN; empty when none.
    std::string reflexiveAddress;
    int reflexivePort = 0;
};

class ServerSDPParser {
  public:
    // Candidates beyond this many are dropped: each one costs a series of
    // checks sent to the address it names (RFC 8445 section 6.1.2.5 limits
    // the pairs to 100 by default).
    static constexpr std::size_t kMaxCandidates = 100;
    // Priorities of the candidates we write.
    static constexpr uint32_t kFirstHostPriority = 0x7EFFFEFF;
    static constexpr uint32_t kHostPriorityStep = 257;
    static constexpr uint32_t kReflexivePriority = 0x64FFFFFF;

    ServerSDPParser() = default;
    // Parses the text; result is always 0.
    ServerSDPParser(const std::string& sdp, int& result);

    std::vector<Candidate> getCandidates() const { return candidates; }

    // Highest priority first (unsigned 32-bit comparison); equal priorities
    // keep their order.
    static void sortCandidates(std::vector<Candidate>& candidates);

    // The local description: credentials, one host line per host address
    // (priority falling by 257 from 0x7EFFFEFF), and a server-reflexive line
    // when a reflexive address is given.
    static std::string generateSdp(const LocalSdpParams& params);
    // A description of the given candidates, foundations numbered from 1:
    // host lines for host candidates, server-reflexive lines for the rest.
    static std::string generateSdp(const std::string& ufrag, const std::string& pwd,
                                   const std::vector<Candidate>& candidates);

    std::string ufrag;
    std::string pwd;
    std::vector<Candidate> candidates;

  private:
    void parseCandidate(const std::string& text);
    bool warnedTooMany_ = false;
};

}  // namespace QVLib::Network::ICE
