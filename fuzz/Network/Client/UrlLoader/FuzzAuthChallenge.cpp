// WWW-Authenticate lines from a server: the challenge chosen must be one the
// writer can answer, and the Authorization line it gives must be one header
// line whatever the challenge held.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/HttpRequestWriter.h"
#include "QVLib/Util/StringUtils.h"
#include "../../../Bitstream/QuietLog.h"  // NOLINT: the fuzzers' shared quiet log

// Says which property failed before stopping, for a crash found far away.
#define REQUIRE(condition)                                                                     \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

using namespace QVLib::Network::Client;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = QVLib::splitLines(text);
    const std::string chosen = chooseChallenge(lines);
    REQUIRE(chosen.empty() || isDigestChallenge(chosen) || isBasicChallenge(chosen));

    for (const std::string& challenge : {chosen, text}) {
        const std::string line = buildAuthorizationHeader(challenge, "admin", "pw", "GET", "/x");
        if (line.empty()) continue;
        REQUIRE(line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0);
        REQUIRE(line.substr(0, line.size() - 2).find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
        REQUIRE(line.rfind("Authorization: ", 0) == 0);
    }
    AuthChallenge parsed;
    (void)parseAuthChallenge(text, parsed);
    return 0;
}
