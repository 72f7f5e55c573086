// The fixture of the camera peer tests: a camera's driver requests sent as
// the camera client sends them, its start-up conversation run with the
// driver's parsers, and its video opened through the input-stream factory.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"

namespace QVLib::Testing {

using Network::InputStreams::IInputStreamDelegate;
using Network::InputStreams::IInputStreamPtr;
using Network::InputStreams::InitStreamParams;
using Network::InputStreams::InputStreamFactory;

inline const std::string kJpeg = std::string(QV_TEST_DATA) + "/jpeg/testsrc_320x240_420.jpg";

inline std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Collector : public IInputStreamDelegate {
  public:
    void inputStreamSample(IInputStreamPtr, const AutoVideoSample& sample) override {
        if (sample->getType() != VideoSample::kAudio) ++video;
    }
    void inputStreamDisconnected(IInputStreamPtr) override {}
    void inputStreamAccessDenied(IInputStreamPtr, int) override { ++denied; }
    void inputStreamConnected(IInputStreamPtr, const AutoVideoSample&) override { ++connected; }

    int video = 0;
    int connected = 0;
    int denied = 0;
};

class VendorCameraPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QV_REQUIRE_PEER(access(QVTest::kPython, X_OK) == 0, "no /usr/bin/python3");
        io_ = std::make_shared<boost::asio::io_context>();
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        folder_ = QVTest::makeTempFolder("vendor-camera-peers");
    }
    void TearDown() override {
        if (io_) QVTest::drain(*io_, std::chrono::milliseconds(200));
    }

    // One request of the camera's driver, sent as the camera client sends it.
    std::shared_ptr<QVTest::RecordingDelegate> send(Container* camera, int id) {
        auto delegate = std::make_shared<QVTest::RecordingDelegate>();
        Request request;
        EXPECT_TRUE(camera->getApi()->getDeviceRequest(id, camera, request)) << id;
        HttpServer::Request http(request, camera);
        loaders_->createLoader(delegate, http, id, nullptr);
        EXPECT_TRUE(QVTest::runUntil(*io_, [&] { return delegate->finished; })) << id;
        return delegate;
    }

    // The start-up conversation: init requests from 0 in order, each reply to
    // the driver's parser; 2 next, 1 start over, 0 done. An error status
    // ends it unless the request lets its parser see error replies.
    int start(Container* camera, std::string& error, std::vector<int>& trace) {
        int id = 0;
        for (int step = 0; step < 20; ++step) {
            IHttpApi* api = camera->getApi();
            Request request;
            if (!api->getDeviceRequest(id, camera, request)) return -100;
            trace.push_back(id);
            auto reply = send(camera, id);
            if (reply->count("complete") != 1) return -101;
            if (reply->status >= 400 && !request.parseErrorReplies) {
                error = "Camera reported error: " + std::to_string(reply->status);
                return -102;
            }
            Network::Parser::IInitRequestParserPtr parser;
            if (api->getInitRequestParser(id, parser) != 0) return -103;
            const auto* data = reinterpret_cast<const uint8_t*>(reply->received.data());
            const int result = parser->parse(id, data, data + reply->received.size(), camera, error);
            if (result == Network::Parser::InitNext) {
                ++id;
            } else if (result == Network::Parser::InitRestart) {
                id = 0;
            } else {
                return result;
            }
        }
        return -104;
    }

    // Opens the driver's video request as the recording graph does and counts
    // video samples. A refused login is a failure unless `denied` is given:
    // then the wait ends at the first refusal and their count is stored there.
    int readVideo(Container* camera, int wanted, int* denied = nullptr) {
        Request video;
        EXPECT_TRUE(camera->getApi()->getDeviceRequest(arGetJpeg, camera, video));
        auto collector = std::make_shared<Collector>();
        InitStreamParams params;
        params.delegate = collector;
        params.container = AutoContainer(camera);
        params.request = &video;
        params.rtspDriver = camera->getParamInt(ParamName::RtspDriver, true);
        IInputStreamPtr stream = InputStreamFactory(loaders_).createInputStream(params);
        if (!stream) return 0;
        EXPECT_EQ(stream->start(), 0);
        QVTest::runUntil(
            *io_, [&] { return collector->video >= wanted || (denied && collector->denied > 0); },
            std::chrono::seconds(40));
        stream->close();
        if (denied) {
            *denied = collector->denied;
        } else {
            EXPECT_EQ(collector->denied, 0);
        }
        return collector->video;
    }

    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    std::filesystem::path folder_;
};

}  // namespace QVLib::Testing
