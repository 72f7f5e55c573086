#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>

#include <string>
#include <vector>

#include "QVLib/Network/ICE/Checks/ServerSDPParser.h"
#include "support/LogCapture.h"

namespace {

using QVLib::Network::ICE::Candidate;
using QVLib::Network::ICE::LocalSdpParams;
using QVLib::Network::ICE::ServerSDPParser;

uint32_t ipv4(const char* text) {
    return boost::asio::ip::make_address_v4(text).to_uint();
}

ServerSDPParser parse(const std::string& text) {
    int result = -1;
    ServerSDPParser parser(text, result);
    EXPECT_EQ(result, 0);
    return parser;
}

TEST(PeerSdp, WritesTheLocalDescription) {
    LocalSdpParams params;
    params.ufrag = "Uf12";
    params.pwd = "secretPwd";
    params.hostAddresses = {ipv4("10.0.0.5"), ipv4("10.0.0.6")};
    params.localAddress = "0.0.0.0";
    params.localPort = 900;
    EXPECT_EQ(ServerSDPParser::generateSdp(params),
              "v=0\r\n"
              "a=ice-ufrag:Uf12\r\n"
              "a=ice-pwd:secretPwd\r\n"
              "a=candidate:1 1 UDP 2130706175 10.0.0.5 900 typ host\r\n"
              "a=candidate:2 1 UDP 2130705918 10.0.0.6 900 typ host\r\n");

    params.reflexiveAddress = "203.0.113.7";
    params.reflexivePort = 901;
    const std::string withReflexive = ServerSDPParser::generateSdp(params);
    EXPECT_TRUE(withReflexive.ends_with(
        "a=candidate:2 1 UDP 2130705918 10.0.0.6 900 typ host\r\n"
        "a=candidate:3 1 UDP 1694498815 203.0.113.7 901 typ srflx raddr 0.0.0.0 rport 900\r\n"))
        << withReflexive;

    // Read back by our own parser.
    const ServerSDPParser back = parse(withReflexive);
    EXPECT_EQ(back.ufrag, "Uf12");
    EXPECT_EQ(back.pwd, "secretPwd");
    ASSERT_EQ(back.candidates.size(), 3u);
    EXPECT_EQ(back.candidates[2].type, Candidate::kServerReflexive);
    EXPECT_EQ(back.candidates[2].relatedAddress, "0.0.0.0");
    EXPECT_EQ(back.candidates[2].relatedPort, 900);
}

TEST(PeerSdp, WritesGivenCandidatesWithRunningFoundations) {
    auto make = [](uint32_t foundation, uint32_t priority, const char* address, uint32_t port, int type,
                   const char* related = "", int relatedPort = 0) {
        Candidate c;
        c.foundation = foundation;
        c.priority = priority;
        c.address = address;
        c.port = port;
        c.type = type;
        c.relatedAddress = related;
        c.relatedPort = relatedPort;
        return c;
    };
    const Candidate host = make(77, 5, "10.0.0.1", 1000, Candidate::kHost);
    const Candidate srflx = make(9, 4, "203.0.113.1", 1001, Candidate::kServerReflexive, "10.0.0.1", 1000);
    const Candidate relay = make(0, 3, "198.51.100.1", 1002, Candidate::kOther);
    EXPECT_EQ(ServerSDPParser::generateSdp("u", "p", {host, srflx, relay}),
              "v=0\r\na=ice-ufrag:u\r\na=ice-pwd:p\r\n"
              "a=candidate:1 1 UDP 5 10.0.0.1 1000 typ host\r\n"
              "a=candidate:2 1 UDP 4 203.0.113.1 1001 typ srflx raddr 10.0.0.1 rport 1000\r\n"
              "a=candidate:3 1 UDP 3 198.51.100.1 1002 typ srflx raddr  rport 0\r\n");
}

TEST(PeerSdp, ParsesCandidateLines) {
    struct Case {
        const char* line;
        bool kept;
        Candidate expected;
    };
    const Case cases[] = {
        {"1 1 UDP 2130706175 10.0.0.5 900 typ host",
         true,
         {1, 1, "UDP", 2130706175, "10.0.0.5", 900, Candidate::kHost, "", 0, ""}},
        {"3 1 udp 1694498815 203.0.113.7 901 typ srflx raddr 10.0.0.5 rport 900",
         true,
         {3, 1, "udp", 1694498815, "203.0.113.7", 901, Candidate::kServerReflexive, "10.0.0.5", 900, ""}},
        // srflx without raddr and rport, or with only part of them
        {"4 1 UDP 7 1.2.3.4 5 typ srflx",
         true,
         {4, 1, "UDP", 7, "1.2.3.4", 5, Candidate::kServerReflexive, "", 0, ""}},
        {"4 1 UDP 7 1.2.3.4 5 typ srflx raddr 9.9.9.9 rport",
         true,
         {4, 1, "UDP", 7, "1.2.3.4", 5, Candidate::kServerReflexive, "", 0, ""}},
        {"5 1 UDP 4294967295 1.2.3.4 5 typ relay raddr 9.9.9.9 rport 6",
         true,
         {5, 1, "UDP", 4294967295u, "1.2.3.4", 5, Candidate::kOther, "", 0, ""}},
        {"6 1 UDP 8 1.2.3.4 5 typ prflx", true, {6, 1, "UDP", 8, "1.2.3.4", 5, Candidate::kOther, "", 0, ""}},
        {"7 2 TCP 9 host-name 5 xyz host",
         true,
         {7, 2, "TCP", 9, "host-name", 5, Candidate::kHost, "", 0, ""}},
        // Two blanks give an empty token: the fields shift.
        {"1 1 UDP 5 1.2.3.4 900 typ  host",
         true,
         {1, 1, "UDP", 5, "1.2.3.4", 900, Candidate::kOther, "", 0, ""}},
        {"1 1 UDP  5 1.2.3.4 900 typ host", false, {}},
        {"1 1 UDP 5 1.2.3.4  900 typ host", false, {}},
        // Numbers that are not whole unsigned 32-bit decimals
        {"1 1 UDP 4294967296 1.2.3.4 900 typ host", false, {}},
        {"1 1 UDP -5 1.2.3.4 900 typ host", false, {}},
        {"1 1 UDP +5 1.2.3.4 900 typ host", false, {}},
        {"x 1 UDP 5 1.2.3.4 900 typ host", false, {}},
        {"1 1 UDP 5 1.2.3.4 9a typ host", false, {}},
        {"1 1 UDP 5 1.2.3.4 9 typ srflx raddr 1.1.1.1 rport x", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ServerSDPParser p = parse(std::string("v=0\r\na=candidate:") + c.line + "\r\n");
        ASSERT_EQ(p.candidates.size(), c.kept ? 1u : 0u);
        if (!c.kept) continue;
        const Candidate& got = p.candidates[0];
        EXPECT_EQ(got.foundation, c.expected.foundation);
        EXPECT_EQ(got.componentId, c.expected.componentId);
        EXPECT_EQ(got.transport, c.expected.transport);
        EXPECT_EQ(got.priority, c.expected.priority);
        EXPECT_EQ(got.address, c.expected.address);
        EXPECT_EQ(got.port, c.expected.port);
        EXPECT_EQ(got.type, c.expected.type);
        EXPECT_EQ(got.relatedAddress, c.expected.relatedAddress);
        EXPECT_EQ(got.relatedPort, c.expected.relatedPort);
    }
}

TEST(PeerSdp, ShortCandidateIsLoggedAndSkipped) {
    QVLib::Testing::ScopedLogCapture log;
    const ServerSDPParser p = parse("a=candidate:1 1 UDP 100 1.2.3.4 900 typ\r\na=candidate:\r\n");
    EXPECT_TRUE(p.candidates.empty());
    int shortLines = 0;
    for (const auto& call : log.calls()) shortLines += call.message == "short response";
    EXPECT_EQ(shortLines, 2);
    EXPECT_EQ(log.calls().front().comment, "1 1 UDP 100 1.2.3.4 900 typ");
}

TEST(PeerSdp, ReadsCredentialsWhateverTheLineEnds) {
    const std::string crlf =
        "v=0\r\na=ice-ufrag:first\r\ns=-\r\na=ice-pwd:pw1\r\na=ice-ufrag:second\r\n"
        "a=candidate:1 1 UDP 9 1.2.3.4 5 typ host\r\n\r\na=mid:0\r\n";
    std::string lf = crlf;
    std::erase(lf, '\r');
    for (const std::string& text : {crlf, lf}) {
        const ServerSDPParser p = parse(text);
        EXPECT_EQ(p.ufrag, "second");  // a later line replaces an earlier one
        EXPECT_EQ(p.pwd, "pw1");
        ASSERT_EQ(p.getCandidates().size(), 1u);
        EXPECT_EQ(p.getCandidates()[0].address, "1.2.3.4");
    }
    const ServerSDPParser empty = parse("");
    EXPECT_TRUE(empty.ufrag.empty());
    EXPECT_TRUE(empty.candidates.empty());
}

TEST(PeerSdp, KeepsAtMostTheCandidateLimit) {
    std::string text = "v=0\r\n";
    for (int i = 0; i < 150; ++i)
        text += "a=candidate:" + std::to_string(i) + " 1 UDP 9 10.0.0.1 " + std::to_string(i + 1) +
                " typ host\r\n";
    QVLib::Testing::ScopedLogCapture log;
    const ServerSDPParser p = parse(text);
    ASSERT_EQ(p.candidates.size(), ServerSDPParser::kMaxCandidates);
    EXPECT_EQ(p.candidates.back().port, ServerSDPParser::kMaxCandidates);
    EXPECT_EQ(log.calls().size(), 1u);
    EXPECT_TRUE(log.logged("too many candidates"));
}

TEST(PeerSdp, SortsByUnsignedPriorityHighestFirst) {
    std::vector<Candidate> candidates(4);
    const uint32_t priorities[] = {5, 0xFFFFFFFF, 0x80000000, 7};
    for (int i = 0; i < 4; ++i) candidates[i].priority = priorities[i];
    ServerSDPParser::sortCandidates(candidates);
    std::vector<uint32_t> order;
    for (const Candidate& c : candidates) order.push_back(c.priority);
    EXPECT_EQ(order, (std::vector<uint32_t>{0xFFFFFFFF, 0x80000000, 7, 5}));
}

}  // namespace
