// The HTTPS loader against `openssl s_server` with certificates made here.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/HttpsUrlLoader.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace QVLib::Network::Client {
namespace {

using QVTest::RecordingDelegate;
namespace fs = std::filesystem;

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string fingerprintOf(const fs::path& pem) {
    FILE* file = std::fopen(pem.c_str(), "r");
    if (!file) return {};
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    const std::string fingerprint = HttpsUrlLoader::certificateFingerprint(certificate);
    X509_free(certificate);
    return fingerprint;
}

// Sets an environment variable for one scope (OpenSSL's default trust store
// paths honour SSL_CERT_FILE and SSL_CERT_DIR).
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (hadOld_) {
            ::setenv(name_, old_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

struct Server {
    int port = 0;
    std::unique_ptr<QVTest::PeerProcess> process;
};

// A TCP relay on 127.0.0.1 that sends its n-th connection to the n-th
// upstream port (the last one for every later connection), as an attacker on
// the path could: the TLS bytes pass through untouched.
class SwitchingRelay : public std::enable_shared_from_this<SwitchingRelay> {
  public:
    using tcp = boost::asio::ip::tcp;
    SwitchingRelay(boost::asio::io_context& io, std::vector<int> upstreams)
        : io_(io),
          acceptor_(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
          upstreams_(std::move(upstreams)) {}
    int port() const { return acceptor_.local_endpoint().port(); }
    void start() { accept(); }
    void stop() {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        for (auto& socket : sockets_) socket->close(ignored);
    }

  private:
    void accept() {
        auto client = std::make_shared<tcp::socket>(io_);
        acceptor_.async_accept(*client, [self = shared_from_this(), client](boost::system::error_code error) {
            if (error) return;
            const std::size_t index = std::min(self->accepted_++, self->upstreams_.size() - 1);
            auto upstream = std::make_shared<tcp::socket>(self->io_);
            self->sockets_.push_back(client);
            self->sockets_.push_back(upstream);
            upstream->async_connect(
                tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), self->upstreams_[index]),
                [self, client, upstream](boost::system::error_code connectError) {
                    if (connectError) return;
                    pump(client, upstream);
                    pump(upstream, client);
                });
            self->accept();
        });
    }
    static void pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
        auto buffer = std::make_shared<std::vector<char>>(16384);
        from->async_read_some(boost::asio::buffer(*buffer),
                              [from, to, buffer](boost::system::error_code error, std::size_t n) {
                                  boost::system::error_code ignored;
                                  if (error) {
                                      to->shutdown(tcp::socket::shutdown_send, ignored);
                                      return;
                                  }
                                  boost::asio::async_write(
                                      *to, boost::asio::buffer(buffer->data(), n),
                                      [from, to, buffer](boost::system::error_code writeError, std::size_t) {
                                          if (!writeError) pump(from, to);
                                      });
                              });
    }

    boost::asio::io_context& io_;
    tcp::acceptor acceptor_;
    std::vector<int> upstreams_;
    std::size_t accepted_ = 0;
    std::vector<std::shared_ptr<tcp::socket>> sockets_;
};

class HttpsLoaderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without the peer, SetUp skips (or fails under CI) each test.
        if (!QVTest::haveProgram("openssl")) return;
        dir_ = QVTest::makeTempFolder("https-loader");
        const std::string d = dir_.string();
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // A test CA, a server certificate it signs for 127.0.0.1 and localhost,
        // one it signs for another name, and a self-signed camera certificate.
        ASSERT_TRUE(run("openssl req -x509 " + ec + " -keyout " + d + "/ca.key -out " + d +
                        "/ca.pem -days 2 -subj /CN=QV-Test-CA"));
        std::ofstream(d + "/good.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
        std::ofstream(d + "/other.ext") << "subjectAltName=DNS:other.example\n";
        for (const std::string name : {"good", "other"}) {
            ASSERT_TRUE(run("openssl req " + ec + " -keyout " + d + "/" + name + ".key -out " + d + "/" +
                            name + ".csr -subj /CN=" + name));
            ASSERT_TRUE(run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " +
                            d + "/ca.key -CAcreateserial -days 2 -out " + d + "/" + name + ".pem -extfile " +
                            d + "/" + name + ".ext"));
        }
        ASSERT_TRUE(run("openssl req -x509 " + ec + " -keyout " + d + "/camera.key -out " + d +
                        "/camera.pem -days 2 -subj /CN=camera -addext subjectAltName=DNS:camera.local"));
        // A second self-signed camera certificate, and weak ones: an RSA-1024
        // key, and an RSA-2048 key signed with SHA-1.
        ASSERT_TRUE(run("openssl req -x509 " + ec + " -keyout " + d + "/impostor.key -out " + d +
                        "/impostor.pem -days 2 -subj /CN=camera"));
        ASSERT_TRUE(run("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + d + "/rsa1024.key -out " + d +
                        "/rsa1024.pem -days 2 -subj /CN=camera"));
        ASSERT_TRUE(run("openssl req -x509 -newkey rsa:2048 -sha1 -nodes -keyout " + d + "/sha1.key -out " +
                        d + "/sha1.pem -days 2 -subj /CN=camera"));
        // Files that s_server -HTTP sends as whole responses: a Basic
        // challenge from the camera, and the page the credentials open.
        for (const std::string name : {"challenge", "open"}) fs::create_directories(dir_ / name);
        std::ofstream(dir_ / "challenge" / "auth")
            << "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
        std::ofstream(dir_ / "open" / "auth") << "HTTP/1.0 200 OK\r\n\r\nopened";
        fs::create_directories(dir_ / "empty-dir");
        std::ofstream(dir_ / "empty.pem").flush();

        good_ = startServer("good");
        other_ = startServer("other");
        camera_ = startServer("camera");
    }

    static Server startServer(const std::string& name, const std::vector<std::string>& extra = {}) {
        const std::string d = dir_.string();
        Server server;
        std::vector<std::string> arguments = {"-www"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        server.process =
            QVTest::startOpensslServer(d + "/" + name + ".pem", d + "/" + name + ".key", arguments);
        EXPECT_TRUE(server.process) << "s_server did not start";
        if (server.process) server.port = server.process->port();
        return server;
    }

    // s_server answering GET /<file> with the file of a folder under dir_.
    static Server startFileServer(const std::string& certificate, const std::string& folder) {
        const std::string d = dir_.string();
        Server server;
        server.process = QVTest::startOpensslServer(
            d + "/" + certificate + ".pem", d + "/" + certificate + ".key", {"-HTTP"}, d + "/" + folder);
        EXPECT_TRUE(server.process) << "s_server did not start";
        if (server.process) server.port = server.process->port();
        return server;
    }

    static void TearDownTestSuite() {
        good_.process.reset();
        other_.process.reset();
        camera_.process.reset();
        fs::remove_all(dir_);
    }

    void SetUp() override {
        QV_REQUIRE_PROGRAMS("openssl");
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
    }
    void TearDown() override {
        loaders_->setTrustedDomains({});
        loader_.reset();
        if (io_) QVTest::drain(*io_);
    }

    std::shared_ptr<RecordingDelegate> load(const std::string& url, const TlsPeerPolicy& policy = {},
                                            const std::string& password = "") {
        auto delegate = std::make_shared<RecordingDelegate>();
        HttpServer::Request request;
        request.url = url;
        if (!password.empty()) request.userName = "admin", request.password = password;
        loader_ = loaders_->createLoader(delegate, request, 0, nullptr, policy);
        EXPECT_TRUE(QVTest::runUntil(*io_, [&] { return delegate->finished; }));
        return delegate;
    }

    static std::string url(const Server& server, const std::string& host = "127.0.0.1") {
        return "https://" + host + ":" + std::to_string(server.port) + "/";
    }

    // A trust store holding only the test CA.
    static std::unique_ptr<ScopedEnv> trustTestCa() {
        return std::make_unique<ScopedEnv>("SSL_CERT_FILE", (dir_ / "ca.pem").string());
    }

    static inline fs::path dir_;
    static inline Server good_;
    static inline Server other_;
    static inline Server camera_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    IUrlLoaderPtr loader_;
};

TEST_F(HttpsLoaderTest, CertificateFromTheTrustStoreIsAccepted) {
    auto trust = trustTestCa();
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        auto delegate = load(url(good_, host));
        EXPECT_EQ(delegate->events.back(), "complete");
        EXPECT_EQ(delegate->status, 200);
        EXPECT_NE(delegate->received.find("s_server"), std::string::npos);
    }
}

TEST_F(HttpsLoaderTest, CertificateOutsideTheSystemTrustStoreIsRefused) {
    // The system store does not hold the test CA, nor the camera's certificate.
    for (const Server* server : {&good_, &camera_}) {
        SCOPED_TRACE(server->port);
        auto delegate = load(url(*server));
        EXPECT_EQ(delegate->events, std::vector<std::string>{"failed"});
        EXPECT_TRUE(delegate->error);
    }
}

TEST_F(HttpsLoaderTest, CertificateForAnotherHostIsRefusedEvenWhenTrusted) {
    auto trust = trustTestCa();
    auto delegate = load(url(other_));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"failed"});
    EXPECT_TRUE(delegate->error);
}

TEST_F(HttpsLoaderTest, SelfSignedCameraIsReachedOnlyThroughItsPin) {
    ScopedEnv file("SSL_CERT_FILE", (dir_ / "empty.pem").string());
    const std::string fingerprint = fingerprintOf(dir_ / "camera.pem");
    ASSERT_EQ(fingerprint.size(), 64u);

    // First use: accepted, and the fingerprint is handed to the owner.
    std::string pinned;
    TlsPeerPolicy firstUse;
    firstUse.trust = CertificateTrust::kPinOnFirstUse;
    firstUse.onPinned = [&](const std::string& sha256) { pinned = sha256; };
    auto delegate = load(url(camera_), firstUse);
    EXPECT_EQ(delegate->status, 200);
    EXPECT_EQ(pinned, fingerprint);

    // Later uses: the pin decides; upper case and colons are accepted.
    std::string withColons;
    for (std::size_t i = 0; i < fingerprint.size(); i += 2) {
        withColons += (i ? ":" : "") + fingerprint.substr(i, 2);
    }
    for (char& c : withColons) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    TlsPeerPolicy pinnedPolicy;
    pinnedPolicy.trust = CertificateTrust::kPinOnFirstUse;
    pinnedPolicy.pinnedSha256 = withColons;
    pinnedPolicy.onPinned = [&](const std::string&) { ADD_FAILURE() << "already pinned"; };
    EXPECT_EQ(load(url(camera_), pinnedPolicy)->status, 200);

    // Another certificate than the pinned one, a malformed pin, or no
    // per-camera choice at all: refused.
    TlsPeerPolicy wrongPin = pinnedPolicy;
    wrongPin.pinnedSha256 = std::string(64, 'a');
    TlsPeerPolicy badPin = pinnedPolicy;
    badPin.pinnedSha256 = "not-a-fingerprint";
    TlsPeerPolicy storeOnly;
    storeOnly.pinnedSha256 = fingerprint;
    for (const TlsPeerPolicy* policy : {&wrongPin, &badPin, &storeOnly}) {
        auto refused = load(url(camera_), *policy);
        EXPECT_EQ(refused->events, std::vector<std::string>{"failed"});
        EXPECT_TRUE(refused->error);
    }
}

// The connection of the authentication retry must present the certificate
// the first one was accepted with: an impostor answering it would get the
// password.
TEST_F(HttpsLoaderTest, RetryAfterAChallengeKeepsTheFirstUseCertificate) {
    ScopedEnv file("SSL_CERT_FILE", (dir_ / "empty.pem").string());
    Server camera = startFileServer("camera", "challenge");
    Server impostor = startFileServer("impostor", "open");
    Server sameCamera = startFileServer("camera", "open");
    ASSERT_TRUE(camera.process && impostor.process && sameCamera.process);

    struct Case {
        const char* name;
        const Server* retryServer;
        const char* expectedEvent;
    };
    for (const Case& c : {Case{"impostor on the retry", &impostor, "failed"},
                          Case{"same certificate on the retry", &sameCamera, "complete"}}) {
        SCOPED_TRACE(c.name);
        auto relay =
            std::make_shared<SwitchingRelay>(*io_, std::vector<int>{camera.port, c.retryServer->port});
        relay->start();
        std::vector<std::string> pinned;
        TlsPeerPolicy firstUse;
        firstUse.trust = CertificateTrust::kPinOnFirstUse;
        firstUse.onPinned = [&](const std::string& sha256) { pinned.push_back(sha256); };
        auto delegate =
            load("https://127.0.0.1:" + std::to_string(relay->port()) + "/auth", firstUse, "secret");
        EXPECT_EQ(delegate->events.back(), c.expectedEvent);
        EXPECT_EQ(pinned, std::vector<std::string>{fingerprintOf(dir_ / "camera.pem")});
        if (std::string(c.expectedEvent) == "complete") {
            EXPECT_EQ(delegate->status, 200);
            EXPECT_EQ(QVTest::bodyOf(delegate->received), "opened");
        } else {
            EXPECT_EQ(delegate->received.find("opened"), std::string::npos);
        }
        loader_.reset();
        relay->stop();
        QVTest::drain(*io_, std::chrono::milliseconds(200));
    }
}

// A camera's requests share what was pinned on first use: a later request,
// or one running beside the first, meets an impostor's certificate refused.
TEST_F(HttpsLoaderTest, CameraRequestsAcceptOnlyTheCertificatePinnedFirst) {
    ScopedEnv file("SSL_CERT_FILE", (dir_ / "empty.pem").string());
    Server impostor = startServer("impostor");
    ASSERT_TRUE(impostor.process);
    for (const bool sideBySide : {false, true}) {
        SCOPED_TRACE(sideBySide ? "side by side" : "one after the other");
        auto relay = std::make_shared<SwitchingRelay>(*io_, std::vector<int>{camera_.port, impostor.port});
        relay->start();
        QVLib::Request requestTemplate;
        requestTemplate.url = "https://127.0.0.1:" + std::to_string(relay->port()) + "/";
        ConfiguredLoaderFactory camera(loaders_, requestTemplate, nullptr);
        std::vector<std::string> pinned;
        TlsPeerPolicy firstUse;
        firstUse.trust = CertificateTrust::kPinOnFirstUse;
        firstUse.onPinned = [&](const std::string& sha256) { pinned.push_back(sha256); };
        camera.setTlsPeerPolicy(firstUse);

        auto first = std::make_shared<RecordingDelegate>();
        auto second = std::make_shared<RecordingDelegate>();
        IUrlLoaderPtr firstLoader = camera.load(first, 1, nullptr);
        if (!sideBySide) {
            ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return first->finished; }));
        }
        IUrlLoaderPtr secondLoader = camera.load(second, 2, nullptr);
        ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return first->finished && second->finished; }));
        EXPECT_EQ(first->count("complete") + second->count("complete"), 1);
        EXPECT_EQ(pinned.size(), 1u);
        if (!sideBySide) {
            EXPECT_EQ(first->status, 200);
            EXPECT_EQ(pinned, std::vector<std::string>{fingerprintOf(dir_ / "camera.pem")});
        }
        firstLoader.reset();
        secondLoader.reset();
        relay->stop();
        QVTest::drain(*io_, std::chrono::milliseconds(200));
    }
}

// Weak TLS is refused in both trust modes: suites without forward secrecy or
// AEAD, and keys or signatures below the security level, also through a pin.
TEST_F(HttpsLoaderTest, WeakCiphersKeysAndSignaturesAreRefused) {
    {
        Server staticRsa = startServer("good", {"-tls1_2", "-cipher", "AES128-SHA"});
        Server cbc = startServer("good", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"});
        ASSERT_TRUE(staticRsa.process && cbc.process);
        auto trust = trustTestCa();
        for (const Server* server : {&staticRsa, &cbc}) {
            auto delegate = load(url(*server));
            EXPECT_EQ(delegate->events, std::vector<std::string>{"failed"});
            EXPECT_TRUE(delegate->error);
        }
        // A TLS 1.2 server with a forward secret AEAD suite is still reached.
        Server modern = startServer("good", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"});
        ASSERT_TRUE(modern.process);
        EXPECT_EQ(load(url(modern))->status, 200);
    }

    ScopedEnv file("SSL_CERT_FILE", (dir_ / "empty.pem").string());
    for (const std::string name : {"rsa1024", "sha1"}) {
        SCOPED_TRACE(name);
        // The peer lowers its own level so that it can use the certificate.
        Server weak = startServer(name, {"-cipher", "DEFAULT@SECLEVEL=0"});
        ASSERT_TRUE(weak.process);
        TlsPeerPolicy pinned;
        pinned.trust = CertificateTrust::kPinOnFirstUse;
        pinned.pinnedSha256 = fingerprintOf(dir_ / (name + ".pem"));
        TlsPeerPolicy firstUse;
        firstUse.trust = CertificateTrust::kPinOnFirstUse;
        firstUse.onPinned = [](const std::string&) { ADD_FAILURE() << "weak certificate pinned"; };
        for (const TlsPeerPolicy* policy : {&pinned, &firstUse}) {
            auto delegate = load(url(weak), *policy);
            EXPECT_EQ(delegate->events, std::vector<std::string>{"failed"});
        }
    }
}

TEST_F(HttpsLoaderTest, PinNeverAppliesToHostsOfTrustedDomains) {
    ScopedEnv file("SSL_CERT_FILE", (dir_ / "empty.pem").string());
    loaders_->setTrustedDomains({"localhost"});
    TlsPeerPolicy policy;
    policy.trust = CertificateTrust::kPinOnFirstUse;
    policy.pinnedSha256 = fingerprintOf(dir_ / "camera.pem");
    auto delegate = load(url(camera_, "localhost"), policy);
    EXPECT_EQ(delegate->events, std::vector<std::string>{"failed"});
}

TEST_F(HttpsLoaderTest, ProtocolsBeforeTls12AreRefused) {
    // s_server limited to TLS 1.1 (which needs security level 0 in OpenSSL 3).
    Server old = startServer("good", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
    ASSERT_TRUE(old.process);
    auto trust = trustTestCa();
    auto delegate = load(url(old));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"failed"});
    EXPECT_TRUE(delegate->error);
}

TEST(TrustedDomains, MatchOnLabelBoundariesIgnoringCase) {
    const std::vector<std::string> domains = {"example.com", ".Storage.Example.NET."};
    struct Case {
        const char* host;
        bool inside;
    };
    for (const Case& c : {Case{"example.com", true}, Case{"www.example.com", true},
                          Case{"A.B.EXAMPLE.COM.", true}, Case{"badexample.com", false},
                          Case{"example.com.evil.org", false}, Case{"x.storage.example.net", true},
                          Case{"example.net", false}, Case{"[::1]", false}, Case{"", false}}) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(isHostInDomains(c.host, domains), c.inside);
    }
}

TEST(Fingerprint, NormalisedPins) {
    const std::string hex(64, 'a');
    EXPECT_EQ(HttpsUrlLoader::normalizeFingerprint(""), "");
    EXPECT_EQ(HttpsUrlLoader::normalizeFingerprint(std::string(64, 'A')), hex);
    EXPECT_EQ(HttpsUrlLoader::normalizeFingerprint("AA:" + std::string(62, 'a')), hex);
    EXPECT_EQ(HttpsUrlLoader::normalizeFingerprint("abc"), "invalid");
    EXPECT_EQ(HttpsUrlLoader::normalizeFingerprint(std::string(63, 'a') + "g"), "invalid");
}

}  // namespace
}  // namespace QVLib::Network::Client
