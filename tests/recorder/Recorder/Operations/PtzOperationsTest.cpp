#include "recorder/Recorder/Operations/PtzOperations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "OperationsTestSupport.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "recorder/Recorder/Graph/CameraClient.h"
#include "recorder/Recorder/Graph/CameraClientTestSupport.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace QVLib::Recorder {
namespace {

// A camera whose graph runs a camera client against a scripted camera on
// 127.0.0.1, and a second camera without a graph.
class PtzOperationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        peer_ = std::make_unique<Testing::ScriptedHttpCamera>(*io_);
        driver_ = std::make_unique<Testing::ScriptedDriver>();
        driver_->add(204, "ptz/left");
        driver_->add(222, "goto?preset={1}");
        camera_ = config_.addCamera(2, "Gate");
        camera_->setApi(driver_.get());
        camera_->setParam(ParamName::Address, "127.0.0.1");
        camera_->setParamInt(ParamName::Port, peer_->port());
        camera_->setParam(ParamName::Protocol, "http");
        camera_->createChild()->setParam(ParamName::Id, "5");  // a preset
        config_.addCamera(3, "Door");
        delegate_ = std::make_shared<Testing::RecordingClientDelegate>();
        client_ = std::make_shared<CameraClient>(delegate_, camera_, loaders_);
        ops_ = std::make_unique<PtzOperations>([this] { return config_.root(); },
                                               [this](int id) { return id == 2 ? client_ : nullptr; });
    }
    void TearDown() override {
        if (client_) client_->close();
        peer_.reset();
        QVTest::drain(*io_);
        camera_->setApi(nullptr);
    }

    Testing::ConfigurationRootFixture config_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    std::unique_ptr<Testing::ScriptedHttpCamera> peer_;
    std::unique_ptr<Testing::ScriptedDriver> driver_;
    Container* camera_ = nullptr;
    std::shared_ptr<Testing::RecordingClientDelegate> delegate_;
    CameraClientPtr client_;
    std::unique_ptr<PtzOperations> ops_;
};

TEST_F(PtzOperationsTest, CommandsReachTheCameraClient) {
    struct Case {
        const char* what;
        int camera;
        bool preset;
        int value;
        int code;
    };
    const Case cases[] = {
        {"move left", 2, false, 1, 0},
        {"command 0", 2, false, 0, -2},
        {"command 23", 2, false, 23, -2},
        {"no request for it", 2, false, 2, -3},
        {"no graph", 3, false, 1, PtzOperations::kNoGraph},
        {"unknown camera", 9, false, 1, PtzOperations::kNoGraph},
        {"preset 5", 2, true, 5, 0},
        {"unknown preset", 2, true, 6, -3},
        {"preset without graph", 3, true, 5, PtzOperations::kNoGraph},
    };
    for (const Case& c : cases) {
        const int result = c.preset ? ops_->gotoPreset(c.camera, c.value) : ops_->ptzMove(c.camera, c.value);
        EXPECT_EQ(result, c.code) << c.what;
    }
    EXPECT_TRUE(QVTest::runUntil(*io_, [&] { return peer_->targets().size() >= 2; }));
    std::vector<std::string> targets = peer_->targets();
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/dev/goto?preset=5", "/dev/ptz/left"}));

    // A closed client has no camera any more.
    client_->close();
    EXPECT_EQ(ops_->ptzMove(2, 1), -1);
}

TEST_F(PtzOperationsTest, CameraLookup) {
    EXPECT_EQ(ops_->getPtzCamera(2).get(), camera_);
    Testing::ScopedLogCapture log;
    EXPECT_FALSE(ops_->getPtzCamera(7));
    ASSERT_EQ(log.calls().size(), 1u);
    EXPECT_EQ(log.calls()[0].message, "invalid camera ID");
    EXPECT_EQ(log.calls()[0].comment, "7");
}

}  // namespace
}  // namespace QVLib::Recorder
