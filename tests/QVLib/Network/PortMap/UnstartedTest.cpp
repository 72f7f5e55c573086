// The port mappers and the WS-Discovery and UPnP discovery components are
// built but nothing starts them: neither program links them, and neither
// opens a socket on their ports (3702 WS-Discovery, 5351 NAT-PMP, 1900 SSDP)
// while it runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kRecorder = fs::path(QV_BINARY_DIR) / "src/app/recorder/qvrecorder";
const fs::path kViewer = fs::path(QV_BINARY_DIR) / "src/ui/app/program/qvviewer";

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The local ports of the process's sockets (TCP and UDP, both families).
std::set<int> socketPorts(pid_t pid) {
    std::set<std::string> inodes;
    const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fds, error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<int> ports;
    for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
        std::istringstream lines(readText(fs::path("/proc") / std::to_string(pid) / "net" / table));
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                  timeout >> inode))
                continue;
            if (!inodes.count(inode)) continue;
            ports.insert(std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16));
        }
    }
    return ports;
}

struct Home {
    explicit Home(const std::string& name) {
        root = fs::temp_directory_path() / ("qv-unstarted-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "home");
    }
    ~Home() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::vector<std::pair<std::string, std::string>> environment() const {
        const fs::path home = root / "home";
        return {{"HOME", home.string()},
                {"XDG_DATA_HOME", (home / ".local/share").string()},
                {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"XDG_STATE_HOME", (home / ".local/state").string()},
                {"XDG_CACHE_HOME", (home / ".cache").string()},
                {"QT_QPA_PLATFORM", "offscreen"}};
    }
    fs::path root;
};

TEST(UnstartedComponents, NeitherProgramLinksThem) {
    QV_REQUIRE_PROGRAMS("nm");
    for (const fs::path& program : {kRecorder, kViewer}) {
        ASSERT_TRUE(fs::exists(program)) << program;
        const QVTest::ProgramResult symbols = QVTest::runProgram({"nm", "-C", program.string()}, 120s);
        ASSERT_EQ(symbols.exitCode, 0) << symbols.err;
        for (const char* name : {"QVLib::Network::NatPmpHelper", "QVLib::Network::UPnPPortForwardHelper",
                                 "QVLib::Network::PortForwarder", "Ui::QVWsDiscovery", "Ui::QVUPnPDiscovery"})
            EXPECT_EQ(symbols.out.find(name), std::string::npos) << name << " is in " << program;
    }
}

TEST(UnstartedComponents, RunningProgramsOpenNoDiscoveryOrMappingPort) {
    const std::set<int> dormantPorts{3702, 5351, 1900};
    struct Program {
        fs::path path;
        // A line on stderr that says the program is up.
        std::string started;
    };
    const Program programs[] = {
        {kRecorder, "local access token in"},
        {kViewer, "local access token in"},
    };
    for (const Program& program : programs) {
        ASSERT_TRUE(fs::exists(program.path)) << program.path;
        const Home home(program.path.filename().string());
        QVTest::Launch launch;
        launch.arguments = {program.path.string()};
        launch.err = QVTest::ChildOutput::file((home.root / "stderr.txt").string());
        launch.out = QVTest::ChildOutput::file((home.root / "stdout.txt").string());
        for (const auto& [name, value] : home.environment()) launch.environment.emplace_back(name, value);
        QVTest::ChildProcess child(launch);
        ASSERT_GT(child.pid(), 0);
        const auto output = [&] {
            return readText(home.root / "stderr.txt") + readText(home.root / "stdout.txt");
        };
        ASSERT_TRUE(
            QVTest::waitUntil([&] { return output().find(program.started) != std::string::npos; }, 60s))
            << program.path << ": " << output();
        const std::set<int> ports = socketPorts(child.pid());
        EXPECT_FALSE(ports.empty()) << program.path << " has no socket: the scan reads nothing";
        for (const int port : ports)
            EXPECT_EQ(dormantPorts.count(port), 0u) << program.path << " opened " << port;
        ::kill(child.pid(), SIGTERM);
        EXPECT_EQ(child.wait(60s), 0) << output();
    }
}

}  // namespace
