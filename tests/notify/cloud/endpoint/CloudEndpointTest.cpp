// The cloud endpoint against an HTTPS stand-in of the cloud service, its
// token service and the storage upload endpoint, whose certificate (made
// here) is the only one trusted.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <algorithm>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "notify/cloud/endpoint/CloudEndpoint.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"

namespace {

using boost::property_tree::ptree;
using QVLib::Container;
using QVLib::ParamName;
using QVLib::Network::Cloud::Storage::Google::Uploader;
using QVLib::Network::ICE::CloudEndpoint;
using QVLib::Network::ICE::ICloudIceChannel;
using namespace std::chrono_literals;

// Path to the answer text; the registration's answer has text around its
// object, one client without a description and one whose is "null".
const char* const kAnswers = R"({
  "/store/index.php/id/updateRecorder": "junk {\"success\": true, \"recorderId\": \"rec-4\", \"stunAddress\": \"stun.test:3478\", \"clients\": [{\"id\": \"c1\", \"sdp\": \"null\"}, {\"id\": \"c2\"}]} tail",
  "/o/oauth2/token": "{\"access_token\": \"access-1\", \"expires_in\": 3600}",
  "/store/index.php/go/auth": "{\"success\": true, \"bucket\": \"bucket-1\", \"folder\": \"folder-1/\"}",
  "/store/index.php/id/pairDevice": "{\"success\": true, \"pairingCode\": 123456789}",
  "/store/index.php/id/serverSDP": "{\"success\": true}",
  "/store/index.php/id/clients": "{\"success\": true, \"clients\": [{\"id\": \"c1\", \"sdp\": \"v=0\\r\\na=ice-ufrag:r\\r\\n\"}]}"
})";

class FakeChannel : public ICloudIceChannel {
  public:
    int setRemoteSdp(uint64_t localSdpId, const std::string& sdp) override {
        applied.emplace_back(localSdpId, sdp);
        return 0;
    }
    uint64_t getLocalSdpId() override { return 77; }
    std::vector<std::pair<uint64_t, std::string>> applied;
};

class CloudEndpointPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(std::filesystem::exists(QVTest::kPython), "Debian's python3 is not installed");
        QV_REQUIRE_PROGRAMS("openssl");
        dir_ = std::filesystem::temp_directory_path() /
               ("qv_cloud_endpoint_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "out");
        const auto made = QVTest::runProgram(
            {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
             (dir_ / "key.pem").string(), "-out", (dir_ / "cert.pem").string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        previous_ = std::getenv("SSL_CERT_FILE") ? std::getenv("SSL_CERT_FILE") : "";
        ::setenv("SSL_CERT_FILE", (dir_ / "cert.pem").c_str(), 1);
        Container* camera = cameras_->createChild();
        camera->setParamInt(ParamName::Id, 3);
        camera->setParam(ParamName::Name, "Yard");
    }
    // The stand-in answers with `answers` (a JSON object of path to text).
    void startPeer(const std::string& answers = kAnswers) {
        std::ofstream(dir_ / "answers.json") << answers;
        peer_ = QVTest::startPythonPeer("cloud_service_peer.py",
                                        {(dir_ / "out").string(), (dir_ / "cert.pem").string(),
                                         (dir_ / "key.pem").string(), (dir_ / "answers.json").string()});
        base_ = "https://127.0.0.1:" + std::to_string(peer_->port());

        Uploader::Options uploads;
        uploads.clock = QVLib::makeSystemClock();
        uploads.apiBase = base_;
        uploader_ = std::make_shared<Uploader>(loaders_, uploads);
    }
    void TearDown() override {
        endpoint_.reset();
        uploader_.reset();
        peer_.reset();
        if (previous_.empty())
            ::unsetenv("SSL_CERT_FILE");
        else
            ::setenv("SSL_CERT_FILE", previous_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }

    std::shared_ptr<CloudEndpoint> make(bool withAddresses = true) {
        if (!peer_) startPeer();
        CloudEndpoint::Options options;
        if (withAddresses) options.settings = {base_, base_, "client-1", "secret-1"};
        options.loaders = loaders_;
        options.uploader = uploader_;
        options.localAddresses = [] { return std::vector<std::string>{"10.0.0.5", "10.0.0.5", "10.0.0.6"}; };
        options.pollInterval = 20ms;
        auto endpoint = std::make_shared<CloudEndpoint>(options, cameras_.get(), "guid-1", "Office", nullptr);
        endpoint->start();
        endpoint->setPorts(8080, 900);
        return endpoint;
    }

    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            io_->restart();
            io_->run_for(20ms);
        }
        return done();
    }
    bool received(int n) {
        return runUntil(
            [&] { return std::filesystem::exists(dir_ / "out" / (std::to_string(n) + ".json")); });
    }
    int count() const {
        int n = 0;
        while (std::filesystem::exists(dir_ / "out" / (std::to_string(n + 1) + ".json"))) ++n;
        return n;
    }
    ptree request(int n) const {
        ptree tree;
        boost::property_tree::read_json((dir_ / "out" / (std::to_string(n) + ".json")).string(), tree);
        return tree;
    }
    std::string path(int n) const { return request(n).get<std::string>("path"); }
    ptree body(int n) const {
        std::istringstream in(request(n).get<std::string>("body"));
        ptree tree;
        boost::property_tree::read_json(in, tree);
        return tree;
    }

    std::filesystem::path dir_;
    std::string previous_;
    std::unique_ptr<QVTest::PeerProcess> peer_;
    std::string base_;
    std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_ =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
    QVLib::AutoContainer cameras_ = Container::create();
    std::shared_ptr<Uploader> uploader_;
    std::shared_ptr<CloudEndpoint> endpoint_;
};

TEST_F(CloudEndpointPeer, RegistersThenHandsStorageCredentialsToTheUploadQueue) {
    auto log = std::make_shared<QVLib::Testing::CapturingSink>();
    QVLib::setLogSink(log);
    endpoint_ = make();
    endpoint_->updateRecorder(true);  // no account linked yet: nothing
    endpoint_->setTokens("user-token", "refresh token+1");
    ASSERT_TRUE(received(2));
    EXPECT_EQ(path(1), "/o/oauth2/token");
    EXPECT_EQ(request(1).get<std::string>("body"),
              "client_id=client-1&client_secret=secret-1&grant_type=refresh_token&refresh_token=refresh%"
              "20token%2B1");
    EXPECT_EQ(path(2), "/store/index.php/go/auth");

    endpoint_->updateRecorder(false);
    ASSERT_TRUE(received(5));
    EXPECT_EQ(path(3), "/store/index.php/id/updateRecorder");
    const ptree update = body(3);
    EXPECT_EQ(update.get<std::string>("token"), "user-token");
    EXPECT_EQ(update.get<std::string>("guid"), "guid-1");
    EXPECT_EQ(update.get<std::string>("name"), "Office");
    // A local address listed twice goes once, each with the published port.
    EXPECT_EQ(update.get<std::string>("addresses"), "10.0.0.5:900\n10.0.0.6:900");
    EXPECT_EQ(update.get<std::string>("cameras..channel"), "3");
    // The applied answer asks for a new access token, then the credentials
    // for the registered recorder.
    EXPECT_EQ(path(4), "/o/oauth2/token");
    EXPECT_EQ(path(5), "/store/index.php/go/auth");
    EXPECT_EQ(body(5).get<std::string>("token"), "user-token");
    EXPECT_EQ(body(5).get<std::string>("recorderId"), "rec-4");
    EXPECT_EQ(endpoint_->recorderId(), "rec-4");
    EXPECT_EQ(endpoint_->stunAddress(), "stun.test:3478");

    // The upload queue has the bucket, the folder and the access token.
    const auto file = dir_ / "r.mp4";
    std::ofstream(file) << "movie";
    Uploader::UploadRecord record;
    record.path = file.string();
    record.cameraId = 3;
    ASSERT_EQ(uploader_->enqueueUpload(record), 0);
    ASSERT_TRUE(received(6));
    EXPECT_EQ(path(6), "/upload/storage/v1/b/bucket-1/o");
    EXPECT_EQ(request(6).get<std::string>("query").rfind("uploadType=media&name=folder-1%2F3%2F", 0), 0u)
        << request(6).get<std::string>("query");
    EXPECT_EQ(request(6).get<std::string>("headers.Authorization"), "Bearer access-1");

    // Unchanged: not sent again unless forced.
    endpoint_->updateRecorder(false);
    endpoint_->updateRecorder(true);
    ASSERT_TRUE(received(9));
    EXPECT_EQ(path(7), "/store/index.php/id/updateRecorder");
    EXPECT_EQ(path(8), "/o/oauth2/token");
    EXPECT_EQ(path(9), "/store/index.php/go/auth");

    QVLib::setLogSink(nullptr);
    for (const char* secret : {"user-token", "refresh token", "refresh%20token", "access-1", "secret-1"})
        EXPECT_EQ(log->countContaining(secret), 0) << secret;
}

TEST_F(CloudEndpointPeer, PairingRemovalAndWithoutAddressesNothingIsSent) {
    // Without a service address: nothing is sent, and a pairing request
    // fails at once.
    auto silent = make(false);
    silent->setTokens("user-token", "refresh");
    silent->updateRecorder(true);
    silent->removeToken("u5");
    silent->removeRecorder();
    int silentCode = -1;
    ASSERT_EQ(silent->createPairingCode([&](int code) { silentCode = code; }), 0);
    ASSERT_TRUE(runUntil([&] { return silentCode == 0; }));

    endpoint_ = make();
    std::vector<int> codes;
    ASSERT_EQ(endpoint_->createPairingCode([&](int code) { codes.push_back(code); }), 0);
    EXPECT_EQ(endpoint_->createPairingCode([&](int code) { codes.push_back(-code); }), -1);
    ASSERT_TRUE(runUntil([&] { return !codes.empty(); }));
    EXPECT_EQ(codes, std::vector<int>{123456789});
    EXPECT_EQ(endpoint_->pairingCode(), 123456789);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(path(1), "/store/index.php/id/pairDevice");

    endpoint_->setTokens("user-token", "");
    endpoint_->removeToken("u5");
    ASSERT_TRUE(received(2));
    EXPECT_EQ(path(2), "/store/index.php/recToken/removeToken");
    EXPECT_EQ(body(2).get<std::string>("sharedUserId"), "u5");
    endpoint_->removeRecorder();
    ASSERT_TRUE(received(3));
    EXPECT_EQ(path(3), "/store/index.php/id/removeRecorder");
    EXPECT_EQ(body(3).get<std::string>("userToken"), "user-token");
    // Unlinked: the next registration and removal send nothing; a request
    // sent after them is the fourth.
    endpoint_->updateRecorder(true);
    endpoint_->removeRecorder();
    ASSERT_EQ(endpoint_->createPairingCode([&](int code) { codes.push_back(code); }), 0);
    ASSERT_TRUE(received(4));
    EXPECT_EQ(path(4), "/store/index.php/id/pairDevice");
}

TEST_F(CloudEndpointPeer, UnreadableAnswersAreDroppedAndFreeTheirKind) {
    startPeer(R"({
      "/store/index.php/id/updateRecorder": "{\"success\": false, \"recorderId\": \"rec-9\"}",
      "/store/index.php/id/pairDevice": "<html>busy</html>"
    })");
    endpoint_ = make();
    endpoint_->setTokens("user-token", "");
    endpoint_->updateRecorder(false);
    ASSERT_TRUE(received(1));
    std::vector<int> codes;
    ASSERT_EQ(endpoint_->createPairingCode([&](int code) { codes.push_back(code); }), 0);
    ASSERT_TRUE(runUntil([&] { return codes.size() == 1; }));
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(endpoint_->pairingCode(), 0);
    // The refused registration kept nothing, and registering may go on.
    EXPECT_EQ(endpoint_->recorderId(), "");
    endpoint_->updateRecorder(true);
    ASSERT_EQ(endpoint_->createPairingCode([&](int code) { codes.push_back(code); }), 0);
    ASSERT_TRUE(received(4));
    std::vector<std::string> paths;
    for (int n = 2; n <= 4; ++n) paths.push_back(path(n));
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/store/index.php/id/pairDevice", "/store/index.php/id/pairDevice",
                                        "/store/index.php/id/updateRecorder"}));
}

TEST_F(CloudEndpointPeer, ServerDescriptionStartsTheClientsPoll) {
    endpoint_ = make();
    endpoint_->setTokens("user-token", "");
    endpoint_->updateRecorder(false);
    ASSERT_TRUE(runUntil([&] { return endpoint_->recorderId() == "rec-4"; }));
    auto channel = std::make_shared<FakeChannel>();
    endpoint_->addChannel("c1", channel);
    endpoint_->onStunComplete(channel, "v=0\r\na=candidate:1 1 UDP 100 10.0.0.5 5000 typ host\r\n");
    ASSERT_TRUE(received(3));
    EXPECT_EQ(path(2), "/store/index.php/id/serverSDP");
    EXPECT_EQ(body(2).get<std::string>("clientId"), "c1");
    EXPECT_EQ(body(2).get<std::string>("recorderId"), "rec-4");
    EXPECT_EQ(body(2).get<std::string>("addresses"), "10.0.0.5:900");
    EXPECT_EQ(request(3).get<std::string>("method"), "GET");
    EXPECT_EQ(path(3), "/store/index.php/id/clients");
    EXPECT_EQ(request(3).get<std::string>("query"), "token=guid-1&recorder=rec-4");
    // The client's description reaches its channel; "null" never did. The
    // poll goes on.
    ASSERT_TRUE(runUntil([&] { return !channel->applied.empty(); }));
    EXPECT_EQ(channel->applied[0], (std::pair<uint64_t, std::string>{77, "v=0\r\na=ice-ufrag:r\r\n"}));
    ASSERT_TRUE(received(4));
    EXPECT_EQ(path(4), "/store/index.php/id/clients");
}

}  // namespace
