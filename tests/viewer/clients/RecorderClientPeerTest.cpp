// The recorder client's login over real sockets: against a running
// qvrecorder (its cameras, system information, maps and storages, and its
// HTTPS port winning over a silent address), and against a Python stub
// recorder for the failures (unreachable, 401, replies that are not HTTP,
// not JSON or not JSON at all) and for a second address that answers first.
// The client's delays run on a manual clock; only the network is real.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "app/recorder/QvrecorderChild.h"
#include "bridge/loaders/ConnectionProbe.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/SilentServer.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/clients/RecorderClientSupport.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using Viewer::QVMHClient;
namespace fs = std::filesystem;

using QVTest::kReplyWaitMs;
using QVTest::RealNetwork;

class RecorderClientPeerQvrecorder : public QVTest::Qvrecorder {
  protected:
    RealNetwork net;
};

TEST_F(RecorderClientPeerQvrecorder, ALoginReadsTheRecordersCamerasSystemMapsAndStorages) {
    QV_REQUIRE_PROGRAMS("curl");
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    ASSERT_NE(httpPort(), 0) << console();
    const int gate =
        addDevice(R"({"DeviceType": " IpCamera.mjpeg", "Name": "Gate", "StreamUri": "http://127.0.0.1:9/"})");
    const int yard =
        addDevice(R"({"DeviceType": " IpCamera.mjpeg", "Name": "Yard", "StreamUri": "http://127.0.0.1:9/"})");
    ASSERT_GT(gate, 0);
    ASSERT_GT(yard, 0);
    const QVTest::CurlReply system = api("GET", httpUrl("/qvnvr/system/system"));
    const std::string role = QVTest::firstMatch(system.body, "\"role\": \"?([0-9]+)");
    ASSERT_FALSE(role.empty()) << system.body;

    auto client = net.client("127.0.0.1", httpPort(), "http", "admin", token());
    ASSERT_EQ(client->login(), 0);
    ASSERT_TRUE(RealNetwork::loggedIn(*client)) << console();
    ASSERT_TRUE(QTest::qWaitFor([&] { return net.manager->changes >= 2; }, kReplyWaitMs))
        << "system information and maps, heard " << net.manager->changes;
    Container* c = client->container();
    ASSERT_EQ(c->getChildCount(), 2);
    EXPECT_EQ(c->getChild(0)->getParamInt(ParamName::Id, false), gate);
    EXPECT_EQ(c->getChild(0)->getParam(ParamName::Name, false), "Gate");
    EXPECT_EQ(c->getChild(1)->getParam(ParamName::Name, false), "Yard");
    EXPECT_EQ(c->getChild(1)->getParamInt(ParamName::HasRecorded, false), 1);
    // Camera list events may be heard first: the system information's role comes in its time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return client->getParamValue(ParamName::Role) == role; }, kReplyWaitMs))
        << client->getParamValue(ParamName::Role) << " " << role;

    net.timers->advance(QVMHClient::kFirstStorageListDelay);
    ASSERT_TRUE(QTest::qWaitFor([&] { return net.manager->storageReports == 1; }, kReplyWaitMs));
    // Summed over the storages the list marks as recording: the recorder's
    // own storage folder records, so its volume is counted.
    EXPECT_GT(c->getParamDouble(ParamName::Capacity, false), 0.0);
    EXPECT_GT(c->getParamDouble(ParamName::Available, false), 0.0);

    // A camera removed on the recorder leaves; the one kept keeps its Container.
    Container* kept = c->getChild(1);
    ASSERT_EQ(api("DELETE", httpUrl("/qvnvr/devices/" + std::to_string(gate))).status, 200);
    ASSERT_EQ(client->refresh(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->getChildCount() == 1; }, kReplyWaitMs));
    EXPECT_EQ(c->getChild(0), kept);
}

// Every line of the recorder's console and error log that holds `text`.
std::vector<std::string> recorderLines(const std::string& logs, const std::string& text) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < logs.size()) {
        std::size_t end = logs.find('\n', start);
        if (end == std::string::npos) end = logs.size();
        const std::string line = logs.substr(start, end - start);
        if (line.find(text) != std::string::npos) found.push_back(line);
        start = end + 1;
    }
    return found;
}

TEST_F(RecorderClientPeerQvrecorder, RequestsCarryTheTokenFromTheFirstAndLoopbackIsNotWarnedOf) {
    QV_REQUIRE_PROGRAMS("curl");
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    ASSERT_GT(
        addDevice(R"({"DeviceType": " IpCamera.mjpeg", "Name": "Gate", "StreamUri": "http://127.0.0.1:9/"})"),
        0);
    const QVLib::Testing::ScopedLogCapture viewerLog;

    // The embedded connection's form: plain HTTP on the loopback address, the token as password,
    // the entry marked as the recorder of this process.
    auto client = net.client("127.0.0.1", httpPort(), "http", "admin", token());
    client->setParamValue(ParamName::L, QVMHClient::kLocalMark);
    ASSERT_EQ(client->login(), 0);
    ASSERT_TRUE(RealNetwork::loggedIn(*client)) << console();
    // The camera list, system information, maps and the events poll, which
    // then goes on with the new events.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return net.manager->changes >= 2 && client->newEventId() > 0; }, kReplyWaitMs));
    net.timers->advance(QVMHClient::kPollAfterLastEvents);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return client->container()->getParamInt(QVMHClient::kOnlineState, false) == 1; },
        kReplyWaitMs));

    // A request without credentials marks the end of the client's requests in the recorder's log.
    const std::string marker = "/qvnvr/after-the-client";
    curl(httpUrl(marker), false);
    const auto logs = [&] {
        std::string text = console();
        for (const auto& entry : fs::recursive_directory_iterator(root_ / "state"))
            if (entry.is_regular_file()) text += QVTest::readFile(entry.path());
        return text;
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return logs().find("after-the-client") != std::string::npos; }, kReplyWaitMs))
        << logs();
    const std::vector<std::string> denied = recorderLines(logs(), "ACCESS DENIED");
    ASSERT_FALSE(denied.empty()) << logs();
    for (const std::string& line : denied)
        EXPECT_NE(line.find("after-the-client"), std::string::npos) << line;
    for (const QVLib::Testing::LoggedCall& call : viewerLog.calls())
        EXPECT_EQ(call.message.find("plain HTTP"), std::string::npos) << call.message << " " << call.comment;
}

TEST_F(RecorderClientPeerQvrecorder, TheRecordersHttpsPortWinsOverASilentFirstAddress) {
    startOnPickedPorts(Https::On);
    ASSERT_TRUE(waitStarted()) << console();
    ASSERT_NE(httpsPort(), 0) << console();
    QVTest::SilentServer silent;
    auto client = net.client("127.0.0.1", httpPort(), "http", "admin", token());
    client->setParamValue(ParamName::Address2, "127.0.0.1:" + std::to_string(silent.port()) +
                                                   "\n127.0.0.1:" + std::to_string(httpsPort()));
    // The recorder's certificate is its own, made at its first start: pinned on first use.
    client->setParamValue(ParamName::CertificatePin, "");
    ASSERT_EQ(client->login(), 0);
    ASSERT_TRUE(RealNetwork::loggedIn(*client)) << console();
    EXPECT_EQ(client->getParamValue(ParamName::Protocol), "https");
    EXPECT_EQ(client->getParamValue(ParamName::Port), std::to_string(httpsPort()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return net.manager->changes >= 2; }, kReplyWaitMs));
}

// The recorder's camera list events reach the client through its events
// poll: a camera deleted through the API leaves the client's list.
TEST_F(RecorderClientPeerQvrecorder, TheEventsPollDropsACameraDeletedThroughTheApi) {
    QV_REQUIRE_PROGRAMS("curl");
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    const int gate =
        addDevice(R"({"DeviceType": " IpCamera.mjpeg", "Name": "Gate", "StreamUri": "http://127.0.0.1:9/"})");
    ASSERT_GT(
        addDevice(R"({"DeviceType": " IpCamera.mjpeg", "Name": "Yard", "StreamUri": "http://127.0.0.1:9/"})"),
        0);
    auto client = net.client("127.0.0.1", httpPort(), "http", "admin", token());
    ASSERT_EQ(client->login(), 0);
    ASSERT_TRUE(RealNetwork::loggedIn(*client)) << console();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->newEventId() > 0; }, kReplyWaitMs));
    Container* c = client->container();
    ASSERT_EQ(c->getChildCount(), 2);
    const int changes = net.manager->changes;

    ASSERT_EQ(api("DELETE", httpUrl("/qvnvr/devices/" + std::to_string(gate))).status, 200);
    // The poll's next rounds, until the list is re-read.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            net.timers->advance(QVMHClient::kPollAfterLastEvents);
            return c->getChildCount() == 1;
        },
        kReplyWaitMs))
        << console();
    EXPECT_EQ(c->getChild(0)->getParam(ParamName::Name, false), "Yard");
    EXPECT_GT(net.manager->changes, changes);
}

// Another recorder reached on the wrong port, over HTTPS with its own
// certificate, and with another certificate than the one pinned: each
// failure is said on the entry, and the certificate is used only once pinned.
TEST_F(RecorderClientPeerQvrecorder, ConnectionFailuresAreSaidAndACertificateIsUsedOncePinned) {
    startOnPickedPorts(Https::On);
    ASSERT_TRUE(waitStarted()) << console();
    ASSERT_NE(httpsPort(), 0) << console();
    QVTest::ReservedPort refusing;
    const auto errorOf = [](const std::shared_ptr<QVMHClient>& client, const std::string& text) {
        return QTest::qWaitFor(
            [&] {
                return client->getParamValue(QVMHClient::kConnectionError).find(text) != std::string::npos;
            },
            kReplyWaitMs);
    };
    struct Case {
        const char* protocol;
        int port;
        const char* error;
    } cases[] = {
        {"https", httpPort(), "speaks plain HTTP, not HTTPS"},
        {"http", httpsPort(), "speaks HTTPS, not plain HTTP"},
        {"https", refusing.port(), "Cannot reach 127.0.0.1:"},
    };
    for (const Case& k : cases) {
        auto client = net.client("127.0.0.1", k.port, k.protocol, "admin", token());
        ASSERT_EQ(client->login(), 0);
        EXPECT_TRUE(errorOf(client, k.error))
            << k.protocol << " " << k.port << ": " << client->getParamValue(QVMHClient::kConnectionError);
        EXPECT_EQ(client->getParamValue(QVMHClient::kOfferedCertificate), "");
        client->deleteContainer();
    }

    // First contact: the certificate is offered, not used.
    auto client = net.client("127.0.0.1", httpsPort(), "https", "admin", token());
    ASSERT_EQ(client->login(), 0);
    ASSERT_TRUE(errorOf(client, "not signed by a trusted authority"))
        << client->getParamValue(QVMHClient::kConnectionError);
    const std::string offered = client->getParamValue(QVMHClient::kOfferedCertificate);
    ASSERT_EQ(offered.size(), 64u) << offered;
    EXPECT_NE(client->getParamValue(QVMHClient::kConnectionError)
                  .find(Bridge::ConnectionProbe::displayFingerprint(offered)),
              std::string::npos);
    EXPECT_EQ(client->getParamValue(ParamName::IsSessionObtained), "");

    // Trusted: the next attempt uses it, and the entry's error goes.
    client->setParamValue(ParamName::CertificatePin, offered);
    net.timers->advance(QVMHClient::kLoginRetryDelay);
    ASSERT_TRUE(RealNetwork::loggedIn(*client)) << client->getParamValue(QVMHClient::kConnectionError);
    EXPECT_EQ(client->getParamValue(QVMHClient::kConnectionError), "");
    // The pin is kept with the entry.
    EXPECT_EQ(client->saveToDict()
                  .value(QString::number(static_cast<int>(ParamName::CertificatePin)))
                  .toString()
                  .toStdString(),
              offered);
    client->deleteContainer();

    // Another certificate than the pinned one is refused, naming both.
    const std::string other(64, 'b');
    auto changed = net.client("127.0.0.1", httpsPort(), "https", "admin", token());
    changed->setParamValue(ParamName::CertificatePin, other);
    ASSERT_EQ(changed->login(), 0);
    ASSERT_TRUE(errorOf(changed, "has changed and was refused"))
        << changed->getParamValue(QVMHClient::kConnectionError);
    const std::string said = changed->getParamValue(QVMHClient::kConnectionError);
    EXPECT_NE(said.find(Bridge::ConnectionProbe::displayFingerprint(other)), std::string::npos) << said;
    EXPECT_NE(said.find(Bridge::ConnectionProbe::displayFingerprint(offered)), std::string::npos) << said;
    EXPECT_EQ(changed->getParamValue(QVMHClient::kOfferedCertificate), "");
    EXPECT_EQ(changed->getParamValue(ParamName::IsSessionObtained), "");
}

class RecorderClientPeer : public ::testing::Test {
  protected:
    void SetUp() override { QV_REQUIRE_PROGRAMS(QVTest::kPython); }

    RealNetwork net;
};

// Each failure is said on the entry in words and tried again, each time
// after a longer wait; a recorder that holds logins back is asked again when
// it says.
TEST_F(RecorderClientPeer, FailedLoginsAreSaidInWordsAndRetriedWithBackoff) {
    auto stub = QVTest::startPythonPeer("recorder_stub.py");
    ASSERT_TRUE(stub && stub->port() > 0);
    QVTest::ReservedPort refusing;
    ASSERT_GT(refusing.port(), 0);
    const std::string at = "127.0.0.1:" + std::to_string(stub->port()) + ": ";
    struct Case {
        const char* name;
        int port;
        const char* user;
        const char* password;
        std::string said;
    } cases[] = {
        {"unreachable", refusing.port(), "admin", "secret", "Cannot reach 127.0.0.1:"},
        {"wrong password", stub->port(), "admin", "wrong", at + "the user name or password was refused"},
        {"held back", stub->port(), "busy", "secret", at + "too many attempts, retrying in 120 s"},
        {"not HTTP", stub->port(), "garbage", "secret", ""},
        {"not JSON", stub->port(), "badjson", "secret", at + "Invalid response"},
        {"not a JSON reply", stub->port(), "html", "secret", at},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto client = net.client("127.0.0.1", k.port, "http", k.user, k.password);
        ASSERT_EQ(client->login(), 0);
        for (int round = 1; round <= 2; ++round) {
            ASSERT_TRUE(net.retryArmed()) << "round " << round;
            EXPECT_EQ(client->getParamValue(ParamName::IsSessionObtained), "");
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return client->getParamValue(QVMHClient::kConnectionError).find(k.said) !=
                           std::string::npos;
                },
                kReplyWaitMs))
                << client->getParamValue(QVMHClient::kConnectionError);
            const std::string said = client->getParamValue(QVMHClient::kConnectionError);
            EXPECT_EQ(said.find("posix"), std::string::npos) << said;
            const std::chrono::milliseconds wait = k.user == std::string("busy")
                                                       ? std::chrono::milliseconds(120000)
                                                       : QVMHClient::loginRetryDelay(round);
            net.timers->advance(wait - std::chrono::milliseconds(1));
            EXPECT_EQ(net.timers->pendingCount(), 1u) << "asked again before " << wait.count() << " ms";
            net.timers->advance(std::chrono::milliseconds(1));
        }
        client->deleteContainer();
        net.timers->advance(QVMHClient::kMaxLoginRetryDelay);
    }
    // The same stub logs a client with the right credentials in.
    auto client = net.client("127.0.0.1", stub->port(), "http", "admin", "secret");
    client->login();
    ASSERT_TRUE(RealNetwork::loggedIn(*client));
    EXPECT_EQ(client->container()->getChildCount(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return client->getParamValue(ParamName::Role) == "1"; }, kReplyWaitMs));
    net.timers->advance(QVMHClient::kFirstStorageListDelay);
    ASSERT_TRUE(QTest::qWaitFor([&] { return net.manager->storageReports == 1; }, kReplyWaitMs));
    EXPECT_DOUBLE_EQ(client->container()->getParamDouble(ParamName::Available, false), 10);
    EXPECT_DOUBLE_EQ(client->container()->getParamDouble(ParamName::Capacity, false), 100);
}

// A self-signed certificate and key for the stub, in a folder of the test's own.
struct StubCertificate {
    StubCertificate() {
        fs::create_directories(folder);
        made = QVTest::runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                                   "/CN=127.0.0.1", "-days", "2", "-keyout", key, "-out", cert})
                   .exitCode == 0;
    }
    ~StubCertificate() { fs::remove_all(folder); }
    const fs::path folder = fs::temp_directory_path() / ("recorder-stub-" + std::to_string(::getpid()));
    const std::string cert = (folder / "cert.pem").string();
    const std::string key = (folder / "key.pem").string();
    bool made = false;
};

// What the stub saw: each request's path and whether it carried credentials.
std::vector<std::pair<std::string, bool>> seenBy(const std::string& base) {
    const QVTest::ProgramResult got =
        QVTest::runProgram({"curl", "-s", "-k", "--max-time", "20", base + "/seen"});
    std::vector<std::pair<std::string, bool>> seen;
    const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(got.out)).array();
    for (const QJsonValue& entry : list)
        seen.emplace_back(entry.toArray().at(0).toString().toStdString(), entry.toArray().at(1).toBool());
    return seen;
}

// Whether the first camera list sent carried the credentials.
std::optional<bool> firstCameraListCarriedThem(const std::string& base) {
    for (const auto& [path, carried] : seenBy(base))
        if (path == "/qvnvr/devices") return carried;
    return std::nullopt;
}

// A saved entry's password goes only where the recorder has proved who it
// is: over plain HTTP (loopback included) in answer to its challenge, over
// HTTPS with the pinned certificate with the first request.
TEST_F(RecorderClientPeer, ASavedEntrysPasswordGoesFirstOnlyOverHttpsWithThePinnedCertificate) {
    QV_REQUIRE_PROGRAMS("openssl", "curl");
    const StubCertificate certificate;
    ASSERT_TRUE(certificate.made);
    auto plain = QVTest::startPythonPeer("recorder_stub.py");
    auto tls = QVTest::startPythonPeer("recorder_stub.py", {"--tls", certificate.cert, certificate.key});
    ASSERT_TRUE(plain && plain->port() > 0 && tls && tls->port() > 0);

    auto overHttp = net.client("127.0.0.1", plain->port(), "http", "admin", "secret");
    ASSERT_EQ(overHttp->login(), 0);
    ASSERT_TRUE(RealNetwork::loggedIn(*overHttp));
    EXPECT_EQ(firstCameraListCarriedThem("http://127.0.0.1:" + std::to_string(plain->port())), false);

    // The certificate is learnt at first contact (no credentials before it
    // is known), then pinned.
    const std::string tlsBase = "https://127.0.0.1:" + std::to_string(tls->port());
    auto learning = net.client("127.0.0.1", tls->port(), "https", "admin", "secret");
    learning->setParamValue(ParamName::CertificatePin, "");
    ASSERT_EQ(learning->login(), 0);
    ASSERT_TRUE(RealNetwork::loggedIn(*learning));
    EXPECT_EQ(firstCameraListCarriedThem(tlsBase), false);
    learning->deleteContainer();

    auto tlsOnly = QVTest::startPythonPeer("recorder_stub.py", {"--tls", certificate.cert, certificate.key});
    ASSERT_TRUE(tlsOnly && tlsOnly->port() > 0);
    auto unpinned = net.client("127.0.0.1", tlsOnly->port(), "https", "admin", "secret");
    ASSERT_EQ(unpinned->login(), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return unpinned->getParamValue(QVMHClient::kOfferedCertificate).size() == 64; }, kReplyWaitMs));
    const std::string offered = unpinned->getParamValue(QVMHClient::kOfferedCertificate);
    unpinned->deleteContainer();
    auto pinned = net.client("127.0.0.1", tlsOnly->port(), "https", "admin", "secret");
    pinned->setParamValue(ParamName::CertificatePin, offered);
    ASSERT_EQ(pinned->login(), 0);
    ASSERT_TRUE(RealNetwork::loggedIn(*pinned)) << pinned->getParamValue(QVMHClient::kConnectionError);
    EXPECT_EQ(firstCameraListCarriedThem("https://127.0.0.1:" + std::to_string(tlsOnly->port())), true);
}

TEST_F(RecorderClientPeer, ASecondAddressThatAnswersFirstWins) {
    QV_REQUIRE_PROGRAMS("openssl");
    const StubCertificate certificate;
    ASSERT_TRUE(certificate.made);
    const std::string& cert = certificate.cert;
    const std::string& key = certificate.key;
    // The first answers a camera list only after 20 s; the second at once.
    auto slow = QVTest::startPythonPeer("recorder_stub.py", {"--tls", cert, key, "--delay", "20"});
    auto quick = QVTest::startPythonPeer("recorder_stub.py", {"--tls", cert, key});
    ASSERT_TRUE(slow && slow->port() > 0 && quick && quick->port() > 0);

    auto client = net.client("127.0.0.1", 1, "http", "admin", "secret");
    client->setParamValue(ParamName::Address2, "127.0.0.1:" + std::to_string(slow->port()) +
                                                   "\r\n127.0.0.1:" + std::to_string(quick->port()));
    client->setParamValue(ParamName::CertificatePin, "");
    ASSERT_EQ(client->login(), 0);
    ASSERT_TRUE(RealNetwork::loggedIn(*client));
    EXPECT_EQ(client->getParamValue(ParamName::Protocol), "https");
    EXPECT_EQ(client->getParamValue(ParamName::Port), std::to_string(quick->port()));
    EXPECT_EQ(client->container()->getChildCount(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return net.manager->changes >= 2; }, kReplyWaitMs));
    // The storage list and the next events poll wait; no login retry.
    EXPECT_TRUE(QTest::qWaitFor([&] { return net.timers->pendingCount() == 2; }, kReplyWaitMs))
        << net.timers->pendingCount();
}

}  // namespace
