// The launcher every test starts programs with: exit codes and output, the
// time limit and the process group it ends, what the child inherits.
#include "support/RunProgram.h"

#include "support/PeerProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace QVTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether a process of this id is gone (or only a zombie) within a while.
bool goneSoon(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::kill(pid, 0) != 0) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(RunProgram, GivesExitCodeAndEachOutputApart) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;
        std::string err;
        std::string input;
    };
    const Case cases[] = {
        {{"sh", "-c", "printf 'a b'; printf 'c' >&2"}, 0, "a b", "c", ""},
        {{"sh", "-c", "echo \"$0|$1\"; exit 3", "it's", "$HOME;x"},
         3,
         "it's|$HOME;x\n",
         "",
         ""},  // no shell between
        {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, "", "", ""},
        {{"/no/such/program"}, -1, "", "", ""},
        {{"sh", "-c", "tr a-z A-Z"}, 0, "TYPED IN\n", "", "typed in\n"},
        {{"sh", "-c", "head -c 3"}, 0, "xxx", "", std::string(1 << 20, 'x')},  // stops reading early
        {{"no-such-program-on-path"}, -1, "", "", ""},
    };
    for (const Case& c : cases) {
        const ProgramResult result = runProgram(c.arguments, kProgramLimit, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments[0] << " " << c.arguments.back();
        EXPECT_EQ(result.out, c.out) << c.arguments.back();
        EXPECT_EQ(result.err, c.err) << c.arguments.back();
        EXPECT_FALSE(result.timedOut);
    }
}

// A program past its limit is ended with whatever it started, even a child
// that holds the output open.
TEST(RunProgram, LimitEndsTheWholeGroup) {
    const auto begin = std::chrono::steady_clock::now();
    const ProgramResult result = runProgram({"sh", "-c", "sleep 60 & echo $!; wait"}, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, 128 + SIGKILL);
    const pid_t sleeper = std::atoi(result.out.c_str());
    ASSERT_GT(sleeper, 0) << result.out;
    EXPECT_TRUE(goneSoon(sleeper));
}

TEST(ChildProcess, DestroyedChildTakesItsGroupAlong) {
    const fs::path file = fs::temp_directory_path() / ("qv-child-" + std::to_string(::getpid()));
    pid_t sleeper = 0;
    {
        ChildProcess child(
            {.arguments = {"sh", "-c", "sleep 60 & echo $!; wait"}, .out = ChildOutput::file(file.string())});
        ASSERT_TRUE(child.started());
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (readAll(file).find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        sleeper = std::atoi(readAll(file).c_str());
        ASSERT_GT(sleeper, 0);
        // A frozen group is ended as well.
        EXPECT_TRUE(child.signal(SIGSTOP));
    }
    EXPECT_TRUE(goneSoon(sleeper));
    fs::remove(file);
}

// The child gets the environment asked for, its folder, the soft file limit, a file
// output that starts empty or is added to, and none of the test's descriptors.
TEST(ChildProcess, ChildGetsWhatItIsGivenAndNothingElse) {
    const int leaked = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 40);  // without close-on-exec
    ASSERT_GE(leaked, 40);
    const fs::path file = fs::temp_directory_path() / ("qv-child-env-" + std::to_string(::getpid()));
    std::ofstream(file) << "old\n";
    const std::string script = "echo \"$QV_LAUNCH_A $HOME\"; pwd; ulimit -Sn; [ -e /proc/self/fd/" +
                               std::to_string(leaked) + " ] && echo leaked; true";
    {
        ChildProcess child({.arguments = {"sh", "-c", script},
                            .out = ChildOutput::file(file.string()),
                            .environment = {{"QV_LAUNCH_A", "a=b"}, {"HOME", "/nowhere"}},
                            .softFileLimit = 64,
                            .folder = "/proc"});
        EXPECT_EQ(child.wait(10s), 0);
    }
    EXPECT_EQ(readAll(file), "a=b /nowhere\n/proc\n64\n");
    {
        ChildProcess child(
            {.arguments = {"sh", "-c", "echo more"}, .out = ChildOutput::file(file.string(), true)});
        EXPECT_EQ(child.wait(10s), 0);
    }
    EXPECT_EQ(readAll(file), "a=b /nowhere\n/proc\n64\nmore\n");
    ::close(leaked);
    fs::remove(file);
}

// The lines a peer may print before it listens, and the ready lines.
TEST(PeerProcess, ReadyLineNamesThePort) {
    const std::pair<std::string, int> cases[] = {
        {"40123", 40123},
        {"ACCEPT 127.0.0.1:4433", 4433},
        {"ACCEPT [::1]:8443", 8443},
        {"Using default temp DH parameters", -1},
        {"READY", -1},
        {"", -1},
        {"0", -1},
        {"65536", -1},
        {"123456789012", -1},
        {"80 ", -1},
    };
    for (const auto& [line, port] : cases) EXPECT_EQ(PeerProcess::portOfReadyLine(line), port) << line;
}

}  // namespace
