// Nothing in qvrecorder starts the dormant servers: once it runs, the only
// TCP sockets it listens on are the HTTP and HTTPS ports it names on its
// console (no RTSP or FastCGI listener), and it listens on no Unix-domain
// socket (no Unix-socket HTTP server).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/recorder/QvrecorderChild.h"

namespace {

using namespace QVTest;

// The inodes of the sockets the process holds.
std::set<std::string> socketInodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(entry.path(), linkError).string();
        if (!linkError && target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// The rows of a /proc/<pid>/net table, split at white space, header dropped.
std::vector<std::vector<std::string>> rows(pid_t pid, const char* table) {
    std::vector<std::vector<std::string>> out;
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string field; fields >> field;) row.push_back(field);
        out.push_back(row);
    }
    return out;
}

// TCP ports the process listens on (state 0A: LISTEN).
std::set<uint16_t> listeningTcpPorts(pid_t pid, const std::set<std::string>& inodes) {
    std::set<uint16_t> ports;
    for (const char* table : {"tcp", "tcp6"}) {
        for (const auto& row : rows(pid, table)) {
            if (row.size() < 10 || row[3] != "0A" || inodes.count(row[9]) == 0) continue;
            ports.insert(static_cast<uint16_t>(std::stoul(row[1].substr(row[1].find(':') + 1), nullptr, 16)));
        }
    }
    return ports;
}

// Unix-domain sockets the process listens on (flag __SO_ACCEPTCON), by path.
std::vector<std::string> listeningUnixSockets(pid_t pid, const std::set<std::string>& inodes) {
    std::vector<std::string> listening;
    for (const auto& row : rows(pid, "unix")) {
        if (row.size() < 7 || inodes.count(row[6]) == 0) continue;
        if ((std::stoul(row[3], nullptr, 16) & 0x10000) != 0)
            listening.push_back(row.size() > 7 ? row[7] : "@");
    }
    return listening;
}

TEST_F(Qvrecorder, ListensOnlyOnItsOwnHttpAndHttpsPorts) {
    startOnPickedPorts();
    ASSERT_TRUE(waitStarted()) << console();
    const uint16_t http = httpPort();
    const uint16_t https = httpsPort();
    ASSERT_NE(http, 0) << console();
    ASSERT_NE(https, 0) << console();

    const pid_t pid = recorder_.pid();
    const std::set<std::string> inodes = socketInodes(pid);
    ASSERT_FALSE(inodes.empty()) << "the program's sockets cannot be read";
    EXPECT_EQ(listeningTcpPorts(pid, inodes), (std::set<uint16_t>{http, https}));
    EXPECT_EQ(listeningUnixSockets(pid, inodes), std::vector<std::string>{});
    EXPECT_EQ(terminate(), 0) << console();
}

}  // namespace
