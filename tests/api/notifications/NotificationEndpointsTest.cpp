// The mail and FTP endpoints through the real listener: accounts without
// their passwords, updates that keep what the body leaves out, the test
// mail answered with its own outcome, and the FTP history as JSON.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <memory>
#include <string>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "api/endpoints/NotificationEndpoints.h"
#include "api/support/EndpointHarness.h"
#include "notify/ftp/FtpUploadThread.h"
#include "recorder/Recorder/Interfaces/IRecorderFtpAccounts.h"
#include "recorder/Recorder/Interfaces/IRecorderMailAccounts.h"
#include "support/SilentServer.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Wait.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using QVLib::HttpServer::CRUD::AccountEndpoint;
using QVLib::HttpServer::CRUD::FtpAccount;
using QVLib::HttpServer::CRUD::FtpHistory;
using QVLib::HttpServer::CRUD::MailAccount;
using QVLib::HttpServer::CRUD::MailTestCRUD;
using QVLib::Network::FtpUploadThread;
using QVLib::Network::MailSendingThread;
using QVTest::EndpointHarness;
using QVTest::HttpReply;

// Account 1 of each kind, merged as the Recorder merges: the given
// parameters over the stored ones; reads leave the password out.
class AccountStore final : public QVLib::Recorder::CRUD::IRecorderMailAccounts,
                           public QVLib::Recorder::CRUD::IRecorderFtpAccounts {
  public:
    AccountStore() {
        for (AutoContainer* account : {&mail, &ftp}) {
            *account = Container::create();
            (*account)->setParamInt(ParamName::Id, 1);
            (*account)->setParam(ParamName::Name, "Main");
            (*account)->setParam(ParamName::Address, "mail.example.org");
            (*account)->setParamInt(ParamName::Port, 587);
            (*account)->setParam(ParamName::UserName, "rec");
            (*account)->setParam(ParamName::Password, "stored-pw");
        }
        mail->setParam(ParamName::Recipient, "me@example.org");
        ftp->setParam(ParamName::F, "video");
    }
    AutoContainer getMailAccount(int id) override { return copy(mail, id); }
    int updateMailAccount(Container* given) override { return merge(mail, given); }
    AutoContainer getFtpAccount(int id) override { return copy(ftp, id); }
    int updateFtpAccount(Container* given) override {
        const int result = merge(ftp, given);
        if (result == 0) ++ftpHandOvers;
        return result;
    }

    AutoContainer mail;
    AutoContainer ftp;
    int ftpHandOvers = 0;

  private:
    static AutoContainer copy(const AutoContainer& account, int id) {
        if (account->getParamInt(ParamName::Id, false) != id) return {};
        AutoContainer out = Container::create();
        out->copyParams(account.get());
        out->removeParam(ParamName::Password);
        return out;
    }
    static int merge(AutoContainer& account, const Container* given) {
        if (given->getParamInt(ParamName::Id, false) != account->getParamInt(ParamName::Id, false)) return -1;
        account->copyParams(given);
        return 0;
    }
};

class AccountEndpoints : public ::testing::Test {
  protected:
    void SetUp() override {
        harness.add("/qvnvr/mail/account", std::make_shared<MailAccount>(&store));
        harness.add("/qvnvr/ftp/account", std::make_shared<FtpAccount>(&store));
        harness.start();
    }
    AccountStore store;
    EndpointHarness harness;
};

// Both kinds behave alike; each row runs on each.
TEST_F(AccountEndpoints, ReadsNeverShowThePasswordAndUpdatesKeepWhatTheBodyLeavesOut) {
    struct Kind {
        const char* path;
        AutoContainer* stored;
        const char* ownKey;  // Recipient or F
        const char* ownValue;
    };
    const Kind kinds[] = {{"/qvnvr/mail/account/", &store.mail, "Recipient", "me@example.org"},
                          {"/qvnvr/ftp/account/", &store.ftp, "F", "video"}};
    for (const Kind& k : kinds) {
        const std::string path = std::string(k.path) + "1";
        HttpReply read = harness.get(path);
        EXPECT_EQ(read.status, 200) << path;
        EXPECT_EQ(read.json("Address"), "mail.example.org");
        EXPECT_EQ(read.json(k.ownKey), k.ownValue);
        EXPECT_EQ(read.body.find("Password"), std::string::npos) << read.body;
        EXPECT_EQ(read.body.find("stored-pw"), std::string::npos);

        // Only the port changes; the password stays.
        HttpReply update = harness.put(path, R"({"Port": 2525})");
        EXPECT_EQ(update.message(), AccountEndpoint::kUpdated) << update.body;
        EXPECT_EQ((*k.stored)->getParamInt(ParamName::Port, false), 2525);
        EXPECT_EQ((*k.stored)->getParam(ParamName::Password, false), "stored-pw");
        EXPECT_EQ((*k.stored)->getParam(ParamName::UserName, false), "rec");
        EXPECT_EQ((*k.stored)->getParam(ParamName::Address, false), "mail.example.org");

        // A new password is stored and still never read back.
        EXPECT_TRUE(harness.post(path, R"({"Password": "new-pw"})").success());
        EXPECT_EQ((*k.stored)->getParam(ParamName::Password, false), "new-pw");
        read = harness.get(path);
        EXPECT_EQ(read.body.find("new-pw"), std::string::npos);
        EXPECT_EQ(read.body.find("Password"), std::string::npos);
    }
}

TEST_F(AccountEndpoints, RefusalsLeaveTheAccountAsItWas) {
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        std::optional<std::string> auth;
        std::string message;  // empty: any refusal that is not a success
    };
    const std::string viewer = harness.as("viewer");
    const Case cases[] = {
        {"GET", "/qvnvr/mail/account/2", "", std::nullopt, AccountEndpoint::kUnknownAccount},
        {"GET", "/qvnvr/ftp/account/2", "", std::nullopt, AccountEndpoint::kUnknownAccount},
        {"PUT", "/qvnvr/mail/account/1", "not json", std::nullopt, AccountEndpoint::kBadFormat},
        {"PUT", "/qvnvr/ftp/account/1", "[1,", std::nullopt, AccountEndpoint::kBadFormat},
        {"PUT", "/qvnvr/mail/account/2", R"({"Port": 1})", std::nullopt, AccountEndpoint::kUpdateFailed},
        {"PUT", "/qvnvr/ftp/account/x", R"({"Port": 1})", std::nullopt, ""},
        // Only a user with full rights may change an account.
        {"PUT", "/qvnvr/mail/account/1", R"({"Address": "evil.example.org"})", viewer, ""},
        {"PUT", "/qvnvr/ftp/account/1", R"({"Address": "evil.example.org"})", viewer, ""},
        // A line break would start a header of its own in the mail.
        {"PUT", "/qvnvr/mail/account/1", R"({"Recipient": "a@example.org\r\nBcc: b@example.org"})",
         std::nullopt, ""},
        {"PUT", "/qvnvr/ftp/account/1", R"({"F": "video\r\nDELE x"})", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const std::string mailBefore = QVLib::ContainerJson::toJson(store.mail.get(), false);
        const std::string ftpBefore = QVLib::ContainerJson::toJson(store.ftp.get(), false);
        const HttpReply reply = harness.request(c.method, c.path, c.body, c.auth);
        EXPECT_FALSE(reply.success()) << c.path << " " << c.body;
        if (!c.message.empty()) {
            EXPECT_EQ(reply.message(), c.message) << c.path << " " << reply.body;
        }
        EXPECT_EQ(QVLib::ContainerJson::toJson(store.mail.get(), false), mailBefore) << c.body;
        EXPECT_EQ(QVLib::ContainerJson::toJson(store.ftp.get(), false), ftpBefore) << c.body;
    }
    EXPECT_EQ(store.ftpHandOvers, 0);
}

using QVTest::SilentServer;

// The members of each object of a JSON array, as texts.
std::vector<std::map<std::string, std::string>> entries(const std::string& body) {
    boost::property_tree::ptree tree;
    std::istringstream in(body);
    boost::property_tree::read_json(in, tree);
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& item : tree) {
        std::map<std::string, std::string> members;
        for (const auto& member : item.second) members[member.first] = member.second.data();
        out.push_back(std::move(members));
    }
    return out;
}

TEST(FtpHistoryEndpoint, ListsWaitingRunningAndRefusedUploads) {
    // The first upload must still be waiting for the greeting when the
    // history is read, however slow the run: its limit is far away, and the
    // server, gone first, ends it at once.
    FtpUploadThread::Options options;
    options.stepTimeout = std::chrono::seconds(120);
    FtpUploadThread ftp(options);
    SilentServer server;
    ASSERT_GT(server.port(), 0);
    EndpointHarness harness;
    harness.add("/qvnvr/ftp/history", std::make_shared<FtpHistory>(&ftp));
    harness.start();

    EXPECT_EQ(harness.get("/qvnvr/ftp/history/1").body, "[]");
    EXPECT_EQ(harness.get("/qvnvr/ftp/history/2").message(), FtpHistory::kUnknownAccount);

    const std::string file =
        std::filesystem::temp_directory_path() / ("qv_ftp_h_" + std::to_string(::getpid()));
    std::ofstream(file) << "0123456789";
    ftp.setAccount({"127.0.0.1", server.port(), "user", "pw", "", "rec__R"});
    FtpUploadThread::FileRecord record;
    record.path = file;
    record.cameraId = 4;
    record.start = *QVLib::Time::from3339("2019-03-04T05:06:07.250Z");
    record.end = *QVLib::Time::from3339("2019-03-04T05:07:07.250Z");
    ASSERT_EQ(ftp.addFile(record), 0);
    // Taken off the queue and measured: the running entry shows its size.
    ASSERT_TRUE(QVTest::waitUntil([&] {
        const auto history = ftp.getHistory();
        return ftp.queuedCount() == 0 && history.size() == 1 && history[0].record.bytes == 10;
    }));
    for (size_t i = 0; i < FtpUploadThread::kMaxQueued; ++i) ASSERT_EQ(ftp.addFile(record), 0);
    ASSERT_EQ(ftp.addFile(record), -1);

    const HttpReply reply = harness.get("/qvnvr/ftp/history/1");
    ASSERT_EQ(reply.status, 200);
    const auto list = entries(reply.body);
    ASSERT_EQ(list.size(), 22u) << reply.body;
    using Members = std::map<std::string, std::string>;
    EXPECT_EQ(list[0], (Members{{"startTime", "2019-03-04T05:06:07.250Z"},
                                {"endTime", "2019-03-04T05:07:07.250Z"},
                                {"camera", "4"},
                                {"id", "21"},
                                {"error", "2"}}));
    EXPECT_EQ(list[20], (Members{{"startTime", "2019-03-04T05:06:07.250Z"},
                                 {"endTime", "2019-03-04T05:07:07.250Z"},
                                 {"camera", "4"},
                                 {"id", "1"},
                                 {"error", "1"},
                                 {"bytes", "10"}}));
    EXPECT_EQ(list[21].at("error"), "-1");
    EXPECT_EQ(list[21].at("errorMessage"), FtpUploadThread::kQueueFullMessage);
    EXPECT_EQ(list[21].at("id"), "22");
    EXPECT_EQ(list[21].count("uploadDuration"), 0u);
    // Keys in the order clients have always read them.
    EXPECT_LT(reply.body.find("\"startTime\""), reply.body.find("\"endTime\""));
    EXPECT_LT(reply.body.find("\"camera\""), reply.body.find("\"id\""));
    harness.stop();
    std::filesystem::remove(file);
}

class MailTestEndpoint : public ::testing::Test {
  protected:
    void start(MailSendingThread::Options options = {}, MailTestCRUD::StoredAccount stored = {}) {
        // Results come back on the harness's service thread, as in the
        // recorder.
        options.connectTimeout = std::chrono::milliseconds(3000);
        options.replyTimeout = std::chrono::milliseconds(3000);
        options.post = [this](std::function<void()> work) {
            boost::asio::post(harness.io(), std::move(work));
        };
        mail = std::make_unique<MailSendingThread>(std::move(options));
        harness.add("/qvnvr/mail/test", std::make_shared<MailTestCRUD>(mail.get(), std::move(stored)));
        harness.start();
    }
    void TearDown() override {
        harness.stop();
        mail.reset();
    }
    static std::string body(int port) {
        return R"({"Name": "x", "Address": "127.0.0.1", "Port": )" + std::to_string(port) +
               R"(, "Protocol": "smtp", "UserName": "", "Password": "", "Recipient": "me@example.org", "Other": 1})";
    }
    EndpointHarness harness;
    std::unique_ptr<MailSendingThread> mail;
};

TEST_F(MailTestEndpoint, RefusalsAndAFailedSendAnswerWithTheirReason) {
    start();
    QVTest::ReservedPort closed;
    EXPECT_EQ(harness.post("/qvnvr/mail/test", "not json").message(), MailTestCRUD::kBadParameters);
    // A user without full rights may not make the recorder connect anywhere.
    const HttpReply viewer = harness.post("/qvnvr/mail/test", body(closed.port()), harness.as("viewer"));
    EXPECT_FALSE(viewer.success());
    EXPECT_EQ(mail->pendingCount(), 0u);

    const HttpReply failed = harness.post("/qvnvr/mail/test", body(closed.port()), harness.as("admin"));
    EXPECT_FALSE(failed.success());
    EXPECT_EQ(failed.message().rfind(MailTestCRUD::kNotSentPrefix, 0), 0u) << failed.body;
    EXPECT_GT(failed.message().size(), std::string(MailTestCRUD::kNotSentPrefix).size());
}

TEST(MailTestText, SubjectAndBodyNameTheApplication) {
    EXPECT_EQ(MailTestCRUD::subject("Example 1.2"), "Hello from Example 1.2");
    EXPECT_EQ(MailTestCRUD::body("Example 1.2"),
              "Hello,\r\n\r\nThis is a test message from Example 1.2.\r\n\r\n");
}

class MailTestEndpointPeer : public MailTestEndpoint {};

// The reply names what went wrong in the recorder's own words and, where a
// server's reply ended the exchange, its code; never what the server wrote
// (another protocol's banner with control characters, a login refusal).
TEST_F(MailTestEndpointPeer, FailuresReportOurTextAndTheReplyCodeOnly) {
    QV_REQUIRE_PEER(QVTest::runProgram({QVTest::kPython, "-c", "import aiosmtpd"}).exitCode == 0,
                    "python3-aiosmtpd is not installed");
    const auto out = std::filesystem::temp_directory_path() / ("qv_mailtext_" + std::to_string(::getpid()));
    std::filesystem::create_directories(out);
    // aiosmtpd without STARTTLS wants a login, which this body's empty user
    // name never gives: the mail is refused with 530 (RFC 4954).
    auto smtp = QVTest::startPythonPeer("smtp_peer.py", {out.string(), "plain"});
    auto banner = QVTest::startPythonPeer("bad_reply_server.py", {"banner"});
    ASSERT_GT(smtp->port(), 0);
    ASSERT_GT(banner->port(), 0);
    MailSendingThread::Options options;
    options.defaultSecurity.allowPlainText = true;
    start(options);

    const std::string prefix = MailTestCRUD::kNotSentPrefix;
    const HttpReply fromBanner = harness.post("/qvnvr/mail/test", body(banner->port()));
    EXPECT_EQ(fromBanner.message(), prefix + "The server's reply is not numbered") << fromBanner.body;
    const HttpReply refused = harness.post("/qvnvr/mail/test", body(smtp->port()));
    EXPECT_EQ(refused.message().rfind(prefix, 0), 0u) << refused.body;
    EXPECT_NE(refused.message().find("(SMTP reply 530)"), std::string::npos) << refused.body;
    for (const HttpReply* reply : {&fromBanner, &refused}) {
        for (const char* serverText :
             {"SSH", "OpenSSH", "forged", "\x1b", "Authentication required", "5.7.0"})
            EXPECT_EQ(reply->body.find(serverText), std::string::npos) << serverText << " in " << reply->body;
    }
    std::filesystem::remove_all(out);
}

// A test without a password (the form never shows the stored one) logs in
// with the stored account's, but only on the server, port and user name of
// that account: a form pointed elsewhere does not carry it there.
TEST_F(MailTestEndpointPeer, WithoutAPasswordTheStoredAccountsIsUsedForItsOwnServerOnly) {
    QV_REQUIRE_PEER(QVTest::runProgram({QVTest::kPython, "-c", "import aiosmtpd"}).exitCode == 0,
                    "python3-aiosmtpd is not installed");
    const auto out = std::filesystem::temp_directory_path() / ("qv_mailstored_" + std::to_string(::getpid()));
    const auto elsewhere = out / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    auto smtp = QVTest::startPythonPeer("smtp_peer.py", {out.string(), "plain"});
    auto other = QVTest::startPythonPeer("smtp_peer.py", {elsewhere.string(), "plain"});
    ASSERT_GT(smtp->port(), 0);
    ASSERT_GT(other->port(), 0);
    MailSendingThread::Options options;
    options.defaultSecurity.allowPlainText = true;
    start(options, [port = smtp->port()] {
        QVLib::AutoContainer account = QVLib::Container::create();
        account->setParamInt(QVLib::ParamName::Id, 1);
        account->setParam(QVLib::ParamName::Address, "127.0.0.1");
        account->setParamInt(QVLib::ParamName::Port, port);
        account->setParam(QVLib::ParamName::UserName, "user");
        account->setParam(QVLib::ParamName::Password, "secret");
        return account;
    });
    const auto form = [](int port, const char* user, const char* password) {
        std::string body = R"({"Address": "127.0.0.1", "Port": )" + std::to_string(port) +
                           R"(, "UserName": ")" + user + R"(", "Recipient": "me@example.org")";
        if (password != nullptr) body += std::string(R"(, "Password": ")") + password + "\"";
        return body + "}";
    };
    struct Case {
        const char* what;
        int port;
        const char* user;
        const char* password;  // null: none sent
        bool sent;
    };
    const Case cases[] = {
        {"stored account, no password", smtp->port(), "user", nullptr, true},
        {"stored account, a typed wrong password", smtp->port(), "user", "wrong", false},
        {"another user name", smtp->port(), "someone", nullptr, false},
        {"another server", other->port(), "user", nullptr, false},
    };
    for (const Case& c : cases) {
        const HttpReply reply = harness.post("/qvnvr/mail/test", form(c.port, c.user, c.password));
        EXPECT_EQ(reply.success(), c.sent) << c.what << ": " << reply.body;
    }
    EXPECT_TRUE(std::filesystem::exists(out / "1.eml"));
    EXPECT_FALSE(std::filesystem::exists(out / "2.eml"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "1.eml"));
    std::filesystem::remove_all(out);
}

// Two tests at once, one to a server that takes it and one to a closed
// port: each request gets the outcome of its own mail.
TEST_F(MailTestEndpointPeer, EachPendingRequestGetsItsOwnResult) {
    QV_REQUIRE_PEER(QVTest::runProgram({QVTest::kPython, "-c", "import aiosmtpd"}).exitCode == 0,
                    "python3-aiosmtpd is not installed");
    const auto out = std::filesystem::temp_directory_path() / ("qv_mailtest_" + std::to_string(::getpid()));
    std::filesystem::create_directories(out);
    auto peer = QVTest::startPythonPeer("smtp_peer.py", {out.string(), "open"});
    ASSERT_GT(peer->port(), 0);
    MailSendingThread::Options options;
    options.defaultSecurity.allowPlainText = true;
    start(options);
    QVTest::ReservedPort closed;
    auto good =
        std::async(std::launch::async, [&] { return harness.post("/qvnvr/mail/test", body(peer->port())); });
    auto bad =
        std::async(std::launch::async, [&] { return harness.post("/qvnvr/mail/test", body(closed.port())); });
    const HttpReply goodReply = good.get();
    const HttpReply badReply = bad.get();
    EXPECT_EQ(goodReply.message(), MailTestCRUD::kSent) << goodReply.body;
    EXPECT_EQ(badReply.message().rfind(MailTestCRUD::kNotSentPrefix, 0), 0u) << badReply.body;
    EXPECT_TRUE(std::filesystem::exists(out / "1.eml"));
    std::ifstream in(out / "1.eml");
    const std::string eml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(eml.find("Hello from "), std::string::npos);
    EXPECT_NE(eml.find("image.jpg"), std::string::npos);
    std::filesystem::remove_all(out);
}

}  // namespace
