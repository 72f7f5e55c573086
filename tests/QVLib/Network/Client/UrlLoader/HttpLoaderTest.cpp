// The plain HTTP loader against a real peer (tests/peers/http_auth_peer.py).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/EndpointCache.h"
#include "QVLib/Network/Client/UrlLoader/HttpsUrlLoader.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Network/Client/UrlLoader/UrlLoader.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace QVLib::Network::Client {
namespace {

using QVTest::RecordingDelegate;

// The inactivity tick of the test that waits for it to fail a request. The
// other tests keep the production tick: eleven 10 ms ticks are shorter than a
// busy machine may take to schedule the peer, and would fail their requests.
constexpr std::chrono::milliseconds kFastTick{10};

class HttpLoaderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without the peer, SetUp skips (or fails under CI) each test.
        if (!QVTest::haveProgram(QVTest::kPython)) return;
        peer_ = QVTest::startPythonPeer("http_auth_peer.py");
        ASSERT_TRUE(peer_->started());
        port_ = peer_->port();
        ASSERT_GT(port_, 0) << "the peer reported no port";
    }
    static void TearDownTestSuite() { peer_.reset(); }

    void SetUp() override {
        QV_REQUIRE_PROGRAMS(QVTest::kPython);
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
    }
    void TearDown() override {
        if (!io_) return;
        loaders_->setTickPeriod(kInactivityTickPeriod);
        loaders_->setResponseHeadTimeout(kResponseHeadTimeout);
        loaders_->setRequestTimeout(kRequestTimeout);
        QVTest::drain(*io_);
    }

    static std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Runs one request to the end and returns its delegate.
    std::shared_ptr<RecordingDelegate> load(HttpServer::Request request,
                                            std::shared_ptr<RecordingDelegate> delegate = nullptr) {
        if (!delegate) delegate = std::make_shared<RecordingDelegate>();
        loader_ = loaders_->createLoader(delegate, request, 7, &userData_);
        EXPECT_TRUE(QVTest::runUntil(*io_, [&] { return delegate->finished; }));
        return delegate;
    }

    // How many requests the peer saw for a path.
    int countOf(const std::string& path) {
        HttpServer::Request request;
        request.url = url("/count");
        const std::string body = QVTest::bodyOf(load(request)->received);
        const std::size_t at = body.find("\"" + path + "\": ");
        return at == std::string::npos ? 0 : std::stoi(body.substr(at + path.size() + 4));
    }

    static HttpServer::Request withCredentials(const std::string& path,
                                               const std::string& password = "secret") {
        HttpServer::Request request;
        request.url = url(path);
        request.userName = "admin";
        request.password = password;
        return request;
    }

    static inline int port_ = 0;
    static inline std::unique_ptr<QVTest::PeerProcess> peer_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    IUrlLoaderPtr loader_;
    int userData_ = 0;
};

TEST_F(HttpLoaderTest, CompletesWithContentLengthAfterReceivedData) {
    HttpServer::Request request;
    request.url = url("/echo?x=1");
    request.method = "POST";
    request.body = "hello";
    auto delegate = load(request);
    EXPECT_EQ(delegate->events.back(), "complete");
    EXPECT_GE(delegate->count("data"), 1);
    EXPECT_EQ(delegate->count("complete"), 1);
    EXPECT_EQ(delegate->status, 200);
    const std::string echoed = QVTest::bodyOf(delegate->received);
    EXPECT_EQ(echoed.substr(0, echoed.find("\r\n")), "POST /echo?x=1 HTTP/1.1");
    EXPECT_NE(echoed.find("Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"), std::string::npos);
    EXPECT_EQ(echoed.substr(echoed.size() - 5), "hello");
    EXPECT_TRUE(loader_->isClosed());
    EXPECT_EQ(loader_->getId(), 7);
    EXPECT_EQ(loader_->getUserData(), &userData_);
    EXPECT_EQ(loader_->getMultipartBoundary(), "");
    EXPECT_EQ(loader_->getUrl(), request.url);
}

TEST_F(HttpLoaderTest, CredentialsGoOutOnlyAfterTheChallenge) {
    HttpServer::Request request = withCredentials("/echo");
    auto delegate = load(request);
    EXPECT_EQ(delegate->status, 200);
    EXPECT_EQ(QVTest::bodyOf(delegate->received).find("Authorization"), std::string::npos);
}

TEST_F(HttpLoaderTest, AuthenticationRetryAnswersTheChallenge) {
    struct Case {
        const char* path;
        const char* schemeUsed;
    };
    // The challenge is read whatever frames the 401's body: a length, chunks,
    // or the end of the connection.
    for (const Case& c :
         {Case{"/basic", "Basic"}, Case{"/digest", "Digest"}, Case{"/both", "Digest"},
          Case{"/sha256", "Digest SHA-256"}, Case{"/chunked401", "Digest"}, Case{"/close401", "Basic"}}) {
        SCOPED_TRACE(c.path);
        const int before = countOf(c.path);
        auto delegate = load(withCredentials(c.path));
        EXPECT_EQ(delegate->status, 200);
        // The 401 itself reaches the delegate neither as data nor as completion.
        EXPECT_EQ(delegate->count("complete"), 1);
        EXPECT_EQ(delegate->count("failed"), 0);
        EXPECT_EQ(QVTest::bodyOf(delegate->received), c.schemeUsed);
        EXPECT_EQ(countOf(c.path), before + 2);
    }
}

TEST_F(HttpLoaderTest, SecondAuthenticationFailureIsDelivered) {
    const int before = countOf("/basic");
    auto delegate = load(withCredentials("/basic", "wrong"));
    EXPECT_EQ(delegate->events.back(), "complete");
    EXPECT_EQ(delegate->status, 401);
    EXPECT_EQ(countOf("/basic"), before + 2);
}

TEST_F(HttpLoaderTest, FailureWithoutUsableChallengeIsDeliveredAtOnce) {
    for (const char* path : {"/plain401", "/sha512"}) {
        SCOPED_TRACE(path);
        const int before = countOf(path);
        auto delegate = load(withCredentials(path));
        EXPECT_EQ(delegate->events.back(), "complete");
        EXPECT_EQ(delegate->status, 401);
        EXPECT_EQ(countOf(path), before + 1);
    }
}

TEST_F(HttpLoaderTest, ChunkedBodyIsDeChunked) {
    HttpServer::Request request;
    request.url = url("/chunked");
    auto delegate = load(request);
    EXPECT_EQ(delegate->events.back(), "complete");
    EXPECT_EQ(delegate->status, 200);
    EXPECT_EQ(QVTest::bodyOf(delegate->received), "hello world");
}

// A chunked response that its reader takes as it comes (a camera's stream of
// pictures) is not cut at the body limit: only what is held counts. One that
// nobody takes still fails there.
TEST_F(HttpLoaderTest, ChunkedStreamReadAsItComesIsNotCutAtTheBodyLimit) {
    constexpr std::size_t kStreamBytes = 3 * 1024 * 1024;  // what /stream sends
    for (const bool readerTakes : {true, false}) {
        SCOPED_TRACE(readerTakes ? "reader takes" : "reader stops");
        auto delegate = std::make_shared<RecordingDelegate>();
        std::string taken;
        if (readerTakes) {
            delegate->onData = [&taken](const IUrlLoaderPtr& loader) {
                CircularBuffer* data = loader->getReceivedData();
                taken += data->toString();
                data->consume(data->getSize());
            };
        }
        HttpServer::Request request;
        request.url = url("/stream");
        load(request, delegate);
        if (readerTakes) {
            EXPECT_EQ(delegate->events.back(), "complete");
            const std::size_t bodyAt = taken.find("\r\n\r\n");
            ASSERT_NE(bodyAt, std::string::npos);
            const std::string body = taken.substr(bodyAt + 4) + delegate->received;
            EXPECT_EQ(body.size(), kStreamBytes);
            EXPECT_EQ(body.find_first_not_of('s'), std::string::npos);
        } else {
            EXPECT_EQ(delegate->events.back(), "failed");
            EXPECT_EQ(delegate->count("complete"), 0);
        }
    }
}

TEST_F(HttpLoaderTest, ResponseWithoutLengthCompletesWhenThePeerCloses) {
    HttpServer::Request request;
    request.url = url("/nolength");
    auto delegate = load(request);
    EXPECT_EQ(delegate->events.back(), "complete");
    EXPECT_EQ(QVTest::bodyOf(delegate->received), "first part;second part");
}

TEST_F(HttpLoaderTest, SilentServerFailsWithZeroCodeAfterElevenTicks) {
    HttpServer::Request request;
    request.url = url("/silent");
    loaders_->setTickPeriod(kFastTick);
    const auto start = std::chrono::steady_clock::now();
    auto delegate = load(request);
    EXPECT_EQ(delegate->events, std::vector<std::string>{"failed"});
    EXPECT_FALSE(delegate->error);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 11 * kFastTick);
    EXPECT_TRUE(loader_->isClosed());
}

// A paused loader reads nothing more, so the server's sending waits, and its
// inactivity tick rests meanwhile: the pause outlasts many times the silence
// that fails a request. Resumed, it reads on.
TEST_F(HttpLoaderTest, PausedReadingHoldsTheStreamWithoutFailingIt) {
    HttpServer::Request request;
    request.url = url("/big");
    loaders_->setTickPeriod(kFastTick);
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->onData = [](IUrlLoaderPtr loader) {
        QVLib::CircularBuffer* received = loader->getReceivedData();
        received->consume(received->getSize());
    };
    loader_ = loaders_->createLoader(delegate, request, 7, &userData_);
    ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return delegate->count("data") > 0 || delegate->finished; }));
    ASSERT_EQ(loader_->setReadingPaused(true), 0);
    // The read under way when the pause came may still end.
    QVTest::runUntil(
        *io_, [] { return false; }, 5 * kFastTick);
    const int before = delegate->count("data");
    QVTest::runUntil(
        *io_, [] { return false; }, 30 * kFastTick);
    EXPECT_EQ(delegate->count("data"), before);
    EXPECT_FALSE(delegate->finished) << delegate->events.back();
    ASSERT_EQ(loader_->setReadingPaused(false), 0);
    EXPECT_TRUE(QVTest::runUntil(*io_, [&] { return delegate->count("data") > before + 2; }));
    EXPECT_EQ(delegate->count("failed"), 0);
    loader_->close();
}

// A head that trickles in keeps the inactivity tick quiet; its own deadline
// ends it. The deadline covers only the head: a body may take its time.
TEST_F(HttpLoaderTest, ResponseHeadHasATotalTimeLimit) {
    constexpr std::chrono::milliseconds kHeadLimit{400};
    // Ticks slow enough that a loaded machine's pauses between the peer's
    // bytes stay under the inactivity limit.
    loaders_->setTickPeriod(std::chrono::milliseconds(100));
    loaders_->setResponseHeadTimeout(kHeadLimit);
    HttpServer::Request request;
    request.url = url("/trickle");
    const auto start = std::chrono::steady_clock::now();
    auto delegate = load(request);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(delegate->events, std::vector<std::string>{"failed"});
    EXPECT_FALSE(delegate->error);
    EXPECT_GE(elapsed, kHeadLimit);
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_TRUE(loader_->isClosed());

    // The body takes 1.5 s, well past the head's limit; the ticks are slowed
    // so that a loaded machine's pauses between its bytes stay under the
    // inactivity limit.
    loaders_->setTickPeriod(std::chrono::milliseconds(100));
    loaders_->setResponseHeadTimeout(std::chrono::milliseconds(800));
    request.url = url("/slowbody");
    delegate = load(request);
    EXPECT_EQ(delegate->events.back(), "complete");
    EXPECT_EQ(QVTest::bodyOf(delegate->received), std::string(30, 'b'));
}

// A one-shot body that trickles in keeps the tick and the head's deadline
// quiet; the request's own deadline ends it, whether the body names its type
// or none. A stream (a multipart body, or bytes said to be a stream) runs on
// past it.
TEST_F(HttpLoaderTest, OneShotResponseHasATotalTimeLimitAndAStreamHasNone) {
    constexpr std::chrono::milliseconds kRequestLimit{600};
    // Slow enough that a loaded machine's pauses between the peer's bytes
    // stay under the inactivity limit.
    loaders_->setTickPeriod(std::chrono::milliseconds(100));
    loaders_->setRequestTimeout(kRequestLimit);
    for (const char* path : {"/tricklebody", "/tricklexml", "/trickleuntyped"}) {
        HttpServer::Request request;
        request.url = url(path);
        const auto start = std::chrono::steady_clock::now();
        auto delegate = load(request);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(delegate->events.back(), "failed") << path;
        EXPECT_EQ(delegate->count("complete"), 0) << path;
        EXPECT_FALSE(delegate->error) << path;
        EXPECT_GE(elapsed, kRequestLimit) << path;
        EXPECT_LT(elapsed, std::chrono::seconds(20)) << path;
        EXPECT_TRUE(loader_->isClosed()) << path;
    }

    // A multipart stream of 1.5 s, and a stream of bytes read as it comes:
    // both end as their server ends them.
    HttpServer::Request request;
    request.url = url("/slowstream");
    auto delegate = load(request);
    EXPECT_EQ(delegate->events.back(), "complete");
    EXPECT_EQ(delegate->count("failed"), 0);
    request.url = url("/slowbytes");
    delegate = load(request);
    EXPECT_EQ(delegate->events.back(), "complete");
    EXPECT_EQ(QVTest::bodyOf(delegate->received), std::string(30, 'b'));
    // The retry with credentials runs under the same deadline.
    loaders_->setRequestTimeout(std::chrono::seconds(60));
    EXPECT_EQ(load(withCredentials("/digest"))->events.back(), "complete");
}

TEST_F(HttpLoaderTest, FullReceiveBufferFailsInsteadOfDroppingBytes) {
    HttpServer::Request request;
    request.url = url("/big");
    auto delegate = load(request);
    EXPECT_EQ(delegate->events.back(), "failed");
    EXPECT_EQ(delegate->count("complete"), 0);
    EXPECT_FALSE(delegate->error);
}

TEST_F(HttpLoaderTest, UnparsableUrlIsReportedAsAFailureAfterCreation) {
    auto delegate = std::make_shared<RecordingDelegate>();
    HttpServer::Request request;
    request.url = "http:///no-host";
    loader_ = loaders_->createLoader(delegate, request, 1, nullptr);
    EXPECT_TRUE(delegate->events.empty());  // never from inside createLoader
    ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return delegate->finished; }));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"failed"});
    EXPECT_EQ(delegate->error, boost::system::errc::invalid_argument);
}

TEST_F(HttpLoaderTest, LineBreakInAHeaderFailsTheRequest) {
    HttpServer::Request request;
    request.url = url("/echo");
    request.headers["X-Name"] = "a\r\nX-Injected: 1";
    auto delegate = load(request);
    EXPECT_EQ(delegate->events, std::vector<std::string>{"failed"});
    EXPECT_EQ(delegate->error, boost::system::errc::invalid_argument);
}

TEST_F(HttpLoaderTest, RefusedConnectionFailsWithTheSystemError) {
    const QVTest::ReservedPort refusing;
    ASSERT_GT(refusing.port(), 0);
    HttpServer::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
    auto delegate = load(request);
    EXPECT_EQ(delegate->events, std::vector<std::string>{"failed"});
    EXPECT_EQ(delegate->error, boost::asio::error::connection_refused);
}

TEST_F(HttpLoaderTest, CloseInsideReceivedDataEndsTheLoaderSilently) {
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->onData = [](IUrlLoaderPtr loader) { loader->close(); };
    HttpServer::Request request;
    request.url = url("/nolength");
    loader_ = loaders_->createLoader(delegate, request, 1, nullptr);
    ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return loader_->isClosed(); }));
    // Give any stray handler the chance to run.
    QVTest::runUntil(
        *io_, [] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"data"});
}

TEST_F(HttpLoaderTest, HostNameEndpointIsCachedAndLocalEndpointIsKnownWhileReading) {
    auto delegate = std::make_shared<RecordingDelegate>();
    std::string localAddress;
    int localPort = 0;
    delegate->onData = [&](IUrlLoaderPtr loader) {
        if (localPort == 0) loader->getLocalEndpoint(localAddress, localPort);
    };
    HttpServer::Request request;
    request.url = "http://localhost:" + std::to_string(port_) + "/echo";
    load(request, delegate);
    EXPECT_EQ(delegate->status, 200);
    EXPECT_EQ(localAddress, "127.0.0.1");
    EXPECT_GT(localPort, 0);
    boost::asio::ip::tcp::endpoint cached;
    ASSERT_TRUE(loaders_->endpointCache().find("localhost", port_, cached));
    EXPECT_EQ(cached.port(), port_);

    // The entry is this factory's: another runtime's loaders resolve anew.
    const QVLib::Network::Client::AsioUrlLoaderFactory otherRuntime(io_, QVLib::makeSystemClock());
    EXPECT_FALSE(otherRuntime.endpointCache().find("localhost", port_, cached));

    // Literal addresses are never cached.
    request.url = url("/echo");
    load(request);
    EXPECT_FALSE(loaders_->endpointCache().find("127.0.0.1", port_, cached));
}

TEST_F(HttpLoaderTest, StaleCachedEndpointIsForgottenAndResolvedAgain) {
    const QVTest::ReservedPort deadPort;
    ASSERT_GT(deadPort.port(), 0);
    loaders_->endpointCache().remember(
        "localhost", port_,
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                       static_cast<unsigned short>(deadPort.port())));
    HttpServer::Request request;
    request.url = "http://localhost:" + std::to_string(port_) + "/echo";
    auto delegate = load(request);
    EXPECT_EQ(delegate->status, 200);
    boost::asio::ip::tcp::endpoint cached;
    ASSERT_TRUE(loaders_->endpointCache().find("localhost", port_, cached));
    EXPECT_EQ(cached.port(), port_);
}

TEST_F(HttpLoaderTest, AccessorsBeforeAnyResponseAndCloseAreSafe) {
    auto delegate = std::make_shared<RecordingDelegate>();
    HttpServer::Request request;
    request.url = url("/silent");
    auto loader = std::make_shared<UrlLoader>(delegate, request, io_, 3, nullptr, kFastTick);
    loader->setClock(QVLib::makeSystemClock());
    std::string address;
    int port = 0;
    EXPECT_EQ(loader->getLocalEndpoint(address, port), -1);
    EXPECT_EQ(loader->getStatus(), 0);
    EXPECT_FALSE(loader->areResponseHeadersComplete());
    EXPECT_EQ(loader->write("x", 1), -1);
    loader->start();
    loader->close();
    loader->close();
    QVTest::runUntil(
        *io_, [] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(delegate->events.empty());
}

TEST_F(HttpLoaderTest, NullDelegateOrServiceIsRefused) {
    HttpServer::Request request;
    request.url = url("/");
    auto delegate = std::make_shared<RecordingDelegate>();
    for (int i = 0; i < 2; ++i) {
        try {
            if (i == 0) UrlLoader(nullptr, request, io_, 0, nullptr);
            if (i == 1) UrlLoader(delegate, request, nullptr, 0, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "delegate");
        }
    }
}

TEST_F(HttpLoaderTest, FactoryChoosesTheLoaderByScheme) {
    struct Case {
        const char* url;
        bool secure;
    };
    for (const Case& c : {Case{"HTTPS://127.0.0.1:1/", true}, Case{"hTtPsX://127.0.0.1:1/", true},
                          Case{"http://127.0.0.1:1/", false}, Case{"ftp://127.0.0.1:1/", false},
                          Case{"127.0.0.1:1/", false}}) {
        SCOPED_TRACE(c.url);
        auto delegate = std::make_shared<RecordingDelegate>();
        HttpServer::Request request;
        request.url = c.url;
        IUrlLoaderPtr loader = loaders_->createLoader(delegate, request, 0, nullptr);
        EXPECT_EQ(std::dynamic_pointer_cast<HttpsUrlLoader>(loader) != nullptr, c.secure);
        EXPECT_EQ(std::dynamic_pointer_cast<UrlLoader>(loader) != nullptr, !c.secure);
        loader->close();
    }
}

TEST_F(HttpLoaderTest, ConfiguredLoaderFactoryLoadsTheExpandedTemplate) {
    QVLib::AutoContainer camera = QVLib::Container::create();
    camera->setParam(QVLib::ParamName::Address, "127.0.0.1");
    camera->setParam(QVLib::ParamName::Port, std::to_string(port_));
    camera->setParam(QVLib::ParamName::Protocol, "http");
    camera->setParam(QVLib::ParamName::UserName, "admin");
    camera->setParam(QVLib::ParamName::Password, "secret");
    camera->setParam(QVLib::ParamName::Name, "door 1");
    QVLib::Request requestTemplate;
    requestTemplate.url = "{15}://{3}:{9}/echo?name={2}";
    requestTemplate.headers = {{"X-Camera", "{2}"}};
    ConfiguredLoaderFactory factory(loaders_, requestTemplate, camera.get());

    auto delegate = std::make_shared<RecordingDelegate>();
    loader_ = factory.load(delegate, 5, nullptr);
    ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return delegate->finished; }));
    ASSERT_EQ(delegate->count("complete"), 1)
        << "status " << delegate->status << ", error " << delegate->error.message() << ", received "
        << delegate->received;
    EXPECT_EQ(loader_->getId(), 5);
    const std::string echoed = QVTest::bodyOf(delegate->received);
    EXPECT_EQ(echoed.substr(0, echoed.find("\r\n")), "GET /echo?name=door%201 HTTP/1.1");
    EXPECT_NE(echoed.find("X-Camera: door 1\r\n"), std::string::npos);

    // Through the Digest-protected path, with the credentials of the Container.
    requestTemplate.url = "{15}://{3}:{9}/digest";
    auto digestDelegate = std::make_shared<RecordingDelegate>();
    loader_ =
        ConfiguredLoaderFactory(loaders_, requestTemplate, camera.get()).load(digestDelegate, 6, nullptr);
    ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return digestDelegate->finished; }));
    EXPECT_EQ(digestDelegate->status, 200);
}

}  // namespace
}  // namespace QVLib::Network::Client
