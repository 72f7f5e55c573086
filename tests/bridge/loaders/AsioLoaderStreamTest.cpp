// The loader stream against a scripted HTTP server, with the core's I/O
// context on a thread of its own and the news crossing to this (main)
// thread through the event loop.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "bridge/loaders/QVObjCAsioLoaderStream.h"
#include "bridge/loaders/ScriptedHttpServer.h"

namespace Bridge {
namespace {

using Testing::ScriptedHttpServer;

std::string jpeg() {
    QVLib::AutoVideoSample picture = QVLib::VideoSample::createBuiltinJpeg80x60();
    return std::string(reinterpret_cast<const char*>(picture->getData()), picture->getSize());
}

// Records every callback.
class Recorder final : public QVUrlLoaderCallback, public QVUrlLoaderStreamCallback {
  public:
    void urlLoaderComplete(QVIObjCUrlLoader&) override {
        ++completes;
        samplesAtEnd = samples;
    }
    void urlLoaderDidFailWithError(QVIObjCUrlLoader&, const LoaderError& error) override {
        ++failures;
        samplesAtEnd = samples;
        lastError = error;
    }
    void urlLoaderGotSample(QVIObjCUrlLoader&, QVLib::VideoSample* sample) override {
        ++samples;
        if (sample) lastSampleSize = sample->getSize();
    }
    void urlLoaderGotError(QVIObjCUrlLoader&, int, const char*) override { ++errors; }
    int completes = 0, failures = 0, samples = 0, errors = 0, samplesAtEnd = -1;
    uint64_t lastSampleSize = 0;
    LoaderError lastError;
};

// Lets the event loop run for a while so late news would arrive.
void settle(int ms = 200) {
    QTest::qWait(ms);
}

class AsioLoaderStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.on("/json", [](const std::string&, ScriptedHttpServer::Connection& out) {
            out.send(ScriptedHttpServer::response(200, "application/json", R"({"version":"1.2"})"));
        });
        server.on("/snapshot.jpg", [](const std::string&, ScriptedHttpServer::Connection& out) {
            out.send(ScriptedHttpServer::response(200, "image/jpeg", jpeg()));
        });
        server.on("/private", [](const std::string&, ScriptedHttpServer::Connection& out) {
            out.send(ScriptedHttpServer::response(401, "text/plain", "no",
                                                  "WWW-Authenticate: Basic realm=\"x\"\r\n"));
        });
        // A recorder's live video: JPEG parts until the client goes.
        server.on("/qvnvr/video/live/video/1", [](const std::string&, ScriptedHttpServer::Connection& out) {
            if (!out.send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n"
                          "Connection: close\r\n\r\n"))
                return;
            const std::string picture = jpeg();
            for (int i = 0; i < 2000 && !out.stopping(); ++i) {
                if (!out.send("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                              std::to_string(picture.size()) + "\r\n\r\n" + picture + "\r\n"))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        // A recorder's recorded video: a few JPEG parts, then (once
        // endRecorded) its end.
        server.on("/qvnvr/video/rec/video/1",
                  [this](const std::string&, ScriptedHttpServer::Connection& out) {
                      std::string stream =
                          "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n";
                      const std::string picture = jpeg();
                      for (int i = 0; i < kRecordedParts; ++i)
                          stream += "\r\n--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                    std::to_string(picture.size()) + "\r\n\r\n" + picture;
                      if (!out.send(stream)) return;
                      recordedSent = true;
                      while (!endRecorded && !out.stopping())
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  });
    }

    static constexpr int kRecordedParts = 12;
    std::atomic<bool> recordedSent{false};
    std::atomic<bool> endRecorded{false};

    UrlLoaderPtr make(const std::string& path, std::shared_ptr<Recorder> delegate, bool withSamples,
                      const Credentials* creds = nullptr) {
        auto loader = QVObjCAsioLoaderStream::createWithCreds(streams, creds, delegate,
                                                              withSamples ? delegate : nullptr, 0);
        loader->setStringRequest(server.url(path));
        return loader;
    }

    QVTest::IoThread io;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> core =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io.io, QVLib::makeSystemClock());
    std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory> streams =
        std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core);
    ScriptedHttpServer server;
    std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
};

TEST_F(AsioLoaderStreamTest, AJsonAnswerCompletesOnceWithTheBodyStatusAndTypeAndTheLimitCutsIt) {
    auto loader = make("/json", delegate, false);
    ASSERT_EQ(loader->connect(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->completes > 0; }, 10000));
    const std::string body(loader->totalData().begin(), loader->totalData().end());
    EXPECT_EQ(body, R"({"version":"1.2"})");
    EXPECT_EQ(loader->responseStatusCode(), 200);
    EXPECT_EQ(loader->responseContentType(), "application/json");

    auto limited = make("/json", delegate, false);
    limited->setLimit(5);
    limited->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->completes > 1; }, 10000));
    EXPECT_EQ(limited->totalData().size(), 5u);
    settle();
    EXPECT_EQ(delegate->completes, 2);
    EXPECT_EQ(delegate->failures, 0);
}

TEST_F(AsioLoaderStreamTest, ASnapshotCompletesWithThePictureAndReportsOnlyOnce) {
    auto loader = make("/snapshot.jpg", delegate, false);
    loader->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->completes > 0; }, 10000));
    EXPECT_EQ(std::string(loader->totalData().begin(), loader->totalData().end()), jpeg());
    settle();
    EXPECT_EQ(delegate->completes, 1);
}

TEST_F(AsioLoaderStreamTest, ARefusalFailsWithThePosixErrorAndTheStatus) {
    auto loader = make("/private", delegate, false);
    loader->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->failures > 0; }, 10000));
    EXPECT_EQ(delegate->lastError.domain, LoaderError::kPosixDomain);
    EXPECT_EQ(delegate->lastError.code, 1);
    EXPECT_EQ(loader->responseStatusCode(), 401);
    EXPECT_EQ(delegate->completes, 0);
}

TEST_F(AsioLoaderStreamTest, LiveVideoDeliversPartsAsSamplesUntilTheLoaderIsDropped) {
    auto loader = make("/qvnvr/video/live/video/1", delegate, true);
    loader->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->samples >= 3; }, 10000));
    EXPECT_EQ(delegate->lastSampleSize, jpeg().size());
    EXPECT_EQ(delegate->completes, 0);
    // Dropped while parts keep coming: nothing more reaches the delegate.
    std::weak_ptr<QVIObjCUrlLoader> gone = loader;
    loader.reset();
    EXPECT_TRUE(gone.expired());
    const int seen = delegate->samples;
    settle(300);
    EXPECT_EQ(delegate->samples, seen);
}

// A recorded stream whose receiver held the delivery: its end (here the
// connection closing) comes after every sample that came before it, whether
// it arrives while the delivery is held or just as it is released, ahead of
// the release's own delivery.
TEST_F(AsioLoaderStreamTest, AHeldRecordedStreamEndsAfterEveryOneOfItsSamples) {
    for (const bool endWhileHeld : {true, false}) {
        SCOPED_TRACE(endWhileHeld ? "end while held" : "end as released");
        recordedSent = false;
        endRecorded = false;
        delegate = std::make_shared<Recorder>();
        auto loader = make("/qvnvr/video/rec/video/1", delegate, true);
        ASSERT_EQ(loader->setReadingPaused(true), 0);
        loader->connect();
        ASSERT_TRUE(QTest::qWaitFor([&] { return recordedSent.load(); }, 10000));
        // The samples reach the loader, which keeps them.
        settle();
        EXPECT_EQ(delegate->samples, 0);
        endRecorded = true;
        if (endWhileHeld) {
            settle();
        } else {
            // The main thread is kept busy, so the end's news waits in its
            // queue ahead of what the release posts.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(delegate->completes + delegate->failures, 0);
        ASSERT_EQ(loader->setReadingPaused(false), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->completes + delegate->failures > 0; }, 10000));
        EXPECT_EQ(delegate->samplesAtEnd, kRecordedParts);
        EXPECT_EQ(delegate->samples, kRecordedParts);
        settle();
        EXPECT_EQ(delegate->completes + delegate->failures, 1);
    }
}

TEST_F(AsioLoaderStreamTest, AReconnectDropsTheEarlierRequestsNews) {
    auto loader = make("/qvnvr/video/live/video/1", delegate, true);
    loader->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->samples >= 1; }, 10000));
    auto second = std::make_shared<Recorder>();
    loader->clearDelegate();
    loader->setStringRequest(server.url("/json"));
    auto fresh = make("/json", second, false);
    fresh->connect();
    loader->cancel();
    const int seen = delegate->samples;
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->completes > 0; }, 10000));
    settle();
    EXPECT_EQ(delegate->samples, seen);
}

TEST_F(AsioLoaderStreamTest, ALoaderDroppedBeforeItsAnswerHearsNothing) {
    for (const char* path : {"/json", "/snapshot.jpg", "/private"}) {
        auto loader = make(path, delegate, false);
        loader->connect();
        loader.reset();
    }
    settle(500);
    EXPECT_EQ(delegate->completes + delegate->failures, 0);
}

// A server that asks for credentials on every request, as our recorders do:
// the heads it received tell whether the first one carried them. Over plain
// HTTP only the recorder of this process gets them unasked.
TEST_F(AsioLoaderStreamTest, CredentialsGoWithTheFirstRequestOnlyWhenAskedForAndSafe) {
    std::mutex mutex;
    std::vector<bool> authorized;
    server.on("/always", [&](const std::string& head, ScriptedHttpServer::Connection& out) {
        const bool has = head.find("Authorization: Basic ") != std::string::npos;
        {
            std::lock_guard<std::mutex> lock(mutex);
            authorized.push_back(has);
        }
        if (has)
            out.send(ScriptedHttpServer::response(200, "application/json", "[]"));
        else
            out.send(ScriptedHttpServer::response(401, "text/plain", "no",
                                                  "WWW-Authenticate: Basic realm=\"x\"\r\n"));
    });
    using Recipient = QVObjCAsioLoaderStream::Recipient;
    const struct {
        bool first;
        Recipient recipient;
        std::vector<bool> expected;
    } cases[] = {
        // Asked for, to the embedded recorder: one request, with the credentials.
        {true, Recipient::EmbeddedRecorder, {true}},
        // Otherwise the first is refused and the answer to the challenge carries them.
        {true, Recipient::Remote, {false, true}},
        {false, Recipient::EmbeddedRecorder, {false, true}},
    };
    const Credentials creds{"", "token"};
    for (const auto& k : cases) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            authorized.clear();
        }
        auto answered = std::make_shared<Recorder>();
        auto loader = QVObjCAsioLoaderStream::createWithCreds(streams, &creds, answered, nullptr, 0);
        loader->setSendsCredentialsFirst(k.first);
        loader->setRecipient(k.recipient);
        loader->setStringRequest(server.url("/always"));
        loader->connect();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered->completes + answered->failures > 0; }, 10000));
        EXPECT_EQ(answered->completes, 1) << k.first;
        EXPECT_EQ(loader->responseStatusCode(), 200) << k.first;
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(authorized, k.expected) << k.first << " " << static_cast<int>(k.recipient);
    }
}

TEST(AsioLoaderStreamCredentials, GoFirstOnlyToAServerThatProvedItself) {
    using Recipient = QVObjCAsioLoaderStream::Recipient;
    const std::optional<std::string> none;
    const std::optional<std::string> pinned = std::string(64, 'a');
    const std::optional<std::string> learning = std::string();
    const struct {
        const char* url;
        std::optional<std::string> pin;
        Recipient recipient;
        bool first;
    } cases[] = {
        // TLS with a certificate pinned, or vouched for by the trust store.
        {"https://192.0.2.7:8443/qvnvr/devices", pinned, Recipient::Remote, true},
        {"HTTPS://recorder.example/", none, Recipient::Remote, true},
        // A certificate learnt on first use proves nothing yet.
        {"https://192.0.2.7:8443/qvnvr/devices", learning, Recipient::Remote, false},
        // Plain HTTP to a saved entry, on loopback too.
        {"http://192.0.2.7:47127/qvnvr/devices", none, Recipient::Remote, false},
        {"http://127.0.0.1:47127/qvnvr/devices", none, Recipient::Remote, false},
        {"http://localhost:80/", pinned, Recipient::Remote, false},
        // The recorder of this process, on a loopback address only.
        {"http://127.0.0.1:47127/qvnvr/devices", none, Recipient::EmbeddedRecorder, true},
        {"http://127.3.4.5/", none, Recipient::EmbeddedRecorder, true},
        {"http://localhost:80/", none, Recipient::EmbeddedRecorder, true},
        {"http://[::1]:8080/", none, Recipient::EmbeddedRecorder, true},
        {"http://192.0.2.7:47127/qvnvr/devices", none, Recipient::EmbeddedRecorder, false},
        {"http://127.0.0.1.example.net/", none, Recipient::EmbeddedRecorder, false},
        {"http://localhost.example.net/", none, Recipient::EmbeddedRecorder, false},
        {"http://1270.0.0.1/", none, Recipient::EmbeddedRecorder, false},
        {"rtsp://127.0.0.1/", none, Recipient::EmbeddedRecorder, false},
        {"not a url", none, Recipient::EmbeddedRecorder, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(QVObjCAsioLoaderStream::sendsCredentialsAt(k.url, k.pin, k.recipient), k.first)
            << k.url << " pin " << (k.pin ? "'" + *k.pin + "'" : "none") << " "
            << static_cast<int>(k.recipient);
}

TEST_F(AsioLoaderStreamTest, ConnectWithoutAUrlReportsNothing) {
    auto loader = QVObjCAsioLoaderStream::createWithCreds(streams, nullptr, delegate, nullptr, 0);
    EXPECT_EQ(loader->connect(), -1);
    EXPECT_EQ(QVObjCAsioLoaderStream::createWithCreds(nullptr, nullptr, delegate, nullptr, 0), nullptr);
    EXPECT_EQ(QVObjCAsioLoaderStream::coreMethodOf(std::string("get")), QVLib::Request::MethodGet);
    EXPECT_EQ(QVObjCAsioLoaderStream::coreMethodOf(std::string("PUT")), QVLib::Request::MethodPut);
    EXPECT_EQ(QVObjCAsioLoaderStream::coreMethodOf(std::string("FETCH")), QVLib::Request::MethodGet);
}

}  // namespace
}  // namespace Bridge
