// The push subscription and cloud endpoints through the real listener: the
// signed-in user's device token, the cloud token that is stored but never
// shown, the link window and the upload history.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/endpoints/NotificationEndpoints.h"
#include "api/support/EndpointHarness.h"
#include "notify/push/ManagerAPNS.h"
#include "recorder/Recorder/Interfaces/IRecorderCloud.h"
#include "recorder/Recorder/Interfaces/IRecorderCloudLink.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using QVLib::HttpServer::CRUD::CloudCRUD;
using QVLib::HttpServer::CRUD::CloudLink;
using QVLib::HttpServer::CRUD::CloudUploadHistory;
using QVLib::HttpServer::CRUD::SubscribeAPNS;
using QVLib::Server::ManagerAPNS;
using QVTest::EndpointHarness;

class PushEndpoint : public ::testing::Test {
  protected:
    void SetUp() override {
        users_ = root_->getNamedChild(QVLib::ContainerType::Users);
        for (int id : {1, 2}) users_->createChild()->setParamInt(ParamName::Id, id);
        manager_ = std::make_shared<ManagerAPNS>(
            ManagerAPNS::Sender([](const std::string&, const std::string&) {}), [this] {
                ++saves_;
                return 0;
            });
        manager_->setUsers(AutoContainer(users_));
        harness_.add("/qvnvr/push/apns", std::make_shared<SubscribeAPNS>(manager_));
        harness_.start();
    }
    std::string tokenOf(int index) {
        std::string token;
        harness_.onService(
            [&] { token = users_->getChild(index)->getParam(ManagerAPNS::kDeviceToken, false); });
        return token;
    }

    AutoContainer root_ = Container::create();
    Container* users_ = nullptr;
    int saves_ = 0;
    std::shared_ptr<ManagerAPNS> manager_;
    EndpointHarness harness_;
};

TEST_F(PushEndpoint, SignedInUserSubscribesReplacesAndWithdrawsItsOwnDevice) {
    const std::string admin = harness_.as("admin");  // id 1, role 0
    EXPECT_EQ(harness_.put("/qvnvr/push/apns/aabb", "", admin).message(), SubscribeAPNS::kUpdated);
    EXPECT_EQ(harness_.post("/qvnvr/push/apns/ccdd?x=1", "", admin).message(), SubscribeAPNS::kUpdated);
    EXPECT_EQ(tokenOf(0), "ccdd");
    EXPECT_EQ(tokenOf(1), "");
    // The text after the path does not matter to a removal.
    EXPECT_EQ(harness_.del("/qvnvr/push/apns/whatever", admin).message(), SubscribeAPNS::kUpdated);
    EXPECT_EQ(tokenOf(0), "");
    EXPECT_EQ(harness_.del("/qvnvr/push/apns/again", admin).message(), SubscribeAPNS::kUpdated);
    harness_.onService([] {});
    EXPECT_EQ(saves_, 4);
}

TEST_F(PushEndpoint, RequestsWithoutAMatchingUserOrRightsChangeNothing) {
    // The local access token is user 0, which this configuration lacks.
    EXPECT_EQ(harness_.put("/qvnvr/push/apns/aabb", "").message(), SubscribeAPNS::kNotUpdated);
    // Role 2 may only read.
    EXPECT_EQ(harness_.put("/qvnvr/push/apns/aabb", "", harness_.as("viewer")).status, 401);
    // No credentials at all: refused before the endpoint.
    EXPECT_EQ(harness_.put("/qvnvr/push/apns/aabb", "", std::string()).status, 401);
    EXPECT_EQ(tokenOf(0), "");
    EXPECT_EQ(tokenOf(1), "");
    harness_.onService([] {});
    EXPECT_EQ(saves_, 0);
}

class FakeCloud final : public QVLib::Recorder::CRUD::IRecorderCloud,
                        public QVLib::Recorder::CRUD::IRecorderCloudLink {
  public:
    bool isCloudConnected() override { return !token.empty(); }
    int setCloudToken(const std::string& t, const std::string& s) override {
        if (t.empty()) return -3;
        token = t;
        second = s;
        return 0;
    }
    int removeCloudToken() override {
        token.clear();
        second.clear();
        return 0;
    }
    int getCloudState() override { return -1; }
    int createPairingCode() override { return -1; }
    int getPairingSecret(int, std::string&) override { return -1; }
    int removePairing() override { return -1; }
    int getCloudLink(std::string& link, int& secondsLeft) override {
        if (linkResult >= 0) {
            link = "client-7";
            secondsLeft = 42;
        }
        return linkResult;
    }
    int openLinkWindow() override {
        ++opened;
        return 0;
    }
    int closeLinkWindow() override {
        ++closed;
        return 0;
    }

    std::string token;
    std::string second;
    int linkResult = -1;
    int opened = 0;
    int closed = 0;
};

class CloudEndpoints : public ::testing::Test {
  protected:
    void SetUp() override {
        harness_.add("/qvnvr/cloud/token", std::make_shared<CloudCRUD>(&cloud_));
        harness_.add("/qvnvr/cloud/link", std::make_shared<CloudLink>(&cloud_));
        harness_.add("/qvnvr/cloud/history", std::make_shared<CloudUploadHistory>(nullptr));
        harness_.start();
    }
    FakeCloud cloud_;
    EndpointHarness harness_;
};

TEST_F(CloudEndpoints, TokenIsStoredButOnlyItsPresenceIsEverShown) {
    EXPECT_EQ(harness_.get("/qvnvr/cloud/token/1").json("Available"), "0");
    auto stored = harness_.put("/qvnvr/cloud/token/1", R"({"Token": "T0k-secret", "R": "r2", "Name": "x"})");
    EXPECT_EQ(stored.message(), CloudCRUD::kUpdated);
    EXPECT_EQ(stored.body.find("T0k-secret"), std::string::npos);
    harness_.onService([] {});
    EXPECT_EQ(cloud_.token, "T0k-secret");
    EXPECT_EQ(cloud_.second, "r2");
    const auto read = harness_.get("/qvnvr/cloud/token/1");
    EXPECT_EQ(read.json("Available"), "1");
    EXPECT_EQ(read.body.find("T0k-secret"), std::string::npos);

    EXPECT_EQ(harness_.put("/qvnvr/cloud/token/1", "not json").message(), CloudCRUD::kBadToken);
    EXPECT_EQ(harness_.put("/qvnvr/cloud/token/1", R"({"R": "only"})").message(), CloudCRUD::kNotStored);
    EXPECT_EQ(harness_.get("/qvnvr/cloud/token/2").message(), CloudCRUD::kUnknownAccount);
    EXPECT_EQ(harness_.put("/qvnvr/cloud/token/1", R"({"Token": "x"})", harness_.as("viewer")).status, 401);

    EXPECT_EQ(harness_.del("/qvnvr/cloud/token/1").message(), CloudCRUD::kRemoved);
    EXPECT_EQ(harness_.get("/qvnvr/cloud/token/1").json("Available"), "0");
}

TEST_F(CloudEndpoints, LinkWindowAndHistory) {
    EXPECT_EQ(harness_.get("/qvnvr/cloud/link/2").message(), CloudLink::kNoLink);
    harness_.onService([&] { cloud_.linkResult = 1; });
    const auto link = harness_.get("/qvnvr/cloud/link/2");
    EXPECT_TRUE(link.success()) << link.body;
    EXPECT_EQ(link.json("client"), "client-7");
    EXPECT_EQ(link.json("linking"), "1");
    EXPECT_EQ(link.json("secondsLeft"), "42");
    EXPECT_EQ(harness_.get("/qvnvr/cloud/link/1").message(), CloudLink::kUnknownResource);

    EXPECT_EQ(harness_.put("/qvnvr/cloud/link/2?start=1", "").message(), CloudLink::kEnabled);
    EXPECT_EQ(harness_.put("/qvnvr/cloud/link/2?start=0", "").message(), CloudLink::kUnexpectedRequest);
    EXPECT_EQ(harness_.del("/qvnvr/cloud/link/2").message(), CloudLink::kRemoved);
    harness_.onService([] {});
    EXPECT_EQ(cloud_.opened, 1);
    EXPECT_EQ(cloud_.closed, 1);

    const auto history = harness_.get("/qvnvr/cloud/history/1");
    EXPECT_EQ(history.status, 200);
    EXPECT_EQ(history.body, "[]");
    EXPECT_EQ(harness_.get("/qvnvr/cloud/history/2").message(), CloudUploadHistory::kUnknownAccount);
}

}  // namespace
