// Camera-to-tile latency through the embedded recorder: the recorder service
// started on its own thread as the viewer starts it, the cameras added to it
// over its REST API, and a 4 x 4 grid of tiles bound to them that reach it
// over HTTP on 127.0.0.1 as the viewer's tiles do, on a real display (run
// under Xvfb). run.sh starts the cameras (clock_camera.py), which write the
// wall-clock time each picture was made into the picture.
//
//   qv_tile_latency_bench [--rtsp-driver N] WORK SECONDS WARMUP RTSP_URL...
//
// --rtsp-driver gives the cameras' RtspDriver parameter (which RTSP client
// the recorder reads them with); without it they have none, as a camera
// added with the defaults.
// The recorder keeps its data and logs under WORK/recorder. When
// WORK/frames-<i>.txt exists (camera i's log: code and milliseconds from the
// code's time to the encoder's output), the times are split by stage.
//
// What is measured, from outside the viewer's code: the application's
// notify sees each event the tiles' video views get. A decoded picture comes
// to its view as a queued call; after it, a new picture on show
// (QVVideoView::shownPicture) is noted with the time it reached the view
// (shownPictureArrival). After the view's next paint event the picture it
// painted is read for the camera's code; the picture is on the display when
// the window's update request (paint and flush to the X server) that
// painted it ends. Latency = that time - the code's time; both are the same
// machine's wall clock. Pictures painted in the first WARMUP seconds after
// the tiles start are left out; after SECONDS more the program prints:
//   cpu_percent <p> seconds <s>      (this process: recorder and viewer)
//   cpu_wait_s threads ran <s> waited <s> main ran <s> waited <s>
//     (seconds its threads, and its main thread, ran and waited for a CPU:
//     what the machine's other work held it back)
//   tile <i> camera <id> measured <n> per_second <r> made <n> misread <n> decoded <n> dropped <n>
//     (made: the pictures the camera made in the counted span, from its log)
//   latency_ms pictures <n> p50 <ms> p90 <ms> p99 <ms> max <ms>
//   stage <name> pictures <n> p50 <ms> p90 <ms> p99 <ms> max <ms>
//   misread <n> of <n> unclear <n> guard <n> check <n> implausible <n>
#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "LiveTiles.h"
#include "PictureCode.h"
#include "SelfProcess.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "app/service/ServiceSetup.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVRecServiceThread.h"
#include "ui/imageview/QVVideoView.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/display/DisplayFakes.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace {

using Steady = std::chrono::steady_clock;
using QVLib::Container;
using QVLib::ParamName;
using TileLatency::CodeRead;
using Ui::QVImageStreamControl;

// A latency outside this range is a code that read right by chance (or a
// clock that jumped): counted, not measured.
constexpr double kLongestPlausibleMs = 60000;
// How long the cameras may take to be added.
constexpr std::chrono::seconds kAddTimeout{30};

double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The milliseconds from the code's time to `wall`, over the code's modulus.
double sinceCode(uint32_t code, double wall) {
    const double modulus = TileLatency::kCodeModulus;
    double d = std::fmod(std::fmod(wall, modulus) - code + modulus, modulus);
    if (d >= modulus / 2) d -= modulus;
    return d;
}

// Nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

// One picture a tile showed, its times in wall-clock milliseconds.
struct Shown {
    int tile = 0;
    uint32_t code = 0;
    double arrived = 0;  // its sample reached the view
    double decoded = 0;  // the decoded picture came back to the view
    double painted = 0;  // the view's paint event ended
    double onDisplay = 0;
};

struct TileCounts {
    std::size_t measured = 0;
    std::size_t unclear = 0;
    std::size_t badGuard = 0;
    std::size_t badCheck = 0;
    std::size_t implausible = 0;
    std::size_t decodedAtStart = 0;
    std::size_t droppedAtStart = 0;
};

// Follows the pictures of the tiles' video views through the events the
// application delivers. Main thread only.
class PictureWatch {
  public:
    explicit PictureWatch(std::size_t tiles) : tiles_(tiles), counts_(tiles) {}

    void setView(std::size_t tile, Ui::QVVideoView* view) {
        Tile& t = tiles_[tile];
        if (t.view == view) return;
        if (t.view) views_.erase(t.view.data());
        t.view = view;
        t.pictureKey = 0;
        t.current.reset();
        if (view) views_[view] = tile;
    }
    Ui::QVVideoView* view(std::size_t tile) const { return tiles_[tile].view; }

    void startCounting() {
        counting_ = true;
        for (std::size_t i = 0; i < tiles_.size(); ++i) {
            counts_[i] = TileCounts{};
            if (tiles_[i].view) {
                counts_[i].decodedAtStart = tiles_[i].view->decodedCount();
                counts_[i].droppedAtStart = tiles_[i].view->droppedCount();
            }
        }
    }
    void stopCounting() { counting_ = false; }

    void before(QEvent::Type type) {
        if (type == QEvent::UpdateRequest) ++updateDepth_;
    }

    void after(QObject* receiver, QEvent::Type type) {
        if (type == QEvent::UpdateRequest) {
            if (updateDepth_ > 0) --updateDepth_;
            if (updateDepth_ == 0) finish(wallMs());
            return;
        }
        if (type != QEvent::MetaCall && type != QEvent::Paint) return;
        const auto found = views_.find(receiver);
        if (found == views_.end()) return;
        Tile& t = tiles_[found->second];
        // A view gone since the last look (its address may be another's now).
        if (t.view.isNull() || t.view.data() != receiver) return;
        const QImage picture = t.view->shownPicture();
        if (picture.isNull()) return;
        const double now = wallMs();
        if (picture.cacheKey() != t.pictureKey) {
            // A new picture on show: it came back from the decoder (or, had
            // its queued call gone unseen, is being painted now).
            t.pictureKey = picture.cacheKey();
            const Steady::duration sinceArrival = Steady::now() - t.view->shownPictureArrival();
            Shown shown;
            shown.tile = static_cast<int>(found->second);
            shown.arrived = now - std::chrono::duration<double, std::milli>(sinceArrival).count();
            shown.decoded = now;
            t.current = shown;
        }
        if (type != QEvent::Paint || !t.current) return;
        Shown shown = *t.current;
        t.current.reset();
        shown.painted = now;
        if (!counting_) return;
        const TileLatency::Code code = TileLatency::readCode(picture);
        TileCounts& counts = counts_[static_cast<std::size_t>(shown.tile)];
        switch (code.read) {
            case CodeRead::Ok:
                shown.code = code.milliseconds;
                waiting_.push_back(shown);
                break;
            case CodeRead::Unclear:
                ++counts.unclear;
                break;
            case CodeRead::BadGuard:
                ++counts.badGuard;
                break;
            case CodeRead::BadCheck:
                ++counts.badCheck;
                break;
        }
        // Painted outside a window update (a direct repaint): on the
        // display once the paint ends.
        if (updateDepth_ == 0) finish(now);
    }

    const std::vector<Shown>& shown() const { return shown_; }
    std::vector<TileCounts>& counts() { return counts_; }

  private:
    struct Tile {
        QPointer<Ui::QVVideoView> view;
        qint64 pictureKey = 0;
        std::optional<Shown> current;
    };

    void finish(double now) {
        for (Shown& shown : waiting_) {
            shown.onDisplay = now;
            const double latency = sinceCode(shown.code, now);
            TileCounts& counts = counts_[static_cast<std::size_t>(shown.tile)];
            if (latency < 0 || latency > kLongestPlausibleMs) {
                ++counts.implausible;
                continue;
            }
            ++counts.measured;
            shown_.push_back(shown);
        }
        waiting_.clear();
    }

    std::vector<Tile> tiles_;
    std::unordered_map<QObject*, std::size_t> views_;
    std::vector<TileCounts> counts_;
    std::vector<Shown> waiting_;
    std::vector<Shown> shown_;
    int updateDepth_ = 0;
    bool counting_ = false;
};

// Hands each event of the main thread to the watch, before and after it is
// delivered.
class WatchedApplication final : public QApplication {
  public:
    using QApplication::QApplication;
    PictureWatch* watch = nullptr;

    bool notify(QObject* receiver, QEvent* event) override {
        if (watch == nullptr || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // The event may be gone once delivered.
        const QEvent::Type type = event->type();
        watch->before(type);
        const bool done = QApplication::notify(receiver, event);
        watch->after(receiver, type);
        return done;
    }
};

// Camera i's log: code -> milliseconds from the code's time to the encoder's
// output.
std::unordered_map<uint32_t, double> readFrames(const std::filesystem::path& path) {
    std::unordered_map<uint32_t, double> frames;
    std::ifstream in(path);
    uint32_t code = 0;
    double encodeMs = 0;
    while (in >> code >> encodeMs) frames[code] = encodeMs;
    return frames;
}

void printStage(const char* name, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("stage %s pictures %zu p50 %.1f p90 %.1f p99 %.1f max %.1f\n", name, values.size(),
                percentile(values, 50), percentile(values, 90), percentile(values, 99),
                values.empty() ? 0.0 : values.back());
}

// Adds the cameras to the recorder one after another over its REST API, as
// run.sh of the tile grid does with curl; `done` gets their ids (empty on a
// failure, printed).
class CameraAdder {
  public:
    CameraAdder(uint16_t port, const std::string& token, std::vector<std::string> urls, int rtspDriver,
                std::function<void(std::vector<std::string>)> done)
        : port_(port), urls_(std::move(urls)), rtspDriver_(rtspDriver), done_(std::move(done)) {
        authorization_ = "Basic " + QByteArray(("admin:" + token).c_str()).toBase64();
    }

    void start() { next(); }

  private:
    void next() {
        if (ids_.size() == urls_.size()) {
            done_(ids_);
            return;
        }
        const std::size_t i = ids_.size();
        QJsonObject body;
        body["DeviceType"] = " IpCamera.rtsp";
        body["Name"] = QString("Latency %1").arg(i + 1);
        body["StreamUri"] = QString::fromStdString(urls_[i]);
        body["Schedule"] = 1;
        body["ServerMotionDetection"] = 0;
        if (rtspDriver_ >= 0) body["RtspDriver"] = rtspDriver_;
        QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1/qvnvr/devices").arg(port_)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("Authorization", authorization_);
        request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(kAddTimeout).count()));
        QNetworkReply* reply = network_.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, i] {
            reply->deleteLater();
            const QByteArray text = reply->readAll();
            const QJsonValue id = QJsonDocument::fromJson(text).object().value("id");
            const QString value = id.isString() ? id.toString() : QString::number(id.toInt(-1));
            if (reply->error() != QNetworkReply::NoError || value.isEmpty() || value.toInt() < 0) {
                std::fprintf(stderr, "cannot add camera %zu: %s %s\n", i, qPrintable(reply->errorString()),
                             text.constData());
                done_({});
                return;
            }
            ids_.push_back(value.toStdString());
            next();
        });
    }

    uint16_t port_;
    std::vector<std::string> urls_;
    int rtspDriver_;
    std::function<void(std::vector<std::string>)> done_;
    QByteArray authorization_;
    QNetworkAccessManager network_;
    std::vector<std::string> ids_;
};

}  // namespace

int main(int argc, char** argv) {
    WatchedApplication app(argc, argv);
    int first = 1;
    int rtspDriver = -1;
    if (argc > 2 && std::string(argv[1]) == "--rtsp-driver") {
        rtspDriver = std::atoi(argv[2]);
        first = 3;
    }
    if (argc - first < 4) {
        std::fprintf(stderr, "usage: %s [--rtsp-driver N] WORK SECONDS WARMUP RTSP_URL...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path work = std::filesystem::absolute(argv[first]);
    const int seconds = std::atoi(argv[first + 1]);
    const int warmup = std::atoi(argv[first + 2]);
    if (seconds <= 0 || warmup < 0) {
        std::fprintf(stderr, "bad times\n");
        return 2;
    }
    const std::vector<std::string> urls(argv + first + 3, argv + argc);
    const int tiles = static_cast<int>(urls.size());

    // The embedded recorder, as the viewer starts it, on ports of the
    // system's choosing.
    Ui::QVRecServiceThread service;
    Ui::ServiceFolders folders;
    folders.databaseFolder = (work / "recorder" / "data").string();
    folders.logFolder = (work / "recorder" / "log").string();
    folders.resourceFolder = QVLib::ServiceSetup::resourceFolder(QV_BUILD_RESOURCE_DIR);
    std::filesystem::create_directories(folders.databaseFolder);
    std::filesystem::create_directories(folders.logFolder);
    Ui::ServiceOptions options;
    options.systemPickedPorts = true;

    // The viewer's own network: the core's loaders on an I/O thread of
    // their own.
    auto io = std::make_shared<boost::asio::io_context>();
    auto guard = boost::asio::make_work_guard(*io);
    std::thread ioThread([io] { io->run(); });
    int status = 0;
    {
        const std::shared_ptr<QVLib::IClock> clock = QVLib::makeSystemClock();
        const QVBench::LiveTileNetwork network = QVBench::makeLiveTileNetwork(io, clock);

        QVLib::AutoContainer root = Container::create();
        auto client = std::make_shared<DisplayTesting::FakeClient>(root.get());
        QVLib::AutoContainer recorder;
        Viewer::ViewerContext viewer(clock);
        QWidget grid;
        grid.setWindowTitle("Tiles");
        std::vector<std::unique_ptr<QVImageStreamControl>> controls;
        PictureWatch watch(static_cast<std::size_t>(tiles));
        std::vector<std::string> ids;
        std::unique_ptr<CameraAdder> adder;
        QTimer watchViews;
        Steady::time_point countStart;
        long ticksAtStart = 0;
        QVBench::SchedTimes schedAtStart;
        QVBench::SchedTimes mainAtStart;

        const auto report = [&] {
            watch.stopCounting();
            const double endWall = wallMs();
            const double span = std::chrono::duration<double>(Steady::now() - countStart).count();
            const long ticks = QVBench::cpuTicks() - ticksAtStart;
            std::printf(
                "cpu_percent %.1f seconds %.1f\n",
                100.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / span,
                span);
            const QVBench::SchedTimes sched = QVBench::schedTimes();
            const QVBench::SchedTimes main = QVBench::schedTimes(true);
            std::printf("cpu_wait_s threads ran %.1f waited %.1f main ran %.1f waited %.1f\n",
                        static_cast<double>(sched.runNs - schedAtStart.runNs) / 1e9,
                        static_cast<double>(sched.waitNs - schedAtStart.waitNs) / 1e9,
                        static_cast<double>(main.runNs - mainAtStart.runNs) / 1e9,
                        static_cast<double>(main.waitNs - mainAtStart.waitNs) / 1e9);
            std::vector<std::unordered_map<uint32_t, double>> frames;
            for (int i = 0; i < tiles; ++i)
                frames.push_back(readFrames(work / ("frames-" + std::to_string(i) + ".txt")));
            std::size_t misread = 0;
            std::size_t unclear = 0, badGuard = 0, badCheck = 0, implausible = 0, measured = 0;
            for (int i = 0; i < tiles; ++i) {
                const TileCounts& c = watch.counts()[static_cast<std::size_t>(i)];
                Ui::QVVideoView* view = watch.view(static_cast<std::size_t>(i));
                const std::size_t tileMisread = c.unclear + c.badGuard + c.badCheck;
                // The pictures the camera made within the counted span.
                const auto made =
                    std::count_if(frames[static_cast<std::size_t>(i)].begin(),
                                  frames[static_cast<std::size_t>(i)].end(), [&](const auto& frame) {
                                      const double before = sinceCode(frame.first, endWall);
                                      return before >= 0 && before < span * 1000;
                                  });
                std::printf(
                    "tile %d camera %s measured %zu per_second %.2f made %td misread %zu decoded %zu dropped "
                    "%zu%s\n",
                    i, ids[static_cast<std::size_t>(i)].c_str(), c.measured,
                    static_cast<double>(c.measured) / span, made, tileMisread,
                    view ? view->decodedCount() - c.decodedAtStart : 0,
                    view ? view->droppedCount() - c.droppedAtStart : 0,
                    controls[static_cast<std::size_t>(i)]->isOfflineShown() ? " offline" : "");
                misread += tileMisread;
                unclear += c.unclear;
                badGuard += c.badGuard;
                badCheck += c.badCheck;
                implausible += c.implausible;
                measured += c.measured;
            }
            std::vector<double> total, fromSent, encoding, toView, decoding, painting, flushing;
            for (const Shown& s : watch.shown()) {
                const double latency = sinceCode(s.code, s.onDisplay);
                total.push_back(latency);
                const auto& log = frames[static_cast<std::size_t>(s.tile)];
                const auto encoded = log.find(s.code);
                const double arrivedAfterCode = sinceCode(s.code, s.arrived);
                if (encoded != log.end()) {
                    encoding.push_back(encoded->second);
                    fromSent.push_back(latency - encoded->second);
                    toView.push_back(arrivedAfterCode - encoded->second);
                }
                decoding.push_back(s.decoded - s.arrived);
                painting.push_back(s.painted - s.decoded);
                flushing.push_back(s.onDisplay - s.painted);
            }
            std::vector<double> sorted = total;
            std::sort(sorted.begin(), sorted.end());
            std::printf("latency_ms pictures %zu p50 %.1f p90 %.1f p99 %.1f max %.1f\n", sorted.size(),
                        percentile(sorted, 50), percentile(sorted, 90), percentile(sorted, 99),
                        sorted.empty() ? 0.0 : sorted.back());
            printStage("camera_encode", encoding);
            printStage("camera_to_view", toView);
            printStage("view_queue_decode", decoding);
            printStage("decoded_to_painted", painting);
            printStage("painted_to_display", flushing);
            printStage("from_camera_output", fromSent);
            std::printf("misread %zu of %zu unclear %zu guard %zu check %zu implausible %zu\n", misread,
                        misread + measured + implausible, unclear, badGuard, badCheck, implausible);
            std::fflush(stdout);
            QApplication::quit();
        };

        const auto startTiles = [&](std::vector<std::string> added) {
            if (added.empty()) {
                status = 1;
                QApplication::quit();
                return;
            }
            ids = std::move(added);
            controls = QVBench::makeLiveTiles(grid, tiles, viewer, network);
            grid.show();
            QVBench::startLiveTiles(controls, client, *recorder, ids);
            // The tiles make their video views once pictures come: watched
            // as they appear (and again should a tile make a new one).
            QObject::connect(&watchViews, &QTimer::timeout, [&] {
                for (std::size_t i = 0; i < controls.size(); ++i)
                    watch.setView(i, controls[i]->view() ? controls[i]->view()->videoView() : nullptr);
            });
            watchViews.start(250);
            app.watch = &watch;
            QTimer::singleShot(std::chrono::seconds(warmup), Qt::PreciseTimer, [&] {
                watch.startCounting();
                countStart = Steady::now();
                ticksAtStart = QVBench::cpuTicks();
                schedAtStart = QVBench::schedTimes();
                mainAtStart = QVBench::schedTimes(true);
                QTimer::singleShot(std::chrono::seconds(seconds), Qt::PreciseTimer, report);
            });
        };

        const auto serviceStarted = [&] {
            if (service.state() != Ui::QVRecServiceThread::State::Running) {
                std::fprintf(stderr, "the embedded recorder did not start; see %s\n",
                             folders.logFolder.c_str());
                status = 1;
                QApplication::quit();
                return;
            }
            const Ui::ServiceAddress address = service.address();
            std::fprintf(stderr, "embedded recorder on http://127.0.0.1:%u/\n", address.httpPort);
            // The viewer's client of its embedded recorder: the token as its
            // password, on the port the recorder listens on.
            const std::string token = service.localAccessToken();
            recorder = Ui::LocalRecorder::makeProbe(token);
            recorder->setParam(ParamName::Id, "0");
            recorder->setParam(ParamName::Port, std::to_string(address.httpPort));
            adder = std::make_unique<CameraAdder>(address.httpPort, token, urls, rtspDriver, startTiles);
            adder->start();
        };
        service.start(&app, serviceStarted, folders, options);

        status = std::max(status, QApplication::exec());
        app.watch = nullptr;
        watchViews.stop();
        for (auto& control : controls) control->stop();
        controls.clear();
        service.stop();
    }
    guard.reset();
    io->stop();
    ioThread.join();
    return status;
}
