// A camera's HTTPS stream made by the factory, against `openssl s_server`
// with self-signed certificates made here: the camera's CertificatePin
// parameter decides which certificate its stream accepts.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/io_context.hpp>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/HttpsUrlLoader.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/StreamTestSupport.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace QVLib::Network::InputStreams {
namespace {

using QVLib::Network::Client::AsioUrlLoaderFactory;
using QVLib::Network::Client::HttpsUrlLoader;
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

class HttpsCameraStreamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without the peer, SetUp skips (or fails under CI) each test.
        if (!QVTest::haveProgram("openssl")) return;
        dir_ = QVTest::makeTempFolder("https-camera-stream");
        const std::string d = dir_.string();
        // Two self-signed certificates: the camera's, and another that a
        // machine in its place could present.
        for (const std::string name : {"camera", "impostor"}) {
            ASSERT_TRUE(
                run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
                    "/" + name + ".key -out " + d + "/" + name + ".pem -days 2 -subj /CN=camera"));
        }
        // s_server -HTTP sends the file as the whole response.
        fs::create_directories(dir_ / "www");
        const std::vector<uint8_t> jpeg = QVTest::readFixture("jpeg/testsrc_320x240_420.jpg");
        ASSERT_FALSE(jpeg.empty());
        std::ofstream(dir_ / "www" / "snap.jpg", std::ios::binary)
            << "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " << jpeg.size() << "\r\n\r\n"
            << QVTest::toText(jpeg);
        cameraPin_ = fingerprintOf(dir_ / "camera.pem");
        ASSERT_EQ(cameraPin_.size(), 64u);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    void SetUp() override {
        QV_REQUIRE_PROGRAMS("openssl", "/usr/bin/openssl");
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
    }
    void TearDown() override {
        if (stream_) stream_->close();
        stream_.reset();
        if (io_) QVTest::drain(*io_, std::chrono::milliseconds(300));
    }

    static std::unique_ptr<QVTest::PeerProcess> startServer(const std::string& certificate) {
        const std::string d = dir_.string();
        return QVTest::startOpensslServer(d + "/" + certificate + ".pem", d + "/" + certificate + ".key",
                                          {"-HTTP"}, d + "/www");
    }

    // Makes and starts the camera's snapshot stream; true when its first
    // picture arrived within the limit.
    bool connects(int port, Container* camera, std::chrono::milliseconds limit) {
        const Request request("https://127.0.0.1:" + std::to_string(port) + "/snap.jpg", std::string(),
                              nullptr, 0, Request::ModeOne, Request::MethodGet);
        delegate_ = std::make_shared<QVTest::RecordingStreamDelegate>();
        InitStreamParams params;
        params.delegate = delegate_;
        params.container = AutoContainer(camera);
        params.request = &request;
        stream_ = InputStreamFactory(loaders_).createInputStream(params);
        stream_->start();
        return QVTest::runUntil(
            *io_, [&] { return !delegate_->connectedSamples.empty(); }, limit);
    }

    static inline fs::path dir_;
    static inline std::string cameraPin_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    std::shared_ptr<QVTest::RecordingStreamDelegate> delegate_;
    IInputStreamPtr stream_;
};

TEST_F(HttpsCameraStreamTest, TheCamerasPinDecidesWhichCertificateItsStreamAccepts) {
    struct Case {
        const char* name;
        const char* serverCertificate;
        std::optional<std::string> pin;  // the camera's CertificatePin; nothing: absent
        bool connected;
        std::optional<std::string> pinAfter;
    };
    const std::string impostorPin = fingerprintOf(dir_ / "impostor.pem");
    std::string writtenPin;  // "AB:CD:..." as a user may copy it
    for (std::size_t i = 0; i < cameraPin_.size(); i += 2) {
        if (i) writtenPin += ':';
        for (char ch : cameraPin_.substr(i, 2)) writtenPin += static_cast<char>(std::toupper(ch));
    }
    const Case cases[] = {
        {"no choice: the trust store refuses a self-signed certificate", "camera", std::nullopt, false,
         std::nullopt},
        {"pinned certificate", "camera", cameraPin_, true, cameraPin_},
        {"pin written with capitals and colons", "camera", writtenPin, true, writtenPin},
        {"another certificate than the pinned one", "impostor", cameraPin_, false, cameraPin_},
        {"first use pins what the camera presents", "impostor", std::string(), true, impostorPin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = startServer(c.serverCertificate);
        ASSERT_TRUE(server);
        AutoContainer camera = Container::create();
        if (c.pin) camera->setParam(ParamName::CertificatePin, *c.pin);
        // A refusal shows as no picture: the stream keeps trying quietly.
        EXPECT_EQ(connects(server->port(), camera.get(),
                           c.connected ? std::chrono::seconds(10) : std::chrono::milliseconds(1500)),
                  c.connected);
        EXPECT_EQ(camera->hasParam(ParamName::CertificatePin, false), c.pinAfter.has_value());
        if (c.pinAfter) {
            EXPECT_EQ(camera->getParam(ParamName::CertificatePin, false), *c.pinAfter);
        }
        stream_->close();
        stream_.reset();
        QVTest::drain(*io_, std::chrono::milliseconds(300));
    }
}

}  // namespace
}  // namespace QVLib::Network::InputStreams
