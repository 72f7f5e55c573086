#include "recorder/Recorder/Users/UserStore.h"
#include "recorder/Recorder/Interfaces/SaveResult.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Util/StringUtils.h"
#include "support/LogCapture.h"

#include "support/ContainerText.h"

namespace QVLib::Recorder {
namespace {

using Testing::CapturingSink;

// The hash form of older configurations, made here from its recipe.
std::string legacyHash(const std::string& password) {
    const std::string input = "mint on cove raft" + password + "qrvhdlwemtk482ZPOLMWQKRXTYBNVJ-HWKS";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(input.data(), input.size(), digest, &size, EVP_md5(), nullptr), 1);
    return base64Encode(digest, size);
}

std::string pbkdf2Hash(const std::string& password, const std::string& salt, int iterations,
                       int keyBytes = 32) {
    std::vector<unsigned char> key(static_cast<std::size_t>(keyBytes));
    EXPECT_EQ(
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), keyBytes, key.data()),
        1);
    return "$pbkdf2-sha256$i=" + std::to_string(iterations) + "$" + base64Encode(salt.data(), salt.size()) +
           "$" + base64Encode(key.data(), key.size());
}

struct Item {
    int id;
};

// A configuration root with a Users collection, a save counter and a log
// sink. Stored users are made directly in the tree, as a loaded
// configuration would hold them.
class UserStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log_ = std::make_shared<CapturingSink>();
        saves_ = 0;
        setLogSink(log_);
        root_ = Container::create();
        store_ = std::make_unique<UserStore>([this] { return root_->getNamedChild(ContainerType::Users); },
                                             [this] {
                                                 ++saves_;
                                                 return saveResult_;
                                             });
    }
    void TearDown() override { setLogSink(nullptr); }

    Container* users() { return root_->getNamedChild(ContainerType::Users); }

    Container* storeUser(int id, const std::string& name, const std::string& hash, std::optional<int> role,
                         const std::vector<Item>& items = {}) {
        Container* user = users()->createChild();
        user->setParamInt(ParamName::Id, id);
        user->setParam(ParamName::Name, name);
        user->setParam(ParamName::Password, hash);
        if (role) user->setParamInt(ParamName::Role, *role);
        for (const Item& item : items) user->createChild()->setParamInt(ParamName::Id, item.id);
        if (id > users()->getParamInt(ParamName::Id, false)) users()->setParamInt(ParamName::Id, id);
        return user;
    }

    Container* findByName(const std::string& name) {
        for (Container* user : users()->getChildren())
            if (user->getParam(ParamName::Name, false) == name) return user;
        return nullptr;
    }

    static std::vector<int> itemIds(const Container* user) {
        std::vector<int> ids;
        for (const Container* item : user->getChildren())
            ids.push_back(item->getParamInt(ParamName::Id, false));
        return ids;
    }

    // Everything a user operation may change, as one text.
    std::string fingerprint() {
        std::string text = "counter=" + users()->getParam(ParamName::Id, false) + ";";
        for (const Container* user : users()->getChildren()) {
            text += user->getParam(ParamName::Id, false) + "," + user->getParam(ParamName::Name, false) +
                    "," + user->getParam(ParamName::Role, false) + "," +
                    user->getParam(ParamName::Password, false) + ",[";
            for (int id : itemIds(user)) text += std::to_string(id) + " ";
            text += "];";
        }
        return text;
    }

    static AutoContainer given(std::optional<int> id, std::optional<std::string> name,
                               std::optional<std::string> password, std::optional<int> role,
                               const std::vector<Item>& items = {}) {
        AutoContainer user = Container::create();
        if (id) user->setParamInt(ParamName::Id, *id);
        if (name) user->setParam(ParamName::Name, *name);
        if (password) user->setParam(ParamName::Password, *password);
        if (role) user->setParamInt(ParamName::Role, *role);
        for (const Item& item : items) {
            Container* child = user->createChild();
            child->setParamInt(ParamName::Id, item.id);
            child->setParam(ParamName::Name, "extra");  // must not be kept
        }
        return user;
    }

    // No log line carries a password or a stored hash.
    void expectNoSecretsLogged(const std::vector<std::string>& secrets) {
        const std::string all = log_->all();
        for (const std::string& secret : secrets) {
            if (secret.empty()) continue;
            EXPECT_EQ(all.find(secret), std::string::npos) << "logged: " << secret;
        }
    }

    std::shared_ptr<CapturingSink> log_;
    AutoContainer root_;
    std::unique_ptr<UserStore> store_;
    int saves_ = 0;
    // What the save answers: a failure when not 0.
    int saveResult_ = 0;
};

// Two stored users: "alice" (full rights) and "bob" (restricted, items 5 and 6).
class UserOperationsTest : public UserStoreTest {
  protected:
    void SetUp() override {
        UserStoreTest::SetUp();
        storeUser(1, "alice", UserStore::hashPassword("alice-pw"), 0);
        storeUser(2, "bob", UserStore::hashPassword("bob-pw"), 1, {{5}, {6}});
    }
};

TEST_F(UserOperationsTest, OperationsGiveTheirCodesLogsAndSaves) {
    enum class Op { Add, Remove, Update };
    struct Case {
        const char* label;
        Op op;
        int id;  // Remove: the id; Add/Update: the given Id (0: none)
        std::optional<std::string> name;
        int expected;
        const char* logLine;  // "" when nothing is logged
    };
    const Case cases[] = {
        {"add a new name", Op::Add, 0, "carol", 0, ""},
        {"add an existing name", Op::Add, 0, "alice", UserStore::kUserExists, "User already exists + alice"},
        {"remove a user", Op::Remove, 2, std::nullopt, 0, ""},
        {"remove an unknown id", Op::Remove, 9, std::nullopt, UserStore::kUserNotFound, "User not found + 9"},
        {"update an unknown id", Op::Update, 9, "zed", UserStore::kUserNotFound, "User not found + 9"},
        {"update without an id", Op::Update, 0, "zed", UserStore::kUserNotFound, "User not found + 0"},
        {"rename to another user's name", Op::Update, 2, "alice", UserStore::kUserNameTaken,
         "User name already in use + alice"},
        {"update keeping the own name", Op::Update, 2, "bob", 0, ""},
        {"rename to a free name", Op::Update, 2, "robert", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TearDown();
        SetUp();
        const std::string before = fingerprint();
        int result = 1;
        if (c.op == Op::Add) {
            result = store_->addUser(given(std::nullopt, c.name, "secret-pw", std::nullopt).get());
        } else if (c.op == Op::Remove) {
            result = store_->removeUser(c.id);
        } else {
            result = store_->updateUser(
                given(c.id ? std::optional<int>(c.id) : std::nullopt, c.name, std::nullopt, std::nullopt)
                    .get());
        }
        EXPECT_EQ(result, c.expected);
        const std::vector<std::string> lines = log_->lines();
        if (*c.logLine) {
            EXPECT_EQ(lines, std::vector<std::string>{c.logLine});
        } else {
            EXPECT_TRUE(lines.empty()) << log_->all();
        }
        EXPECT_EQ(saves_, result == 0 ? 1 : 0);
        if (result != 0) {
            EXPECT_EQ(fingerprint(), before);
        } else if (c.op == Op::Remove) {
            EXPECT_EQ(findByName("bob"), nullptr);
        } else {
            EXPECT_NE(findByName(*c.name), nullptr);
        }
    }
}

TEST_F(UserOperationsTest, AddStoresAHashARestrictedRoleANewIdAndIdOnlyItems) {
    users()->setParamInt(ParamName::Id, 7);  // the counter remembers a removed user
    AutoContainer carol = given(std::nullopt, "carol", "carol-pw", std::nullopt, {{3}, {4}});
    ASSERT_EQ(store_->addUser(carol.get()), 0);

    Container* stored = findByName("carol");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getParamInt(ParamName::Id, false), 8);
    EXPECT_EQ(users()->getParamInt(ParamName::Id, false), 8);
    EXPECT_EQ(carol->getParamInt(ParamName::Id, false), 8);  // the endpoint answers with it
    EXPECT_EQ(stored->getParam(ParamName::Role, false), "1");
    EXPECT_EQ(itemIds(stored), (std::vector<int>{3, 4}));
    for (const Container* item : stored->getChildren()) EXPECT_EQ(item->getParamCount(), 1);
    const std::string hash = stored->getParam(ParamName::Password, false);
    EXPECT_EQ(hash.rfind("$pbkdf2-sha256$i=10000$", 0), 0u) << hash;
    EXPECT_EQ(hash.find("carol-pw"), std::string::npos);
    EXPECT_TRUE(store_->authenticate("carol", "carol-pw"));

    // A given full-rights role is kept; an absent password is the empty one.
    ASSERT_EQ(store_->addUser(given(std::nullopt, "dave", std::nullopt, 0).get()), 0);
    EXPECT_EQ(findByName("dave")->getParam(ParamName::Role, false), "0");
    EXPECT_TRUE(store_->authenticate("dave", ""));
    expectNoSecretsLogged({"carol-pw", hash});
}

TEST_F(UserOperationsTest, UpdateRules) {
    const std::string bobHash = findByName("bob")->getParam(ParamName::Password, false);

    // Without a password the old one stays; without items the old ones stay.
    ASSERT_EQ(store_->updateUser(given(2, std::nullopt, std::nullopt, 2).get()), 0);
    Container* bob = findByName("bob");
    EXPECT_EQ(bob->getParam(ParamName::Password, false), bobHash);
    EXPECT_EQ(bob->getParam(ParamName::Role, false), "2");
    EXPECT_EQ(itemIds(bob), (std::vector<int>{5, 6}));
    EXPECT_TRUE(store_->authenticate("bob", "bob-pw"));

    // Given items replace the old ones, carrying only their Id.
    ASSERT_EQ(store_->updateUser(given(2, std::nullopt, std::nullopt, std::nullopt, {{9}}).get()), 0);
    EXPECT_EQ(itemIds(bob), (std::vector<int>{9}));
    EXPECT_EQ(bob->getChild(0)->getParamCount(), 1);

    // A new password replaces the old one.
    ASSERT_EQ(store_->updateUser(given(2, std::nullopt, "new-pw", std::nullopt).get()), 0);
    EXPECT_FALSE(store_->authenticate("bob", "bob-pw"));
    EXPECT_TRUE(store_->authenticate("bob", "new-pw"));

    // Full rights drop the items, even those the update lists.
    ASSERT_EQ(store_->updateUser(given(2, std::nullopt, std::nullopt, 0, {{1}, {2}}).get()), 0);
    EXPECT_EQ(bob->getChildCount(), 0);
    EXPECT_EQ(saves_, 4);
    expectNoSecretsLogged({"bob-pw", "new-pw", bobHash});
}

TEST_F(UserStoreTest, ListLeavesOutCloudUsersAndEveryHash) {
    storeUser(1, "alice", UserStore::hashPassword("alice-pw"), 0);
    storeUser(2, "_cloud_0123456789ab", UserStore::hashPassword("cloud-token"), 0);
    storeUser(3, "bob", legacyHash("bob-pw"), 1, {{5}, {0}});

    AutoContainer list = store_->listUsers();
    ASSERT_EQ(list->getChildCount(), 2);
    const Container* alice = list->getChild(0);
    const Container* bob = list->getChild(1);
    EXPECT_EQ(alice->getParam(ParamName::Name, false), "alice");
    EXPECT_EQ(bob->getParam(ParamName::Name, false), "bob");
    EXPECT_EQ(bob->getParam(ParamName::Id, false), "3");
    EXPECT_EQ(bob->getParam(ParamName::Role, false), "1");
    for (const Container* user : list->getChildren()) EXPECT_FALSE(user->hasParam(ParamName::Password, true));
    EXPECT_EQ(itemIds(bob), (std::vector<int>{5, 0}));
    for (const Container* item : bob->getChildren()) EXPECT_EQ(item->getParamCount(), 1);

    // Hidden from the list, the cloud user still logs in.
    EXPECT_TRUE(store_->authenticate("_cloud_0123456789ab", "cloud-token"));
    EXPECT_EQ(saves_, 0);
}

TEST_F(UserStoreTest, AuthenticateChecksTheFirstUserOfTheName) {
    storeUser(1, "alice", UserStore::hashPassword("alice-pw"), 0);
    storeUser(2, "anonymous", UserStore::hashPassword(""), 1);
    storeUser(3, "twin", UserStore::hashPassword("first"), 1);
    storeUser(4, "twin", UserStore::hashPassword("second"), 1);
    storeUser(5, "_icloud_x", UserStore::hashPassword("plain"), 1);

    struct Case {
        const char* name;
        const char* password;
        int expectedId;  // 0: refused
    };
    const Case cases[] = {
        {"alice", "alice-pw", 1},  {"alice", "alice-PW", 0}, {"alice", "", 0},
        {"nobody", "alice-pw", 0}, {"ALICE", "alice-pw", 0}, {"anonymous", "", 2},
        {"twin", "first", 3},      {"twin", "second", 0},    {"_icloud_x", "plain", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.password);
        AutoContainer user = store_->authenticate(c.name, c.password);
        if (c.expectedId == 0) {
            EXPECT_FALSE(user);
        } else {
            ASSERT_TRUE(user);
            EXPECT_EQ(user->getParamInt(ParamName::Id, false), c.expectedId);
            EXPECT_EQ(user.get()->getParent(), users());  // the stored user, not a copy
        }
    }
    EXPECT_EQ(saves_, 0);
    EXPECT_TRUE(log_->lines().empty()) << log_->all();
}

// A name no user has is checked against a hash of the same cost as a wrong
// password is, so the time of a refusal does not tell which names exist.
TEST_F(UserStoreTest, UnknownNamesCostWhatAWrongPasswordCosts) {
    storeUser(1, "alice", UserStore::hashPassword("alice-pw"), 0);
    const UserStore::StoredPassword unknown = store_->storedPassword("nobody");
    EXPECT_FALSE(unknown.userExists);
    EXPECT_EQ(unknown.hash.rfind("$pbkdf2-sha256$i=10000$", 0), 0u) << unknown.hash;
    EXPECT_EQ(unknown.hash, store_->storedPassword("someone else").hash);
    EXPECT_EQ(UserStore::checkPassword(unknown.hash, ""), UserStore::Match::No);
    // The quickest of a few tries of each, taken in turns so that both see
    // the same load elsewhere, which only lengthens them.
    auto wrongPassword = std::chrono::steady_clock::duration::max();
    auto unknownName = wrongPassword;
    const auto tryOnce = [&](const std::string& name, std::chrono::steady_clock::duration& best) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(store_->authenticate(name, "wrong"));
        best = std::min(best, std::chrono::steady_clock::now() - start);
    };
    for (int i = 0; i < 8; ++i) {
        tryOnce("alice", wrongPassword);
        tryOnce("nobody", unknownName);
    }
    EXPECT_GT(unknownName * 2, wrongPassword);
    EXPECT_GT(wrongPassword * 2, unknownName);
}

// The steps of a login with the check between them on another thread: a
// password changed meanwhile refuses the login checked against the old hash.
TEST_F(UserStoreTest, ALoginInStepsRefusesAHashChangedMeanwhile) {
    Container* alice = storeUser(1, "alice", UserStore::hashPassword("pw1"), 0);
    const UserStore::StoredPassword stored = store_->storedPassword("alice");
    EXPECT_TRUE(stored.userExists);
    const UserStore::Match match = UserStore::checkPassword(stored.hash, "pw1");
    EXPECT_EQ(match, UserStore::Match::Yes);
    const std::string changed = UserStore::hashPassword("pw2");
    alice->setParam(ParamName::Password, changed);
    EXPECT_FALSE(store_->completeLogin("alice", stored.hash, "pw1", match));
    EXPECT_FALSE(store_->completeLogin("alice", changed, "pw2", UserStore::Match::No));
    EXPECT_EQ(store_->completeLogin("alice", changed, "pw2", UserStore::Match::Yes).get(), alice);
    EXPECT_FALSE(store_->completeLogin("bob", changed, "pw2", UserStore::Match::Yes));
}

TEST_F(UserStoreTest, LegacyHashIsAcceptedOnceAndReplaced) {
    const std::string legacy = legacyHash("old-pw");
    ASSERT_EQ(legacy.size(), 24u);
    Container* user = storeUser(1, "alice", legacy, 0);

    EXPECT_FALSE(store_->authenticate("alice", "wrong"));
    EXPECT_EQ(user->getParam(ParamName::Password, false), legacy);
    EXPECT_EQ(saves_, 0);

    EXPECT_TRUE(store_->authenticate("alice", "old-pw"));
    const std::string upgraded = user->getParam(ParamName::Password, false);
    EXPECT_EQ(upgraded.rfind("$pbkdf2-sha256$i=10000$", 0), 0u) << upgraded;
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(log_->lines(), std::vector<std::string>{"Password hash upgraded + alice"});

    // The new hash serves from now on, with no further save.
    EXPECT_TRUE(store_->authenticate("alice", "old-pw"));
    EXPECT_FALSE(store_->authenticate("alice", "wrong"));
    EXPECT_EQ(user->getParam(ParamName::Password, false), upgraded);
    EXPECT_EQ(saves_, 1);
    expectNoSecretsLogged({"old-pw", legacy, upgraded});
}

TEST_F(UserStoreTest, HashesAreSaltedAndCarryTheirIterationCount) {
    const std::string first = UserStore::hashPassword("same-pw");
    const std::string second = UserStore::hashPassword("same-pw");
    EXPECT_NE(first, second);
    EXPECT_EQ(first.find("same-pw"), std::string::npos);
    storeUser(1, "a", first, 1);
    storeUser(2, "b", second, 1);
    // A hash made with another count (an older or newer default) still verifies.
    storeUser(3, "c", pbkdf2Hash("same-pw", "0123456789abcdef", 1000), 1);
    for (const char* name : {"a", "b", "c"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(store_->authenticate(name, "same-pw"));
        EXPECT_FALSE(store_->authenticate(name, "same-pw "));
    }
    EXPECT_TRUE(log_->lines().empty()) << log_->all();
}

TEST_F(UserStoreTest, UnreadableHashesRefuseTheLogin) {
    const std::string good = pbkdf2Hash("pw", "saltsalt", 1000);
    const std::string goodTail = good.substr(std::string("$pbkdf2-sha256$i=1000").size());
    const std::string cases[] = {
        "$pbkdf2-sha256$i=0" + goodTail,
        "$pbkdf2-sha256$i=1000001" + goodTail,
        "$pbkdf2-sha256$i=-5" + goodTail,
        "$pbkdf2-sha256$i=1e3" + goodTail,
        "$pbkdf2-sha256$i=1000$c2FsdHNhbHQ",                           // no key
        "$pbkdf2-sha256$i=1000$$" + good.substr(good.rfind('$') + 1),  // no salt
        pbkdf2Hash("pw", "saltsalt", 1000, 16),                        // short key
        "$pbkdf2-sha1$i=1000" + goodTail,
        "$2y$10$abcdefghijklmnopqrstuv",
    };
    for (const std::string& hash : cases) {
        SCOPED_TRACE(hash);
        TearDown();
        SetUp();
        storeUser(1, "alice", hash, 0);
        EXPECT_FALSE(store_->authenticate("alice", "pw"));
        EXPECT_EQ(log_->lines(), std::vector<std::string>{"Password hash unreadable + alice"});
        EXPECT_EQ(saves_, 0);
    }
    // The well-formed original does verify, so the cases above fail for their fault.
    TearDown();
    SetUp();
    storeUser(1, "alice", good, 0);
    EXPECT_TRUE(store_->authenticate("alice", "pw"));
}

// A save that fails takes the change back (users, ids, hashes, camera
// items and the id counter stay what the file holds) and answers kNotSaved.
TEST_F(UserOperationsTest, AFailedSaveUndoesEveryKindOfChange) {
    const std::string before = QVTest::containerText(root_.get());
    saveResult_ = -3;
    EXPECT_EQ(store_->addUser(given(std::nullopt, "carol", "secret-pw", std::nullopt).get()),
              CRUD::kNotSaved);
    EXPECT_EQ(store_->removeUser(2), CRUD::kNotSaved);
    AutoContainer change = given(2, "robert", "new-secret", 0);
    EXPECT_EQ(store_->updateUser(change.get()), CRUD::kNotSaved);
    EXPECT_EQ(QVTest::containerText(root_.get()), before);
    EXPECT_TRUE(store_->authenticate("bob", "bob-pw"));
    EXPECT_FALSE(store_->authenticate("robert", "new-secret"));
    saveResult_ = 0;
    ASSERT_EQ(store_->addUser(given(std::nullopt, "carol", "secret-pw", std::nullopt).get()), 0);
    EXPECT_EQ(findByName("carol")->getParamInt(ParamName::Id, false), 3);
}

}  // namespace
}  // namespace QVLib::Recorder
