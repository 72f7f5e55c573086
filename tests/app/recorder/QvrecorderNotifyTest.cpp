// qvrecorder with a moving-box MJPEG camera (ffmpeg), an SMTP server with
// STARTTLS (aiosmtpd) and an FTP server (pyftpdlib): the camera's motion
// sends a mail with the picture attached, over TLS with the account's login,
// and its first finished movie lands on the FTP server byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/recorder/QvrecorderChild.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Wait.h"

namespace {

namespace fs = std::filesystem;
using namespace QVTest;

std::vector<fs::path> filesNamed(const fs::path& root, const std::regex& pattern) {
    std::vector<fs::path> out;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error) break;
        if (it->is_regular_file() && std::regex_match(it->path().filename().string(), pattern))
            out.push_back(it->path());
    }
    return out;
}

class QvrecorderNotify : public Qvrecorder {
  protected:
    int api(const std::string& method, const std::string& path, const std::string& body, std::string* reply) {
        const CurlReply got = Qvrecorder::api(method, httpUrl(path), body);
        if (reply) *reply = got.body;
        return got.status;
    }
};

TEST_F(QvrecorderNotify, MotionMailCarriesThePictureAndTheFinishedMovieReachesTheFtpServer) {
    QV_REQUIRE_PEER(haveProgram("ffmpeg") && haveProgram("curl") && haveProgram("/usr/bin/openssl"),
                    "ffmpeg, curl and openssl are needed");
    QV_REQUIRE_PEER(runProgram({kPython, "-c", "import aiosmtpd, pyftpdlib"}).exitCode == 0,
                    "python3-aiosmtpd and python3-pyftpdlib are needed");
    const fs::path mailOut = root_ / "mail";
    const fs::path ftpRoot = root_ / "ftp";
    fs::create_directories(mailOut);
    fs::create_directories(ftpRoot);
    const auto made =
        runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
                    (root_ / "key.pem").string(), "-out", (root_ / "cert.pem").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto smtp = startPythonPeer("smtp_peer.py", {mailOut.string(), "starttls", (root_ / "cert.pem").string(),
                                                 (root_ / "key.pem").string()});
    ASSERT_GT(smtp->port(), 0);
    auto ftp = startPythonPeer("ftp_peer.py", {ftpRoot.string()});
    ASSERT_GT(ftp->port(), 0);
    auto camera = startPythonPeer("mjpeg_ffmpeg_camera.py",
                                  {"--source",
                                   "color=c=gray:s=640x360:r=10[bg];color=c=white:s=64x64:r=10[box];"
                                   "[bg][box]overlay=x=mod(t*200\\,576):y=150[out0]"},
                                  (root_ / "ffmpeg.txt").string());
    ASSERT_GT(camera->port(), 0) << "the MJPEG camera did not start";

    // The mail server's certificate is trusted through the flag, not by
    // turning checks off.
    startOnPickedPorts(Https::Off, {"--mail-ca-file", (root_ / "cert.pem").string()});
    ASSERT_TRUE(waitStarted()) << console();
    std::string reply;
    ASSERT_EQ(api("PUT", "/qvnvr/mail/account/1",
                  R"({"Address": "localhost", "Port": )" + std::to_string(smtp->port()) +
                      R"(, "UserName": "user", "Password": "secret", "Recipient": "owner@example.org"})",
                  &reply),
              200);
    ASSERT_NE(reply.find("The Account is updated."), std::string::npos) << reply;
    ASSERT_EQ(api("PUT", "/qvnvr/ftp/account/1",
                  R"({"Address": "127.0.0.1", "Port": )" + std::to_string(ftp->port()) +
                      R"(, "UserName": "user", "Password": "secret", "F": "uploads"})",
                  &reply),
              200);
    ASSERT_NE(reply.find("The Account is updated."), std::string::npos) << reply;
    // Neither password comes back.
    api("GET", "/qvnvr/mail/account/1", {}, &reply);
    EXPECT_EQ(reply.find("secret"), std::string::npos) << reply;
    api("GET", "/qvnvr/ftp/account/1", {}, &reply);
    EXPECT_EQ(reply.find("secret"), std::string::npos) << reply;

    ASSERT_EQ(
        api("POST", "/qvnvr/devices",
            "{\"DeviceType\": \" IpCamera.mjpeg\", \"Name\": \"Box\", \"StreamUri\": \"http://127.0.0.1:" +
                std::to_string(camera->port()) +
                "/\", \"Schedule\": 1, \"ServerMotionDetection\": 1, \"ServerMotionDetectionThreshold\": 2, "
                "\"ScheduleMailOnMotion\": 1, \"EmailCooldown\": 0, \"FtpUpload\": 3}",
            &reply),
        200);
    ASSERT_NE(reply.find("\"success\": \"true\""), std::string::npos) << reply;

    // The motion mail: over TLS, logged in, with the picture.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(mailOut / "1.json"); }, std::chrono::seconds(60)))
        << console() << readFile(root_ / "state" / "Trevalo" / "error.log");
    const std::string meta = readFile(mailOut / "1.json");
    EXPECT_NE(meta.find("\"tls\": true"), std::string::npos) << meta;
    EXPECT_NE(meta.find("\"login\": \"user\""), std::string::npos) << meta;
    EXPECT_NE(meta.find("owner@example.org"), std::string::npos) << meta;
    const std::string mail = readFile(mailOut / "1.eml");
    EXPECT_NE(mail.find("image.jpg"), std::string::npos);
    EXPECT_NE(mail.find("image/jpeg"), std::string::npos);

    // The first movie is cut after a minute, written, then uploaded.
    std::vector<fs::path> uploaded;
    ASSERT_TRUE(waitUntil(
        [&] {
            api("GET", "/qvnvr/ftp/history/1", {}, &reply);
            if (reply.find("\"uploadDuration\"") == std::string::npos) return false;
            uploaded = filesNamed(ftpRoot, std::regex("time__[0-9]{2}_[0-9]{2}_[0-9]{2}\\.mov"));
            return !uploaded.empty();
        },
        std::chrono::seconds(150)))
        << reply << console();
    ASSERT_EQ(uploaded.size(), 1u);
    const std::string relative = fs::relative(uploaded[0], ftpRoot).string();
    EXPECT_TRUE(
        std::regex_match(relative, std::regex("uploads/rec__[A-Za-z0-9]*/cam__[0-9]+/day__[0-9]{4}-[0-9]{2}-"
                                              "[0-9]{2}/time__[0-9_]+\\.mov")))
        << relative;
    const std::string remote = readFile(uploaded[0]);
    bool identical = false;
    for (const fs::path& local : filesNamed(root_ / "data", std::regex(".*\\.mov")))
        identical = identical || readFile(local) == remote;
    EXPECT_TRUE(identical) << "no local movie has the uploaded bytes (" << remote.size() << " bytes)";
    // The log holds neither password.
    EXPECT_EQ(readFile(root_ / "state" / "Trevalo" / "error.log").find("secret"), std::string::npos);
    EXPECT_EQ(terminate(), 0) << console();
}

}  // namespace
