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

// The same moving-box camera with push on and cloud storage configured: a
// user's phone subscribes, the motion reaches the push gateway stand-in
// (TLS, both sides verified) as frames with the phone's token, and the
// subscription survives a restart; the storage token is in no log line.
TEST_F(QvrecorderNotify, MotionPushReachesTheGatewayAndSurvivesARestart) {
    QV_REQUIRE_PEER(haveProgram("ffmpeg") && haveProgram("curl") && haveProgram("/usr/bin/openssl"),
                    "ffmpeg, curl and openssl are needed");
    const auto openssl = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {"/usr/bin/openssl"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const auto made = runProgram(command);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    };
    const auto file = [&](const std::string& name) { return (root_ / name).string(); };
    // A CA for the gateway and the push client; the storage stand-in's own
    // certificate is the trust store of the program.
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=push ca", "-keyout",
             file("ca.key"), "-out", file("ca.pem")});
    for (const std::string name : {"gateway", "client"}) {
        openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout",
                 file(name + ".key"), "-out", file(name + ".csr")});
        std::ofstream(file(name + ".ext")) << (name == "gateway" ? "subjectAltName=IP:127.0.0.1\n" : "\n");
        openssl({"x509", "-req", "-in", file(name + ".csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
                 "-CAcreateserial", "-days", "2", "-extfile", file(name + ".ext"), "-out",
                 file(name + ".pem")});
    }
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", file("storage.key"), "-out",
             file("storage.pem")});
    const fs::path pushOut = root_ / "push";
    const fs::path cloudOut = root_ / "cloud";
    fs::create_directories(pushOut);
    fs::create_directories(cloudOut);
    auto gateway = startPythonPeer("push_gateway_peer.py", {pushOut.string(), file("gateway.pem"),
                                                            file("gateway.key"), file("ca.pem"), "normal"});
    ASSERT_GT(gateway->port(), 0);
    auto storage = startPythonPeer("cloud_storage_peer.py",
                                   {cloudOut.string(), file("storage.pem"), file("storage.key"), "200"});
    ASSERT_GT(storage->port(), 0);
    auto camera = startPythonPeer("mjpeg_ffmpeg_camera.py",
                                  {"--source",
                                   "color=c=gray:s=640x360:r=10[bg];color=c=white:s=64x64:r=10[box];"
                                   "[bg][box]overlay=x=mod(t*200\\,576):y=150[out0]"},
                                  file("ffmpeg.txt"));
    ASSERT_GT(camera->port(), 0) << "the MJPEG camera did not start";
    const std::string storageToken = "ya29.storage-token-7";
    std::ofstream(file("token")) << storageToken << "\n";
    fs::permissions(file("token"), fs::perms::owner_read | fs::perms::owner_write);

    extraEnvironment_ = {{"SSL_CERT_FILE", file("storage.pem")}};
    const std::vector<std::string> flags = {
        "--push-gateway",     "127.0.0.1:" + std::to_string(gateway->port()),
        "--push-certificate", file("client.pem"),
        "--push-key",         file("client.key"),
        "--push-ca-file",     file("ca.pem"),
        "--cloud-bucket",     "bkt",
        "--cloud-folder",     "site/",
        "--cloud-token-file", file("token"),
        "--cloud-api",        "https://127.0.0.1:" + std::to_string(storage->port())};
    startOnPickedPorts(Https::Off, flags);
    ASSERT_TRUE(waitStarted()) << console();
    std::string reply;
    ASSERT_EQ(
        api("POST", "/qvnvr/users", R"({"Name": "phone", "Password": "phone-pass-1", "Role": 0})", &reply),
        200);
    const std::string deviceToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::string subscribed =
        programOutput({"curl", "-s", "--max-time", "20", "-u", "phone:phone-pass-1", "-X", "PUT",
                       httpUrl("/qvnvr/push/apns/" + deviceToken)});
    ASSERT_NE(subscribed.find("user is updated"), std::string::npos) << subscribed;
    ASSERT_EQ(
        api("POST", "/qvnvr/devices",
            "{\"DeviceType\": \" IpCamera.mjpeg\", \"Name\": \"Box\", \"StreamUri\": \"http://127.0.0.1:" +
                std::to_string(camera->port()) +
                "/\", \"Schedule\": 1, \"ServerMotionDetection\": 1, \"ServerMotionDetectionThreshold\": 2, "
                "\"ScheduleNotifyiPhoneOnMotion\": 1, \"iPhoneNotificationCooldown\": 0, "
                "\"CloudUploadMode\": 3}",
            &reply),
        200);
    ASSERT_NE(reply.find("\"success\": \"true\""), std::string::npos) << reply;

    // A frame: 0, length 32, the phone's token bytes, then the payload.
    const auto framesIn = [&](const std::string& bin) {
        const std::string bytes = readFile(pushOut / bin);
        return bytes.size() > 37 && bytes[0] == 0 && bytes[2] == 32 &&
               static_cast<unsigned char>(bytes[3]) == 0x01 &&
               static_cast<unsigned char>(bytes[34]) == 0xef &&
               bytes.find("Motion Detected: Box") != std::string::npos;
    };
    ASSERT_TRUE(waitUntil([&] { return framesIn("1.bin"); }, std::chrono::seconds(60)))
        << console() << readFile(root_ / "state" / "Trevalo" / "error.log");

    // No camera here has a cloud upload mode (only the cloud camera
    // endpoint, which this system does not run, sets one): the queue stays
    // empty though its credentials are set.
    EXPECT_EQ(api("GET", "/qvnvr/cloud/history/1", {}, &reply), 200);
    EXPECT_EQ(reply, "[]");
    EXPECT_EQ(terminate(), 0) << console();

    // After a restart the subscription is still there: the next motion goes
    // out again on a new connection.
    startOnPickedPorts(Https::Off, flags);
    ASSERT_TRUE(waitStarted()) << console();
    ASSERT_TRUE(waitUntil([&] { return framesIn("2.bin"); }, std::chrono::seconds(60))) << console();
    EXPECT_EQ(terminate(), 0) << console();
    EXPECT_EQ(readFile(root_ / "state" / "Trevalo" / "error.log").find(storageToken), std::string::npos);
    EXPECT_EQ(console().find(storageToken), std::string::npos);
}

}  // namespace
