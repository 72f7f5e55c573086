// The users endpoint through the real listener: what list and read show to
// whom, and every refusal of a body that must leave the stored users as
// they were.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "api/endpoints/BodyRules.h"
#include "api/endpoints/UsersCRUD.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Recorder/Interfaces/IRecorderUsers.h"
#include "support/Peers.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ContainerJson;
using QVLib::ParamName;
using QVLib::HttpServer::UsersCRUD;
using QVTest::EndpointHarness;
using QVTest::HttpReply;

// A user store that keeps its users in a tree, as the Recorder does, but
// "hashes" a password by prefixing it, and hands out that hash in its list
// so that a test sees whether the endpoint ever shows it. Names stay unique
// (-1 on add, -2 on a rename), as in the Recorder.
class UsersEndpointStore final : public QVLib::Recorder::CRUD::IRecorderUsers {
  public:
    UsersEndpointStore() {
        add(1, "admin", 0, {});
        add(2, "viewer", 2, {3});
        add(3, "guard", 1, {3, 4});
    }
    void add(int id, const std::string& name, int role, const std::vector<int>& cameras) {
        Container* user = users->createChild();
        user->clearParams();
        user->setParamInt(ParamName::Id, id);
        user->setParam(ParamName::Name, name);
        user->setParamInt(ParamName::Role, role);
        user->setParam(ParamName::Password, "hash:" + name + "-password");
        user->setParam(ParamName::FriendlyName, name + "Friendly");
        for (const int camera : cameras) {
            Container* child = user->createChild();
            child->clearParams();
            child->setParamInt(ParamName::Id, camera);
        }
    }

    AutoContainer listUsers() override {
        AutoContainer copy = Container::create();
        for (const Container* user : users->getChildren()) {
            Container* entry = copy->createChild();
            entry->clearParams();
            entry->copyParams(user);
            for (const Container* item : user->getChildren()) {
                Container* child = entry->createChild();
                child->clearParams();
                child->copyParamFrom(item, ParamName::Id);
            }
        }
        return copy;
    }
    int addUser(Container* given) override {
        given_ = snapshotOf(given);
        if (find(given->getParam(ParamName::Name, false))) return -1;
        Container* user = users->createChild();
        user->clearParams();
        user->copyParams(given, {ParamName::Name, ParamName::Role});
        user->setParam(ParamName::Password, "hash:" + given->getParam(ParamName::Password, false));
        const int id = users->generateChildId(ParamName::Id);
        user->setParamInt(ParamName::Id, id);
        for (const Container* item : given->getChildren()) {
            Container* child = user->createChild();
            child->clearParams();
            child->copyParamFrom(item, ParamName::Id);
        }
        given->setParamInt(ParamName::Id, id);
        return 0;
    }
    int removeUser(int userId) override {
        Container* user = users->findChild(ParamName::Id, userId);
        if (!user) return -1;
        users->removeChild(user);
        return 0;
    }
    int updateUser(Container* given) override {
        given_ = snapshotOf(given);
        Container* user = users->findChild(ParamName::Id, given->getParamInt(ParamName::Id, false));
        if (!user) return -1;
        if (given->hasParam(ParamName::Name, false)) {
            const Container* other = find(given->getParam(ParamName::Name, false));
            if (other && other != user) return -2;
        }
        if (given->hasParam(ParamName::Password, false))
            user->setParam(ParamName::Password, "hash:" + given->getParam(ParamName::Password, false));
        user->copyParamFrom(given, ParamName::Role);
        user->copyParamFrom(given, ParamName::Name);
        if (given->getChildCount() > 0) {
            user->removeAllChildren();
            for (const Container* item : given->getChildren()) {
                Container* child = user->createChild();
                child->clearParams();
                child->copyParamFrom(item, ParamName::Id);
            }
        }
        return 0;
    }

    // Everything stored, as one text.
    std::string snapshot() const { return snapshotOf(users.get()); }
    // What the endpoint last handed to addUser or updateUser.
    const std::string& given() const { return given_; }

    AutoContainer users = Container::create();

  private:
    static std::string snapshotOf(const Container* c) { return ContainerJson::toJson(c, true); }
    const Container* find(const std::string& name) const {
        for (const Container* user : users->getChildren())
            if (user->getParam(ParamName::Name, false) == name) return user;
        return nullptr;
    }
    std::string given_;
};

class UsersEndpointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        h_.add("/qvnvr/users", std::make_shared<UsersCRUD>(&store_));
        h_.start();
    }
    std::string snapshot() {
        std::string text;
        h_.onService([&] { text = store_.snapshot(); });
        return text;
    }
    std::string given() {
        std::string text;
        h_.onService([&] { text = store_.given(); });
        return text;
    }
    // A stored user's parameter, and the ids of its cameras.
    std::string stored(int userId, ParamName id) {
        std::string text = "(no user)";
        h_.onService([&] {
            if (const Container* user = store_.users->findChild(ParamName::Id, userId))
                text = user->getParam(id, false);
        });
        return text;
    }
    std::vector<int> cameras(int userId) {
        std::vector<int> ids;
        h_.onService([&] {
            if (const Container* user = store_.users->findChild(ParamName::Id, userId))
                for (const Container* child : user->getChildren())
                    ids.push_back(child->getParamInt(ParamName::Id, false));
        });
        return ids;
    }
    HttpReply send(const std::string& method, const std::string& path, const std::string& body,
                   const std::string& as) {
        return h_.request(method, path, body, as.empty() ? std::nullopt : std::optional(h_.as(as)));
    }

    UsersEndpointStore store_;
    EndpointHarness h_;
};

TEST_F(UsersEndpointTest, ListAndReadShowNoPasswordAndOnlyOwnRecordToRestrictedUsers) {
    const HttpReply all = h_.get("/qvnvr/users");
    EXPECT_EQ(all.body.find("Password"), std::string::npos) << all.body;
    EXPECT_EQ(all.body.find("hash:"), std::string::npos) << all.body;
    // Members in ascending parameter id, children with the camera ids.
    EXPECT_NE(all.body.find("\"Id\": \"2\",\n    \"Name\": \"viewer\",\n    \"Role\": \"2\",\n"
                            "    \"FriendlyName\": \"viewerFriendly\",\n    \"children\": [\n"),
              std::string::npos)
        << all.body;
    for (const char* name : {"\"admin\"", "\"viewer\"", "\"guard\""})
        EXPECT_NE(all.body.find(name), std::string::npos) << name;

    // A restricted user sees its own account only, in the list and by id.
    const HttpReply own = h_.get("/qvnvr/users", h_.as("viewer"));
    EXPECT_NE(own.body.find("\"viewer\""), std::string::npos) << own.body;
    EXPECT_EQ(own.body.find("\"admin\""), std::string::npos) << own.body;
    EXPECT_EQ(own.body.find("\"guard\""), std::string::npos) << own.body;
    EXPECT_EQ(h_.get("/qvnvr/users/2", h_.as("viewer")).json("Name"), "viewer");
    EXPECT_EQ(h_.get("/qvnvr/users/1", h_.as("viewer")).message(), UsersCRUD::kUnknownUser);

    // Read: the shown members without children.
    const HttpReply one = h_.get("/qvnvr/users/3");
    EXPECT_EQ(one.body,
              "{\n    \"Id\": \"3\",\n    \"Name\": \"guard\",\n    \"Role\": \"1\",\n"
              "    \"FriendlyName\": \"guardFriendly\"\n}\n");
    EXPECT_EQ(h_.get("/qvnvr/users/99").message(), UsersCRUD::kUnknownUser);
    EXPECT_EQ(h_.get("/qvnvr/users/x1").message(), "incorrect request");

    QV_REQUIRE_PEER(QVTest::havePython3(), "python3 is not installed");
    for (const HttpReply& reply : {all, own, one}) EXPECT_TRUE(QVTest::isValidJson(reply.body)) << reply.body;
}

// Requests that must be refused without any change to the stored users.
TEST_F(UsersEndpointTest, RefusedRequestsChangeNothing) {
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        std::string as;        // empty: the local access token
        std::string expected;  // the message, or the status for a 401
    };
    const std::string longName(UsersCRUD::kMaxNameBytes + 1, 'a');
    const std::string longPassword(UsersCRUD::kMaxPasswordBytes + 1, 'p');
    const std::vector<Case> cases = {
        // The name rule.
        {"POST", "/qvnvr/users", R"({"Name":"bob smith","Password":"secret6"})", "", UsersCRUD::kBadName},
        {"POST", "/qvnvr/users", R"({"Name":"bob-x","Password":"secret6"})", "", UsersCRUD::kBadName},
        {"POST", "/qvnvr/users",
         "{\"Name\":\"b\xC3\xB8"
         "b\",\"Password\":\"secret6\"}",
         "", UsersCRUD::kBadName},
        {"POST", "/qvnvr/users", R"({"Name":"","Password":"secret6"})", "", UsersCRUD::kBadName},
        {"POST", "/qvnvr/users", R"({"Password":"secret6"})", "", UsersCRUD::kBadName},
        {"POST", "/qvnvr/users", R"({"Name":{"a":"b"},"Password":"secret6"})", "", "invalid value of Name"},
        {"POST", "/qvnvr/users", R"({"Name":null,"Password":"secret6"})", "", "invalid value of Name"},
        {"POST", "/qvnvr/users", R"({"Name":")" + longName + R"(","Password":"secret6"})", "",
         UsersCRUD::kNameTooLong},
        {"POST", "/qvnvr/users", R"({"Name":"bob","FriendlyName":"Bob Smith","Password":"secret6"})", "",
         UsersCRUD::kBadFriendlyName},
        // No control character in any text.
        {"POST", "/qvnvr/users", R"({"Name":"bob\u001b[2J","Password":"secret6"})", "",
         std::string(QVLib::HttpServer::BodyRules::kInvalidValue) + "Name"},
        {"POST", "/qvnvr/users", R"({"Name":"bob","Password":"secret6\n"})", "",
         std::string(QVLib::HttpServer::BodyRules::kInvalidValue) + "Password"},
        {"PUT", "/qvnvr/users/3", R"({"Name":"bob\u0085"})", "",
         std::string(QVLib::HttpServer::BodyRules::kInvalidValue) + "Name"},
        // The password rule: characters, not bytes; "anonymous" only at create.
        {"POST", "/qvnvr/users", R"({"Name":"bob","Password":"12345"})", "", UsersCRUD::kShortPassword},
        {"POST", "/qvnvr/users",
         "{\"Name\":\"bob\",\"Password\":\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"}", "",
         UsersCRUD::kShortPassword},
        {"POST", "/qvnvr/users", R"({"Name":"bob"})", "", UsersCRUD::kShortPassword},
        {"POST", "/qvnvr/users", R"({"Name":"bob","Password":")" + longPassword + R"("})", "",
         UsersCRUD::kPasswordTooLong},
        {"POST", "/qvnvr/users", R"({"Name":"bob","Password":null})", "", "invalid value of Password"},
        // Roles and cameras that would not mean what the client sent.
        {"POST", "/qvnvr/users", R"({"Name":"bob","Password":"secret6","Role":"admin"})", "",
         "invalid value of Role"},
        {"POST", "/qvnvr/users", R"({"Name":"bob","Password":"secret6","Role":1.5})", "",
         "invalid value of Role"},
        {"POST", "/qvnvr/users", R"({"Name":"bob","Password":"secret6","children":"3"})", "",
         "invalid value of children"},
        {"POST", "/qvnvr/users", R"({"Name":"bob","Password":"secret6","children":[3]})", "",
         "invalid value of children"},
        {"POST", "/qvnvr/users", R"({"Name":"bob","Password":"secret6","children":[{"Id":"x"}]})", "",
         "invalid value of children"},
        {"POST", "/qvnvr/users", R"({"Name":"bob","Password":"secret6","children":[{"Id":-2}]})", "",
         "invalid value of children"},
        // Bodies that are not one JSON object.
        {"POST", "/qvnvr/users", R"({"Name":"bob",)", "", UsersCRUD::kNotJson},
        {"POST", "/qvnvr/users", R"([{"Name":"bob","Password":"secret6"}])", "", UsersCRUD::kNotJson},
        {"POST", "/qvnvr/users", "", "", UsersCRUD::kNotJson},
        // A name that is taken.
        {"POST", "/qvnvr/users", R"({"Name":"guard","Password":"secret6"})", "",
         "could not add the user. error: -1"},
        // Updates.
        {"PUT", "/qvnvr/users/3", R"({"Password":"12345"})", "", UsersCRUD::kShortPassword},
        {"PUT", "/qvnvr/users/3?apnsdevice=abc", R"({"Password":"secret6"})", "",
         UsersCRUD::kInvalidParameter},
        {"PUT", "/qvnvr/users/3", R"({"Name":"bad name"})", "", UsersCRUD::kBadName},
        {"PUT", "/qvnvr/users/3", R"({"Name":")" + longName + R"("})", "", UsersCRUD::kNameTooLong},
        {"PUT", "/qvnvr/users/3", R"({"Name":"admin"})", "", UsersCRUD::kUpdateFailed},
        {"PUT", "/qvnvr/users/3", R"({"Role":[0]})", "", "invalid value of Role"},
        {"PUT", "/qvnvr/users/3", R"({"children":[{"Name":"x"}]})", "", "invalid value of children"},
        {"PUT", "/qvnvr/users/3", "not json", "", UsersCRUD::kNotJson},
        {"PUT", "/qvnvr/users/99", R"({"Role":"1"})", "", UsersCRUD::kUpdateFailed},
        {"PUT", "/qvnvr/users/3x", R"({"Role":"1"})", "", "incorrect request"},
        // Removals.
        {"DELETE", "/qvnvr/users/99", "", "", "could not delete user. error: -1"},
        {"DELETE", "/qvnvr/users/+", "", "", "incorrect request"},
        // Only full rights change users.
        {"POST", "/qvnvr/users", R"({"Name":"bob","Password":"secret6"})", "viewer", "401"},
        {"PUT", "/qvnvr/users/2", R"({"Role":"0"})", "viewer", "401"},
        {"DELETE", "/qvnvr/users/1", "", "viewer", "401"},
    };
    const std::string before = snapshot();
    for (const Case& c : cases) {
        const HttpReply reply = send(c.method, c.path, c.body, c.as);
        const std::string outcome = reply.status == 200 ? reply.message() : std::to_string(reply.status);
        EXPECT_EQ(outcome, c.expected) << c.method << " " << c.path << " " << c.body.substr(0, 80);
        if (reply.status == 200) {
            EXPECT_FALSE(reply.success()) << c.path << " " << c.body.substr(0, 80);
        }
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(UsersEndpointTest, CreateUpdateAndRemoveReachTheStore) {
    // A user without cameras is given every camera (child Id 0).
    HttpReply reply = h_.post("/qvnvr/users", R"({"Name":"bob.smith@x_1","Password":"secret6","Role":2,)"
                                              R"("FriendlyName":"Bob"})");
    EXPECT_TRUE(reply.success()) << reply.body;
    EXPECT_EQ(reply.message(), UsersCRUD::kAdded);
    EXPECT_EQ(reply.json("id"), "4");
    EXPECT_NE(given().find("\"Password\": \"secret6\""), std::string::npos) << given();
    EXPECT_EQ(stored(4, ParamName::Password), "hash:secret6");
    EXPECT_EQ(cameras(4), std::vector<int>{0});
    const HttpReply read = h_.get("/qvnvr/users");
    EXPECT_NE(read.body.find("    \"Name\": \"bob.smith@x_1\",\n    \"Role\": \"2\",\n    \"children\": [\n"
                             "        {\n            \"Id\": \"0\"\n        }\n    ]\n}"),
              std::string::npos)
        << read.body;
    EXPECT_EQ(read.body.find("secret6"), std::string::npos);

    // "anonymous" may have an empty password; given cameras are kept.
    reply = h_.post("/qvnvr/users", R"({"Name":"anonymous","Password":"","children":[{"Id":3}]})");
    EXPECT_EQ(reply.message(), UsersCRUD::kAdded) << reply.body;
    EXPECT_EQ(stored(5, ParamName::Name), "anonymous");
    EXPECT_EQ(stored(5, ParamName::Password), "hash:");
    EXPECT_EQ(cameras(5), std::vector<int>{3});

    // An update without a password, or with an empty one, keeps it; a new
    // name that follows the rule is taken.
    reply = h_.put("/qvnvr/users/3", R"({"Password":"","Name":"guard2","Role":"1","children":[{"Id":"5"}]})");
    EXPECT_EQ(reply.message(), UsersCRUD::kUpdated) << reply.body;
    EXPECT_EQ(stored(3, ParamName::Password), "hash:guard-password");
    EXPECT_EQ(given().find("Password"), std::string::npos) << given();
    EXPECT_EQ(h_.get("/qvnvr/users/3").json("Name"), "guard2");
    EXPECT_EQ(cameras(3), std::vector<int>{5});

    // POST on an item updates; with "_method=DELETE" it removes.
    reply = h_.post("/qvnvr/users/3", R"({"Password":"newpass"})");
    EXPECT_EQ(reply.message(), UsersCRUD::kUpdated);
    EXPECT_EQ(stored(3, ParamName::Password), "hash:newpass");
    reply = h_.post("/qvnvr/users/3?_method=DELETE", "");
    EXPECT_EQ(reply.message(), UsersCRUD::kRemoved);
    EXPECT_EQ(h_.get("/qvnvr/users/3").message(), UsersCRUD::kUnknownUser);

    QV_REQUIRE_PEER(QVTest::havePython3(), "python3 is not installed");
    EXPECT_TRUE(QVTest::isValidJson(read.body)) << read.body;
}

}  // namespace
