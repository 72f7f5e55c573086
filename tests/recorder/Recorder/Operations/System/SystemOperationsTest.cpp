#include "recorder/Recorder/Operations/System/SystemOperations.h"

#include <gtest/gtest.h>

#include <map>

#include "QVLib/Network/Discovery/ICameraDiscovery.h"
#include "QVLib/Network/ICE/ICEServer.h"
#include "support/LogCapture.h"

namespace QVLib::Testing {
namespace {

using Recorder::SystemOperations;
namespace CRUD = Recorder::CRUD;

constexpr const char* kMailSecret = "m41l-S3cret";
constexpr const char* kFtpSecret = "ftp-S3cret";
constexpr const char* kRecorderId = "3f2a-77c1-99";

struct FakeDiscovery final : ICameraDiscovery {
    std::string getName() const override { return "fake"; }
    int start() override {
        ++starts;
        return 0;
    }
    int getCameras(std::vector<DiscoveredCamera>& cameras) override {
        DiscoveredCamera found;
        found.name = "Lobby";
        found.addresses = {"http://10.0.0.9"};
        cameras.push_back(found);
        return 0;
    }
    int starts = 0;
};

struct FakeEndpoint final : Network::ICE::ICEServer {
    void updateRecorder() override { calls.push_back("update"); }
    void setTokens(const std::string& user, const std::string& storage) override {
        calls.push_back("tokens " + user + " " + storage);
    }
    void removeRecorder() override { calls.push_back("remove recorder"); }
    void removeToken() override { calls.push_back("remove token"); }
    int createPairingCode(std::string&) override { return 0; }
    int removePairingCode() override { return 0; }
    std::vector<std::string> calls;
};

class SystemOperationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = Container::create();
        root_->setParam(ParamName::Id, kRecorderId);
        root_->setParam(ParamName::Name, "office-nvr");
        root_->setParamInt(ParamName::Port, 37123);
        root_->setParamInt(ParamName::Port2, 0);
        Container* mail = root_->getNamedChild(ContainerType::MailAccounts)->createChild();
        mail->setParamInt(ParamName::Id, 1);
        mail->setParam(ParamName::Address, "smtp.example.net");
        mail->setParam(ParamName::UserName, "alerts");
        mail->setParam(ParamName::Password, kMailSecret);
        Container* ftp = root_->getNamedChild(ContainerType::FtpAccounts)->createChild();
        ftp->setParamInt(ParamName::Id, 1);
        ftp->setParam(ParamName::Address, "ftp.example.net");
        ftp->setParam(ParamName::Password, kFtpSecret);
        Container* users = root_->getNamedChild(ContainerType::Users);
        addUser(users, 1, "admin");
        root_->getNamedChild(ContainerType::Cameras);
        clock_ = std::make_shared<ManualClock>(Time(uint64_t{130000000000000000}));
        ops_ = make();
    }
    void TearDown() override { ops_.reset(); }

    std::unique_ptr<SystemOperations> make() {
        SystemOperations::Hooks hooks;
        hooks.root = [this] { return root_.get(); };
        hooks.save = [this] {
            ++saves_;
            return saveResult_;
        };
        hooks.setPorts = [this](std::optional<int> http, std::optional<int> https) {
            ports_.emplace_back(http, https);
            return 0;
        };
        hooks.importOldInstallation = [] { return std::string("nothing to import"); };
        hooks.startFtpUploader = [this](const Container* account) {
            uploaderGot_.push_back(account->getParam(ParamName::Address, false) + " " +
                                   account->getParam(ParamName::Password, false));
        };
        hooks.discovery = [this] { return discovery_; };
        hooks.cloudEndpoint = [this] { return endpoint_; };
        hooks.clock = clock_;
        return std::make_unique<SystemOperations>(hooks);
    }
    static Container* addUser(Container* users, int id, const std::string& name) {
        Container* user = users->createChild();
        user->setParamInt(ParamName::Id, id);
        user->setParam(ParamName::Name, name);
        return user;
    }
    Container* addCamera(int id, const std::string& address) {
        Container* camera = root_->getNamedChild(ContainerType::Cameras)->createChild();
        camera->setParamInt(ParamName::Id, id);
        camera->setParam(ParamName::Address, address);
        camera->setParamInt(ParamName::Port, 80);
        return camera;
    }
    std::vector<std::string> userNames() const {
        std::vector<std::string> names;
        for (const Container* u : root_->findNamedChild(ContainerType::Users)->getChildren())
            names.push_back(u->getParam(ParamName::Name, false));
        return names;
    }
    Container* account(ContainerType type) const { return root_->findNamedChild(type)->getChild(0); }

    AutoContainer root_;
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<ICameraDiscovery> discovery_;
    std::shared_ptr<Network::ICE::ICEServer> endpoint_;
    int saves_ = 0;
    int saveResult_ = 0;
    std::vector<std::pair<std::optional<int>, std::optional<int>>> ports_;
    std::vector<std::string> uploaderGot_;
    std::unique_ptr<SystemOperations> ops_;
};

TEST_F(SystemOperationsTest, SystemInformationOfTheConfiguration) {
    CRUD::SystemInfo info = ops_->getSystemInfo();
    EXPECT_EQ(info.friendlyVersion, "6.49");
    EXPECT_EQ(info.modelName, "Trevalo");
    EXPECT_EQ(info.version, 10);
    EXPECT_EQ(info.name, "office-nvr");
    EXPECT_EQ(info.id, kRecorderId);
    EXPECT_EQ(info.cloudId, "");
    EXPECT_EQ(info.cameras, 0);
    EXPECT_EQ(info.httpPort, 37123);
    EXPECT_EQ(info.httpsPort, 0);

    addCamera(1, "10.0.0.5");
    addCamera(2, "10.0.0.6");
    EXPECT_EQ(ops_->getSystemInfo().cameras, 2);

    EXPECT_EQ(ops_->getRecorderIdWithoutDashes(), "3f2a77c199");
    root_->setParam(ParamName::Id, "q5Zt+w==");  // a Base64 identifier stays as it is
    EXPECT_EQ(ops_->getRecorderIdWithoutDashes(), "q5Zt+w==");

    EXPECT_EQ(ops_->setPorts(8080, std::nullopt), 0);
    ASSERT_EQ(ports_.size(), 1u);
    EXPECT_EQ(ports_[0].first, 8080);
    EXPECT_FALSE(ports_[0].second.has_value());
    EXPECT_EQ(ops_->importOldInstallation(), "nothing to import");
}

// Reading an account never gives its password; updating merges (a missing
// password keeps the stored one), saves, and restarts the FTP uploader
// for FTP only. Unknown ids change nothing.
TEST_F(SystemOperationsTest, AccountsHideTheirPasswords) {
    struct Kind {
        const char* name;
        ContainerType type;
        std::function<AutoContainer(int)> get;
        std::function<int(Container*)> update;
        const char* secret;
        bool restartsUploader;
    };
    const std::vector<Kind> kinds = {
        {"mail", ContainerType::MailAccounts, [&](int id) { return ops_->getMailAccount(id); },
         [&](Container* c) { return ops_->updateMailAccount(c); }, kMailSecret, false},
        {"ftp", ContainerType::FtpAccounts, [&](int id) { return ops_->getFtpAccount(id); },
         [&](Container* c) { return ops_->updateFtpAccount(c); }, kFtpSecret, true},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        saves_ = 0;
        uploaderGot_.clear();

        AutoContainer read = k.get(1);
        ASSERT_TRUE(read);
        EXPECT_FALSE(read->hasParam(ParamName::Password, true));
        EXPECT_EQ(read->getParamInt(ParamName::Id, false), 1);
        EXPECT_NE(read->getParam(ParamName::Address, false), "");
        EXPECT_NE(read.get(), account(k.type));  // a copy: the stored account keeps its password
        EXPECT_EQ(account(k.type)->getParam(ParamName::Password, false), k.secret);
        EXPECT_FALSE(k.get(2));
        EXPECT_FALSE(k.get(0));

        // The account read back, with a new address: the password stays.
        read->setParam(ParamName::Address, "new.example.net");
        EXPECT_EQ(k.update(read.get()), 0);
        EXPECT_EQ(account(k.type)->getParam(ParamName::Address, false), "new.example.net");
        EXPECT_EQ(account(k.type)->getParam(ParamName::Password, false), k.secret);
        EXPECT_EQ(saves_, 1);
        if (k.restartsUploader)
            EXPECT_EQ(uploaderGot_, (std::vector<std::string>{std::string("new.example.net ") + k.secret}));
        else
            EXPECT_TRUE(uploaderGot_.empty());

        // Unknown or missing Id: -1 and nothing changes.
        for (const char* id : {"2", "", "01"}) {
            AutoContainer other = Container::create();
            if (*id) other->setParam(ParamName::Id, id);
            other->setParam(ParamName::Address, "evil.example.net");
            EXPECT_EQ(k.update(other.get()), -1) << id;
        }
        EXPECT_EQ(k.update(nullptr), -1);
        EXPECT_EQ(account(k.type)->getParam(ParamName::Address, false), "new.example.net");
        EXPECT_EQ(saves_, 1);

        // A save that fails is reported.
        saveResult_ = -3;
        EXPECT_EQ(k.update(read.get()), SystemOperations::kSaveFailed);
        saveResult_ = 0;
    }
}

// No cloud user is ever made, stale ones go, an empty token is refused, and
// the token never reaches the log.
TEST_F(SystemOperationsTest, CloudTokenWithoutEndpoint) {
    ScopedLogCapture log;
    Container* users = root_->findNamedChild(ContainerType::Users);
    addUser(users, 2, std::string("_cloud_") + kRecorderId)->setParam(ParamName::Password, "old-hash");
    addUser(users, 3, "viewer");

    EXPECT_EQ(ops_->setCloudToken("", "refresh"), SystemOperations::kEmptyToken);
    EXPECT_EQ(saves_, 0);
    EXPECT_FALSE(root_->hasParam(ParamName::Token, false));
    EXPECT_EQ(userNames(),
              (std::vector<std::string>{"admin", std::string("_cloud_") + kRecorderId, "viewer"}));

    for (const char* token : {"tok-1-abcdef", "tok-2-ghijkl"}) {
        SCOPED_TRACE(token);
        EXPECT_EQ(ops_->setCloudToken(token, "refresh-xyz"), 0);
        EXPECT_EQ(root_->getParam(ParamName::Token, false), token);
        EXPECT_EQ(root_->getParam(ParamName::R, false), "refresh-xyz");
        EXPECT_EQ(userNames(), (std::vector<std::string>{"admin", "viewer"}));
        EXPECT_FALSE(ops_->isCloudConnected());
    }
    EXPECT_EQ(saves_, 2);

    addUser(users, 4, "_cloud_other");
    EXPECT_EQ(ops_->removeCloudToken(), 0);
    EXPECT_EQ(saves_, 3);
    EXPECT_FALSE(root_->hasParam(ParamName::Token, false));
    EXPECT_FALSE(root_->hasParam(ParamName::R, false));
    EXPECT_EQ(userNames(), (std::vector<std::string>{"admin", "viewer"}));

    for (const auto& call : log.calls()) {
        EXPECT_EQ(call.comment.find("tok-"), std::string::npos) << call.comment;
        EXPECT_EQ(call.message.find("tok-"), std::string::npos) << call.message;
        EXPECT_EQ(call.comment.find("refresh-xyz"), std::string::npos) << call.comment;
    }
}

// An endpoint (never made in this system) would be told of the token and
// asked to refresh.
TEST_F(SystemOperationsTest, CloudEndpointIsToldWhenThereIsOne) {
    EXPECT_EQ(ops_->refreshCloud(), 0);  // none: nothing to tell
    auto endpoint = std::make_shared<FakeEndpoint>();
    endpoint_ = endpoint;
    EXPECT_EQ(ops_->refreshCloud(), 0);
    EXPECT_EQ(ops_->setCloudToken("t", "r"), 0);
    EXPECT_EQ(ops_->removeCloudToken(), 0);
    EXPECT_EQ(endpoint->calls, (std::vector<std::string>{"update", "tokens t r", "remove token"}));
    EXPECT_EQ(userNames(), (std::vector<std::string>{"admin"}));
}

TEST_F(SystemOperationsTest, CloudOperationsThatNeedTheEndpointFail) {
    addCamera(5, "10.0.0.5")->setParamInt(ParamName::CloudUploadMode, 2);
    addCamera(6, "10.0.0.6");
    std::string text = "unchanged";
    int number = 77;
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
    };
    const std::vector<Case> cases = {
        {"state", [&] { return ops_->getCloudState(); }, -1},
        {"pairing code", [&] { return ops_->createPairingCode(); }, -1},
        {"pairing secret", [&] { return ops_->getPairingSecret(1234, text); }, -1},
        {"remove pairing", [&] { return ops_->removePairing(); }, -1},
        {"link", [&] { return ops_->getCloudLink(text, number); }, -1},
        {"cloud camera", [&] { return ops_->setCloudCamera(5, 1, 0, nullptr); }, -2},
        {"cloud camera, unknown", [&] { return ops_->setCloudCamera(9, 1, 0, nullptr); }, -1},
        {"upload mode, unknown", [&] { return ops_->getCloudUploadMode(9, number); }, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(number, 77);
    EXPECT_EQ(saves_, 0);

    int mode = -5;
    EXPECT_EQ(ops_->getCloudUploadMode(5, mode), 0);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(ops_->getCloudUploadMode(6, mode), 0);
    EXPECT_EQ(mode, 0);
}

// Open for 60 s after it is opened; closing it closes it.
TEST_F(SystemOperationsTest, LinkWindow) {
    EXPECT_FALSE(ops_->isLinkWindowOpen());
    EXPECT_EQ(ops_->openLinkWindow(), 0);
    EXPECT_TRUE(ops_->isLinkWindowOpen());
    clock_->advance(std::chrono::seconds(59));
    EXPECT_TRUE(ops_->isLinkWindowOpen());
    clock_->advance(std::chrono::seconds(1));
    EXPECT_FALSE(ops_->isLinkWindowOpen());

    EXPECT_EQ(ops_->openLinkWindow(), 0);
    EXPECT_EQ(ops_->closeLinkWindow(), 0);
    EXPECT_FALSE(ops_->isLinkWindowOpen());
    EXPECT_EQ(saves_, 0);
}

TEST_F(SystemOperationsTest, LocalAccessTokenIsStoredAndSavedQuietly) {
    ScopedLogCapture log;
    EXPECT_EQ(ops_->getLocalAccessToken(), "");
    EXPECT_EQ(ops_->setLocalAccessToken("37123_abcdefghijklmnopqrstuvwxyz1234"), 0);
    EXPECT_EQ(ops_->getLocalAccessToken(), "37123_abcdefghijklmnopqrstuvwxyz1234");
    EXPECT_EQ(root_->getParam(ParamName::L, false), "37123_abcdefghijklmnopqrstuvwxyz1234");
    EXPECT_EQ(saves_, 1);
    saveResult_ = -3;
    EXPECT_EQ(ops_->setLocalAccessToken("37123_x"), -3);  // the save's own result
    EXPECT_TRUE(log.calls().empty() || log.calls().back().comment.find("37123_") == std::string::npos);
    for (const auto& call : log.calls()) EXPECT_EQ(call.comment.find("abcdefghij"), std::string::npos);
}

TEST_F(SystemOperationsTest, LogCamerasWritesALinePerCamera) {
    ScopedLogCapture log;
    addCamera(1, "10.0.0.5");
    addCamera(2, "cam.example.net")
        ->setParam(ParamName::BaseUrl, "http://admin:hunter2@cam.example.net:8080");
    ops_->logCameras();
    std::vector<std::string> lines;
    for (const auto& call : log.calls()) lines.push_back(call.message + " | " + call.comment);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "10.0.0.5:80> | ", "cam.example.net:80>http://admin:***@cam.example.net:8080 | "}));
}

TEST_F(SystemOperationsTest, AutodetectionGoesToTheDiscovery) {
    std::vector<DiscoveredCamera> found;
    EXPECT_EQ(ops_->startAutodetect(), 0);  // no discovery: nothing happens
    EXPECT_EQ(ops_->getAutodetectedCameras(found), 0);
    EXPECT_TRUE(found.empty());

    auto discovery = std::make_shared<FakeDiscovery>();
    discovery_ = discovery;
    EXPECT_EQ(ops_->startAutodetect(), 0);
    EXPECT_EQ(discovery->starts, 1);
    EXPECT_EQ(ops_->getAutodetectedCameras(found), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Lobby");
}

TEST(SystemOperationsHooks, RequiredHooks) {
    EXPECT_THROW(SystemOperations(SystemOperations::Hooks{}), std::invalid_argument);
}

}  // namespace
}  // namespace QVLib::Testing
