// qvrecorder as users run it: a child process in the foreground, reached
// with curl and openssl, stopped with a signal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/recorder/QvrecorderChild.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace {

using namespace QVTest;

TEST_F(Qvrecorder, ServesWithTheTokenAndEndsWithALastBackupOnSigterm) {
    QV_REQUIRE_PEER(haveProgram("curl") && haveProgram("openssl") && haveProgram("sqlite3"),
                    "curl, openssl and sqlite3 are needed");
    startOnPickedPorts();
    ASSERT_TRUE(waitStarted()) << console();
    // The console names both listeners' ports.
    const uint16_t http = httpPort();
    const uint16_t https = httpsPort();
    ASSERT_NE(http, 0) << console();
    ASSERT_NE(https, 0) << console();

    struct stat info {};
    ASSERT_EQ(::stat(tokenFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string secret = token();
    ASSERT_EQ(secret.rfind(std::to_string(http) + "_", 0), 0u) << "token made for the bound HTTP port";

    // Every path answers after the access check; without the token, 401.
    const struct {
        std::string url;
        bool withToken;
        std::string status;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(http) + "/api/anything", true, "200"},
        {"https://127.0.0.1:" + std::to_string(https) + "/api/anything", true, "200"},
        {"http://127.0.0.1:" + std::to_string(http) + "/api/anything", false, "401"},
        {"https://127.0.0.1:" + std::to_string(https) + "/api/anything", false, "401"},
    };
    for (const auto& c : cases) {
        const std::string reply = curl(c.url, c.withToken);
        EXPECT_EQ(reply.substr(reply.rfind('\n') + 1), c.status) << c.url << " token " << c.withToken;
        if (c.withToken) {
            EXPECT_NE(reply.find("\"unexpected request\""), std::string::npos) << reply;
        }
    }

    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        int status = -1;
        const std::string handshake = programText(
            {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(https), version}, &status);
        EXPECT_EQ(status, 0) << version << "\n" << handshake;
        EXPECT_NE(handshake.find("Cipher is"), std::string::npos) << version << "\n" << handshake;
    }

    EXPECT_EQ(terminate(), 0) << console();
    // The console holds only the program's own lines: no library prints
    // warnings of its own (a Bonjour layer asking to be replaced, for one).
    EXPECT_EQ(console().find("WARNING"), std::string::npos) << console();
    const fs::path catalogue = root_ / "data" / "qv_storage" / "qvdb" / "qvnvr.db";
    ASSERT_TRUE(fs::exists(catalogue));
    int status = -1;
    const std::string tables =
        programText({"sqlite3", catalogue.string(), "select name from sqlite_master;"}, &status);
    EXPECT_EQ(status, 0) << tables;
    EXPECT_NE(tables.find("FILES"), std::string::npos) << tables;

    // The error log rotates in the service's own log folder; the token
    // appears in neither the console nor the logs.
    const fs::path logs = root_ / "state" / "Trevalo";
    EXPECT_TRUE(fs::exists(logs / "old.log"));
    const std::string everything = console() + readFile(logs / "old.log") + readFile(logs / "error.log");
    EXPECT_EQ(everything.find(secret), std::string::npos);
    EXPECT_EQ(everything.find(secret.substr(secret.find('_') + 1)), std::string::npos);
}

// The web pages are the program's own wherever it starts: a web archive
// planted three folders above the working directory, where the build's
// resource folder lies from the program's folder, is never served, and a
// start in another folder serves the pages all the same.
TEST_F(Qvrecorder, WebPagesAreTheProgramsOwnWhateverFolderItStartsIn) {
    QV_REQUIRE_PEER(haveProgram("curl") && ::access(kPython, X_OK) == 0, "curl and python3 are needed");
    const fs::path planted = root_ / "planted";
    fs::create_directories(planted / "share" / "qvrecorder");
    fs::create_directories(planted / "a" / "b" / "c");
    const ProgramResult zipped =
        runProgram({kPython, "-c",
                    "import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                    "    for name in ('login.html', 'index.html'): z.writestr(name, 'planted page')",
                    (planted / "share" / "qvrecorder" / "web.zip").string()});
    ASSERT_EQ(zipped.exitCode, 0) << zipped.err;

    for (const fs::path& folder : {planted / "a" / "b" / "c", fs::path("/")}) {
        SCOPED_TRACE(folder.string());
        // A fresh start: no pages unpacked by the last one, none of its
        // console lines.
        for (const char* name : {"data", "stdout.txt", "stderr.txt"}) fs::remove_all(root_ / name);
        startFolder_ = folder;
        startOnPickedPorts(Https::Off);
        ASSERT_TRUE(waitStarted()) << console();
        for (const char* page : {"/qv/login.html", "/qv/index.html"}) {
            const CurlReply reply = curlRequest(tokenCredentials(), "GET", httpUrl(page));
            EXPECT_EQ(reply.status, 200) << page;
            EXPECT_NE(reply.body.find("<!DOCTYPE html>"), std::string::npos) << page << "\n" << reply.body;
            EXPECT_EQ(reply.body.find("planted"), std::string::npos) << page;
        }
        EXPECT_EQ(terminate(), 0) << console();
    }
}

// A map removed with curl takes its picture off the disk.
TEST_F(Qvrecorder, RemovedMapTakesItsPictureAlong) {
    QV_REQUIRE_PEER(haveProgram("curl"), "curl is needed");
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    const fs::path maps = root_ / "data" / "qv_storage" / "map";
    for (int id = 1; id <= 2; ++id) {
        const CurlReply made =
            curlRequest(tokenCredentials(), "POST", httpUrl("/qvnvr/map/info"), R"({"Name":"Yard"})");
        ASSERT_NE(made.body.find("\"id\": \"" + std::to_string(id) + "\""), std::string::npos) << made.body;
        const std::string stored = programOutput(
            {"curl", "-s", "-u", tokenCredentials(), "-F",
             "file=@" + std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg;type=image/jpeg",
             httpUrl("/qvnvr/map/image/" + std::to_string(id))});
        ASSERT_NE(stored.find("image is updated"), std::string::npos) << stored;
    }
    ASSERT_TRUE(fs::exists(maps / "2.jpg"));

    const CurlReply removed = curlRequest(tokenCredentials(), "DELETE", httpUrl("/qvnvr/map/info/2"));
    EXPECT_NE(removed.body.find("map is removed"), std::string::npos) << removed.body;
    EXPECT_FALSE(fs::exists(maps / "2.jpg"));
    EXPECT_TRUE(fs::exists(maps / "1.jpg"));
    EXPECT_EQ(terminate(), 0) << console();
}

TEST_F(Qvrecorder, BusyPortMovesOnAndTakesTheConfiguredPortBackWhenItFrees) {
    QV_REQUIRE_PEER(haveProgram("curl"), "curl is needed");
    HeldPort busy;  // the configured HTTP port, held by someone else
    ASSERT_NE(busy.port(), 0);
    start(busy.port(), 0);
    ASSERT_TRUE(waitStarted()) << console();
    const uint16_t moved = httpPort();
    EXPECT_GT(moved, busy.port()) << console();
    EXPECT_EQ(token().rfind(std::to_string(moved) + "_", 0), 0u) << "the token names the port really bound";
    std::string reply = curl("http://127.0.0.1:" + std::to_string(moved) + "/x", true);
    EXPECT_EQ(reply.substr(reply.rfind('\n') + 1), "200") << reply;

    // The second listener takes the configured port within one re-bind period.
    busy.release();
    const std::string configured = "http://127.0.0.1:" + std::to_string(busy.port()) + "/x";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string status;
    while (std::chrono::steady_clock::now() < deadline) {
        reply = curl(configured, true);
        status = reply.substr(reply.rfind('\n') + 1);
        if (status == "200") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(status, "200") << reply;
    // The moved listener keeps serving too.
    reply = curl("http://127.0.0.1:" + std::to_string(moved) + "/x", true);
    EXPECT_EQ(reply.substr(reply.rfind('\n') + 1), "200") << reply;
    EXPECT_EQ(terminate(), 0) << console();
}

TEST_F(Qvrecorder, WithHttpOffThePlainListenerSitsTenBelowHttps) {
    QV_REQUIRE_PEER(haveProgram("curl"), "curl is needed");
    const uint16_t plain = freePortPair(10);
    ASSERT_NE(plain, 0);
    const uint16_t https = plain + 10;
    start(0, https);
    ASSERT_TRUE(waitStarted()) << console();
    const std::string out = console();
    EXPECT_NE(out.find("http://127.0.0.1:" + std::to_string(plain) + "/"), std::string::npos) << out;
    EXPECT_EQ(token().rfind(std::to_string(plain) + "_", 0), 0u);
    const std::string reply = curl("http://127.0.0.1:" + std::to_string(plain) + "/x", true);
    EXPECT_EQ(reply.substr(reply.rfind('\n') + 1), "200") << reply;
    EXPECT_EQ(terminate(), 0) << console();
}

// The open-file limit is raised at start; the redirect of a remote plain
// HTTP request names the configured host, whatever the Host header says;
// caps outside 1..1000000 are refused.
TEST_F(Qvrecorder, FileLimitRaisedAndServerSettingsTaken) {
    QV_REQUIRE_PEER(haveProgram("curl"), "curl is needed");
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max <= 512) GTEST_SKIP() << "hard open-file limit too low to see it raised";
    startOnPickedPorts(Https::On, {"--host-name", "nvr.example", "--max-connections-per-address", "64"}, 512);
    ASSERT_TRUE(waitStarted()) << console();
    const uint16_t http = httpPort();
    const uint16_t https = httpsPort();
    ASSERT_NE(http, 0) << console();
    ASSERT_NE(https, 0) << console();

    // "Max open files  <soft>  <hard>  files"
    const std::string limits = readFile("/proc/" + std::to_string(recorder_.pid()) + "/limits");
    const std::size_t line = limits.find("Max open files");
    ASSERT_NE(line, std::string::npos) << limits;
    std::istringstream fields(limits.substr(line + std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, hard) << limits;
    EXPECT_NE(soft, "512");

    const std::string redirect = programOutput(
        {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{redirect_url}", "--interface", "127.0.0.2",
         "-H", "Host: evil.example", "http://127.0.0.1:" + std::to_string(http) + "/qv/x"});
    EXPECT_EQ(redirect, "307 https://nvr.example:" + std::to_string(https) + "/qv/x");
    EXPECT_EQ(terminate(), 0) << console();

    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--max-connections", "0"},
                                               {"--max-pending-per-address", "x"},
                                               {"--max-connections-per-address", "1000001"}}) {
        startOnPickedPorts(Https::On, bad);
        EXPECT_EQ(recorder_.wait(std::chrono::seconds(30)), 2) << bad[0] << " " << bad[1];
    }
}

}  // namespace
