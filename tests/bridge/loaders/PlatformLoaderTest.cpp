// The platform loader on Qt's network access against a scripted HTTP
// server, the request it builds, and the loader factory with its
// completion-callback block.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTest>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "bridge/loaders/QVAsioRawLoader.h"
#include "bridge/loaders/QVObjCAsioLoaderStream.h"
#include "bridge/loaders/QVUrlLoader.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/loaders/ScriptedHttpServer.h"
#include "bridge/wrappers/Dates.h"

namespace Bridge {
namespace {

using Testing::ScriptedHttpServer;

class CallbackRecorder final : public QVUrlLoaderCallback {
  public:
    void urlLoaderComplete(QVIObjCUrlLoader& loader) override {
        ++completes;
        sizeAtComplete = loader.totalData().size();
    }
    void urlLoaderDidFailWithError(QVIObjCUrlLoader&, const LoaderError& error) override {
        ++failures;
        lastError = error;
    }
    void urlLoaderDidReceiveResponse(QVIObjCUrlLoader&) override { ++heads; }
    void urlLoaderDidReceiveData(QVIObjCUrlLoader&) override { ++blocks; }
    int completes = 0, failures = 0, heads = 0, blocks = 0;
    std::size_t sizeAtComplete = 0;
    LoaderError lastError;
};

class PlatformLoaderTest : public ::testing::Test {
  protected:
    std::shared_ptr<CallbackRecorder> delegate = std::make_shared<CallbackRecorder>();
    ScriptedHttpServer server;
};

TEST_F(PlatformLoaderTest, TheLimitCutsALongAnswerAndReportsItComplete) {
    server.on("/big", [](const std::string&, ScriptedHttpServer::Connection& out) {
        if (!out.send(
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 5000\r\n\r\n"))
            return;
        for (int i = 0; i < 7; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!out.send(std::string(i < 6 ? 800 : 200, 'x'))) return;
        }
    });
    auto loader = QVUrlLoader::loaderWithCreds(delegate, 3, nullptr, QVLib::makeSystemClock());
    loader->setStringRequest(server.url("/big"));
    loader->setLimit(1000);
    ASSERT_EQ(loader->connect(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->completes > 0; }, 10000));
    EXPECT_GT(delegate->sizeAtComplete, 1000u);
    EXPECT_LT(delegate->sizeAtComplete, 5000u);
    EXPECT_FALSE(loader->isWorking());
    EXPECT_EQ(loader->responseStatusCode(), 200);
    EXPECT_EQ(loader->expectedContentLength(), 5000);
    QTest::qWait(900);
    EXPECT_EQ(delegate->completes, 1);
    EXPECT_EQ(delegate->failures, 0);
}

TEST_F(PlatformLoaderTest, RefusedCredentialsAreGivenUpAfterOneAnswer) {
    server.on("/private", [](const std::string&, ScriptedHttpServer::Connection& out) {
        out.send(ScriptedHttpServer::response(401, "text/plain", "no",
                                              "WWW-Authenticate: Basic realm=\"cams\"\r\n"));
    });
    const Credentials creds{"admin", "wrong"};
    auto loader = QVUrlLoader::loaderWithCreds(delegate, 0, &creds, QVLib::makeSystemClock());
    loader->setStringRequest(server.url("/private"));
    loader->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->failures + delegate->completes > 0; }, 10000));
    EXPECT_EQ(delegate->failures, 1);
    EXPECT_TRUE(loader->isAuthenticationChallengeCancelled());
    EXPECT_EQ(loader->responseStatusCode(), 401);
    // One request without credentials, one answer with them, no more.
    const auto heads = server.heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].find("Authorization"), std::string::npos);
    EXPECT_NE(heads[1].find("Authorization: Basic " + QByteArray("admin:wrong").toBase64().toStdString()),
              std::string::npos);
}

TEST_F(PlatformLoaderTest, WithoutCredentialsAChallengeGetsNoAnswer) {
    server.on("/private", [](const std::string&, ScriptedHttpServer::Connection& out) {
        out.send(ScriptedHttpServer::response(401, "text/plain", "no",
                                              "WWW-Authenticate: Basic realm=\"cams\"\r\n"));
    });
    auto loader = QVUrlLoader::loaderWithCreds(delegate, 0, nullptr, QVLib::makeSystemClock());
    loader->setStringRequest(server.url("/private"));
    loader->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->failures + delegate->completes > 0; }, 10000));
    EXPECT_FALSE(loader->isAuthenticationChallengeCancelled());
    EXPECT_EQ(server.heads().size(), 1u);
}

TEST_F(PlatformLoaderTest, ACompletedLoaderRepeatsItsRequestWithFreshData) {
    server.on("/a", [](const std::string& head, ScriptedHttpServer::Connection& out) {
        out.send(ScriptedHttpServer::response(200, "text/plain", head.substr(0, 4)));
    });
    auto loader = QVUrlLoader::loaderWithCreds(delegate, 0, nullptr, QVLib::makeSystemClock());
    loader->setStringRequest(server.url("/a"));
    EXPECT_EQ(loader->responseContentType(), std::nullopt);
    loader->connect();
    EXPECT_THROW(loader->connect(), std::logic_error);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->completes == 1; }, 10000));
    EXPECT_THROW(loader->removeDataBeginning(5), std::logic_error);
    loader->removeDataBeginning(1);
    EXPECT_EQ(std::string(loader->totalData().begin(), loader->totalData().end()), "ET ");
    loader->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->completes == 2; }, 10000));
    EXPECT_EQ(std::string(loader->totalData().begin(), loader->totalData().end()), "GET ");
    EXPECT_EQ(loader->responseContentType(), "text/plain");
}

TEST(PlatformLoaderRequest, TheBuiltRequestFillsTheTimeAndTheCredentialPlaceholders) {
    auto clock = std::make_shared<QVLib::ManualClock>(QVLib::Time(573472800.0));
    struct Case {
        std::optional<Credentials> creds;
        std::string expected;
    } cases[] = {
        {Credentials{"user", ""}, "Basic " + QByteArray("user:").toBase64().toStdString()},
        {std::nullopt, "Basic " + QByteArray(":").toBase64().toStdString()},
    };
    for (const Case& c : cases) {
        auto loader = QVUrlLoader::loaderWithCreds(nullptr, 0, c.creds ? &*c.creds : nullptr, clock);
        loader->setHeaders(HeaderMap{{"Authorization", "Basic {10101}"}});
        EXPECT_EQ(loader->builtRequest().headers.at("Authorization"), c.expected);
        EXPECT_EQ(loader->builtRequest().method, "GET");
        EXPECT_FALSE(loader->builtRequest().hasBody);
    }
    auto loader = QVUrlLoader::loaderWithCreds(nullptr, 0, nullptr, clock);
    loader->setBodyString(std::string("<a>{10102}</a><b>{10102}</b>"));
    const auto& built = loader->builtRequest();
    EXPECT_EQ(std::string(built.body.begin(), built.body.end()),
              "<a>2019-03-05T10:00:00Z</a><b>2019-03-05T10:00:00Z</b>");
    EXPECT_EQ(built.method, "POST");
    // A built request keeps its method until the URL or body text changes.
    loader->setHttpMethod(std::string("PUT"));
    EXPECT_EQ(loader->builtRequest().method, "POST");
    loader->setStringRequest("http://host/a b");
    EXPECT_EQ(loader->builtRequest().method, "PUT");
    EXPECT_EQ(loader->stringRequest(), "http://host/a%20b");
}

LoaderContext contextOf(std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory> streams) {
    LoaderContext context;
    context.streams = std::move(streams);
    return context;
}

class LoaderFactoryTest : public ::testing::Test {
  protected:
    QVTest::IoThread io;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> core =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io.io, QVLib::makeSystemClock());
    std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory> streams =
        std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core);
    QVUrlLoaderFactory factory{contextOf(streams)};
    ScriptedHttpServer server;
};

TEST_F(LoaderFactoryTest, OnlyTheConfiguredHttpsOriginsGetThePlatformLoader) {
    struct Case {
        std::string url;
        bool platform;
    } cases[] = {
        {"{15}://{3}:{9}/qvnvr/devices", false}, {"https://storage.googleapis.com/upload/x", true},
        {"https://www.googleapis.com", true},    {"https://www.googleapis.com.example.net/x", false},
        {"http://www.googleapis.com/x", false},
    };
    QVLib::AutoContainer cont = QVLib::Container::create();
    cont->setParam(QVLib::ParamName::Protocol, "https");
    for (const Case& c : cases) {
        QVLib::Request request(c.url, "", nullptr, 0, QVLib::Request::ModeOne, 0);
        UrlLoaderPtr loader = factory.loaderWithRequest(request, nullptr, 1, cont.get());
        EXPECT_EQ(dynamic_cast<QVUrlLoader*>(loader.get()) != nullptr, c.platform) << c.url;
        EXPECT_EQ(dynamic_cast<QVObjCAsioLoaderStream*>(loader.get()) != nullptr, !c.platform) << c.url;
    }
}

TEST_F(LoaderFactoryTest, TheTemplateGivesMethodUrlHeadersBodyAndCredentials) {
    QVLib::AutoContainer recorder = QVLib::Container::create();
    recorder->setParam(QVLib::ParamName::UserName, "viewer");
    recorder->setParam(QVLib::ParamName::Password, "pw");
    QVLib::AutoContainer camera = QVLib::Container::create(recorder.get());
    camera->setParam(QVLib::ParamName::Address, "10.0.0.9");
    EXPECT_EQ(QVUrlLoaderFactory::credentialsOf(camera.get()).user, "viewer");
    EXPECT_EQ(QVUrlLoaderFactory::credentialsOf(camera.get()).passw, "pw");

    const QVLib::Request::HeaderTemplate headers[] = {{"X-Host", "{3}"}, {"X-Host", "last {3}"}};
    QVLib::Request withBytes("http://{3}/cmd", std::vector<uint8_t>{1, 2, 3}, headers, 2,
                             QVLib::Request::ModeOne, 0);
    withBytes.method = QVLib::Request::MethodByBody;  // no body text: GET
    UrlLoaderPtr loader = factory.loaderWithRequest(withBytes, nullptr, 7, camera.get());
    EXPECT_EQ(loader->httpMethod(), "GET");
    EXPECT_EQ(loader->stringRequest(), "http://10.0.0.9/cmd");
    EXPECT_EQ(loader->bodyData(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(loader->bodyString(), std::nullopt);
    EXPECT_EQ(loader->headers(), (HeaderMap{{"X-Host", "last 10.0.0.9"}}));
    EXPECT_EQ(loader->key(), 7);

    QVLib::Request plain("http://{3}/x", "{\"a\":\"{3}\"}", nullptr, 0, QVLib::Request::ModeOne, 1);
    loader = factory.loaderWithRequest(plain, nullptr, 0, camera.get());
    EXPECT_EQ(loader->headers(), std::nullopt);
    EXPECT_EQ(loader->bodyString(), "{\"a\":\"10.0.0.9\"}");
    EXPECT_EQ(loader->httpMethod(), "POST");
}

TEST_F(LoaderFactoryTest, ABlockDroppedByItsCallerStillCompletesExactlyOnce) {
    server.on("/json", [](const std::string&, ScriptedHttpServer::Connection& out) {
        out.send(ScriptedHttpServer::response(200, "application/json", "{}"));
    });
    int calls = 0;
    int status = 0;
    bool failed = true;
    {
        auto block =
            factory.blockWithRequest(QVLib::Request(server.url("/json"), "", nullptr, 0, 2, 0), 0, nullptr);
        ASSERT_NE(block, nullptr);
        block->connect([&](const LoaderError* error, QVIObjCUrlLoader* loader) {
            ++calls;
            failed = error != nullptr;
            status = loader->responseStatusCode();
        });
        EXPECT_THROW(block->connect([](const LoaderError*, QVIObjCUrlLoader*) {}), std::logic_error);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 10000));
    QTest::qWait(200);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(failed);
    EXPECT_EQ(status, 200);
}

TEST_F(LoaderFactoryTest, ABlockThatEndsFirstCallsItsCompletionWithThePosixError) {
    server.on("/silent", [](const std::string&, ScriptedHttpServer::Connection& out) {
        while (!out.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    int calls = 0;
    LoaderError seen;
    auto block =
        factory.blockWithRequest(QVLib::Request(server.url("/silent"), "", nullptr, 0, 2, 0), 0, nullptr);
    block->connect([&](const LoaderError* error, QVIObjCUrlLoader*) {
        ++calls;
        if (error) seen = *error;
    });
    // Its loader lets it go (as a cancelled request does): the block ends.
    UrlLoaderPtr loader = block->loader();
    loader->clearDelegate();
    block.reset();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.domain, LoaderError::kPosixDomain);
    EXPECT_EQ(seen.code, 1);
}

TEST_F(LoaderFactoryTest, ARawLoaderHandsTheBodyOverAsItArrivesAndBoundsWhatItHolds) {
    server.on("/audio", [](const std::string&, ScriptedHttpServer::Connection& out) {
        if (!out.send("HTTP/1.1 200 OK\r\nContent-Type: audio/basic\r\nConnection: close\r\n\r\n")) return;
        for (int i = 0; i < 3000 && !out.stopping(); ++i) {
            if (!out.send(std::string(4000, static_cast<char>(i)))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto delegate = std::make_shared<CallbackRecorder>();
    UrlLoaderPtr loader = factory.rawLoaderWithCredentials(
        Credentials{}, QVLib::Request(server.url("/audio"), "", nullptr, 0, 2, 0), delegate, 0);
    ASSERT_NE(dynamic_cast<QVAsioRawLoader*>(loader.get()), nullptr);
    loader->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->blocks >= 2; }, 10000));
    EXPECT_EQ(delegate->heads, 1);
    EXPECT_EQ(loader->responseContentType(), "audio/basic");
    EXPECT_EQ(delegate->completes, 0);
    // Nobody takes the data: the loader ends the response at its bound.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->failures > 0; }, 20000));
    EXPECT_LE(loader->totalData().size(), QVAsioRawLoader::kMaxHeldBytes);
    EXPECT_EQ(delegate->completes, 0);
}

}  // namespace
}  // namespace Bridge
