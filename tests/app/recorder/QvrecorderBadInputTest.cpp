// qvrecorder fed bad requests over its API with curl: each gets an error
// reply, the program keeps serving, and nothing it stores changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/recorder/QvrecorderChild.h"
#include "support/Peers.h"

namespace {

using namespace QVTest;

struct Reply {
    std::string body;
    std::string status;
};

class QvrecorderBadInput : public Qvrecorder {
  protected:
    // One request with the token; the body (when any) sent as it is.
    Reply request(const std::string& method, const std::string& path, const std::string& body = {}) {
        return requestAs(tokenCredentials(), method, path, body);
    }
    // The same with curl's "-u" argument `credentials`.
    Reply requestAs(const std::string& credentials, const std::string& method, const std::string& path,
                    const std::string& body = {}) {
        const fs::path bodyFile = root_ / "body.bin";
        {
            std::ofstream out(bodyFile, std::ios::binary | std::ios::trunc);
            out << body;
        }
        std::vector<std::string> command = {"curl", "-s", "--path-as-is",   "--max-time",
                                            "10",   "-w", "\n%{http_code}", "-X",
                                            method, "-u", credentials};
        if (!body.empty() || method == "POST" || method == "PUT")
            command.insert(command.end(), {"-H", "Content-Type: application/json", "--data-binary",
                                           "@" + bodyFile.string()});
        command.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
        const std::string out = programOutput(command);
        const std::size_t cut = out.rfind('\n');
        if (cut == std::string::npos) return {out, ""};
        return {out.substr(0, cut), out.substr(cut + 1)};
    }

    // What a client can read of the stored state, and the stored files.
    std::string snapshot() {
        std::string state;
        for (const char* path : {"/qvnvr/devices", "/qvnvr/users", "/qvnvr/schedule", "/qvnvr/storage",
                                 "/qvnvr/system/system"}) {
            // The free space of a storage location moves on its own.
            std::string body = request("GET", path).body;
            for (std::size_t free = body.find("\"Available\""); free != std::string::npos;
                 free = body.find("\"Available\"", free))
                body.erase(free, body.find('\n', free) - free);
            state += std::string(path) + "\n" + body + "\n";
        }
        state += readFile(root_ / "data" / "qv_storage" / "qvnvr.config");
        return state;
    }

    uint16_t port_ = 0;
};

TEST_F(QvrecorderBadInput, EveryBadRequestIsAnErrorAndChangesNothing) {
    QV_REQUIRE_PEER(haveProgram("curl"), "curl is needed");
    startOnPickedPorts();
    ASSERT_TRUE(waitStarted()) << console();
    port_ = httpPort();
    ASSERT_NE(port_, 0) << console();

    const std::string before = snapshot();
    ASSERT_NE(before.find("\"httpPort\""), std::string::npos) << before;

    const std::string longText(100000, 'x');
    const struct {
        const char* method;
        std::string path;
        std::string body;
    } cases[] = {
        // Malformed or mistyped bodies.
        {"POST", "/qvnvr/devices", "{"},
        {"POST", "/qvnvr/devices", "[1, 2, 3]"},
        {"POST", "/qvnvr/devices", "{\"Name\": {\"a\": 1}, \"DeviceType\": 7}"},
        {"PUT", "/qvnvr/devices/1", "{\"Name\": \"x\"}"},
        {"POST", "/qvnvr/users", "{\"Name\": \"" + longText + "\", \"Password\": \"secret12\"}"},
        {"POST", "/qvnvr/users", "{\"Name\": \"../../etc\", \"Password\": \"secret12\"}"},
        {"POST", "/qvnvr/users", "{\"Name\": \"bob\", \"Password\": null, \"Role\": \"admin\"}"},
        {"POST", "/qvnvr/schedule", "{\"Name\": \"night\", \"Schedule\": \"abc\"}"},
        {"PUT", "/qvnvr/system/system", "{\"httpPort\": 70000}"},
        {"PUT", "/qvnvr/system/system", "{\"httpsPort\": \"443; rm -rf /\"}"},
        {"PUT", "/qvnvr/storage/..%2F..%2Fetc", "{\"IsRecording\": \"yes\"}"},
        // Unknown ids, wrong types, huge counts.
        {"GET", "/qvnvr/devices/99999", ""},
        {"GET", "/qvnvr/devices/abc", ""},
        {"GET", "/qvnvr/devices/99999999999999999999", ""},
        {"DELETE", "/qvnvr/users/424242", ""},
        {"GET", "/qvnvr/status/camera/77", ""},
        {"GET", "/qvnvr/events/0?count=999999999", ""},
        {"GET", "/qvnvr/video/live/image/5?w=-1&h=99999999999", ""},
        {"GET", "/qvnvr/video/rec/info/1?start=yesterday", ""},
        {"GET", "/qvnvr/video/export/1?start=2026-01-01T00:00:00.000Z&duration=-5", ""},
        {"GET", "/qvnvr/space/used/1?start=not-a-time", ""},
        {"DELETE", "/qvnvr/video/rec/video/1?start=x&end=y", ""},
        // Path traversal in every path-taking place.
        {"GET", "/qvnvr/devices/../../../etc/passwd", ""},
        {"GET", "/qvnvr/video/rec/image/../../qvnvr.config", ""},
        {"GET", "/qvnvr/eventthumbnail/../../../../etc/passwd", ""},
        {"GET", "/qvnvr/video/rec/video/1/../../../etc/passwd?start=2026-01-01T00:00:00.000Z", ""},
        {"GET", "/qvnvr/schedule/..%2F..%2Fqvnvr.config", ""},
    };
    for (const auto& c : cases) {
        const Reply reply = request(c.method, c.path, c.body);
        const std::string what = std::string(c.method) + " " + c.path.substr(0, 120);
        ASSERT_FALSE(reply.status.empty()) << what << ": no reply\n" << console();
        if (reply.status == "200") {
            // An error reply, or (for reads that find nothing) an empty list
            // or the "no image" picture; never the contents of a file.
            const bool error = reply.body.find("\"success\": \"false\"") != std::string::npos;
            const bool empty = reply.body.find_first_not_of(" \r\n\t[]") == std::string::npos;
            const bool picture = reply.body.rfind("\xff\xd8", 0) == 0;
            EXPECT_TRUE(error || empty || picture) << what << "\n" << reply.body.substr(0, 300);
        } else {
            EXPECT_TRUE(reply.status == "401" || reply.status == "404") << what << ": " << reply.status;
        }
        EXPECT_EQ(reply.body.find("root:"), std::string::npos) << what;
    }

    // Still serving, and nothing stored changed.
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(terminate(), 0) << console();
}

// JSON nested far deeper than any reader allows, sent to every route as a
// new item and as a change of an existing one: each is refused on its own
// and the program serves on, its state unchanged.
TEST_F(QvrecorderBadInput, DeeplyNestedBodiesAreRefusedByEveryRoute) {
    QV_REQUIRE_PEER(haveProgram("curl"), "curl is needed");
    startOnPickedPorts();
    ASSERT_TRUE(waitStarted()) << console();
    port_ = httpPort();
    ASSERT_NE(port_, 0) << console();
    const std::string before = snapshot();

    const char* routes[] = {
        "/qvnvr/devices",
        "/qvnvr/users",
        "/qvnvr/schedule",
        "/qvnvr/storage",
        "/qvnvr/system",
        "/qvnvr/events",
        "/qvnvr/deviceevents",
        "/qvnvr/mail/account",
        "/qvnvr/ftp/account",
        "/qvnvr/mail/test",
        "/qvnvr/push/apns",
        "/qvnvr/cloud/token",
        "/qvnvr/cloud/link",
        "/qvnvr/ptz",
        "/qvnvr/presets",
        "/qvnvr/analytics/motion",
        "/qvnvr/analytics/search",
        "/qvnvr/map/info",
        "/qvnvr/map/image",
        "/qvnvr/video/live/video",
        "/qvnvr/video/export",
        "/qvnvr/cameratypes/detect",
        "/qvnvr/cameratypes/cameras",
        "/qvnvr/autodetect/cameras",
    };
    // 200 KB of array openings, and of object and array openings in turns.
    std::string mixed;
    while (mixed.size() < 200000) mixed += "{\"a\":[";
    const std::string bodies[] = {std::string(200000, '['), mixed};
    std::vector<std::pair<const char*, std::string>> requests = {{"PUT", "/qvnvr/system/system"}};
    for (const char* route : routes) {
        requests.emplace_back("POST", route);
        requests.emplace_back("PUT", std::string(route) + "/1");
    }
    for (const auto& [method, path] : requests) {
        for (const std::string& body : bodies) {
            const Reply reply = request(method, path, body);
            const std::string what = std::string(method) + " " + path + " " + body.substr(0, 8);
            // No reply at all is a dead program.
            ASSERT_FALSE(reply.status.empty() || reply.status == "000") << what << "\n" << console();
            EXPECT_EQ(reply.body.find("\"success\": \"true\""), std::string::npos) << what;
        }
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(terminate(), 0) << console();
}

// A configuration that cannot be written (its temporary file's name taken
// by a folder, which stops root as well as anyone): every change answers an
// error without an operating-system text, and after a restart nothing that
// was refused shows up.
TEST_F(QvrecorderBadInput, ChangesThatCannotBeSavedAreErrorsAndAbsentAfterARestart) {
    QV_REQUIRE_PEER(haveProgram("curl"), "curl is needed");
    startOnPickedPorts();
    ASSERT_TRUE(waitStarted()) << console();
    port_ = httpPort();
    ASSERT_NE(port_, 0) << console();
    const Reply user = request("POST", "/qvnvr/users", R"({"Name":"dave","Password":"dave-pw-1","Role":1})");
    ASSERT_NE(user.body.find("\"success\": \"true\""), std::string::npos) << user.body;
    const Reply schedule = request("POST", "/qvnvr/schedule",
                                   "{\"Name\":\"nights\",\"Schedule\":\"" + std::string(168, '1') + "\"}");
    ASSERT_NE(schedule.body.find("\"success\": \"true\""), std::string::npos) << schedule.body;
    const std::string before = snapshot();

    const fs::path blocker = root_ / "data" / "qv_storage" / "qvnvr.config.tmp";
    fs::create_directories(blocker / "x");
    const struct {
        const char* method;
        std::string path;
        std::string body;
    } cases[] = {
        {"POST", "/qvnvr/users", R"({"Name":"erin","Password":"erin-pw-1","Role":1})"},
        {"PUT", "/qvnvr/users/1", R"({"Name":"david"})"},
        {"DELETE", "/qvnvr/users/1", ""},
        {"POST", "/qvnvr/schedule", "{\"Name\":\"days\",\"Schedule\":\"" + std::string(168, '0') + "\"}"},
        {"PUT", "/qvnvr/schedule/6", R"({"Name":"evenings"})"},
        {"DELETE", "/qvnvr/schedule/6", ""},
        {"PUT", "/qvnvr/system/system", R"({"httpsPort": 40999})"},
    };
    for (const auto& c : cases) {
        const Reply reply = request(c.method, c.path, c.body);
        const std::string what = std::string(c.method) + " " + c.path;
        EXPECT_NE(reply.body.find("\"success\": \"false\""), std::string::npos) << what << "\n" << reply.body;
        EXPECT_NE(reply.body.find("the change could not be saved"), std::string::npos) << what << "\n"
                                                                                       << reply.body;
        EXPECT_EQ(reply.body.find("directory"), std::string::npos) << what << "\n" << reply.body;
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(terminate(), 0) << console();

    fs::remove_all(blocker);
    // The start report of the first run must not count for the second.
    fs::remove(root_ / "stdout.txt");
    fs::remove(root_ / "stderr.txt");
    startOnPickedPorts();
    ASSERT_TRUE(waitStarted()) << console();
    port_ = httpPort();
    ASSERT_NE(port_, 0) << console();
    // What clients read; the stored file holds this start's token besides.
    const auto readable = [](const std::string& state) {
        return state.substr(0, state.find("serialization::archive"));
    };
    EXPECT_EQ(readable(snapshot()), readable(before));
    EXPECT_EQ(terminate(), 0) << console();
}

// A user's password is checked off the service thread and the request goes
// on when the result comes back; repeated guesses hold back their address,
// answered 429, while a user who logged in from there before and the token
// go on being served.
TEST_F(QvrecorderBadInput, PasswordLoginsAreCheckedAndGuessesHeldBack) {
    QV_REQUIRE_PEER(haveProgram("curl"), "curl is needed");
    startOnPickedPorts();
    ASSERT_TRUE(waitStarted()) << console();
    port_ = httpPort();
    ASSERT_NE(port_, 0) << console();

    const Reply added =
        request("POST", "/qvnvr/users", R"({"Name":"carol","Password":"carol-pw-1","Role":0})");
    ASSERT_NE(added.body.find("\"success\": \"true\""), std::string::npos) << added.body;
    EXPECT_EQ(requestAs("carol:carol-pw-1", "GET", "/qvnvr/devices").status, "200");
    // Guesses under unknown names: refused, and after a few of them the
    // address is held back.
    for (int i = 0; i < 8; ++i) {
        const std::string status =
            requestAs("nobody" + std::to_string(i) + ":guess", "GET", "/qvnvr/devices").status;
        EXPECT_TRUE(status == "401" || status == "429") << status;
    }
    EXPECT_NE(console().find("failed logins: holding back logins from the address"), std::string::npos)
        << console();
    // The first hold lasts a second, which a loaded machine can spend on
    // starting curl; each guess after a hold doubles the next, so a few more
    // rounds find a guess held back whatever the machine's speed.
    std::string guess;
    for (int round = 0; round < 5 && guess != "429"; ++round)
        guess = requestAs("nobody:guess", "GET", "/qvnvr/devices").status;
    EXPECT_EQ(guess, "429");
    // carol logged in from this address before: others' guesses do not
    // hold her back.
    EXPECT_EQ(requestAs("carol:carol-pw-1", "GET", "/qvnvr/devices").status, "200");
    EXPECT_EQ(request("GET", "/qvnvr/devices").status, "200");
    EXPECT_EQ(terminate(), 0) << console();
}

}  // namespace
