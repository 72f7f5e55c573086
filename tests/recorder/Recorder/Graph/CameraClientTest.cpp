// The camera client against a scripted HTTP camera on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CameraClientTestSupport.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Util/CircularBuffer.h"
#include "recorder/Recorder/Graph/CameraClient.h"
#include "support/LogCapture.h"
#include "support/Wait.h"
#include "support/PeerProcess.h"

namespace QVLib::Recorder {
namespace {

using Network::Parser::InitComplete;
using Network::Parser::InitNext;
using Network::Parser::InitRestart;
using Testing::RecordingClientDelegate;
using Testing::ScriptedDriver;
using Testing::ScriptedHttpCamera;

class CameraClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        peer_ = std::make_unique<ScriptedHttpCamera>(*io_);
        camera_.reset();
        driver_ = std::make_unique<ScriptedDriver>();
        camera_ = Container::create();
        camera_->setApi(driver_.get());
        camera_->setParam(ParamName::Name, "Front door");
        camera_->setParam(ParamName::Address, "127.0.0.1");
        camera_->setParamInt(ParamName::Port, peer_->port());
        camera_->setParam(ParamName::Protocol, "http");
        delegate_ = std::make_shared<RecordingClientDelegate>();
    }
    void TearDown() override {
        delegate_->onResult = nullptr;
        if (client_) client_->close();
        peer_.reset();
        QVTest::drain(*io_);
    }

    // Lets the camera be probed: its capability list names Port.
    void offerProbe() { camera_->setCapabilities(*driver_->getCapabilities()); }

    CameraClient& start() {
        client_ = std::make_shared<CameraClient>(delegate_, camera_.get(), loaders_);
        client_->init();
        return *client_;
    }
    bool runUntilResult() {
        return QVTest::runUntil(*io_, [&] { return delegate_->results() > 0; });
    }
    // Runs until the peer has seen `count` requests, then a little longer
    // so that anything sent after them would show.
    void runUntilRequests(std::size_t count) {
        EXPECT_TRUE(QVTest::runUntil(*io_, [&] { return peer_->targets().size() >= count; }));
        settle();
    }
    // Runs the context a little, so that anything still due would show.
    void settle() {
        QVTest::runUntil(
            *io_, [] { return false; }, std::chrono::milliseconds(100));
    }

    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    std::unique_ptr<ScriptedHttpCamera> peer_;
    std::unique_ptr<ScriptedDriver> driver_;
    AutoContainer camera_;
    std::shared_ptr<RecordingClientDelegate> delegate_;
    CameraClientPtr client_;
};

TEST_F(CameraClientTest, ConstructorRequiresCameraApiDelegateAndLoaders) {
    EXPECT_THROW(CameraClient(delegate_, nullptr, loaders_), std::invalid_argument);
    EXPECT_THROW(CameraClient(nullptr, camera_.get(), loaders_), std::invalid_argument);
    EXPECT_THROW(CameraClient(delegate_, camera_.get(), nullptr), std::invalid_argument);
    AutoContainer bare = Container::create();
    EXPECT_THROW(CameraClient(delegate_, bare.get(), loaders_), std::invalid_argument);
    CameraClient client(delegate_, camera_.get(), loaders_);
    EXPECT_EQ(client.getStatus().addressState, 2);
    EXPECT_EQ(client.getStatus().initState, 2);
}

// One start-up run: the driver's requests and parsers, the camera's answers,
// and what the client must have sent and reported.
struct StartupCase {
    const char* name;
    std::function<void(ScriptedDriver&, ScriptedHttpCamera&)> script;
    std::vector<std::string> expectedTargets;
    int initState;
    std::string initError;
};

TEST_F(CameraClientTest, StartupSequences) {
    const auto ok = [](int status) { return ScriptedHttpCamera::reply(status); };
    const std::vector<StartupCase> cases = {
        {"no start-up requests: complete at once", [](ScriptedDriver&, ScriptedHttpCamera&) {}, {}, 0, ""},
        {"parser results 2, 2, 0 walk the first set",
         [](ScriptedDriver& d, ScriptedHttpCamera&) {
             for (int id : {0, 1, 2}) d.add(id, "init" + std::to_string(id));
             d.parse(0, {InitNext});
             d.parse(1, {InitNext});
             d.parse(2, {InitComplete});
             d.add(3, "never");
         },
         {"/dev/init0", "/dev/init1", "/dev/init2"},
         0,
         ""},
        {"first set, then the second set in order",
         [](ScriptedDriver& d, ScriptedHttpCamera&) {
             d.add(0, "init0");
             d.parse(0, {InitComplete});
             d.add(20, "oinit0");
             d.add(21, "oinit1");
         },
         {"/dev/init0", "/dev/oinit0", "/dev/oinit1"},
         0,
         ""},
        {"no request 0: only the second set",
         [](ScriptedDriver& d, ScriptedHttpCamera&) { d.add(20, "oinit0"); },
         {"/dev/oinit0"},
         0,
         ""},
        {"result 1 restarts from request 0",
         [](ScriptedDriver& d, ScriptedHttpCamera&) {
             d.add(0, "init0");
             d.add(1, "init1");
             d.parse(0, {InitNext});
             d.parse(1, {InitRestart, InitComplete});
         },
         {"/dev/init0", "/dev/init1", "/dev/init0", "/dev/init1"},
         0,
         ""},
        {"another result fails with the parser's text",
         [](ScriptedDriver& d, ScriptedHttpCamera&) {
             d.add(0, "init0");
             d.parse(0, {-4}, "No video profile");
             d.add(20, "oinit0");
         },
         {"/dev/init0"},
         3,
         "No video profile"},
        {"result 2 without the next request is an internal error",
         [](ScriptedDriver& d, ScriptedHttpCamera&) {
             d.add(0, "init0");
             d.parse(0, {InitNext});
         },
         {"/dev/init0"},
         3,
         "Internal Error"},
        {"result 2 after request 9 is an internal error",
         [](ScriptedDriver& d, ScriptedHttpCamera&) {
             for (int id = 0; id <= 9; ++id) {
                 d.add(id, "init" + std::to_string(id));
                 d.parse(id, {InitNext});
             }
             d.add(10, "not-a-start-up-request");
         },
         {"/dev/init0", "/dev/init1", "/dev/init2", "/dev/init3", "/dev/init4", "/dev/init5", "/dev/init6",
          "/dev/init7", "/dev/init8", "/dev/init9"},
         3,
         "Internal Error"},
        {"without a parser a refusal is not read",
         [ok](ScriptedDriver& d, ScriptedHttpCamera& p) {
             d.add(0, "init0");
             d.add(1, "init1");
             d.parse(1, {InitComplete});
             p.respond("/dev/init0", ok(401));
         },
         {"/dev/init0", "/dev/init1"},
         0,
         ""},
        {"401 to a parsed request is access denied",
         [ok](ScriptedDriver& d, ScriptedHttpCamera& p) {
             d.add(0, "init0");
             d.parse(0, {InitComplete});
             p.respond("/dev/init0", ok(401));
         },
         {"/dev/init0"},
         3,
         "Access to the camera is denied: 401"},
        {"403 to a parsed request is access denied",
         [ok](ScriptedDriver& d, ScriptedHttpCamera& p) {
             d.add(0, "init0");
             d.parse(0, {InitComplete});
             p.respond("/dev/init0", ok(403));
         },
         {"/dev/init0"},
         3,
         "Access to the camera is denied: 403"},
        {"405 to a parsed request is access denied",
         [ok](ScriptedDriver& d, ScriptedHttpCamera& p) {
             d.add(0, "init0");
             d.parse(0, {InitComplete});
             p.respond("/dev/init0", ok(405));
         },
         {"/dev/init0"},
         3,
         "Access to the camera is denied: 405"},
        {"500 to a parsed request is a camera error",
         [ok](ScriptedDriver& d, ScriptedHttpCamera& p) {
             d.add(0, "init0");
             d.parse(0, {InitComplete});
             p.respond("/dev/init0", ok(500));
         },
         {"/dev/init0"},
         3,
         "Camera reported error: 500"},
        {"500 goes to the parser when the request asks for it",
         [ok](ScriptedDriver& d, ScriptedHttpCamera& p) {
             d.add(0, "init0", 1);
             d.parse(0, {InitComplete});
             p.respond("/dev/init0", ok(500));
         },
         {"/dev/init0"},
         0,
         ""},
        {"a refusal in the second set does not fail the start-up",
         [ok](ScriptedDriver& d, ScriptedHttpCamera& p) {
             d.add(20, "oinit0");
             d.add(21, "oinit1");
             p.respond("/dev/oinit0", ok(404));
         },
         {"/dev/oinit0", "/dev/oinit1"},
         0,
         ""},
    };
    for (const StartupCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.script(*driver_, *peer_);
        start();
        ASSERT_TRUE(runUntilResult());
        runUntilRequests(c.expectedTargets.size());
        EXPECT_EQ(peer_->targets(), c.expectedTargets);
        EXPECT_EQ(delegate_->complete, c.initState == 0 ? 1 : 0);
        EXPECT_EQ(delegate_->failed, c.initState == 3 ? 1 : 0);
        EXPECT_EQ(client_->getStatus().initState, c.initState);
        EXPECT_EQ(client_->getStatus().addressState, 0);
        if (c.initState == 3) {
            EXPECT_EQ(client_->getStatus().initError, c.initError);
        }
    }
}

TEST_F(CameraClientTest, ParserReceivesTheWholeReply) {
    driver_->add(0, "init0");
    driver_->parse(0, {InitComplete});
    peer_->respond("/dev/init0", ScriptedHttpCamera::reply(200, "X-Model: P3\r\n", "<profile/>"));
    start();
    ASSERT_TRUE(runUntilResult());
    ASSERT_EQ(driver_->parsed[0].size(), 1u);
    const std::string& reply = driver_->parsed[0][0];
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("X-Model: P3\r\n"), std::string::npos);
    EXPECT_EQ(reply.substr(reply.size() - 10), "<profile/>");
}

// Whatever a parser throws on a camera's reply stays in the camera client:
// the start-up fails with a logged reason and the client can start again.
TEST_F(CameraClientTest, ExceptionFromAReplyParserFailsTheStartUp) {
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"out of memory", [] { throw std::bad_alloc(); }},
        {"invalid expression", [] { throw std::runtime_error("regex: unmatched ("); }},
        {"too long", [] { throw std::length_error("vector"); }},
    };
    for (const auto& [name, raise] : cases) {
        SCOPED_TRACE(name);
        TearDown();
        SetUp();
        Testing::ScopedLogCapture capture;
        driver_->add(0, "init0");
        driver_->add(1, "init1");
        driver_->parse(0, {InitNext});
        driver_->parse(1, {InitComplete});
        driver_->raise[0] = raise;
        start();
        ASSERT_TRUE(runUntilResult());
        EXPECT_EQ(delegate_->failed, 1);
        EXPECT_EQ(client_->getStatus().initState, 3);
        EXPECT_EQ(client_->getStatus().initError, CameraClient::kUnreadableReply);
        EXPECT_EQ(peer_->targets(), (std::vector<std::string>{"/dev/init0"})) << "nothing sent after it";
        bool logged = false;
        for (const auto& call : capture.calls()) logged |= call.message == "camera reply not read";
        EXPECT_TRUE(logged);

        driver_->raise.clear();
        client_->init();
        ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return delegate_->results() == 2; }));
        EXPECT_EQ(delegate_->complete, 1);
    }
}

TEST_F(CameraClientTest, LoaderFailureFailsTheFirstSetOnly) {
    QVTest::ReservedPort refused;
    const std::string dead = "http://127.0.0.1:" + std::to_string(refused.port()) + "/init";
    {
        SCOPED_TRACE("request 0");
        driver_->add(0, dead);
        start();
        ASSERT_TRUE(runUntilResult());
        EXPECT_EQ(delegate_->failed, 1);
        EXPECT_EQ(client_->getStatus().initState, 3);
        EXPECT_EQ(client_->getStatus().initError, "Connection refused");
    }
    {
        SCOPED_TRACE("request 20");
        TearDown();
        SetUp();
        driver_->add(20, dead);
        start();
        ASSERT_TRUE(runUntilResult());
        EXPECT_EQ(delegate_->complete, 1);
        EXPECT_EQ(client_->getStatus().initState, 0);
    }
}

TEST_F(CameraClientTest, RefusalIsLoggedWithoutSecrets) {
    Testing::ScopedLogCapture capture;
    driver_->add(0, "{15}://admin:Hidden42@{3}:{9}/raw/init0?password=Hidden42");
    driver_->parse(0, {InitComplete});
    peer_->respond("/dev/init0", ScriptedHttpCamera::reply(401, {}, "bad password=Hidden42"));
    start();
    ASSERT_TRUE(runUntilResult());
    EXPECT_EQ(client_->getStatus().initError, "Access to the camera is denied: 401");
    bool logged = false;
    for (const auto& call : capture.calls()) {
        EXPECT_EQ(call.comment.find("Hidden42"), std::string::npos) << call.comment;
        logged = logged || call.message == "camera refused access";
    }
    EXPECT_TRUE(logged);
}

// The address probe (request 31): which redirects name a new base.
TEST_F(CameraClientTest, AddressProbe) {
    struct Case {
        const char* name;
        std::string location;  // "" : answer 200
        std::string expectedBase;
    };
    // A second camera port that the redirect names.
    ScriptedHttpCamera other(*io_);
    const std::string otherPort = std::to_string(other.port());
    const std::vector<Case> cases = {
        {"same host, other port", "http://127.0.0.1:" + otherPort + "/login.html",
         "http://127.0.0.1:" + otherPort},
        {"same host, https without a port", "https://127.0.0.1/", "https://127.0.0.1:443"},
        {"another host", "http://192.0.2.7:" + otherPort + "/", ""},
        {"relative location", "/login.html", ""},
        {"user information", "http://x@127.0.0.1:" + otherPort + "/", ""},
        {"status 200", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::ScopedLogCapture capture;
        client_.reset();
        *delegate_ = RecordingClientDelegate();
        camera_->setParam(ParamName::BaseUrl, "http://stale:1");
        offerProbe();
        peer_->respond("/", c.location.empty()
                                ? ScriptedHttpCamera::reply(200)
                                : ScriptedHttpCamera::reply(302, "Location: " + c.location + "\r\n"));
        start();
        ASSERT_TRUE(runUntilResult());
        EXPECT_EQ(delegate_->complete, 1);
        EXPECT_EQ(client_->getStatus().addressState, 0);
        EXPECT_EQ(client_->getStatus().redirectedBaseUrl, c.expectedBase);
        EXPECT_EQ(camera_->getParam(ParamName::BaseUrl, false), c.expectedBase);
        EXPECT_EQ(camera_->hasParam(ParamName::BaseUrl, false), !c.expectedBase.empty());
        if (std::string(c.name) == "another host") {
            EXPECT_EQ(capture.calls().empty(), false);
            bool logged = false;
            for (const auto& call : capture.calls())
                logged = logged || call.message == "address redirect to another host ignored";
            EXPECT_TRUE(logged);
        }
        client_->close();
    }
}

TEST_F(CameraClientTest, RedirectedBaseCarriesTheStartupRequests) {
    ScriptedHttpCamera other(*io_);
    offerProbe();
    driver_->add(0, "init0");
    driver_->parse(0, {InitComplete});
    peer_->respond("/", ScriptedHttpCamera::reply(
                            302, "Location: http://127.0.0.1:" + std::to_string(other.port()) + "/\r\n"));
    start();
    ASSERT_TRUE(runUntilResult());
    EXPECT_EQ(delegate_->complete, 1);
    EXPECT_EQ(peer_->targets(), std::vector<std::string>{"/"});
    EXPECT_EQ(other.targets(), std::vector<std::string>{"/dev/init0"});
}

TEST_F(CameraClientTest, ForeignRedirectKeepsRequestsOnTheCamera) {
    offerProbe();
    driver_->add(0, "init0");
    driver_->parse(0, {InitComplete});
    peer_->respond("/", ScriptedHttpCamera::reply(
                            302, "Location: http://localhost:" + std::to_string(peer_->port()) + "/\r\n"));
    start();
    ASSERT_TRUE(runUntilResult());
    EXPECT_EQ(peer_->targets(), (std::vector<std::string>{"/", "/dev/init0"}));
    EXPECT_FALSE(camera_->hasParam(ParamName::BaseUrl, false));
}

TEST_F(CameraClientTest, FailedProbeFailsTheStartup) {
    QVTest::ReservedPort refused;
    camera_->setParamInt(ParamName::Port, refused.port());
    offerProbe();
    driver_->add(0, "init0");
    start();
    ASSERT_TRUE(runUntilResult());
    EXPECT_EQ(delegate_->failed, 1);
    EXPECT_EQ(client_->getStatus().addressState, 3);
    EXPECT_EQ(client_->getStatus().addressError, "Connection refused");
    EXPECT_EQ(client_->getStatus().initState, 3);
    EXPECT_EQ(client_->getStatus().initError, "Connection refused");
}

// The address probe reads the head of its answer and goes on, whether or
// not the body ever ends: a camera whose base URL is its MJPEG stream, or a
// redirect whose announced body never comes.
TEST_F(CameraClientTest, AddressProbeTakesTheHeadOfAnAnswerWithoutEnd) {
    ScriptedHttpCamera other(*io_);
    const std::string otherBase = "http://127.0.0.1:" + std::to_string(other.port());
    const struct {
        const char* name;
        std::string start;
        std::string expectedBase;
    } cases[] = {
        {"MJPEG stream",
         "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n"
         "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 4\r\n\r\n\xff\xd8\xff\xd9\r\n",
         ""},
        {"chunked stream",
         "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4\r\nabcd\r\n",
         ""},
        {"redirect with a body that never comes",
         "HTTP/1.1 302 Found\r\nLocation: " + otherBase + "/\r\nContent-Length: 100000\r\n\r\nLocation: x",
         otherBase},
    };
    offerProbe();
    driver_->add(0, "init0");
    driver_->parse(0, {InitComplete});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client_.reset();
        *delegate_ = RecordingClientDelegate();
        peer_->respondWithoutEnd("/", c.start);
        start();
        ASSERT_TRUE(runUntilResult());
        EXPECT_EQ(delegate_->complete, 1);
        EXPECT_EQ(delegate_->failed, 0);
        EXPECT_EQ(client_->getStatus().addressState, 0);
        EXPECT_EQ(client_->getStatus().redirectedBaseUrl, c.expectedBase);
        client_->close();
    }
    // The start-up request went where each probe said.
    EXPECT_EQ(peer_->targets(), (std::vector<std::string>{"/", "/dev/init0", "/", "/dev/init0", "/"}));
    EXPECT_EQ(other.targets(), std::vector<std::string>{"/dev/init0"});
}

TEST_F(CameraClientTest, PtzCommandTable) {
    const int expected[] = {204, 200, 205, 202, 203, 206, 201, 207, 208, 209, 211,
                            210, 204, 200, 205, 202, 203, 206, 201, 207, 208, 209};
    for (int command = 1; command <= 22; ++command) {
        EXPECT_EQ(CameraClient::ptzRequestOf(command), expected[command - 1]) << command;
    }
    for (int command : {-1, 0, 23}) EXPECT_EQ(CameraClient::ptzRequestOf(command), -1) << command;
}

TEST_F(CameraClientTest, PtzMoveSendsTheCommandsRequest) {
    for (int id = 200; id <= 210; ++id) driver_->add(id, "ptz/" + std::to_string(id));
    CameraClient& client = start();
    ASSERT_TRUE(runUntilResult());
    EXPECT_EQ(client.ptzMove(13), 0);
    EXPECT_EQ(client.ptzMove(22), 0);
    EXPECT_EQ(client.ptzMove(0), -2);
    EXPECT_EQ(client.ptzMove(23), -2);
    EXPECT_EQ(client.ptzMove(11), -3);  // 211 is missing
    runUntilRequests(2);
    std::vector<std::string> targets = peer_->targets();
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/dev/ptz/204", "/dev/ptz/209"}));
    client.close();
    EXPECT_EQ(client.ptzMove(1), -1);
    EXPECT_EQ(client.ptzGotoPreset(1), -1);
}

TEST_F(CameraClientTest, PresetsAreRebuiltAtEachInit) {
    driver_->ptz = 64;
    driver_->presetCount = 4;
    CameraClient& client = start();
    ASSERT_TRUE(runUntilResult());
    EXPECT_EQ(camera_->getParamInt(ParamName::PtzCapabilities, false), 64);
    client.init();
    ASSERT_EQ(camera_->getChildCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(camera_->getChild(i)->getParam(ParamName::Id, false), std::to_string(i + 1));
        EXPECT_EQ(camera_->getChild(i)->getParam(ParamName::Name, false), std::to_string(i + 1));
    }

    driver_->presets = {{"a7", "Gate"}, {"3", "Door"}};
    client.init();
    ASSERT_EQ(camera_->getChildCount(), 2);
    EXPECT_EQ(camera_->getChild(0)->getParam(ParamName::Id, false), "a7");
    EXPECT_EQ(camera_->getChild(0)->getParam(ParamName::Name, false), "Gate");
    EXPECT_EQ(camera_->getChild(1)->getParam(ParamName::Name, false), "Door");
}

// The driver's presets become children of the camera: beyond what a camera
// has, a count is refused and a list cut, each logged.
TEST_F(CameraClientTest, DriverPresetsAreBounded) {
    Testing::ScopedLogCapture capture;
    driver_->ptz = 64;
    // Refused first: without the bound the larger count would follow.
    for (const int count : {kMaxPtzPresets + 1, 2147483647}) {
        driver_->presetCount = count;
        start();
        ASSERT_EQ(camera_->getChildCount(), 0) << count;
        client_->close();
    }
    driver_->presetCount = kMaxPtzPresets;
    start();
    EXPECT_EQ(camera_->getChildCount(), kMaxPtzPresets);
    client_->close();

    for (int i = 0; i < kMaxPtzPresets + 10; ++i) driver_->presets.emplace_back(std::to_string(i), "P");
    start();
    EXPECT_EQ(camera_->getChildCount(), kMaxPtzPresets);
    int refusals = 0;
    for (const auto& call : capture.calls()) refusals += call.message.find("preset") != std::string::npos;
    EXPECT_EQ(refusals, 3);
}

TEST_F(CameraClientTest, GotoPresetFillsRequest222FromThePresetChild) {
    driver_->ptz = 64;
    driver_->presets = {{"3", "Door"}, {"5", "Gate"}};
    CameraClient& client = start();
    ASSERT_TRUE(runUntilResult());
    EXPECT_EQ(client.ptzGotoPreset(5), -2);  // no request 222 yet

    driver_->add(222, "goto?preset={1}&name={2}");
    EXPECT_EQ(client.ptzGotoPreset(7), -3);
    EXPECT_EQ(client.ptzGotoPreset(5), 0);
    runUntilRequests(1);
    EXPECT_EQ(peer_->targets(), std::vector<std::string>{"/dev/goto?preset=5&name=Gate"});
}

// A loader that never ran, for callbacks that no running loader makes.
class IdleLoader : public Network::Client::IUrlLoader {
  public:
    explicit IdleLoader(int id) : id_(id) {}
    int getId() const override { return id_; }
    void* getUserData() const override { return nullptr; }
    bool isClosed() const override { return closed; }
    CircularBuffer* getReceivedData() const override { return nullptr; }
    const std::string& getMultipartBoundary() const override { return empty_; }
    std::string getUrl() const override { return {}; }
    int getLocalEndpoint(std::string&, int&) const override { return -1; }
    bool areResponseHeadersComplete() const override { return true; }
    int getStatus() const override { return 200; }
    void close() override { closed = true; }
    const std::map<std::string, std::string>& getResponseHeaders() const override { return headers_; }
    int write(const char*, int) override { return -1; }
    bool closed = false;

  private:
    int id_;
    std::string empty_;
    std::map<std::string, std::string> headers_;
};

TEST_F(CameraClientTest, NothingReachesTheDelegateAfterClose) {
    driver_->add(0, "init0");
    driver_->parse(0, {InitComplete});
    std::weak_ptr<RecordingClientDelegate> watched = delegate_;
    CameraClient& client = start();
    EXPECT_EQ(client.getStatus().initState, 1);
    client.close();
    delegate_.reset();
    // The client no longer holds the delegate (no cycle with its owner), and
    // callbacks that still arrive find nothing to do.
    EXPECT_TRUE(watched.expired());
    settle();
    auto late = std::make_shared<IdleLoader>(0);
    client.urlLoaderComplete(late);
    client.urlLoaderFailed(late, make_error_code(boost::system::errc::connection_reset));
    EXPECT_EQ(client.getStatus().initState, 1);
    EXPECT_EQ(client.init(), -1);
    EXPECT_TRUE(driver_->parsed[0].empty());
    delegate_ = std::make_shared<RecordingClientDelegate>();
}

TEST_F(CameraClientTest, CallbacksOfForeignLoadersAreIgnored) {
    driver_->add(0, "init0");
    driver_->parse(0, {InitComplete});
    CameraClient& client = start();
    auto stranger = std::make_shared<IdleLoader>(0);
    client.urlLoaderFailed(stranger, make_error_code(boost::system::errc::connection_reset));
    client.urlLoaderComplete(stranger);
    EXPECT_EQ(delegate_->results(), 0);
    EXPECT_FALSE(stranger->closed);
    ASSERT_TRUE(runUntilResult());
    EXPECT_EQ(delegate_->complete, 1);
}

TEST_F(CameraClientTest, NewInitCancelsTheRequestInFlight) {
    driver_->add(0, "init0");
    driver_->parse(0, {InitComplete});
    CameraClient& client = start();
    client.init();
    ASSERT_TRUE(runUntilResult());
    runUntilRequests(1);
    EXPECT_EQ(delegate_->complete, 1);
    EXPECT_EQ(driver_->parsed[0].size(), 1u);
}

TEST_F(CameraClientTest, DelegateMayCloseTheClientFromItsCallback) {
    driver_->add(0, "init0");
    driver_->parse(0, {-1}, "broken");
    driver_->add(20, "oinit0");
    delegate_->onResult = [this] { client_->close(); };
    start();
    ASSERT_TRUE(runUntilResult());
    runUntilRequests(1);
    EXPECT_EQ(delegate_->failed, 1);
    EXPECT_EQ(peer_->targets(), std::vector<std::string>{"/dev/init0"});
}

}  // namespace
}  // namespace QVLib::Recorder
