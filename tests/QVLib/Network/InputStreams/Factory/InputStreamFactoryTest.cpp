// Which stream the factory makes for a camera, and what it hands to it.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/LoaderTestSupport.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/Ffmpeg/FfmpegRtspInputStream.h"
#include "QVLib/Network/InputStreams/File/FileStreamFolders.h"
#include "QVLib/Network/InputStreams/File/JpegFileInputStream.h"
#include "QVLib/Network/InputStreams/File/MovFileInputStream.h"
#include "QVLib/Network/InputStreams/RtspInputStream.h"
#include "QVLib/Network/InputStreams/UrlLoaderInputStream.h"
#include "QVLib/Network/InputStreams/StreamTestSupport.h"
#include "QVLib/Network/InputStreams/UrlLoaderOneResponseInputStream.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace QVLib::Network::InputStreams {
namespace {

using Client = InputStreamFactory::RtspClient;

class InputStreamFactoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        factory_ = std::make_shared<InputStreamFactory>(loaders_);
    }

    IInputStreamPtr create(int mode, const std::string& url, QVLib::Container* camera, int rtspDriver = 0) {
        const QVLib::Request request(url, std::string(), nullptr, 0, mode, QVLib::Request::MethodGet);
        InitStreamParams params;
        params.container = QVLib::AutoContainer(camera);
        params.request = &request;
        params.rtspDriver = rtspDriver;
        IInputStreamPtr stream = factory_->createInputStream(params);
        if (stream) {
            EXPECT_EQ(stream->getState(), InputStreamStateStopped);
        }
        return stream;
    }

    static std::string kindOf(const IInputStreamPtr& stream) {
        if (!stream) return "none";
        if (std::dynamic_pointer_cast<UrlLoaderInputStream>(stream)) return "multipart";
        if (std::dynamic_pointer_cast<UrlLoaderOneResponseInputStream>(stream)) return "one-response";
        if (std::dynamic_pointer_cast<RtspInputStream>(stream)) return "own-rtsp";
        if (std::dynamic_pointer_cast<FfmpegRtspInputStream>(stream)) return "ffmpeg";
        if (std::dynamic_pointer_cast<JpegFileInputStream>(stream)) return "jpeg-file";
        if (std::dynamic_pointer_cast<MovFileInputStream>(stream)) return "movie-file";
        return "other";
    }

    std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    std::shared_ptr<InputStreamFactory> factory_;
};

TEST_F(InputStreamFactoryTest, RtspClientChoiceFollowsDriverAndFlags) {
    struct Case {
        int driver;
        bool own, ffmpeg, live555;
        Client expected;
    };
    const Case cases[] = {
        // The three flags on: the driver decides.
        {2, true, true, true, Client::Own},
        {1, true, true, true, Client::Ffmpeg},
        {0, true, true, true, Client::Live555},
        {7, true, true, true, Client::Live555},
        // All off: the own client, whatever the driver says.
        {0, false, false, false, Client::Own},
        {1, false, false, false, Client::Own},
        {2, false, false, false, Client::Own},
        {2, false, true, true, Client::Live555},
        {1, true, false, true, Client::Live555},
        {0, true, true, false, Client::Ffmpeg},
        // As this build runs: live555 off.
        {1, true, true, false, Client::Ffmpeg},
        {2, true, true, false, Client::Own},
        {2, false, true, false, Client::Ffmpeg},
        {0, true, false, false, Client::Own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.driver) + " " + std::to_string(c.own) + std::to_string(c.ffmpeg) +
                     std::to_string(c.live555));
        EXPECT_EQ(InputStreamFactory::chooseRtspClient(c.driver, c.own, c.ffmpeg, c.live555), c.expected);
    }
}

TEST_F(InputStreamFactoryTest, ModeDriverAndUrlChooseTheStream) {
    struct Case {
        int mode;
        int driver;
        bool own, ffmpeg;
        std::string url;        // the request template
        std::string streamUri;  // the camera's StreamUri, when not empty
        std::string expected;
    };
    const Case cases[] = {
        {1, 0, true, true, "http://{3}/video.mjpg", "", "multipart"},
        {1, 2, true, true, "https://{3}/video.mjpg", "", "multipart"},
        {2, 0, true, true, "http://{3}/snapshot.jpg", "", "one-response"},
        {2, 1, true, true, "https://{3}/snapshot.jpg", "", "one-response"},
        // live555 is not built, so RtspDriver 0, absent or unknown means FFmpeg.
        {3, 0, true, true, "rtsp://{3}/live", "", "ffmpeg"},
        {3, 1, true, true, "rtsp://{3}/live", "", "ffmpeg"},
        {3, 2, true, true, "rtsp://{3}/live", "", "own-rtsp"},
        {3, 9, true, true, "rtsp://{3}/live", "", "ffmpeg"},
        {3, 2, false, true, "rtsp://{3}/live", "", "ffmpeg"},
        {3, 1, true, false, "rtsp://{3}/live", "", "own-rtsp"},
        {3, 1, false, false, "rtsp://{3}/live", "", "own-rtsp"},
        // The scheme of the URL does not matter, the mode does.
        {3, 1, true, true, "http://{3}/live", "", "ffmpeg"},
        {5, 0, true, true, "", "/data/cam/picture.jpg", "jpeg-file"},
        {5, 2, true, true, "", "/data/cam/picture.jpeg", "jpeg-file"},
        {5, 0, true, true, "", "/data/cam/picture.JPG", "movie-file"},
        {5, 0, true, true, "", "/data/cam/clip.mov", "movie-file"},
        {5, 0, true, true, "", "jpg", "movie-file"},
        {5, 0, true, true, "", "", "movie-file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " driver " + std::to_string(c.driver) + " " + c.url +
                     c.streamUri);
        factory_->setOwnRtspClientEnabled(c.own);
        factory_->setFfmpegRtspEnabled(c.ffmpeg);
        QVLib::AutoContainer camera = QVLib::Container::create();
        camera->setParam(QVLib::ParamName::Address, "192.0.2.10");
        if (!c.streamUri.empty()) camera->setParam(QVLib::ParamName::StreamUri, c.streamUri);
        const IInputStreamPtr stream = create(c.mode, c.url, camera.get(), c.driver);
        EXPECT_EQ(kindOf(stream), c.expected);
        if (stream) stream->close();
    }
}

TEST_F(InputStreamFactoryTest, UnsupportedModesThrowAndLive555CannotBeEnabled) {
    for (int mode : {0, 4, 6, -1}) {
        SCOPED_TRACE(mode);
        QVLib::AutoContainer camera = QVLib::Container::create();
        try {
            create(mode, "tcp://{3}:5000", camera.get());
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "request.mode");
        }
    }
    InitStreamParams noRequest;
    EXPECT_THROW(factory_->createInputStream(noRequest), std::invalid_argument);

    factory_->setLive555RtspEnabled(true);
    EXPECT_FALSE(factory_->isLive555RtspEnabled());
}

// Two runtimes in one process, each with its own media folder: a file
// camera's stream replays a file only from the folders of the factory that
// made it.
TEST_F(InputStreamFactoryTest, FileStreamsReadOnlyFromTheirOwnFactorysFolders) {
    const std::filesystem::path root = QVTest::makeTempFolder("factory-folders");
    const std::filesystem::path mine = root / "mine";
    const std::filesystem::path theirs = root / "theirs";
    std::filesystem::create_directories(mine);
    std::filesystem::create_directories(theirs);
    std::filesystem::copy_file(std::filesystem::path(QV_TEST_DATA) / "jpeg/testsrc_320x240_420.jpg",
                               mine / "cam.jpg");
    factory_->setFileFolders({mine.string()});
    auto other = std::make_shared<InputStreamFactory>(loaders_);
    other->setFileFolders({theirs.string()});
    EXPECT_EQ(other->getFileFolders()->getAllowedFolders(), std::vector<std::string>{theirs.string()});
    // Until it is given a list, a factory allows the default media folder alone.
    EXPECT_EQ(InputStreamFactory(loaders_).getFileFolders()->getAllowedFolders(),
              FileStreamFolders().getAllowedFolders());

    QVLib::AutoContainer camera = QVLib::Container::create();
    camera->setParam(QVLib::ParamName::StreamUri, (mine / "cam.jpg").string());
    const QVLib::Request request("", std::string(), nullptr, 0, QVLib::Request::ModeFile,
                                 QVLib::Request::MethodGet);
    struct Case {
        std::shared_ptr<InputStreamFactory> factory;
        const char* expected;
    } cases[] = {{factory_, "sample"}, {other, "denied:401"}};
    QVLib::Testing::ScopedLogCapture quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        auto delegate = std::make_shared<QVTest::RecordingStreamDelegate>();
        InitStreamParams params;
        params.container = camera;
        params.request = &request;
        params.delegate = delegate;
        const IInputStreamPtr stream = c.factory->createInputStream(params);
        ASSERT_EQ(stream->start(), 0);
        ASSERT_TRUE(QVTest::runUntil(*io_, [&] { return delegate->count(c.expected) > 0; }));
        EXPECT_EQ(delegate->count(c.expected == std::string("sample") ? "denied:401" : "sample"), 0);
        stream->close();
    }
    std::filesystem::remove_all(root);
}

TEST_F(InputStreamFactoryTest, AlternativeRtspPort) {
    struct Case {
        std::vector<std::pair<QVLib::ParamName, int>> params;
        int expected;
    };
    using P = QVLib::ParamName;
    const Case cases[] = {
        {{{P::ReportedRtspPort, 554}, {P::PortRTSP, 0}, {P::Port, 8080}}, 8080},
        {{{P::ReportedRtspPort, 8554}, {P::PortRTSP, 10554}, {P::Port, 80}}, 8554},
        {{{P::PortRTSP, 10554}, {P::Port, 80}}, 10554},
        {{{P::PortRTSP, 554}, {P::Port, 80}}, 80},
        {{}, 0},
    };
    for (const Case& c : cases) {
        QVLib::AutoContainer camera = QVLib::Container::create();
        for (const auto& [name, value] : c.params) camera->setParamInt(name, value);
        EXPECT_EQ(InputStreamFactory::alternativeRtspPort(*camera), c.expected);
    }
    // Inherited values do not count.
    QVLib::AutoContainer parent = QVLib::Container::create();
    parent->setParamInt(P::PortRTSP, 10554);
    QVLib::AutoContainer child = QVLib::Container::create(parent.get());
    EXPECT_EQ(InputStreamFactory::alternativeRtspPort(*child), 0);
}

TEST_F(InputStreamFactoryTest, RtspStreamGetsAddressAsStreamUriAndThePorts) {
    QVLib::AutoContainer camera = QVLib::Container::create();
    camera->setParam(QVLib::ParamName::Address, "192.0.2.10");
    camera->setParamInt(QVLib::ParamName::Port, 8080);
    // The template takes its host from StreamUri, which the camera lacks.
    const IInputStreamPtr stream = create(3, "rtsp://{41}:10554/live", camera.get(), 1);
    auto ffmpeg = std::dynamic_pointer_cast<FfmpegRtspInputStream>(stream);
    ASSERT_TRUE(ffmpeg);
    // URL port first, then the alternative port (Port, as 96 and 86 are
    // absent), then 554: the URL had a host, so the ports were prepared.
    EXPECT_EQ(ffmpeg->getPorts(), (std::vector<int>{10554, 8080, 554}));
    EXPECT_FALSE(camera->hasParam(QVLib::ParamName::StreamUri, false));
    stream->close();
}

TEST_F(InputStreamFactoryTest, OwnClientGetsTheInheritedTransport) {
    struct Case {
        std::string transport;
        int expected;
    };
    const Case cases[] = {{"UDP", RtspSession::kTransportUdp},
                          {"TCP", RtspSession::kTransportTcp},
                          {"udp", RtspSession::kTransportTcp}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transport);
        QVLib::AutoContainer site = QVLib::Container::create();
        site->setParam(QVLib::ParamName::TransportProtocol, c.transport);
        QVLib::AutoContainer camera = QVLib::Container::create(site.get());
        camera->setParam(QVLib::ParamName::Address, "192.0.2.10");
        const IInputStreamPtr stream = create(3, "rtsp://{3}/live", camera.get(), 2);
        auto own = std::dynamic_pointer_cast<RtspInputStream>(stream);
        ASSERT_TRUE(own);
        EXPECT_EQ(own->getSession().transport, c.expected);
        stream->close();
    }
}

}  // namespace
}  // namespace QVLib::Network::InputStreams
