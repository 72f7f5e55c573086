// The pairing and partner token endpoints behind the API front: their
// replies, the one pairing request that may wait, and what reaches the
// Recorder's cloud link.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "api/HttpRecorderApi.h"
#include "api/unit/FrontTestSupport.h"
#include "api/pairing/PairingEndpoints.h"

namespace {

using QVLib::Container;
using QVLib::ParamName;
using QVLib::HttpServer::Request;
using QVLib::Recorder::CRUD::ICreatePairingCodeCallback;
using namespace QVLib::HttpServer::CRUD;
using QVTest::RecordedReply;

class FakePairing : public QVLib::Recorder::CRUD::IRecorderPairing {
  public:
    int linkAccount(const Container& token, std::string& id, std::string& user) override {
        linked.push_back({token.getParam(ParamName::Token, false), token.getParam(ParamName::Name, false),
                          token.getParam(ParamName::Password, false), token.getParam(ParamName::Id, false)});
        id = "acct-7";
        user = "_cloudid_7";
        return linkResult;
    }
    int createPairingCode(std::weak_ptr<ICreatePairingCodeCallback> receiver) override {
        ++asked;
        callback = receiver;
        return createResult;
    }
    int getPairingPassword(int code, std::string& password) override {
        codes.push_back(code);
        if (code != currentCode) return -1;
        password = "local-token";
        return 0;
    }

    int linkResult = 0;
    int createResult = 0;
    int currentCode = 123456789;
    int asked = 0;
    std::weak_ptr<ICreatePairingCodeCallback> callback;
    std::vector<int> codes;
    std::vector<std::vector<std::string>> linked;
};

class PairingRoutes : public ::testing::Test {
  protected:
    PairingRoutes() {
        users_.add(1, "admin", "secret1", 0);
        users_.add(2, "viewer", "secret2", 1);
        users_.add(3, "guard", "secret3", 1, {0});
        front_.addCrud("/qvnvr/pairing/code", std::make_shared<PairDevice>(pairing_));
        front_.addCrud("/qvnvr/pairing/password", std::make_shared<PairPassword>(pairing_));
        front_.addCrud("/qvnvr/partner/token", std::make_shared<HalvenorCRUD>(pairing_));
    }

    // Sends as `user_` (the administrator unless a test says otherwise); the
    // connection keeps whatever reply comes, now or later.
    std::shared_ptr<QVTest::FakeConnection> start(const std::string& method, const std::string& url,
                                                  const std::string& body = {}) {
        Request request;
        request.connectionKind = "HTTPS";
        request.remoteAddress = "10.0.0.5";
        request.localAddress = "192.168.1.20";
        request.userName = user_;
        request.password = password_;
        request.method = method;
        request.url = url;
        request.body = body;
        auto connection = std::make_shared<QVTest::FakeConnection>();
        front_.handleRequest(request, connection);
        return connection;
    }
    RecordedReply send(const std::string& method, const std::string& url, const std::string& body = {}) {
        const auto connection = start(method, url, body);
        EXPECT_EQ(connection->replies.size(), 1u) << method << " " << url;
        return connection->replies.empty() ? RecordedReply{} : connection->replies.front();
    }

    std::string user_ = "admin";
    std::string password_ = "secret1";
    QVTest::FakeUsers users_;
    QVTest::FakeTokenStore tokens_;
    QVLib::HttpRecorderApi front_{users_, tokens_, QVLib::makeSystemClock()};
    std::shared_ptr<FakePairing> pairing_ = std::make_shared<FakePairing>();
};

TEST_F(PairingRoutes, OnePairingRequestWaitsForItsCodeAtATime) {
    const auto first = start("POST", "/qvnvr/pairing/code");
    EXPECT_TRUE(first->replies.empty());
    EXPECT_EQ(send("POST", "/qvnvr/pairing/code").message(), PairDevice::kPending);
    EXPECT_EQ(pairing_->asked, 1);

    const auto receiver = pairing_->callback.lock();
    ASSERT_TRUE(receiver);
    receiver->onPairingCode(987654321);
    ASSERT_EQ(first->replies.size(), 1u);
    EXPECT_EQ(first->replies[0].json("success"), "true");
    EXPECT_EQ(first->replies[0].message(), PairDevice::kCreated);
    EXPECT_EQ(first->replies[0].json("id"), "987654321");
    // A late second call has no request to answer.
    receiver->onPairingCode(5);
    EXPECT_EQ(first->replies.size(), 1u);

    // Free again: a code of 0 is a failure, and frees it too.
    const auto second = start("POST", "/qvnvr/pairing/code");
    receiver->onPairingCode(0);
    ASSERT_EQ(second->replies.size(), 1u);
    EXPECT_EQ(second->replies[0].message(), PairDevice::kNotMade);

    pairing_->createResult = -1;
    EXPECT_EQ(send("POST", "/qvnvr/pairing/code").message(), PairDevice::kNotAsked);
    // Refused at once, so nothing is left waiting.
    pairing_->createResult = 0;
    EXPECT_TRUE(start("POST", "/qvnvr/pairing/code")->replies.empty());
    EXPECT_EQ(pairing_->asked, 4);
}

TEST_F(PairingRoutes, PairingPasswordChecksLengthThenCode) {
    struct Case {
        const char* code;
        std::string message;
        const char* password;
    };
    const std::vector<Case> cases = {
        {"123456789", PairPassword::kCreated, "local-token"},
        {"12345678", PairPassword::kBadLength, ""},
        {"1234567890", PairPassword::kBadLength, ""},
        {"012345678", PairPassword::kBadCode, ""},
        {"-12345678", PairPassword::kBadCode, ""},
        {"987654321", PairPassword::kBadCode, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const RecordedReply reply = send("GET", std::string("/qvnvr/pairing/password/") + c.code);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.message(), c.message);
        EXPECT_EQ(reply.json("password"), c.password);
    }
    // The lengths were refused before the Recorder was asked; the leading
    // zero and the sign were compared as numbers.
    EXPECT_EQ(pairing_->codes, (std::vector<int>{123456789, 12345678, -12345678, 987654321}));

    const RecordedReply notNumber = send("GET", "/qvnvr/pairing/password/12345678x");
    EXPECT_EQ(notNumber.json("success"), "false");
    EXPECT_EQ(pairing_->codes.size(), 4u);
}

// The password is the local access token: only full rights may trade a
// code for it, and a refused user learns nothing about the code.
TEST_F(PairingRoutes, PairingPasswordIsForFullRightsOnly) {
    struct Case {
        const char* user;
        const char* password;
        int status;
    };
    const std::vector<Case> cases = {
        {"viewer", "secret2", 401},
        {"guard", "secret3", 401},
        {"admin", "secret1", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        user_ = c.user;
        password_ = c.password;
        pairing_->codes.clear();
        const RecordedReply reply = send("GET", "/qvnvr/pairing/password/123456789");
        EXPECT_EQ(reply.status, c.status);
        const bool granted = c.status == 200;
        EXPECT_EQ(reply.json("password"), granted ? "local-token" : "");
        EXPECT_EQ(pairing_->codes, granted ? std::vector<int>{123456789} : std::vector<int>{});
        // Refused before the code is read, so a bad code tells nothing either.
        if (!granted) {
            EXPECT_EQ(send("GET", "/qvnvr/pairing/password/12345678x").status, 401);
        }
    }
}

TEST_F(PairingRoutes, PartnerTokenLinksOnlyAccountTwoWithAJsonBody) {
    struct Case {
        const char* what;
        const char* method;
        const char* url;
        const char* body;
        int linkResult;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"linked", "PUT", "/qvnvr/partner/token/2", R"({"Token":"t1","Name":"n","Password":"p","Id":"9"})", 0,
         HalvenorCRUD::kUpdated},
        {"empty object", "POST", "/qvnvr/partner/token/2", "{}", 0, HalvenorCRUD::kUpdated},
        {"refused", "PUT", "/qvnvr/partner/token/2", R"({"Token":"t2"})", -1, HalvenorCRUD::kNotLinked},
        {"other account", "PUT", "/qvnvr/partner/token/3", R"({"Token":"t3"})", 0, HalvenorCRUD::kBadAccount},
        {"not JSON", "PUT", "/qvnvr/partner/token/2", "Token=t4", 0, HalvenorCRUD::kBadToken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pairing_->linkResult = c.linkResult;
        const RecordedReply reply = send(c.method, c.url, c.body);
        EXPECT_EQ(reply.message(), c.message);
        const bool success = c.message == HalvenorCRUD::kUpdated;
        EXPECT_EQ(reply.json("id"), success ? "acct-7" : "");
        EXPECT_EQ(reply.json("user"), success ? "_cloudid_7" : "");
    }
    // Only Token, Name and Password are taken from the body.
    using Row = std::vector<std::string>;
    EXPECT_EQ(pairing_->linked,
              (std::vector<Row>{{"t1", "n", "p", ""}, {"", "", "", ""}, {"t2", "", "", ""}}));
}

TEST_F(PairingRoutes, OtherOperationsKeepTheDefaultRefusals) {
    EXPECT_EQ(send("GET", "/qvnvr/pairing/code").message(), QVLib::HttpServer::BaseCrud::kListRefused);
    EXPECT_EQ(send("POST", "/qvnvr/pairing/password").message(), QVLib::HttpServer::BaseCrud::kCreateRefused);
    EXPECT_EQ(send("GET", "/qvnvr/partner/token/2").message(), QVLib::HttpServer::BaseCrud::kReadRefused);
}

}  // namespace
