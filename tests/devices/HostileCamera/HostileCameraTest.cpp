// Cameras whose start-up replies are built to hurt, each met by the camera
// client as the recorder runs it (a scripted camera on 127.0.0.1, the real
// driver and reply parser): counts far beyond what a camera has, lists of
// thousands of entries, replies the parser cannot hold. Each must end as a
// bounded camera or a failed start-up with a reason, never as an exception
// on the service thread's loop.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Container/BaseHttpApi.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Network/Parser/Rules.h"
#include "QVLib/Network/Parser/TextNameValuePairsParser.h"
#include "devices/Axis/AxisInitRequestParser.h"
#include "devices/Catalogue/DynamicJsonApiColl.h"
#include "devices/Catalogue/DynamicJsonCamera.h"
#include "devices/DriverTestUtil.h"
#include "devices/Axis/AxisIpCameras.h"
#include "devices/ONVIF/OnvifInitRequestParser.h"
#include "devices/ONVIF/OnvifIpCamera.h"
#include "devices/Panasonic/PanasonicInitRequestParser.h"
#include "devices/Panasonic/PanasonicIpCameras.h"
#include "recorder/Recorder/Graph/CameraClient.h"
#include "recorder/Recorder/Graph/CameraClientTestSupport.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace QVLib {
namespace {

using Network::Parser::InitComplete;
using Recorder::CameraClient;
using Testing::RecordingClientDelegate;

// Answers each request, body read in full, with the reply scripted for the
// first key found in its head or body (an ONVIF operation name, a path), or
// with 404; then closes. Records the key each request matched.
class KeyedHttpCamera {
  public:
    struct State {
        std::vector<std::pair<std::string, std::string>> replies;  // key, whole reply
        std::vector<std::string> matched;
    };

    explicit KeyedHttpCamera(boost::asio::io_context& io)
        : state_(std::make_shared<State>()),
          acceptor_(std::make_shared<boost::asio::ip::tcp::acceptor>(
              io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0))) {
        accept(acceptor_, state_);
    }
    ~KeyedHttpCamera() {
        boost::system::error_code ignored;
        acceptor_->close(ignored);
    }
    KeyedHttpCamera(const KeyedHttpCamera&) = delete;
    KeyedHttpCamera& operator=(const KeyedHttpCamera&) = delete;

    int port() const { return acceptor_->local_endpoint().port(); }
    void respond(const std::string& key, const std::string& body, const char* type = "text/plain") {
        state_->replies.emplace_back(key, std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type +
                                              "\r\nContent-Length: " + std::to_string(body.size()) +
                                              "\r\nConnection: close\r\n\r\n" + body);
    }
    const std::vector<std::string>& matched() const { return state_->matched; }

  private:
    struct Connection {
        explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
        boost::asio::ip::tcp::socket socket;
        boost::asio::streambuf input;
        std::string request;
        std::string output;
    };

    static void accept(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor,
                       std::shared_ptr<State> state) {
        auto& a = *acceptor;
        a.async_accept(
            [acceptor, state](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
                if (error) return;
                auto connection = std::make_shared<Connection>(std::move(socket));
                boost::asio::async_read_until(
                    connection->socket, connection->input, "\r\n\r\n",
                    [connection, state](const boost::system::error_code& readError, std::size_t headBytes) {
                        if (readError) return;
                        const auto data = connection->input.data();
                        const std::string buffered(boost::asio::buffers_begin(data),
                                                   boost::asio::buffers_end(data));
                        connection->request = buffered;
                        connection->input.consume(buffered.size());
                        std::size_t length = 0;
                        const std::size_t at = buffered.find("Content-Length:");
                        if (at != std::string::npos && at < headBytes)
                            length = std::stoul(buffered.substr(at + 15));
                        const std::size_t have = buffered.size() - headBytes;
                        const std::size_t missing = length > have ? length - have : 0;
                        auto answer = [connection, state](const boost::system::error_code&, std::size_t) {
                            const auto rest = connection->input.data();
                            connection->request.append(boost::asio::buffers_begin(rest),
                                                       boost::asio::buffers_end(rest));
                            connection->output =
                                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                            for (const auto& [key, reply] : state->replies) {
                                if (connection->request.find(key) == std::string::npos) continue;
                                state->matched.push_back(key);
                                connection->output = reply;
                                break;
                            }
                            boost::asio::async_write(
                                connection->socket, boost::asio::buffer(connection->output),
                                [connection](const boost::system::error_code&, std::size_t) {
                                    boost::system::error_code ignored;
                                    connection->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both,
                                                                ignored);
                                    connection->socket.close(ignored);
                                });
                        };
                        boost::asio::async_read(connection->socket, connection->input,
                                                boost::asio::transfer_exactly(missing), answer);
                    });
                accept(acceptor, state);
            });
    }

    std::shared_ptr<State> state_;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
};

class HostileCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        peer_ = std::make_unique<KeyedHttpCamera>(*io_);
        delegate_ = std::make_shared<RecordingClientDelegate>();
    }
    void TearDown() override {
        if (client_) client_->close();
        peer_.reset();
        QVTest::drain(*io_);
    }

    AutoContainer cameraOn(IHttpApi* driver) {
        AutoContainer camera = Container::create();
        camera->setApi(driver);
        camera->setParam(ParamName::Name, "Hostile");
        camera->setParam(ParamName::Address, "127.0.0.1");
        camera->setParamInt(ParamName::Port, peer_->port());
        camera->setParam(ParamName::Protocol, "http");
        return camera;
    }

    // The start-up as the recording graph runs it; true once it has ended.
    bool startUp(const AutoContainer& camera) {
        client_ = std::make_shared<CameraClient>(delegate_, camera.get(), loaders_);
        client_->init();
        return QVTest::runUntil(*io_, [&] { return delegate_->results() > 0; });
    }

    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    std::unique_ptr<KeyedHttpCamera> peer_;
    std::shared_ptr<RecordingClientDelegate> delegate_;
    std::shared_ptr<CameraClient> client_;
};

bool loggedContaining(const Testing::ScopedLogCapture& log, const std::string& text) {
    for (const auto& call : log.calls()) {
        if (call.message.find(text) != std::string::npos) return true;
    }
    return false;
}

// --- Axis ------------------------------------------------------------------------------

// The reply that took the service down: about 85 bytes that asked for two
// thousand million input choices.
TEST_F(HostileCameraTest, AxisInputCountFailsTheStartUpWithoutBuildingAnything) {
    Testing::ScopedLogCapture log;
    peer_->respond("/axis-cgi/param.cgi",
                   "root.ImageSource.NbrOfSources=2147483647\r\nroot.Brand.ProdShortName=AXIS Q7436\r\n");
    AutoContainer camera = cameraOn(AxisVapix3IpCamera::getInstance());
    ASSERT_TRUE(startUp(camera));
    EXPECT_EQ(delegate_->failed, 1);
    EXPECT_EQ(client_->getStatus().initError, "Unexpected number of inputs");
    EXPECT_EQ(camera->getApi(), AxisVapix3IpCamera::getInstance()) << "no fall-back to older generations";
    EXPECT_FALSE(camera->getCapabilities().hasCapability(ParamName::InputChannel));
    EXPECT_EQ(peer_->matched().size(), 1u);
    EXPECT_TRUE(loggedContaining(log, "input count beyond the limit refused"));
}

TEST_F(HostileCameraTest, AxisListsOfThousandsAreCut) {
    std::string reply = "root.ImageSource.NbrOfSources=4\nroot.Properties.Image.Resolution=";
    for (int i = 1; i <= 5000; ++i) reply += (i > 1 ? "," : "") + std::to_string(i) + "x" + std::to_string(i);
    reply += "\n";
    for (int i = 1; i <= 5000; ++i) reply += "root.PTZ.PresetPos.P" + std::to_string(i) + ".Label=x\n";
    peer_->respond("/axis-cgi/param.cgi", reply);
    AutoContainer camera = cameraOn(AxisVapix3IpCamera::getInstance());
    ASSERT_TRUE(startUp(camera));
    EXPECT_EQ(delegate_->complete, 1);
    EXPECT_EQ(camera->getApi(), AxisVapix3IpCamera4Channels::getInstance());
    EXPECT_EQ(camera->getChildCount(), kMaxPtzPresets);
    EXPECT_EQ(static_cast<int>(camera->getResolutions().size()),
              Devices::AxisInitRequestParser::kMaxResolutions);
}

// --- ONVIF -----------------------------------------------------------------------------

std::string soap(const std::string& body) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>" +
           body + "</s:Body></s:Envelope>";
}

// An ONVIF camera as far as its profiles; `profiles` is the GetProfiles body.
void scriptOnvif(KeyedHttpCamera& peer, const std::string& profiles) {
    const char* type = "application/soap+xml";
    peer.respond(
        "GetDeviceInformation",
        soap(
            "<tds:GetDeviceInformationResponse><tds:Manufacturer>M</tds:Manufacturer><tds:Model>X</tds:Model>"
            "</tds:GetDeviceInformationResponse>"),
        type);
    peer.respond(
        "GetCapabilities",
        soap("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>http://10.9.9.9/onvif/media"
             "</tt:XAddr></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>"),
        type);
    peer.respond("GetProfiles", profiles, type);
    peer.respond(
        "GetStreamUri",
        soap("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://10.9.9.9/live</tt:Uri></trt:MediaUri>"
             "</trt:GetStreamUriResponse>"),
        type);
    peer.respond("GetVideoEncoderConfigurations", soap("<trt:GetVideoEncoderConfigurationsResponse/>"), type);
}

TEST_F(HostileCameraTest, OnvifProfilesOfThousandsAreCut) {
    std::string many;
    for (int i = 0; i < 3000; ++i) {
        many +=
            "<trt:Profiles token=\"p" + std::to_string(i) +
            "\"><tt:VideoEncoderConfiguration><tt:Encoding>H264</tt:Encoding></tt:VideoEncoderConfiguration>"
            "</trt:Profiles>";
    }
    scriptOnvif(*peer_, soap("<trt:GetProfilesResponse>" + many + "</trt:GetProfilesResponse>"));
    AutoContainer camera = cameraOn(OnvifIpCamera::getInstance());
    ASSERT_TRUE(startUp(camera));
    EXPECT_EQ(delegate_->complete, 1) << client_->getStatus().initError;
    const CapabilityList own = camera->getCapabilities();
    EXPECT_EQ(Testing::capabilityOf(own, ParamName::Profile).values.size(),
              static_cast<std::size_t>(Devices::OnvifInitRequestParser::kMaxProfiles));
    EXPECT_EQ(camera->getParam(ParamName::Profile, false), "p0");
}

TEST_F(HostileCameraTest, OnvifRepliesTheReaderRefusesFailTheStartUp) {
    const struct {
        const char* name;
        std::string profiles;
    } cases[] = {
        {"malformed markup", soap(std::string(100000, '<') + "a>")},
        {"deeper than any document", soap([] {
             std::string deep;
             for (int i = 0; i < 5000; ++i) deep += "<a>";
             return deep;
         }())},
        {"larger than any document", soap(std::string(2 * 1024 * 1024, 'x'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        scriptOnvif(*peer_, c.profiles);
        AutoContainer camera = cameraOn(OnvifIpCamera::getInstance());
        ASSERT_TRUE(startUp(camera));
        EXPECT_EQ(delegate_->failed, 1);
        EXPECT_FALSE(camera->getCapabilities().hasCapability(ParamName::Profile));
    }
}

// --- A camera described by data: name-value replies and rules ----------------------------

// A driver whose start-up reply is read as the camera descriptions ask:
// name-value pairs, then rules that set the model and the PTZ abilities.
class NameValueDriver : public BaseHttpApi {
  public:
    NameValueDriver(std::string ptzFilter, int32_t presetCount)
        : ptzFilter_(std::move(ptzFilter)), presetCount_(presetCount) {
        addRequest(arInit0, Request("{15}://{3}:{9}/cgi-bin/Param.cgi?action=list", std::string(), nullptr, 0,
                                    Request::ModeOne, Request::MethodGet, 0));
    }
    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "Described | Camera"; }
    std::string getTypeName() const override { return "Described.Camera"; }
    int getInitRequestParser(int, Network::Parser::IInitRequestParserPtr& out) const override {
        out = std::make_shared<Parser>(ptzFilter_, presetCount_);
        return 0;
    }

  private:
    class Parser : public Network::Parser::IInitRequestParser {
      public:
        Parser(const std::string& ptzFilter, int32_t presetCount)
            : model_("sysinfo.modelname", static_cast<int32_t>(ParamName::ModelName), "_1"),
              ptz_(ptzFilter, "Continuous8|ContinuousZoom|Presets", presetCount) {}
        int parse(int, const uint8_t* begin, const uint8_t* end, Container* camera,
                  std::string& error) override {
            Network::Parser::TextNameValuePairsParser pairsParser("\n", "=");
            Network::Parser::NameValuePairs pairs;
            if (pairsParser.parse(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end),
                                  pairs) != 0) {
                error = "Unreadable reply";
                return -1;
            }
            model_.apply(pairs, camera);
            ptz_.apply(pairs, camera);
            return InitComplete;
        }

      private:
        Network::Parser::SetParameterRule model_;
        Network::Parser::SetPtzRule ptz_;
    };

    std::string ptzFilter_;
    int32_t presetCount_;
};

TEST_F(HostileCameraTest, DescribedCameraRepliesAndCountsAreBounded) {
    struct Case {
        const char* name;
        std::string ptzFilter;
        int32_t presetCount;
        std::string reply;
        bool completes;
        int presets;
    };
    std::string manyPairs;
    for (std::size_t i = 0; i <= Network::Parser::TextNameValuePairsParser::kMaxPairs; ++i)
        manyPairs += "k=v\n";
    const std::vector<Case> cases = {
        {"a preset count beyond any camera", "ptzcfg.", 2147483647, "sysinfo.modelname=CNB\nptzcfg.x=1\n",
         true, 0},
        {"pairs beyond the parser's limit", "ptzcfg.", 9, manyPairs, false, 0},
        {"a filter the rules cannot compile", "ptzcfg.(", 9, "ptzcfg.x=1\n", false, 0},
        {"an ordinary reply", "ptzcfg.", 9, "sysinfo.modelname=CNB\nptzcfg.x=1\n", true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        peer_->respond("/cgi-bin/Param.cgi", c.reply);
        NameValueDriver driver(c.ptzFilter, c.presetCount);
        AutoContainer camera = cameraOn(&driver);
        ASSERT_TRUE(startUp(camera));
        EXPECT_EQ(delegate_->complete, c.completes ? 1 : 0) << client_->getStatus().initError;
        EXPECT_EQ(camera->getChildCount(), c.presets);
        client_->close();
        client_.reset();
    }
}

// The stored "CNB | RTSP" description names eight presets of its own and its
// start-up reply rule declares nine: the camera lists 1..9, each once.
TEST_F(HostileCameraTest, CnbRtspCameraListsEachPresetOnce) {
    std::string description;
    for (const Devices::JsonDescription& d : Devices::DynamicJsonApiColl::descriptions()) {
        if (d.file.find("CNBIpCamera.RTSP") != std::string_view::npos) description = std::string(d.text);
    }
    ASSERT_FALSE(description.empty());
    Devices::DynamicJsonCamera driver(description, {});
    ASSERT_EQ(driver.getPresetCount(), 8);
    for (const char* reply : {"sysinfo.modelname=CNB\nptzcfg.x=1\n", "sysinfo.modelname=CNB\n"}) {
        SCOPED_TRACE(reply);
        TearDown();
        SetUp();
        peer_->respond("/cgi-bin/Param.cgi", reply);
        AutoContainer camera = cameraOn(&driver);
        ASSERT_TRUE(startUp(camera));
        ASSERT_EQ(delegate_->complete, 1) << client_->getStatus().initError;
        std::vector<std::string> ids;
        for (int i = 0; i < camera->getChildCount(); ++i)
            ids.push_back(camera->getChild(i)->getParam(ParamName::Id, false));
        std::vector<std::string> expected;
        const int count = std::string(reply).find("ptzcfg") != std::string::npos ? 9 : 8;
        for (int i = 1; i <= count; ++i) expected.push_back(std::to_string(i));
        EXPECT_EQ(ids, expected);
        client_->close();
        client_.reset();
    }
}

// --- Panasonic -------------------------------------------------------------------------

TEST_F(HostileCameraTest, PanasonicRepliesCannotGrowTheCameraOrItsTexts) {
    struct Case {
        const char* name;
        std::string reply;
        bool completes;
        int presets;
    };
    std::string manyFunctions = "ModelName:WV-SC385\r\n";
    for (int i = 0; i < 20000; ++i) manyFunctions += "Function:1e\r\n";
    const std::vector<Case> cases = {
        {"thousands of PTZ function lines", manyFunctions, true,
         Devices::PanasonicInitRequestParser::kPresetCount},
        {"a model name of a megabyte", "ModelName:" + std::string(1 << 20, 'W') + "\r\n", false, 0},
        {"a model name with control characters", "ModelName:BB-HCM\x1b[2J735\r\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        peer_->respond("/Get", c.reply);
        AutoContainer camera = cameraOn(PanasonicNewIpCamera::getInstance());
        ASSERT_TRUE(startUp(camera));
        EXPECT_EQ(delegate_->complete, c.completes ? 1 : 0) << client_->getStatus().initError;
        if (!c.completes) {
            EXPECT_EQ(client_->getStatus().initError, "unknown model");
        }
        EXPECT_EQ(camera->getChildCount(), c.presets);
        EXPECT_LE(camera->getParam(ParamName::ModelName, false).size(),
                  Devices::PanasonicInitRequestParser::kMaxModelName + 10);
        client_->close();
        client_.reset();
    }
}

}  // namespace
}  // namespace QVLib
