// The camera-type detector's limits, each run on the job's own clock (a
// manual one the test moves): the root probe's, a snapshot request's and a
// stream probe's start-up time, the whole job's time, the five stream probes
// at once, the count of probes, and the bytes of pictures a job keeps. The
// address is a camera made here on the test's I/O context, which answers,
// refuses or never answers each path as the test says and records every
// request.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QVLib/Container/BaseHttpApi.h"
#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Util/Clock.h"
#include "api/detector/Detector.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace {

using namespace std::chrono_literals;
using ::QVLib::Request;
using ::QVLib::CameraTypeDetector::Detector;
using ::QVLib::CameraTypeDetector::DetectorLimits;
using ::QVLib::CameraTypeDetector::Found;

// Answers a request by the path of its request line: with the reply set for
// that path, else with the default one; a path set to hang is never answered
// (its connection stays open until the camera is destroyed).
class ScriptedCamera {
  public:
    explicit ScriptedCamera(boost::asio::io_context& io)
        : state_(std::make_shared<State>()),
          acceptor_(std::make_shared<boost::asio::ip::tcp::acceptor>(
              io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0))) {
        accept(acceptor_, state_);
    }
    ~ScriptedCamera() {
        boost::system::error_code ignored;
        acceptor_->close(ignored);
        for (const auto& socket : state_->held) socket->close(ignored);
    }
    ScriptedCamera(const ScriptedCamera&) = delete;
    ScriptedCamera& operator=(const ScriptedCamera&) = delete;

    int port() const { return acceptor_->local_endpoint().port(); }
    void answer(const std::string& path, const std::string& body, const char* type = "text/html") {
        state_->replies[path] = reply(body, type);
    }
    void answerOthers(const std::string& body, const char* type) { state_->otherwise = reply(body, type); }
    void hang(const std::string& path) { state_->replies[path] = std::string(); }
    // Answers with `text` as it stands (any protocol) and closes.
    void answerRaw(const std::string& path, const std::string& text) { state_->replies[path] = text; }
    // Sends `start` and keeps the connection open: an answer that never ends.
    void answerWithoutEnd(const std::string& path, const std::string& start) {
        state_->replies[path] = start;
        state_->unended.insert(path);
    }
    void hangOthers() { state_->otherwise.clear(); }

    // The paths asked, in order.
    const std::vector<std::string>& requests() const { return state_->requests; }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& path : state_->requests) n += path.starts_with(prefix) ? 1 : 0;
        return n;
    }

  private:
    using Socket = boost::asio::ip::tcp::socket;
    struct State {
        std::map<std::string, std::string> replies;  // path, whole reply; empty: never answered
        std::string otherwise = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        std::vector<std::string> requests;
        std::vector<std::shared_ptr<Socket>> held;
        std::set<std::string> unended;
    };
    struct Connection {
        explicit Connection(Socket s) : socket(std::make_shared<Socket>(std::move(s))) {}
        std::shared_ptr<Socket> socket;
        boost::asio::streambuf input;
        std::string output;
    };

    static std::string reply(const std::string& body, const char* type) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    static void accept(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor,
                       std::shared_ptr<State> state) {
        acceptor->async_accept([acceptor, state](const boost::system::error_code& error, Socket socket) {
            if (error) return;
            auto connection = std::make_shared<Connection>(std::move(socket));
            boost::asio::async_read_until(
                *connection->socket, connection->input, "\r\n\r\n",
                [connection, state](const boost::system::error_code& readError, std::size_t) {
                    if (readError) return;
                    std::istream head(&connection->input);
                    std::string method, path;
                    head >> method >> path;
                    state->requests.push_back(path);
                    const auto it = state->replies.find(path);
                    connection->output = it != state->replies.end() ? it->second : state->otherwise;
                    if (connection->output.empty()) {
                        state->held.push_back(connection->socket);
                        return;
                    }
                    if (state->unended.contains(path)) {
                        state->held.push_back(connection->socket);
                        boost::asio::async_write(
                            *connection->socket, boost::asio::buffer(connection->output),
                            [connection](const boost::system::error_code&, std::size_t) {});
                        return;
                    }
                    boost::asio::async_write(*connection->socket, boost::asio::buffer(connection->output),
                                             [connection](const boost::system::error_code&, std::size_t) {
                                                 boost::system::error_code ignored;
                                                 connection->socket->shutdown(Socket::shutdown_both, ignored);
                                                 connection->socket->close(ignored);
                                             });
                });
            accept(acceptor, state);
        });
    }

    std::shared_ptr<State> state_;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
};

// The settings of an RTSP camera model: no HTTP Port, so its cameras start
// without the base-URL probe.
const ::QVLib::CapabilityList* limitsRtspSettings() {
    static const ::QVLib::CapabilityList list = [] {
        ::QVLib::CapabilityList made;
        ::QVLib::Capability text;
        text.type = ::QVLib::Capability::String;
        made.setCapability(::QVLib::ParamName::Name, text);
        made.setCapability(::QVLib::ParamName::Address, text);
        return made;
    }();
    return &list;
}

class Driver : public ::QVLib::BaseHttpApi {
  public:
    struct Entry {
        int id;
        std::string url;
        int32_t mode;
    };
    // `settings`: null for the base driver's (with an HTTP Port).
    Driver(std::string name, const std::vector<Entry>& requests,
           const ::QVLib::CapabilityList* settings = nullptr)
        : name_(std::move(name)), settings_(settings) {
        for (const Entry& e : requests)
            addRequest(e.id, Request(e.url, std::string(), nullptr, 0, e.mode, Request::MethodGet));
    }
    int32_t getKind() const override { return ::QVLib::IpCameraKind; }
    std::string getFriendlyName() const override { return name_; }
    std::string getTypeName() const override { return "Limits." + name_; }
    const ::QVLib::CapabilityList* getCapabilities() const override {
        return settings_ != nullptr ? settings_ : BaseHttpApi::getCapabilities();
    }

  private:
    std::string name_;
    const ::QVLib::CapabilityList* settings_;
};

std::string testPicture() {
    std::ifstream in(std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DetectorLimitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        io_ = std::make_shared<boost::asio::io_context>();
        auto loaders =
            std::make_shared<::QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        streams_ = std::make_shared<::QVLib::Network::InputStreams::InputStreamFactory>(loaders);
        camera_ = std::make_unique<ScriptedCamera>(*io_);
        camera_->answer("/", "<html>camera</html>");
        limits_.clock = clock_;
        limits_.clockRecheck = 2ms;
    }
    void TearDown() override {
        detector_.reset();
        camera_.reset();
        io_->restart();
        io_->poll();
    }

    void addDriver(const std::string& name, const std::vector<Driver::Entry>& requests,
                   const ::QVLib::CapabilityList* settings = nullptr) {
        drivers_.push_back(std::make_unique<Driver>(name, requests, settings));
        registry_.registerApi(drivers_.back()->getTypeName(), drivers_.back().get());
    }
    void addSnapshot(const std::string& name, const std::string& path) {
        addDriver(name, {{::QVLib::arGetJpeg, "{15}://{3}:{9}" + path, Request::ModeOne}});
    }

    void start(const std::string& address = {}) {
        auto camera = ::QVLib::Container::create();
        camera->setParam(::QVLib::ParamName::Address,
                         address.empty() ? "127.0.0.1:" + std::to_string(camera_->port()) : address);
        detector_ = std::make_unique<Detector>(streams_, registry_, camera, limits_);
        detector_->start();
    }

    bool runUntil(const std::function<bool()>& condition) { return QVTest::runUntil(*io_, condition, 60s); }
    // Lets the service loop run a while (many rechecks of the clock) for a
    // check that something did not happen.
    void runAWhile() {
        QVTest::runUntil(
            *io_, [] { return false; }, 100ms);
    }
    // Moves the job's clock, on the thread that runs the loop.
    void advance(std::chrono::milliseconds span) { clock_->advance(span); }

    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<::QVLib::Network::InputStreams::InputStreamFactory> streams_;
    std::unique_ptr<ScriptedCamera> camera_;
    std::shared_ptr<::QVLib::ManualClock> clock_ = std::make_shared<::QVLib::ManualClock>();
    DetectorLimits limits_;
    ::QVLib::DriverRegistry registry_;
    std::vector<std::unique_ptr<Driver>> drivers_;
    std::unique_ptr<Detector> detector_;
};

TEST_F(DetectorLimitsTest, RootProbeThatIsNeverAnsweredEndsAfterFiveSeconds) {
    camera_->hang("/");
    addSnapshot("snapshot", "/a.jpg");
    start();
    ASSERT_TRUE(runUntil([&] { return camera_->count("/") == 1; }));
    advance(4999ms);
    runAWhile();
    EXPECT_EQ(detector_->getHttpState(), Found::Probing);
    advance(1ms);
    ASSERT_TRUE(runUntil([&] { return detector_->isCompleted(); }));
    EXPECT_EQ(detector_->getHttpState(), Found::NoHttp);
    EXPECT_EQ(camera_->requests(), std::vector<std::string>{"/"}) << "no snapshot without HTTP";
}

TEST_F(DetectorLimitsTest, SnapshotRequestThatIsNeverAnsweredEndsAfterFiveSeconds) {
    camera_->hangOthers();
    addSnapshot("first", "/a.jpg");
    addSnapshot("second", "/b.jpg");
    start();
    ASSERT_TRUE(runUntil([&] { return camera_->count("/a.jpg") == 1; }));
    advance(4999ms);
    runAWhile();
    EXPECT_EQ(camera_->count("/b.jpg"), 0);
    advance(1ms);
    ASSERT_TRUE(runUntil([&] { return camera_->count("/b.jpg") == 1; }));
    EXPECT_FALSE(detector_->isCompleted());
    advance(5000ms);
    ASSERT_TRUE(runUntil([&] { return detector_->isCompleted(); }));
    EXPECT_TRUE(detector_->getFound().empty());
}

// Seven drivers whose start-up request is never answered: five stream probes
// run at once; each gives up 15 seconds after its start, and the other two
// take their places.
TEST_F(DetectorLimitsTest, FiveStreamProbesRunAtOnceAndAStartUpEndsAfterFifteenSeconds) {
    camera_->hangOthers();
    for (int i = 1; i <= 7; ++i) {
        addDriver("startup" + std::to_string(i),
                  {{::QVLib::arInit0, "{15}://{3}:{9}/init" + std::to_string(i), Request::ModeOne},
                   {::QVLib::arGetJpeg, "{15}://{3}:{9}/video.mjpg", Request::ModeStream}});
    }
    start();
    ASSERT_TRUE(runUntil([&] { return camera_->count("/init") == 5; }));
    advance(14999ms);
    runAWhile();
    EXPECT_EQ(camera_->count("/init"), 5);
    advance(1ms);
    ASSERT_TRUE(runUntil([&] { return camera_->count("/init") == 7; }));
    runAWhile();
    EXPECT_EQ(camera_->count("/init"), 7);
    EXPECT_FALSE(detector_->isCompleted());
    advance(15000ms);
    ASSERT_TRUE(runUntil([&] { return detector_->isCompleted(); }));
    EXPECT_EQ(camera_->count("/video"), 0) << "no stream without a finished start-up";
}

// A stream that starts and never sends a picture: the probe ends 11 seconds
// after the stream started.
TEST_F(DetectorLimitsTest, StreamWithoutAPictureEndsElevenSecondsAfterItStarted) {
    camera_->hangOthers();
    addDriver("stream", {{::QVLib::arGetJpeg, "{15}://{3}:{9}/video.mjpg", Request::ModeStream}});
    start();
    ASSERT_TRUE(runUntil([&] { return camera_->count("/video.mjpg") == 1; }));
    advance(10999ms);
    runAWhile();
    EXPECT_FALSE(detector_->isCompleted());
    advance(1ms);
    ASSERT_TRUE(runUntil([&] { return detector_->isCompleted(); }));
}

// Snapshot requests that are each abandoned after five seconds: the job as a
// whole ends after three minutes, completed with the drivers not yet tried.
TEST_F(DetectorLimitsTest, JobEndsAfterThreeMinutes) {
    camera_->hangOthers();
    constexpr int kDrivers = 40;
    for (int i = 0; i < kDrivers; ++i) addSnapshot("slow" + std::to_string(i), "/slow" + std::to_string(i));
    start();
    int asked = 0;
    for (auto elapsed = 0s; elapsed < 175s; elapsed += 5s) {
        ASSERT_TRUE(runUntil([&] { return camera_->count("/slow") == asked + 1; })) << elapsed.count();
        ++asked;
        advance(5s);
    }
    ASSERT_TRUE(runUntil([&] { return camera_->count("/slow") == asked + 1; }));
    runAWhile();
    EXPECT_FALSE(detector_->isCompleted());
    advance(5s);
    ASSERT_TRUE(runUntil([&] { return detector_->isCompleted(); }));
    EXPECT_EQ(detector_->getHttpState(), Found::Http);
    EXPECT_LT(camera_->count("/slow"), kDrivers);
    EXPECT_EQ(detector_->getCurrent(), detector_->getMax());
}

// The root probe and the snapshot requests together take at most 3000
// probes; each snapshot path here is a different one, each answered 404.
TEST_F(DetectorLimitsTest, AJobStartsAtMostThreeThousandProbes) {
    ::QVLib::Testing::ScopedLogCapture log;
    for (int i = 0; i < 3100; ++i) addSnapshot("s" + std::to_string(i), "/s" + std::to_string(i));
    start();
    ASSERT_TRUE(runUntil([&] { return detector_->isCompleted(); }));
    EXPECT_EQ(camera_->requests().size(), 3000u);
    EXPECT_TRUE(log.logged("camera-type detection: probe budget used up"));
}

// A camera that answers every path with a picture: drivers sharing a path
// share one picture, and once the job's picture bytes are used up a driver
// is listed without one.
TEST_F(DetectorLimitsTest, PicturesAreKeptOncePerPathWithinTheJobsBudget) {
    const std::string picture = testPicture();
    ASSERT_GT(picture.size(), 1000u);
    camera_->answerOthers(picture, "image/jpeg");
    limits_.pictureBytes = picture.size() * 3 / 2;
    for (const char* name : {"a1", "a2", "a3"}) addSnapshot(name, "/a.jpg");
    for (const char* name : {"b1", "b2"}) addSnapshot(name, "/b.jpg");
    ::QVLib::Testing::ScopedLogCapture log;
    start();
    ASSERT_TRUE(runUntil([&] { return detector_->isCompleted(); }));
    const std::vector<Found> found = detector_->getFound();
    ASSERT_EQ(found.size(), 5u);
    std::map<std::string, const Found*> byName;
    for (const Found& f : found) byName[f.api->getFriendlyName()] = &f;
    ASSERT_TRUE(byName["a1"]->sample);
    for (const char* name : {"a2", "a3"})
        EXPECT_EQ(byName[name]->sample.get(), byName["a1"]->sample.get()) << name;
    for (const char* name : {"b1", "b2"}) {
        EXPECT_FALSE(byName[name]->sample) << name;
        // Still listed as what it sent.
        EXPECT_TRUE(byName[name]->jpeg);
        EXPECT_EQ(byName[name]->width, 320);
        EXPECT_EQ(byName[name]->height, 240);
    }
    int budgetLines = 0;
    for (const auto& call : log.calls())
        budgetLines += call.message.find("picture budget used up") != std::string::npos ? 1 : 0;
    EXPECT_EQ(budgetLines, 1);
}

// The root probe needs the head of a success answer only: an answer that
// never ends (a camera whose root page is its MJPEG stream, or ffmpeg's
// chunked stream of bytes) counts as HTTP at once. Other answers are still
// waited for: one that never ends is no answer.
TEST_F(DetectorLimitsTest, RootProbeEndsAtTheHeadOfASuccessAnswer) {
    const struct {
        const char* name;
        std::string start;
        Found::ProtocolState state;
    } cases[] = {
        {"MJPEG stream",
         "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n"
         "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 4\r\n\r\n\xff\xd8\xff\xd9\r\n",
         Found::Http},
        {"chunked bytes",
         "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4\r\nabcd\r\n",
         Found::Http},
        {"refusal without end", "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n",
         Found::NoHttp},
    };
    addSnapshot("snapshot", "/a.jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        detector_.reset();
        camera_ = std::make_unique<ScriptedCamera>(*io_);
        camera_->answerWithoutEnd("/", c.start);
        start();
        ASSERT_TRUE(runUntil([&] { return camera_->count("/") == 1; }));
        if (c.state == Found::Http) {
            // Before the root probe's time is up.
            ASSERT_TRUE(runUntil([&] { return detector_->getHttpState() != Found::Probing; }));
            EXPECT_EQ(detector_->getHttpState(), Found::Http);
            ASSERT_TRUE(runUntil([&] { return camera_->count("/a.jpg") == 1; }));
        } else {
            runAWhile();
            EXPECT_EQ(detector_->getHttpState(), Found::Probing);
            advance(5s);
            ASSERT_TRUE(runUntil([&] { return detector_->isCompleted(); }));
            EXPECT_EQ(detector_->getHttpState(), c.state);
        }
    }
}

// An address that answers no HTTP is probed for RTSP on its own port, and
// only by drivers whose cameras start without HTTP: one with an HTTP Port
// setting sends its start-up probe of the base URL, as the recorder would
// for a camera of that driver, and opens no stream when that is not
// answered.
TEST_F(DetectorLimitsTest, AddressWithoutHttpIsProbedForRtspOnItsOwnPort) {
    camera_->hang("/");
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(camera_->port());
    // The port check's OPTIONS.
    camera_->answerRaw(base + "/", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE\r\n\r\n");
    addDriver("rtsp-model", {{::QVLib::arGetJpeg, "rtsp://{3}:{9}/model", Request::ModeRtp}},
              limitsRtspSettings());
    addDriver("http-start-up", {{::QVLib::arGetJpeg, "rtsp://{3}:{9}/startup", Request::ModeRtp}});
    start();
    ASSERT_TRUE(runUntil([&] { return camera_->count("/") == 1; }));
    advance(5s);
    ASSERT_TRUE(runUntil([&] { return detector_->getHttpState() == Found::NoHttp; }));
    // The RTSP model's stream opens on the address's port.
    ASSERT_TRUE(runUntil([&] { return camera_->count(base + "/model") >= 1; }));
    // The other driver's start-up probe waits for the base URL, unanswered.
    ASSERT_TRUE(runUntil([&] { return camera_->count("/") == 2; }));
    runAWhile();
    EXPECT_EQ(camera_->count(base + "/startup"), 0);
    advance(15s);
    runAWhile();
    EXPECT_EQ(camera_->count(base + "/startup"), 0);
}

}  // namespace
