// The recorder client's login as the viewer makes it: a new client, login(),
// and the time until its camera list is merged into the client Container
// (the session is obtained). Repeated RUNS times against one recorder; each
// run's client is dropped before the next. run.sh compares this with curl
// fetching the same list and python3's json parsing it.
//
//   QV_BENCH_PASSWORD=... qv_recorder_login_bench HOST PORT RUNS
//
// The password (the recorder's local access token) comes from the
// environment, not the command line, where every user could read it.
// Prints one line per run ("run <i> <ms> ms <cameras> cameras"), then
// "median <ms> ms min <ms> ms" and the process's peak resident memory.
#include <QCoreApplication>
#include <QEventLoop>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SelfProcess.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Timers.h"
#include "viewer/clients/QVMHClient.h"

namespace {

class Manager final : public Viewer::QVIClientManager {
  public:
    QVLib::Container* container() override { return root.get(); }
    void clientConnecting(Viewer::QVIClient&) override {}
    void clientChanged(Viewer::QVIClient&) override {}
    void clientFailedWithError(Viewer::QVIClient&, const QString&) override {}

    QVLib::AutoContainer root = QVLib::Container::create();
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: QV_BENCH_PASSWORD=... %s HOST PORT RUNS\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const int runs = std::max(1, std::atoi(argv[3]));
    const char* password = std::getenv("QV_BENCH_PASSWORD");
    auto io = std::make_shared<boost::asio::io_context>();
    auto guard = boost::asio::make_work_guard(*io);
    std::thread ioThread([io] { io->run(); });
    int status = 0;
    {
        auto core =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock());
        Bridge::LoaderContext loaderContext;
        loaderContext.clock = QVLib::makeSystemClock();
        loaderContext.streams = std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core);
        Viewer::RecorderClientContext context;
        context.loaders = std::make_shared<Bridge::QVUrlLoaderFactory>(loaderContext);
        context.timers = std::make_shared<Platform::QtTimerService>(QVLib::makeSystemClock());
        auto manager = std::make_shared<Manager>();
        const long rssBefore = QVBench::statusKb("VmRSS");
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            auto client = Viewer::QVMHClient::initWithManager(context, manager, run,
                                                              QVLib::VelmoraNvrApi::getInstance());
            client->setParamValue(QVLib::ParamName::Protocol, "http");
            client->setParamValue(QVLib::ParamName::Address, argv[1]);
            client->setParamValue(QVLib::ParamName::Port, argv[2]);
            client->setParamValue(QVLib::ParamName::UserName, "admin");
            client->setParamValue(QVLib::ParamName::Password, password ? password : "");
            const auto start = std::chrono::steady_clock::now();
            const auto limit = start + std::chrono::seconds(30);
            client->login();
            while (client->getParamValue(QVLib::ParamName::IsSessionObtained) != "1" &&
                   std::chrono::steady_clock::now() < limit) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (client->getParamValue(QVLib::ParamName::IsSessionObtained) != "1") {
                std::fprintf(stderr, "run %d: no login within 30 s\n", run);
                status = 1;
                break;
            }
            std::printf("run %d %.2f ms %d cameras\n", run, ms, client->container()->getChildCount());
            times.push_back(ms);
            client->deleteContainer();
            client.reset();
            // The system information and map list replies of this run land
            // on a client that is gone.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        if (!times.empty()) {
            std::sort(times.begin(), times.end());
            std::printf("median %.2f ms min %.2f ms\n", times[times.size() / 2], times.front());
            std::printf("rss before %ld KiB peak %ld KiB\n", rssBefore, QVBench::statusKb("VmHWM"));
        }
    }
    guard.reset();
    io->stop();
    ioThread.join();
    return status;
}
