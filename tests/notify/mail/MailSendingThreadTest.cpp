#include "notify/mail/MailSendingThread.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "QVLib/Container/VideoSample.h"
#include "support/LogCapture.h"
#include "support/SilentServer.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Wait.h"

namespace {

using QVLib::AutoVideoSample;
using QVLib::VideoSample;
using QVLib::Network::MailMessage;
using QVLib::Network::MailSendingThread;

TEST(MailCompose, RecipientsAreSplitTrimmedAndEmptyPiecesSkipped) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {" a@example.org , ,\tb@example.org ", {"a@example.org", "b@example.org"}},
        {"a@example.org", {"a@example.org"}},
        {",,", {}},
        {"", {}},
        {"a@x,b@y,", {"a@x", "b@y"}},
    };
    for (const Case& c : cases) EXPECT_EQ(MailSendingThread::splitRecipients(c.text), c.expected) << c.text;
}

TEST(MailCompose, LineBreaksInHeaderValuesAreRefused) {
    MailMessage good;
    good.userName = "rec@example.org";
    good.recipient = "a@example.org";
    good.subject = "Motion on Door";
    EXPECT_NO_THROW(MailSendingThread::composeForTest(good));

    const std::vector<std::function<void(MailMessage&)>> faults = {
        [](MailMessage& m) { m.subject = "Motion\r\nBcc: victim@example.org"; },
        [](MailMessage& m) { m.subject = "Motion\nX: y"; },
        [](MailMessage& m) { m.recipient = "a@example.org\r\nBcc: victim@example.org"; },
        [](MailMessage& m) { m.userName = "rec@example.org\rBcc: v@example.org"; },
    };
    for (size_t i = 0; i < faults.size(); ++i) {
        MailMessage bad = good;
        faults[i](bad);
        EXPECT_ANY_THROW(MailSendingThread::composeForTest(bad)) << "case " << i;
    }
}

TEST(MailCompose, RawPictureIsAttachedAsJpegAndH264IsNot) {
    MailMessage m;
    m.userName = "rec@example.org";
    m.recipient = "a@example.org";
    m.subject = "s";
    m.body = "body";
    std::vector<uint8_t> pixels(64 * 48 * 3, 0x80);
    m.attachment = VideoSample::createRgb24Sample(64, 48, pixels.data());
    const std::string withPicture = MailSendingThread::composeForTest(m);
    EXPECT_NE(withPicture.find("image/jpeg"), std::string::npos);
    EXPECT_NE(withPicture.find("image.jpg"), std::string::npos);
    EXPECT_NE(withPicture.find("base64"), std::string::npos);
    // The JPEG start-of-image marker FF D8 FF in base64.
    EXPECT_NE(withPicture.find("/9j/"), std::string::npos);

    const uint8_t nal[] = {0, 0, 0, 1, 0x65, 0x88};
    m.attachment = VideoSample::create(nal, sizeof(nal), VideoSample::kH264, nullptr, 64, 48);
    const std::string withoutPicture = MailSendingThread::composeForTest(m);
    EXPECT_EQ(withoutPicture.find("image.jpg"), std::string::npos);
    EXPECT_NE(withoutPicture.find("body"), std::string::npos);
}

// ---- against aiosmtpd ----

class Collector final : public MailSendingThread::ICallback {
  public:
    void onMailResult(const MailSendingThread::Item& item) override {
        // The item names this collector as its callback: kept as it is, the
        // collector would hold itself.
        MailSendingThread::Item kept = item;
        kept.callback.reset();
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(kept));
    }
    std::vector<MailSendingThread::Item> items() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<MailSendingThread::Item> items_;
};

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MailPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(std::filesystem::exists(QVTest::kPython), "Debian's python3 is not installed");
        QV_REQUIRE_PROGRAMS("openssl");
        QV_REQUIRE_PEER(QVTest::runProgram({QVTest::kPython, "-c", "import aiosmtpd"}).exitCode == 0,
                        "python3-aiosmtpd is not installed");
        dir_ = std::filesystem::temp_directory_path() /
               ("qv_mail_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "out");
        // A self-signed certificate for "localhost", which is its own CA.
        const auto made = QVTest::runProgram(
            {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
             (dir_ / "key.pem").string(), "-out", (dir_ / "cert.pem").string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    int startPeer(const std::string& mode) {
        peer_ = QVTest::startPythonPeer(
            "smtp_peer.py",
            {(dir_ / "out").string(), mode, (dir_ / "cert.pem").string(), (dir_ / "key.pem").string()});
        return peer_->port();
    }

    MailSendingThread::Item item(int port, const std::string& password = "secret") {
        MailSendingThread::Item item;
        item.message.server = "localhost";
        item.message.port = port;
        item.message.userName = "user";
        item.message.password = password;
        item.message.recipient = "one@example.org, two@example.org";
        item.message.subject = "Motion on Door";
        item.message.body = "Hello,\r\n\r\nmotion.\r\n";
        item.callback = collector_;
        return item;
    }

    MailSendingThread::Options options(bool trustPeer) {
        MailSendingThread::Options o;
        o.connectTimeout = std::chrono::milliseconds(5000);
        o.replyTimeout = std::chrono::milliseconds(5000);
        if (trustPeer) o.extraCaFile = (dir_ / "cert.pem").string();
        return o;
    }

    std::vector<MailSendingThread::Item> waitResults(size_t n) {
        EXPECT_TRUE(
            QVTest::waitUntil([&] { return collector_->items().size() >= n; }, std::chrono::seconds(30)));
        return collector_->items();
    }

    std::filesystem::path dir_;
    std::unique_ptr<QVTest::PeerProcess> peer_;
    std::shared_ptr<Collector> collector_ = std::make_shared<Collector>();
};

TEST_F(MailPeerTest, SendsOverVerifiedStartTlsWithLoginAndPicture) {
    const int port = startPeer("starttls");
    ASSERT_GT(port, 0);
    MailSendingThread thread(options(true));
    auto mail = item(port);
    std::vector<uint8_t> pixels(320 * 240 * 3, 0x40);
    mail.message.attachment = VideoSample::createRgb24Sample(320, 240, pixels.data());
    mail.tag = 77;
    thread.addMail(mail);
    const auto results = waitResults(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, 0) << results[0].errorText;
    EXPECT_EQ(results[0].tag, 77u);

    const std::string meta = readText(dir_ / "out" / "1.json");
    EXPECT_NE(meta.find("\"tls\": true"), std::string::npos) << meta;
    EXPECT_NE(meta.find("\"login\": \"user\""), std::string::npos) << meta;
    EXPECT_NE(meta.find("one@example.org"), std::string::npos);
    EXPECT_NE(meta.find("two@example.org"), std::string::npos);
    const std::string eml = readText(dir_ / "out" / "1.eml");
    EXPECT_NE(eml.find("image.jpg"), std::string::npos);
    EXPECT_NE(eml.find("Motion on Door"), std::string::npos);
}

// Each row: the server's mode, what the account allows, whether the mail
// goes.
TEST_F(MailPeerTest, UnprotectedServersAreRefusedUnlessTheAccountAllowsThem) {
    struct Case {
        const char* mode;
        bool trustPeer;
        QVLib::Network::MailSecurity security;
        bool sent;
    };
    const Case cases[] = {
        {"starttls", false, {false, false}, false},  // self-signed, not trusted
        {"starttls", false, {false, true}, true},    // self-signed, accepted by choice
        {"plain", true, {false, false}, false},      // no STARTTLS
        {"plain", true, {true, false}, true},        // no STARTTLS, plain text allowed
    };
    for (const Case& c : cases) {
        collector_ = std::make_shared<Collector>();
        const int port = startPeer(c.mode);
        ASSERT_GT(port, 0);
        QVLib::Testing::ScopedLogCapture log;
        {
            MailSendingThread thread(options(c.trustPeer));
            auto mail = item(port);
            mail.security = c.security;
            thread.addMail(mail);
            const auto results = waitResults(1);
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results[0].result == 0, c.sent) << c.mode << " " << results[0].errorText;
            if (!c.sent) {
                EXPECT_FALSE(results[0].errorText.empty());
            }
        }
        for (const auto& call : log.calls()) EXPECT_EQ(call.message.find("secret"), std::string::npos);
        peer_.reset();
    }
}

TEST_F(MailPeerTest, WrongPasswordFailsWithoutLoggingIt) {
    const int port = startPeer("starttls");
    ASSERT_GT(port, 0);
    QVLib::Testing::ScopedLogCapture log;
    {
        MailSendingThread thread(options(true));
        thread.addMail(item(port, "wrong-password-xyz"));
        const auto results = waitResults(1);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].result, -1);
        // The server's refusal (RFC 4954: 535) is what the caller reads.
        EXPECT_NE(results[0].errorText.find("535"), std::string::npos) << results[0].errorText;
        EXPECT_EQ(results[0].errorText.find("wrong-password-xyz"), std::string::npos);
    }
    ASSERT_FALSE(log.calls().empty());
    for (const auto& call : log.calls()) {
        EXPECT_EQ(call.message.find("wrong-password-xyz"), std::string::npos) << call.message;
        EXPECT_EQ(call.comment.find("wrong-password-xyz"), std::string::npos) << call.comment;
    }
}

// A burst goes out back to back, and results come through the owner's post
// in order; nothing waits for a pause between mails.
TEST_F(MailPeerTest, BurstIsSentWithoutPausesAndResultsArePosted) {
    const int port = startPeer("starttls");
    ASSERT_GT(port, 0);
    std::mutex postedMutex;
    std::vector<std::function<void()>> posted;
    auto o = options(true);
    o.post = [&](std::function<void()> f) {
        std::lock_guard<std::mutex> lock(postedMutex);
        posted.push_back(std::move(f));
    };
    MailSendingThread thread(o);
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < 3; ++i) {
        auto mail = item(port);
        mail.tag = i;
        thread.addMail(mail);
    }
    ASSERT_TRUE(QVTest::waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(postedMutex);
            return posted.size() == 3;
        },
        std::chrono::seconds(20)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    // Nothing reached the callback on the mail thread itself.
    EXPECT_TRUE(collector_->items().empty());
    for (auto& f : posted) f();
    const auto results = collector_->items();
    ASSERT_EQ(results.size(), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i].tag, i);
        EXPECT_EQ(results[i].result, 0) << results[i].errorText;
    }
    EXPECT_EQ(thread.pendingCount(), 0u);
}

// The recorder's path: a mail without an item callback, whose result reaches
// the message's own callback if it is still alive.
TEST_F(MailPeerTest, RecorderMailReachesTheMessageCallback) {
    const int port = startPeer("starttls");
    ASSERT_GT(port, 0);
    struct Legacy : QVLib::Recorder::IMailResultCallback {
        std::atomic<int> result{99};
        void mailResult(int r) override { result = r; }
    };
    auto legacy = std::make_shared<Legacy>();
    MailSendingThread thread(options(true));
    auto mail = item(port).message;
    mail.callback = legacy;
    thread.addMail(mail);
    EXPECT_TRUE(QVTest::waitUntil([&] { return legacy->result != 99; }, std::chrono::seconds(20)));
    EXPECT_EQ(legacy->result, 0);
}

}  // namespace

namespace {

using QVLib::Network::MailSendingThread;

MailSendingThread::Item plainItem(int port, uint64_t tag, std::shared_ptr<Collector> collector) {
    MailSendingThread::Item item;
    item.message.server = "127.0.0.1";
    item.message.port = port;
    item.message.recipient = "one@example.org";
    item.message.subject = "s";
    item.message.body = "b";
    item.security.allowPlainText = true;
    item.tag = tag;
    item.callback = std::move(collector);
    return item;
}

// Against a server that accepts and never answers, the queue is bounded by
// count and by the bytes of its pictures: the oldest waiting mails go first,
// each is counted and its requester hears why.
TEST(MailQueue, OldestWaitingMailsAreDroppedBeyondTheBoundsAndTheirCallersHearIt) {
    QVTest::SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    const uint8_t jpeg[400] = {0xFF, 0xD8, 0xFF};
    struct Case {
        size_t maxMails;
        size_t maxPictureBytes;
        bool withPicture;
        size_t expectedPending;
    };
    const Case cases[] = {
        {3, 1u << 20, false, 3},  // by count
        {10, 1000, true, 2},      // by picture bytes: two of 400 fit in 1000
    };
    for (const Case& c : cases) {
        auto collector = std::make_shared<Collector>();
        MailSendingThread::Options options;
        options.replyTimeout = std::chrono::minutes(10);
        options.sendDeadline = std::chrono::minutes(10);
        options.maxPendingMails = c.maxMails;
        options.maxPendingPictureBytes = c.maxPictureBytes;
        MailSendingThread thread(options);
        // The first mail is taken and waits on the server.
        thread.addMail(plainItem(silent.port(), 0, collector));
        ASSERT_TRUE(QVTest::waitUntil([&] { return thread.pendingCount() == 0; }));
        for (uint64_t tag = 1; tag <= 6; ++tag) {
            auto item = plainItem(silent.port(), tag, collector);
            if (c.withPicture)
                item.message.attachment =
                    VideoSample::create(jpeg, sizeof(jpeg), VideoSample::kJpeg, nullptr, 8, 8);
            thread.addMail(item);
        }
        EXPECT_EQ(thread.pendingCount(), c.expectedPending);
        const size_t dropped = 6 - c.expectedPending;
        EXPECT_EQ(thread.droppedCount(), dropped);
        const auto results = collector->items();
        ASSERT_EQ(results.size(), dropped);
        for (size_t i = 0; i < dropped; ++i) {
            EXPECT_EQ(results[i].tag, i + 1);
            EXPECT_EQ(results[i].result, MailSendingThread::kResultFailed);
            EXPECT_EQ(results[i].errorText, MailSendingThread::kQueueFullText);
        }
    }
}

// A server that never answers holds neither the owner's stop nor anything
// else up: the mail being sent fails at once when the thread is stopped.
TEST(MailQueue, StoppingDoesNotWaitForAServerThatNeverAnswers) {
    QVTest::SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    auto collector = std::make_shared<Collector>();
    MailSendingThread::Options options;
    options.replyTimeout = std::chrono::minutes(10);
    options.sendDeadline = std::chrono::minutes(10);
    auto thread = std::make_unique<MailSendingThread>(options);
    thread->addMail(plainItem(silent.port(), 1, collector));
    thread->addMail(plainItem(silent.port(), 2, collector));
    ASSERT_TRUE(QVTest::waitUntil([&] { return thread->pendingCount() == 1; }));
    const auto before = std::chrono::steady_clock::now();
    thread.reset();
    // Far below the ten minutes the server would otherwise have.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    const auto results = collector->items();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].tag, 1u);
    EXPECT_EQ(results[0].result, MailSendingThread::kResultFailed);
}

// Each row: how the server misbehaves instead of greeting, and the failure
// the mail ends with. Each bad server fails its own mail only: the next mail
// in the queue reaches a working server. Nothing the bad server wrote
// reaches the error text.
TEST_F(MailPeerTest, MisbehavingServersFailTheirOwnMailAndTheQueueGoesOn) {
    const int good = startPeer("open");
    ASSERT_GT(good, 0);
    struct Case {
        const char* mode;
        const char* failure;
    };
    const Case cases[] = {
        {"close-after-continuation", "The server closed the connection"},
        {"flood", "The server's reply is too long"},
        {"long-line", "The server's reply line is too long"},
        {"trickle", "The server did not answer in time"},
        {"silent", "The server did not answer in time"},
        {"banner", "The server's reply is not numbered"},
    };
    MailSendingThread::Options o;
    // Each reply could take a minute; the mail's deadline ends it first.
    o.replyTimeout = std::chrono::minutes(1);
    o.sendDeadline = std::chrono::seconds(5);
    MailSendingThread thread(o);
    size_t expected = 0;
    for (const Case& c : cases) {
        auto bad = QVTest::startPythonPeer("bad_reply_server.py", {c.mode});
        ASSERT_GT(bad->port(), 0) << c.mode;
        thread.addMail(plainItem(bad->port(), expected, collector_));
        thread.addMail(plainItem(good, expected + 1, collector_));
        expected += 2;
        const auto results = waitResults(expected);
        ASSERT_EQ(results.size(), expected) << c.mode;
        const auto& failed = results[expected - 2];
        EXPECT_EQ(failed.result, MailSendingThread::kResultFailed) << c.mode;
        EXPECT_EQ(failed.errorText, c.failure) << c.mode;
        EXPECT_EQ(failed.replyCode, 0) << c.mode;
        const auto& sent = results[expected - 1];
        EXPECT_EQ(sent.result, MailSendingThread::kResultSent) << c.mode << ": " << sent.errorText;
    }
}

}  // namespace
