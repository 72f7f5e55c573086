// Driver detection through the add-camera wizard as a user runs it: the
// wizard over a recorder, the camera's address typed, Next, then "Detect
// Compatible Driver"; the time from Next until the detection sheet lists
// its first driver. Repeated RUNS times against one recorder, each run's
// wizard closed (which removes its detector) before the next. run.sh
// compares it with the recorder's detector driven directly with curl.
//
//   QV_BENCH_PASSWORD=... qv_add_camera_detection_bench HOST PORT CAMERA_ADDRESS RUNS
//
// The password (the recorder's local access token) comes from the
// environment, not the command line. Prints "run <i> <ms> ms <driver>" per
// run, then "median <ms> ms min <ms> ms".
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/requests/QVMHServer.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Timers.h"
#include "ui/addcamera/sheets/QVRecAddCameraSheet.h"
#include "viewer/log/Logger.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(300);

// Runs the event loop until `done` holds or the limit passes.
bool waitFor(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + kLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: QV_BENCH_PASSWORD=... %s HOST PORT CAMERA_ADDRESS RUNS\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = std::max(1, std::atoi(argv[4]));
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
        auto loaders = std::make_shared<Bridge::QVUrlLoaderFactory>(loaderContext);
        QVLib::AutoContainer recorder = QVLib::Container::create();
        recorder->setApi(QVLib::VelmoraNvrApi::getInstance());
        recorder->setParam(QVLib::ParamName::Protocol, "http");
        recorder->setParam(QVLib::ParamName::Address, argv[1]);
        recorder->setParam(QVLib::ParamName::Port, argv[2]);
        recorder->setParam(QVLib::ParamName::UserName, "admin");
        recorder->setParam(QVLib::ParamName::Password, password ? password : "");
        auto server = std::make_shared<Bridge::QVMHServer>(recorder.get(), loaders);
        Platform::QtTimerService timers{QVLib::makeSystemClock()};
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            auto sheet = std::make_unique<Ui::AddCamera::QVRecAddCameraSheet>(
                server, Viewer::Logger::create(), QVariantList(), QVariantList(), timers, nullptr, nullptr);
            sheet->show();
            if (!waitFor([&] { return sheet->nextButton()->isEnabled(); })) {
                std::fprintf(stderr, "run %d: no type list\n", run);
                status = 1;
                break;
            }
            sheet->credentialsPage()->addressField()->setText(QString::fromLocal8Bit(argv[3]));
            const auto start = std::chrono::steady_clock::now();
            sheet->nextButton()->click();
            sheet->typePage()->detectButton()->click();
            Ui::AddCamera::QVDetectCompatibleDriverSheet* detection = sheet->typePage()->detectionSheet();
            if (detection == nullptr || !waitFor([&] { return detection->driversTable()->rowCount() > 0; })) {
                std::fprintf(stderr, "run %d: no driver listed\n", run);
                status = 1;
                break;
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            std::printf("run %d %.0f ms %s\n", run, ms,
                        detection->driversTable()->item(0, 0)->text().toLocal8Bit().constData());
            std::fflush(stdout);
            times.push_back(ms);
            // Closing the wizard removes the detector; its reply is let in.
            sheet.reset();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        }
        if (!times.empty()) {
            std::sort(times.begin(), times.end());
            std::printf("median %.0f ms min %.0f ms\n", times[times.size() / 2], times.front());
        }
    }
    guard.reset();
    io->stop();
    ioThread.join();
    return status;
}
