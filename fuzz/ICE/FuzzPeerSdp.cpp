// A peer's session description is outside input: parse any text, check the
// candidate limit, write the candidates back and read them again, and make
// candidate pairs of them as an ICE channel would.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "QVLib/Util/Clock.h"
#include "common/QuietLog.h"
#include "QVLib/Network/ICE/Checks/CandidatePairs.h"
#include "QVLib/Network/ICE/Checks/ServerSDPParser.h"

namespace {

using QVLib::Network::ICE::Candidate;
using QVLib::Network::ICE::CandidatePairs;
using QVLib::Network::ICE::OutgoingCheck;
using QVLib::Network::ICE::ServerSDPParser;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVFuzz::quietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    int result = -1;
    ServerSDPParser parser(text, result);
    check(result == 0);
    check(parser.candidates.size() <= ServerSDPParser::kMaxCandidates);
    for (const Candidate& c : parser.candidates) {
        check(c.type >= Candidate::kOther && c.type <= Candidate::kServerReflexive);
        check(c.type == Candidate::kServerReflexive || (c.relatedAddress.empty() && c.relatedPort == 0));
    }

    // What we write of them reads back the same.
    std::vector<Candidate> sorted = parser.getCandidates();
    ServerSDPParser::sortCandidates(sorted);
    for (std::size_t i = 1; i < sorted.size(); ++i) check(sorted[i - 1].priority >= sorted[i].priority);
    int again = -1;
    ServerSDPParser back(ServerSDPParser::generateSdp("ufrag", "pwd", parser.candidates), again);
    check(back.candidates.size() == parser.candidates.size());
    for (std::size_t i = 0; i < back.candidates.size(); ++i) {
        check(back.candidates[i].address == parser.candidates[i].address);
        check(back.candidates[i].port == parser.candidates[i].port);
        check(back.candidates[i].priority == parser.candidates[i].priority);
    }

    // Candidates that name no endpoint are skipped, never thrown.
    static const auto clock = std::make_shared<QVLib::ManualClock>(QVLib::Time(QVLib::Time::kOffset2001));
    CandidatePairs pairs(clock);
    pairs.setRemoteCandidates(parser.candidates, parser.ufrag, "local");
    std::vector<OutgoingCheck> checks;
    pairs.collectRequests(checks);
    check(checks.size() == pairs.pairs().size());
    check(pairs.getBestEndpoint().port() == 0);
    return 0;
}
