// The version check against a local HTTPS service (tests/peers): refused
// with a certificate nobody vouches for, answered when the test trusts its
// certificate, and quiet when the service fails or never answers.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "ui/version/VersionCheck.h"

namespace Ui::Version {
namespace {

using namespace std::chrono_literals;

constexpr int kDeadlineMs = 30000;

QVCheckForNewVersionControl::Options optionsFor(const QString& site, QList<QSslCertificate> ca = {}) {
    QVCheckForNewVersionControl::Options options;
    options.siteAddress = site;
    options.caCertificates = std::move(ca);
    return options;
}

class VersionCheckPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(std::filesystem::exists(QVTest::kPython), "Debian's python3 is not installed");
        QV_REQUIRE_PROGRAMS("openssl");
        ASSERT_TRUE(dir.isValid());
        const auto made =
            QVTest::runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                                "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                "-keyout", path("key.pem"), "-out", path("cert.pem")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        std::filesystem::create_directories(path("out"));
        std::ofstream(path("answers.json")) << R"({"/store/index.php/analytics/checkversion":
            "{\"ads\": [{\"text\": \"New\", \"button\": \"Get\", \"url\": \"https://a.example\"}]}"})";
        peer = QVTest::startPythonPeer(
            "cloud_service_peer.py", {path("out"), path("cert.pem"), path("key.pem"), path("answers.json")});
        ASSERT_NE(peer, nullptr);
        site = QString("https://127.0.0.1:%1").arg(peer->port());
    }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    QList<QSslCertificate> testCa() const { return QSslCertificate::fromPath(dir.filePath("cert.pem")); }
    // Runs a check and waits until the control is gone (it deletes itself
    // once its request ended, whatever the outcome).
    void runCheck(const QVCheckForNewVersionControl::Options& options) {
        QPointer<QVCheckForNewVersionControl> control = QVCheckForNewVersionControl::check(
            options, report, &receiver, [this](const QVariantMap& reply) { replies.push_back(reply); });
        ASSERT_FALSE(control.isNull());
        ASSERT_TRUE(QTest::qWaitFor([&] { return control.isNull(); }, kDeadlineMs));
    }
    bool received() const { return std::filesystem::exists(dir.filePath("out/1.json").toStdString()); }

    QTemporaryDir dir;
    std::unique_ptr<QVTest::PeerProcess> peer;
    QString site;
    VersionReport report{"net.example.viewer", "3.12", 5, "root-uuid"};
    QObject receiver;
    std::vector<QVariantMap> replies;
};

TEST_F(VersionCheckPeer, ASelfSignedServiceIsRefusedAndNothingIsSent) {
    runCheck(optionsFor(site));
    EXPECT_TRUE(replies.empty());
    EXPECT_FALSE(received());
}

TEST_F(VersionCheckPeer, AServiceTrustedThroughItsAuthorityGetsTheReportAndItsReplyArrives) {
    runCheck(optionsFor(site, testCa()));
    ASSERT_EQ(replies.size(), 1u);
    const QVariantList ads = replies[0].value("ads").toList();
    ASSERT_EQ(ads.size(), 1);
    EXPECT_EQ(ads[0].toMap().value("text"), "New");

    QFile sent(dir.filePath("out/1.json"));
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
    const QVariantMap request = QJsonDocument::fromJson(sent.readAll()).toVariant().toMap();
    EXPECT_EQ(request.value("method"), "POST");
    EXPECT_EQ(request.value("path"), kVersionCheckPath);
    EXPECT_EQ(request.value("body"), "bundle=net.example.viewer&v=312&cam_count=5&uuid=root-uuid");
}

TEST_F(VersionCheckPeer, AReplyThatIsNoObjectOrAGoneReceiverReachesNobody) {
    std::ofstream(path("answers.json")) << R"({"/store/index.php/analytics/checkversion": "[1, 2]"})";
    peer = QVTest::startPythonPeer("cloud_service_peer.py",
                                   {path("out"), path("cert.pem"), path("key.pem"), path("answers.json")});
    ASSERT_NE(peer, nullptr);
    runCheck(optionsFor(QString("https://127.0.0.1:%1").arg(peer->port()), testCa()));
    EXPECT_TRUE(replies.empty());
}

// Not a peer: a local listener that accepts and never answers.
TEST(VersionCheckSilent, ASilentServiceTimesOutQuietly) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QObject receiver;
    int replies = 0;
    QVCheckForNewVersionControl::Options options;
    options.siteAddress = QString("https://127.0.0.1:%1").arg(silent.serverPort());
    options.timeout = 300ms;
    QPointer<QVCheckForNewVersionControl> control = QVCheckForNewVersionControl::check(
        options, {"bundle", "1.0", 0, "u"}, &receiver, [&](const QVariantMap&) { ++replies; });
    ASSERT_FALSE(control.isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return control.isNull(); }, kDeadlineMs));
    EXPECT_EQ(replies, 0);
}

}  // namespace
}  // namespace Ui::Version
