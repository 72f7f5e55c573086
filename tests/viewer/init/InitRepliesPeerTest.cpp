// The recorder's init replies as a running qvrecorder gives them, fetched
// through the viewer's loaders and read into a client Container.

#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "app/recorder/QvrecorderChild.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "support/Peers.h"
#include "viewer/init/InitRequestFactory.h"

namespace Viewer {
namespace {

using QVLib::Container;
using QVLib::ParamName;

class Outcome final : public Bridge::QVUrlLoaderCallback {
  public:
    void urlLoaderComplete(Bridge::QVIObjCUrlLoader&) override { ++completes; }
    void urlLoaderDidFailWithError(Bridge::QVIObjCUrlLoader&, const Bridge::LoaderError&) override {
        ++failures;
    }
    int completes = 0, failures = 0;
};

class RecorderInitReplies : public QVTest::Qvrecorder {
  protected:
    RecorderInitReplies() {
        Bridge::LoaderContext context;
        context.clock = QVLib::makeSystemClock();
        context.streams = streams;
        loaders = std::make_shared<Bridge::QVUrlLoaderFactory>(context);
    }

    // The client Container of the recorder, as the viewer holds it.
    void makeClient() {
        client = Container::create();
        client->setApi(QVLib::VelmoraNvrApi::getInstance());
        client->setParam(ParamName::Id, "0");
        client->setParam(ParamName::Protocol, "http");
        client->setParam(ParamName::Address, "127.0.0.1");
        client->setParam(ParamName::Port, std::to_string(httpPort()));
        client->setParam(ParamName::Password, token());
    }

    // Runs init request `index` and reads its reply; the parser's result,
    // or 100 when the request itself failed.
    int initRequest(int index) {
        QVLib::Request request;
        EXPECT_TRUE(QVLib::VelmoraNvrApi::getInstance()->getRequest(index, request));
        auto outcome = std::make_shared<Outcome>();
        Bridge::UrlLoaderPtr loader = loaders->loaderWithRequest(request, outcome, index, client.get());
        EXPECT_EQ(loader->connect(), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->completes + outcome->failures > 0; }, 20000));
        loader->clearDelegate();
        if (outcome->completes != 1) return 100;
        auto parser = QVInitRequestFactory().initParserForApi(client->getApi());
        EXPECT_NE(parser, nullptr);
        error.clear();
        return parser->parseInitRequest(index, *loader, client.get(), error);
    }

    Container* childWithName(const std::string& name) const {
        return client->findChild(ParamName::Name, name);
    }

    QVTest::IoThread io;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> core =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io.io, QVLib::makeSystemClock());
    std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory> streams =
        std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core);
    std::shared_ptr<Bridge::QVUrlLoaderFactory> loaders;
    QVLib::AutoContainer client;
    std::string error;
};

TEST_F(RecorderInitReplies, TheSystemAndCameraListOfARunningRecorderFillTheClient) {
    QV_REQUIRE_PROGRAMS("curl");
    startOnPickedPorts(Https::Off);
    ASSERT_TRUE(waitStarted()) << console();
    // Cameras whose streams lead nowhere: only the list matters here.
    const int gate = addDevice(R"({"DeviceType": " IpCamera.mjpeg", "Name": "Gate",)"
                               R"( "StreamUri": "http://127.0.0.1:9/"})");
    const int yard = addDevice(R"({"DeviceType": " IpCamera.mjpeg", "Name": "Yard",)"
                               R"( "StreamUri": "http://127.0.0.1:9/"})");
    ASSERT_GE(gate, 0);
    ASSERT_GE(yard, 0);

    makeClient();
    // A camera the viewer knew under an old name, and one the recorder no
    // longer has.
    Container* known = client->createChild();
    known->setParam(ParamName::Id, std::to_string(gate));
    known->setParam(ParamName::Name, "Old gate");
    Container* gone = client->createChild();
    gone->setParam(ParamName::Id, "999");
    gone->setParam(ParamName::Name, "Removed");

    ASSERT_EQ(initRequest(0), QVInitRequestParserProtocol::kSendNext) << error;
    const std::string version =
        QVTest::firstMatch(api("GET", httpUrl("/qvnvr/system/system")).body, "\"version\": \"([^\"]*)\"");
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(client->getParam(ParamName::V, false), version);

    ASSERT_EQ(initRequest(1), QVInitRequestParserProtocol::kDone) << error;
    ASSERT_EQ(client->getChildCount(), 2);
    EXPECT_EQ(childWithName("Removed"), nullptr);
    EXPECT_EQ(known->getParam(ParamName::Name, false), "Gate");
    const Container* added = childWithName("Yard");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->getParam(ParamName::Id, false), std::to_string(yard));
    EXPECT_EQ(added->getParamInt(ParamName::IsCamera, false), 1);
    EXPECT_EQ(added->getParamInt(ParamName::IsRecording, false), 1);
    const std::string listed = api("GET", httpUrl("/qvnvr/devices")).body;
    if (listed.find("\"UUID\"") != std::string::npos) {
        EXPECT_FALSE(added->getParam(ParamName::UUID, false).empty()) << listed;
    }

    // A camera deleted on the recorder leaves the client at the next reading.
    EXPECT_EQ(api("DELETE", httpUrl("/qvnvr/devices/" + std::to_string(gate))).status, 200);
    ASSERT_EQ(initRequest(1), QVInitRequestParserProtocol::kDone) << error;
    ASSERT_EQ(client->getChildCount(), 1);
    EXPECT_EQ(client->getChild(0)->getParam(ParamName::Name, false), "Yard");

    // A wrong token gets no reply to read; the client stays as it was.
    client->setParam(ParamName::Password, "not-the-token");
    EXPECT_EQ(initRequest(1), 100);
    EXPECT_EQ(client->getChildCount(), 1);
}

}  // namespace
}  // namespace Viewer
