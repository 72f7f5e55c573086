// A 4 x 4 grid of tiles, each bound to a camera of a running qvrecorder, as
// the viewer shows them: the tiles' own stream choice, decoding and painting
// on a real display (run under Xvfb). run.sh starts the recorder and its
// cameras and compares this program with ffmpeg decoding the same streams.
//
//   qv_tile_grid_bench HTTP_PORT TOKEN_FILE SECONDS WARMUP CAMERA_ID...
//
// TOKEN_FILE is the recorder's local access token file (the token itself stays
// off the command line). After WARMUP seconds the counting starts; after
// SECONDS more the program prints, from /proc/self, its CPU (user + system,
// percent of one core) over the counted span, its peak and final RSS, and the
// pictures each tile showed per second (and with QV_BENCH_SCREENSHOT set, saves
// a PNG of the grid there at the end):
//   cpu_percent <p> seconds <s>
//   rss_kb peak <kB> final <kB>
//   tile <i> camera <id> shown <n> per_second <r> decoded <n> dropped <n>
//   shown_per_second min <r> median <r> max <r>
#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LiveTiles.h"
#include "SelfProcess.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "ui/imageview/QVVideoView.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/display/DisplayFakes.h"

namespace {

using Clock = std::chrono::steady_clock;
using QVLib::Container;
using QVLib::ParamName;
using Ui::QVImageStreamControl;

// Counts the distinct pictures a tile's video view paints: at each paint
// event, the picture about to be painted is the one on show.
class ShownCounter final : public QObject {
  public:
    void watch(Ui::QVVideoView* view) {
        if (view == view_) return;
        if (view_) view_->removeEventFilter(this);
        view_ = view;
        if (view_) view_->installEventFilter(this);
    }
    Ui::QVVideoView* view() const { return view_; }
    void startCounting() {
        counting_ = true;
        shown = 0;
        decodedAtStart_ = view_ ? view_->decodedCount() : 0;
        droppedAtStart_ = view_ ? view_->droppedCount() : 0;
    }
    std::size_t decoded() const { return view_ ? view_->decodedCount() - decodedAtStart_ : 0; }
    std::size_t dropped() const { return view_ ? view_->droppedCount() - droppedAtStart_ : 0; }

    std::size_t shown = 0;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object == view_ && !view_->shownPicture().isNull()) {
            const Clock::time_point arrival = view_->shownPictureArrival();
            if (arrival != last_) {
                last_ = arrival;
                if (counting_) ++shown;
            }
        }
        return false;
    }

  private:
    QPointer<Ui::QVVideoView> view_;
    Clock::time_point last_{};
    bool counting_ = false;
    std::size_t decodedAtStart_ = 0;
    std::size_t droppedAtStart_ = 0;
};

std::string readToken(const char* path) {
    std::ifstream in(path);
    std::string token;
    std::getline(in, token);
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
    return token;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s HTTP_PORT TOKEN_FILE SECONDS WARMUP CAMERA_ID...\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const std::string port = argv[1];
    const std::string token = readToken(argv[2]);
    const int seconds = std::atoi(argv[3]);
    const int warmup = std::atoi(argv[4]);
    if (token.empty() || seconds <= 0 || warmup < 0) {
        std::fprintf(stderr, "no token in %s, or a bad time\n", argv[2]);
        return 2;
    }
    std::vector<std::string> ids(argv + 5, argv + argc);
    const int tiles = static_cast<int>(ids.size());

    auto io = std::make_shared<boost::asio::io_context>();
    auto guard = boost::asio::make_work_guard(*io);
    std::thread ioThread([io] { io->run(); });
    int status = 0;
    {
        const QVBench::LiveTileNetwork network = QVBench::makeLiveTileNetwork(io, QVLib::makeSystemClock());

        // The recorder and its cameras as the viewer's model holds them.
        QVLib::AutoContainer root = Container::create();
        auto client = std::make_shared<DisplayTesting::FakeClient>(root.get());
        QVLib::AutoContainer recorder = Container::create();
        recorder->setApi(QVLib::VelmoraNvrApi::getInstance());
        recorder->setParam(ParamName::Id, "0");
        recorder->setParam(ParamName::Protocol, "http");
        recorder->setParam(ParamName::Address, "127.0.0.1");
        recorder->setParam(ParamName::Port, port);
        recorder->setParam(ParamName::Password, token);

        Viewer::ViewerContext viewer(QVLib::makeSystemClock());
        QWidget grid;
        grid.setWindowTitle("Tiles");
        const std::vector<std::unique_ptr<QVImageStreamControl>> controls =
            QVBench::makeLiveTiles(grid, tiles, viewer, network);
        std::vector<std::unique_ptr<ShownCounter>> counters;
        for (int i = 0; i < tiles; ++i) counters.push_back(std::make_unique<ShownCounter>());
        grid.show();
        QVBench::startLiveTiles(controls, client, *recorder, ids);

        // The tiles make their video views once pictures come: watched as
        // they appear (and again should a tile make a new one).
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (std::size_t i = 0; i < controls.size(); ++i)
                counters[i]->watch(controls[i]->view() ? controls[i]->view()->videoView() : nullptr);
        });
        watch.start(250);

        long ticksAtStart = 0;
        Clock::time_point countStart;
        const auto report = [&] {
            const long ticks = QVBench::cpuTicks() - ticksAtStart;
            const double span = std::chrono::duration<double>(Clock::now() - countStart).count();
            std::printf(
                "cpu_percent %.1f seconds %.1f\n",
                100.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / span,
                span);
            std::printf("rss_kb peak %ld final %ld\n", QVBench::statusKb("VmHWM"),
                        QVBench::statusKb("VmRSS"));
            std::vector<double> rates;
            for (std::size_t i = 0; i < counters.size(); ++i) {
                const double rate = static_cast<double>(counters[i]->shown) / span;
                rates.push_back(rate);
                std::printf("tile %zu camera %s shown %zu per_second %.2f decoded %zu dropped %zu%s\n", i,
                            ids[i].c_str(), counters[i]->shown, rate, counters[i]->decoded(),
                            counters[i]->dropped(), controls[i]->isOfflineShown() ? " offline" : "");
            }
            std::sort(rates.begin(), rates.end());
            std::printf("shown_per_second min %.2f median %.2f max %.2f\n", rates.front(),
                        rates.size() % 2 ? rates[rates.size() / 2]
                                         : (rates[rates.size() / 2 - 1] + rates[rates.size() / 2]) / 2,
                        rates.back());
            std::fflush(stdout);
            if (const char* screenshot = std::getenv("QV_BENCH_SCREENSHOT"))
                grid.grab().save(QString::fromLocal8Bit(screenshot), "PNG");
            QApplication::quit();
        };
        QTimer::singleShot(std::chrono::seconds(warmup), Qt::PreciseTimer, [&] {
            for (auto& counter : counters) counter->startCounting();
            ticksAtStart = QVBench::cpuTicks();
            countStart = Clock::now();
            QTimer::singleShot(std::chrono::seconds(seconds), Qt::PreciseTimer, report);
        });
        status = QApplication::exec();
        watch.stop();
        for (auto& control : controls) control->stop();
        counters.clear();
    }
    guard.reset();
    io->stop();
    ioThread.join();
    return status;
}
