// A recorder service on its own, for the crash test: starts a Recorder on
// the given base folder with one MJPEG camera reading the given URL, cuts
// movies every few seconds and records until it is killed.
//
//   qv_recorder_child <base folder> <MJPEG URL> <movie seconds>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/IInputStream.h"
#include "devices/GenericDrivers.h"
#include "recorder/Database/DBBackupThread.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Recorder/Recorder.h"
#include "recorder/Database/Catalogue.h"

namespace {

// The catalogue this program works on.
QVLib::Catalogue& programCatalogue() {
    static QVLib::Catalogue catalogue;
    return catalogue;
}

}  // namespace

namespace {

using namespace QVLib;
using namespace QVLib::Network::InputStreams;

// Reads the camera's MJPEG stream into its recording chain.
class MjpegFeedGraph final : public Recorder::ICameraGraph,
                             public IInputStreamDelegate,
                             public std::enable_shared_from_this<MjpegFeedGraph> {
  public:
    explicit MjpegFeedGraph(Recorder::GraphParts parts) : parts_(std::move(parts)) {}
    void start() override {
        if (!parts_.camera->getApi()->getRequest(arGetJpeg, request_)) return;
        InitStreamParams params;
        params.delegate = shared_from_this();
        params.container = parts_.camera;
        params.request = &request_;
        stream_ = parts_.streams->createInputStream(params);
        stream_->start();
    }
    void close() override {
        if (stream_) stream_->close();
    }
    int getStatus(Recorder::CameraStatus&) override { return -1; }

    void inputStreamSample(IInputStreamPtr, const AutoVideoSample& sample) override {
        parts_.output->addSample(sample, false);
        if (!announced_) {
            announced_ = true;
            std::printf("RECORDING\n");
            std::fflush(stdout);
        }
    }
    void inputStreamConnected(IInputStreamPtr stream, const AutoVideoSample& sample) override {
        inputStreamSample(stream, sample);
    }
    void inputStreamDisconnected(IInputStreamPtr) override {}
    void inputStreamAccessDenied(IInputStreamPtr, int) override {}

  private:
    Recorder::GraphParts parts_;
    Request request_;
    IInputStreamPtr stream_;
    bool announced_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <base folder> <MJPEG URL> <movie seconds>\n", argv[0]);
        return 2;
    }
    const std::string base = argv[1];
    const std::string url = argv[2];
    const int movieSeconds = std::atoi(argv[3]);

    auto io = std::make_shared<boost::asio::io_context>();
    auto loaders =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock());
    DBBackupThread backups(programCatalogue());
    MjpegIpCamera* driver = MjpegIpCamera::getInstance();
    DriverRegistry drivers;
    drivers.registerApi(driver->getTypeName(), driver);

    Recorder::RecorderComponents components;
    components.createCamera = [driver](Container* cameras, Container* description, Container*) -> Container* {
        Container* camera = cameras->createChild();
        camera->copyParams(description);
        camera->setParamInt(ParamName::Id, cameras->generateChildId(ParamName::Id));
        camera->setApi(driver);
        return camera;
    };
    components.createScheduledOutputStream =
        [](Container*, Container*, std::shared_ptr<Network::OutputStreams::IOutputStream> movies) {
            const std::string always(168, '1');
            return Network::OutputStreams::ScheduledOutputStream::create(
                1, 1, ScheduleTester::create(always), ScheduleTester::create(always), movies);
        };
    components.createGraph = [](const Recorder::GraphParts& parts) {
        return std::make_shared<MjpegFeedGraph>(parts);
    };
    Recorder::Recorder::Options options;
    options.clock = QVLib::makeSystemClock();
    options.drivers = &drivers;
    options.startTranscoderQueue = false;
    options.streams = std::make_shared<InputStreamFactory>(loaders);
    options.backupThread = &backups;
    options.movieLimits.maxFileTicks = static_cast<uint64_t>(movieSeconds) * Time::kTicksPerSecond;
    auto recorder = std::make_shared<Recorder::Recorder>(programCatalogue(), io, base + "/ssl/",
                                                         base + "/qv_storage/qvnvr.config",
                                                         base + "/qv_storage", components, options);
    recorder->start(base + "/qv_storage/qvdb", "TestApp");
    backups.start();
    if (recorder->getCameraIds().empty()) {
        AutoContainer camera = Container::create();
        camera->setParam(ParamName::DeviceType, driver->getTypeName());
        camera->setParam(ParamName::Name, "Crash test");
        camera->setParam(ParamName::StreamUri, url);
        std::vector<std::pair<std::string, std::string>> details;
        if (recorder->addCamera(camera.get(), details) != 0) return 1;
    }
    io->run();
    return 0;
}
