// Detection jobs driven through "/qvnvr/cameratypes/detect" and the cameras
// list of "/qvnvr/autodetect/cameras/". The registry holds drivers made here:
// snapshot URLs (two sharing a path that answers, two sharing one that does
// not, one that is redirected to another host), an MJPEG stream, a stream of
// a mode no input stream reads and an RTSP stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Container/BaseHttpApi.h"
#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Discovery/ICameraDiscovery.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "api/detector/Detector.h"
#include "api/endpoints/AutodetectCamerasCRUD.h"
#include "api/endpoints/CameraTypesDetectCRUD.h"
#include "recorder/Recorder/Interfaces/IAutodetectCameras.h"
#include "api/support/EndpointHarness.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace {

using namespace QVTest;
using namespace std::chrono_literals;
using ::QVLib::HttpServer::CameraTypesDetectTypeCRUD;

constexpr auto kJobLimit = 60s;

// A member of the n-th element of the status's "found" list; empty when absent.
std::string foundMember(const std::string& body, std::size_t n, const std::string& key) {
    boost::property_tree::ptree tree;
    try {
        std::istringstream in(body);
        boost::property_tree::read_json(in, tree);
    } catch (const std::exception&) {
        return {};
    }
    const auto list = tree.get_child_optional("found");
    if (!list || list->size() <= n) return {};
    auto it = list->begin();
    std::advance(it, n);
    return it->second.get<std::string>(key, "");
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a driver's cameras are set up with: the base driver's settings, whose
// HTTP Port makes the camera client probe the camera's base URL at start-up,
// or those of an RTSP model (name, address and an RTSP port of 554), which
// reaches its camera over RTSP alone.
enum class Settings { Http, RtspOnly };

const ::QVLib::CapabilityList* rtspModelSettings() {
    static const ::QVLib::CapabilityList list = [] {
        ::QVLib::CapabilityList made;
        ::QVLib::Capability text;
        text.type = ::QVLib::Capability::String;
        made.setCapability(::QVLib::ParamName::Name, text);
        made.setCapability(::QVLib::ParamName::Address, text);
        ::QVLib::Capability port;
        port.type = ::QVLib::Capability::Int;
        port.intDefault = 554;
        made.setCapability(::QVLib::ParamName::PortRTSP, port);
        return made;
    }();
    return &list;
}

class TestDriver : public ::QVLib::BaseHttpApi {
  public:
    TestDriver(std::string name, const std::string& url, int32_t mode, Settings settings)
        : name_(std::move(name)), settings_(settings) {
        addRequest(::QVLib::arGetJpeg,
                   ::QVLib::Request(url, std::string(), nullptr, 0, mode, ::QVLib::Request::MethodGet));
    }
    int32_t getKind() const override { return ::QVLib::IpCameraKind; }
    std::string getFriendlyName() const override { return name_; }
    std::string getTypeName() const override { return "Test." + name_; }
    const ::QVLib::CapabilityList* getCapabilities() const override {
        return settings_ == Settings::RtspOnly ? rtspModelSettings() : BaseHttpApi::getCapabilities();
    }

  private:
    std::string name_;
    Settings settings_;
};

// The drivers the detector tries, registered once per process.
::QVLib::DriverRegistry& testDrivers() {
    static ::QVLib::DriverRegistry registry;
    return registry;
}

void registerDriver(const std::string& name, const std::string& url, int32_t mode,
                    Settings settings = Settings::Http) {
    static std::vector<std::unique_ptr<TestDriver>> drivers;
    drivers.push_back(std::make_unique<TestDriver>(name, url, mode, settings));
    testDrivers().registerApi(drivers.back()->getTypeName(), drivers.back().get());
}

void registerHttpDrivers() {
    static const bool once = [] {
        using R = ::QVLib::Request;
        // Friendly names sort apart from registry order (type names), so the
        // found list's order shows the sorting.
        registerDriver("b-shared", "{15}://{3}:{9}/a.jpg", R::ModeOne);
        registerDriver("A-shared", "{15}://{3}:{9}/a.jpg", R::ModeOne);
        registerDriver("c-missing", "{15}://{3}:{9}/missing.jpg", R::ModeOne);
        registerDriver("d-missing", "{15}://{3}:{9}/missing.jpg", R::ModeOne);
        registerDriver("e-stream", "{15}://{3}:{9}/video.mjpg", R::ModeStream);
        registerDriver("f-tcp", "{15}://{3}:{9}/raw", R::ModeTcp);
        registerDriver("g-redirected", "{15}://{3}:{9}/moved.jpg", R::ModeOne);
        return true;
    }();
    (void)once;
}

// The endpoint over the harness's service loop.
class DetectEndpoint : public ::testing::Test {
  protected:
    void SetUp() override {
        registerHttpDrivers();
        io_ = std::shared_ptr<boost::asio::io_context>(std::shared_ptr<void>(), &harness_.io());
        auto loaders =
            std::make_shared<::QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        streams_ = std::make_shared<::QVLib::Network::InputStreams::InputStreamFactory>(loaders);
        harness_.add("/qvnvr/cameratypes/detect",
                     std::make_shared<CameraTypesDetectTypeCRUD>(streams_, testDrivers()));
        harness_.start();
    }

    int startJob(const std::string& body) {
        const HttpReply reply = harness_.post("/qvnvr/cameratypes/detect", body);
        EXPECT_TRUE(reply.success()) << reply.body;
        EXPECT_EQ(reply.message(), CameraTypesDetectTypeCRUD::kStarted);
        return std::atoi(reply.json("id").c_str());
    }

    HttpReply status(int id) { return harness_.get("/qvnvr/cameratypes/detect/" + std::to_string(id)); }

    // The status once the job has completed (or the last one after the limit).
    HttpReply waitCompleted(int id) {
        const auto deadline = std::chrono::steady_clock::now() + kJobLimit;
        HttpReply reply = status(id);
        while (reply.json("completed") != "true" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            reply = status(id);
        }
        return reply;
    }

    // The "type" members of the found list, in order.
    static std::vector<std::string> foundTypes(const std::string& body) {
        std::vector<std::string> types;
        const std::regex type("\"type\": \"([^\"]*)\"");
        for (std::sregex_iterator it(body.begin(), body.end(), type), end; it != end; ++it)
            types.push_back((*it)[1]);
        return types;
    }

    EndpointHarness harness_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<::QVLib::Network::InputStreams::InputStreamFactory> streams_;
};

// Nothing listens on port 1 of the loopback: the root probe is refused.
const std::string kRefusingAddress = R"({"Address": "127.0.0.1:1"})";

TEST_F(DetectEndpoint, JobsAreNumberedOnceAndAtMostThreeAreKept) {
    for (int expected = 1; expected <= 4; ++expected) EXPECT_EQ(startJob(kRefusingAddress), expected);
    // The fourth evicted the oldest.
    EXPECT_EQ(status(1).message(), CameraTypesDetectTypeCRUD::kInvalidDetector);
    for (int id : {2, 3, 4}) EXPECT_NE(status(id).json("max"), "") << id;

    const HttpReply removed = harness_.request("DELETE", "/qvnvr/cameratypes/detect/2");
    EXPECT_TRUE(removed.success());
    EXPECT_EQ(removed.message(), CameraTypesDetectTypeCRUD::kDeleted);
    EXPECT_EQ(status(2).message(), CameraTypesDetectTypeCRUD::kInvalidDetector);
    EXPECT_EQ(harness_.request("DELETE", "/qvnvr/cameratypes/detect/2").message(),
              CameraTypesDetectTypeCRUD::kInvalidRequest);
    // Ids are never handed out twice.
    EXPECT_EQ(startJob(kRefusingAddress), 5);
    EXPECT_EQ(status(0).message(), CameraTypesDetectTypeCRUD::kInvalidDetector);
    EXPECT_EQ(harness_.get("/qvnvr/cameratypes/detect/abc").message(),
              CameraTypesDetectTypeCRUD::kInvalidDetector);
}

TEST_F(DetectEndpoint, BadBodiesAndRestrictedUsersStartNothing) {
    const struct {
        const char* body;
        const char* message;
    } cases[] = {
        {"not json", CameraTypesDetectTypeCRUD::kBadJson},
        {"[1, 2]", CameraTypesDetectTypeCRUD::kBadJson},
        {R"({"UserName": "admin"})", CameraTypesDetectTypeCRUD::kMissingAddress},
    };
    for (const auto& c : cases) {
        const HttpReply reply = harness_.post("/qvnvr/cameratypes/detect", c.body);
        EXPECT_FALSE(reply.success()) << c.body;
        EXPECT_EQ(reply.message(), c.message) << c.body;
    }
    // The recorder connects where a job says: only role 0 may start or read one.
    EXPECT_EQ(harness_.post("/qvnvr/cameratypes/detect", kRefusingAddress, harness_.as("viewer")).status,
              401);
    const int id = startJob(kRefusingAddress);
    EXPECT_EQ(id, 1) << "the refused requests took no id";
    EXPECT_EQ(harness_.get("/qvnvr/cameratypes/detect/1", harness_.as("viewer")).status, 401);
    EXPECT_EQ(harness_.get("/qvnvr/cameratypes/detect/1", harness_.as("admin")).status, 200);
}

TEST_F(DetectEndpoint, AnAddressWithoutHttpEndsWithTheRtspDriversOnly) {
    const int id = startJob(kRefusingAddress);
    const HttpReply done = waitCompleted(id);
    ASSERT_EQ(done.json("completed"), "true") << done.body;
    EXPECT_EQ(done.json("httpState"), "2");
    EXPECT_EQ(done.json("current"), done.json("max"));
    EXPECT_EQ(done.json("max"), std::to_string(testDrivers().ipCameraApiCount()));
    EXPECT_EQ(done.body.find("\"found\""), std::string::npos) << done.body;

    // "image" must be a number; an index nothing was found under gives the
    // built-in picture.
    EXPECT_EQ(harness_.get("/qvnvr/cameratypes/detect/1?image=x").message(), "incorrect request");
    const HttpReply none = harness_.get("/qvnvr/cameratypes/detect/1?image=7");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.header("Content-Type"), "image/jpeg");
}

class DetectorPeer : public DetectEndpoint {};

TEST_F(DetectorPeer, SnapshotsAndStreamsAnsweringWithCredentialsAreFound) {
    QV_REQUIRE_PEER(havePython3(), "python3 is needed for the HTTP camera");
    const std::string picture = std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg";
    const std::string otherLog = ::testing::TempDir() + "detect-other-host.log";
    const std::string cameraLog = ::testing::TempDir() + "detect-camera.log";
    std::remove(otherLog.c_str());
    std::remove(cameraLog.c_str());
    // Another host the camera sends the redirected snapshot to: it must never
    // be asked (with or without the job's credentials).
    auto other = startPythonPeer("detect_http_camera.py", {"--picture", picture, "--snapshot", "/a.jpg=none",
                                                           "--request-log", otherLog});
    ASSERT_TRUE(other->started() && other->port() > 0);
    auto camera = startPythonPeer(
        "detect_http_camera.py", {"--picture", picture, "--user", "adm", "--password", "p@ss:w", "--snapshot",
                                  "/a.jpg=basic", "--mjpeg", "/video.mjpg=digest", "--redirect",
                                  "/moved.jpg=http://localhost:" + std::to_string(other->port()) + "/a.jpg",
                                  "--request-log", cameraLog});
    ASSERT_TRUE(camera->started() && camera->port() > 0);

    ::QVLib::Testing::ScopedLogCapture log;
    const int id = startJob(R"({"Address": "http://127.0.0.1:)" + std::to_string(camera->port()) +
                            R"(/ignored/path", "UserName": "adm", "Password": "p@ss:w"})");
    const HttpReply done = waitCompleted(id);
    ASSERT_EQ(done.json("completed"), "true") << done.body;
    EXPECT_EQ(done.json("httpState"), "1");
    EXPECT_EQ(done.json("current"), done.json("max"));
    // In the byte order of the friendly names, upper-case first.
    EXPECT_EQ(foundTypes(done.body),
              (std::vector<std::string>{"Test.A-shared", "Test.b-shared", "Test.e-stream"}))
        << done.body;
    EXPECT_EQ(foundMember(done.body, 0, "codec"), "JPEG");
    EXPECT_EQ(foundMember(done.body, 0, "width"), "320");
    EXPECT_EQ(foundMember(done.body, 0, "height"), "240");

    // Each found driver's picture under its index.
    const std::string index = foundMember(done.body, 2, "index");
    const HttpReply image = harness_.get("/qvnvr/cameratypes/detect/1?image=" + index);
    EXPECT_EQ(image.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(image.body.substr(0, 3), "\xff\xd8\xff");

    const std::string requests = readWhole(cameraLog);
    auto count = [&](const std::string& line) {
        int n = 0;
        for (std::size_t at = requests.find(line); at != std::string::npos; at = requests.find(line, at + 1))
            ++n;
        return n;
    };
    // The failing template was asked once for both of its drivers.
    EXPECT_EQ(count("/missing.jpg "), 1) << requests;
    // The root probe went to "/" whatever path the address held.
    EXPECT_EQ(count("/ignored"), 0) << requests;
    EXPECT_GE(count("/ -"), 1) << requests;
    // Credentials only in answer to the camera's challenges, in their scheme.
    EXPECT_GE(count("/a.jpg Basic"), 2) << requests;
    EXPECT_GE(count("/video.mjpg Digest"), 1) << requests;
    EXPECT_EQ(readWhole(otherLog), "") << "the redirect was followed";

    // The stream of a mode no input stream reads ended its probe with a log line.
    bool logged = false;
    for (const auto& call : log.calls())
        logged = logged || call.comment.find("stream mode of Test.f-tcp") != std::string::npos;
    EXPECT_TRUE(logged);
}

// A camera that answers only RTSP, on the port the address gives (its HTTP
// answer on that port, the RTSP server's tunnelling refusal, never ends).
// Found: the RTSP drivers that use that port, whether their URL names it or
// it is tried besides their own RTSP port. Not found: one whose path the
// camera does not serve.
TEST_F(DetectorPeer, AddressWithoutHttpIsProbedWithRtspDriversOnItsOwnPort) {
    QV_REQUIRE_PEER(rtspCameraCanRun(), "the GStreamer RTSP camera needs python3-gi and GStreamer");
    // A path of its own for each driver: clients joining one shared stream
    // at the same moment can bring the RTSP server down.
    auto rtsp = startRtspCamera({"--user", "viewer", "--password", "s3cret", "--path", "/r", "--path", "/s"});
    ASSERT_TRUE(rtsp->started() && rtsp->port() > 0);
    using R = ::QVLib::Request;
    registerDriver("r-rtsp-address-port", "rtsp://{3}:{9}/r", R::ModeRtp, Settings::RtspOnly);
    registerDriver("s-rtsp-own-port", "rtsp://{3}:{86}/s", R::ModeRtp, Settings::RtspOnly);
    registerDriver("u-rtsp-other-path", "rtsp://{3}:{9}/nothing", R::ModeRtp, Settings::RtspOnly);

    const int id = startJob(R"({"Address": "127.0.0.1:)" + std::to_string(rtsp->port()) +
                            R"(", "UserName": "viewer", "Password": "s3cret"})");
    const HttpReply done = waitCompleted(id);
    ASSERT_EQ(done.json("completed"), "true") << done.body;
    EXPECT_EQ(done.json("httpState"), "2");
    EXPECT_EQ(foundTypes(done.body),
              (std::vector<std::string>{"Test.r-rtsp-address-port", "Test.s-rtsp-own-port"}))
        << done.body;
    EXPECT_EQ(foundMember(done.body, 0, "codec"), "H264");
    // An H.264 key frame is no picture this endpoint can send.
    const HttpReply image =
        harness_.get("/qvnvr/cameratypes/detect/1?image=" + foundMember(done.body, 0, "index"));
    EXPECT_EQ(image.header("Content-Type"), "image/jpeg");
}

// An ffmpeg MJPEG camera that sends its stream whatever the path, the root
// page included: the root probe, which never sees that answer end, counts
// its head as the address answering HTTP, and the MJPEG driver is found.
TEST_F(DetectorPeer, CameraWhoseRootPageIsAnEndlessStreamAnswersHttp) {
    QV_REQUIRE_PROGRAMS("ffmpeg");
    QV_REQUIRE_PEER(havePython3(), "python3 is needed for the MJPEG camera");
    auto camera = startPythonPeer("mjpeg_ffmpeg_camera.py");
    ASSERT_TRUE(camera->started() && camera->port() > 0);

    const int id = startJob(R"({"Address": "127.0.0.1:)" + std::to_string(camera->port()) + R"("})");
    // The snapshot drivers wait their whole limit on the endless answers:
    // the stream driver's result is enough.
    const auto deadline = std::chrono::steady_clock::now() + kJobLimit;
    HttpReply reply = status(id);
    while (foundTypes(reply.body).empty() && reply.json("completed") != "true" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        reply = status(id);
    }
    EXPECT_EQ(reply.json("httpState"), "1") << reply.body;
    EXPECT_EQ(foundTypes(reply.body), std::vector<std::string>{"Test.e-stream"}) << reply.body;
    EXPECT_EQ(foundMember(reply.body, 0, "codec"), "JPEG");
    EXPECT_EQ(foundMember(reply.body, 0, "width"), "320");
}

// ---------------------------------------------------------------------------
// Autodetected cameras

class FakeDiscovery : public ::QVLib::Recorder::CRUD::IAutodetectCameras {
  public:
    int startAutodetect() override {
        ++starts;
        return 0;
    }
    int getAutodetectedCameras(std::vector<::QVLib::DiscoveredCamera>& out) override {
        ++reads;
        out.insert(out.end(), cameras.begin(), cameras.end());
        return 0;
    }
    std::atomic<int> starts{0};
    std::atomic<int> reads{0};
    std::vector<::QVLib::DiscoveredCamera> cameras;
};

::QVLib::DiscoveredCamera device(std::string name, std::string brand, std::vector<std::string> addresses,
                                 ::QVLib::IHttpApi* api = nullptr) {
    ::QVLib::DiscoveredCamera camera;
    camera.name = std::move(name);
    camera.brand = std::move(brand);
    camera.addresses = std::move(addresses);
    camera.api = api;
    return camera;
}

TEST(AutodetectCameras, AnswerListsDriversKnownAndUnknownDevicesApart) {
    using ::QVLib::HttpServer::CRUD::writeAutodetectedCameras;
    EXPECT_EQ(writeAutodetectedCameras({}), "{\n\"cameras\":[]\n}");

    registerHttpDrivers();
    ::QVLib::IHttpApi* driver = testDrivers().findApi("Test.A-shared");
    ASSERT_NE(driver, nullptr);
    const std::string text = writeAutodetectedCameras({
        device("Brevanto Box", "Brevanto", {"http://10.0.0.9"}),
        device("Lobby", "", {"10.0.0.5"}),
        device("My Brevanto", "Acme", {"https://10.0.0.6:8443/x", "bad host"}),
        device("Brevanto Cam", "", {}, driver),
    });
    const std::string expected = R"({
"cameras":[{
    "DeviceType": "Test.A-shared",
    "DeviceTypeFriendlyName": "A-shared",
    "values": {
        "Name": "Brevanto Cam"
    },
    "Address": ""
}
],
"unknown":[{
    "values": {
        "Name": "Lobby"
    },
    "Address": [
        {
            "Address": "10.0.0.5",
            "Protocol": "http",
            "Port": "80",
            "friendlyAddress": "10.0.0.5"
        }
    ]
}
,{
    "Brand": "Acme",
    "values": {
        "Name": "My Brevanto"
    },
    "Address": [
        {
            "Address": "10.0.0.6",
            "Protocol": "https",
            "Port": "8443",
            "friendlyAddress": "https:\/\/10.0.0.6:8443\/x"
        }
    ]
}
]
})";
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(isValidJson(text) || !havePython3());
}

TEST(AutodetectCameras, ListRequestsDuringOneWaitShareOneAnswer) {
    FakeDiscovery discovery;
    discovery.cameras = {device("Lobby", "", {"http://10.0.0.5:8080"})};
    EndpointHarness harness;
    // Long enough for both requests to arrive within one wait.
    harness.add("/qvnvr/autodetect/cameras/", std::make_shared<::QVLib::HttpServer::CRUD::AutodetectCameras>(
                                                  &discovery, harness.io(), 1500ms));
    harness.start();
    auto first = std::async(std::launch::async, [&] { return harness.get("/qvnvr/autodetect/cameras/"); });
    while (discovery.starts.load() < 1) std::this_thread::sleep_for(5ms);
    auto second = std::async(std::launch::async, [&] { return harness.get("/qvnvr/autodetect/cameras/"); });
    const HttpReply a = first.get();
    const HttpReply b = second.get();
    EXPECT_EQ(discovery.starts.load(), 2) << "each request sends fresh probes";
    EXPECT_EQ(discovery.reads.load(), 1) << "one wait answered both";
    EXPECT_EQ(a.body, b.body);
    EXPECT_NE(a.body.find("\"friendlyAddress\": \"http:\\/\\/10.0.0.5:8080\""), std::string::npos) << a.body;
    // A later request waits anew.
    EXPECT_EQ(harness.get("/qvnvr/autodetect/cameras/").body, a.body);
    EXPECT_EQ(discovery.reads.load(), 2);
}

}  // namespace
