// The viewer's side of live video with no display: one universal video
// source per URL (each URL a live stream of a recorder or camera), counting
// the samples that reach the sources' delegate for a given time. run.sh
// measures this program's CPU and memory against curl reading the same URLs.
//
//   QV_BENCH_PASSWORD=... qv_viewer_sources_bench SECONDS USER URL...
//
// The password comes from the environment, not the command line, where
// every user of the machine could read it.
// Prints "samples <n> bytes <n> sources <n>" at the end.
#include <QCoreApplication>
#include <QTimer>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Container/BaseHttpApi.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/streams/QVUniversalVideoSource.h"
#include "platform/core/Timers.h"

namespace {

// A device API whose live request is the URL given in the camera's Address.
class UrlApi final : public QVLib::BaseHttpApi {
  public:
    UrlApi() {
        addRequest(Bridge::QVUniversalVideoSource::kLiveVideoRequest,
                   QVLib::Request("{3}", "", nullptr, 0, QVLib::Request::ModeStream, 0));
    }
    int32_t getKind() const override { return 1; }
    std::string getTypeName() const override { return "Bench | URL"; }
    std::string getFriendlyName() const override { return "Bench | URL"; }
};

class Counter final : public Bridge::QVInputStreamDelegate {
  public:
    void inputStreamOnSample(Bridge::QVInputStreamProtocol&, QVLib::VideoSample* sample) override {
        ++samples;
        bytes += sample->getSize();
    }
    void inputStreamOnConnectionLost(Bridge::QVInputStreamProtocol&) override { ++losses; }
    uint64_t samples = 0, bytes = 0, losses = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: QV_BENCH_PASSWORD=... %s SECONDS USER URL...\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const int seconds = std::atoi(argv[1]);
    auto io = std::make_shared<boost::asio::io_context>();
    auto guard = boost::asio::make_work_guard(*io);
    std::thread ioThread([io] { io->run(); });
    {
        auto core =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock());
        Bridge::LoaderContext loaderContext;
        loaderContext.clock = QVLib::makeSystemClock();
        loaderContext.streams = std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core);
        Bridge::VideoSourceContext context;
        context.loaders = std::make_shared<Bridge::QVUrlLoaderFactory>(loaderContext);
        context.timers = std::make_shared<Platform::QtTimerService>(QVLib::makeSystemClock());
        UrlApi api;
        auto counter = std::make_shared<Counter>();
        std::vector<std::shared_ptr<Bridge::QVUniversalVideoSource>> sources;
        std::vector<QVLib::AutoContainer> cameras;
        const char* password = std::getenv("QV_BENCH_PASSWORD");
        for (int i = 3; i < argc; ++i) {
            QVLib::AutoContainer camera = QVLib::Container::create();
            camera->setApi(&api);
            camera->setParam(QVLib::ParamName::Address, argv[i]);
            camera->setParam(QVLib::ParamName::UserName, argv[2]);
            camera->setParam(QVLib::ParamName::Password, password ? password : "");
            auto source = Bridge::QVUniversalVideoSource::streamWithCamera(context, camera);
            source->setDelegate(counter);
            source->startStream();
            sources.push_back(source);
            cameras.push_back(camera);
        }
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
        app.exec();
        for (auto& source : sources) source->stopStream();
        sources.clear();
        std::printf("samples %llu bytes %llu losses %llu sources %zu\n",
                    static_cast<unsigned long long>(counter->samples),
                    static_cast<unsigned long long>(counter->bytes),
                    static_cast<unsigned long long>(counter->losses), cameras.size());
    }
    guard.reset();
    io->stop();
    ioThread.join();
    return 0;
}
