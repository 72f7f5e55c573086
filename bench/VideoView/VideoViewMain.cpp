// Video views decoding and painting live H.264 with no display: the movie's
// video samples are handed to every view at the movie's frame rate (each
// view starting at another picture, the movie looping), for a given time.
// run.sh measures this program's CPU against ffmpeg decoding the same
// movie.
//
//   QT_QPA_PLATFORM=offscreen qv_video_view_bench MOVIE VIEWS SECONDS
//
// Prints the pictures fed, decoded, painted and dropped, and the latency from
// a sample's arrival at its view to the paint that shows it (p50, p99, max):
// over all pictures, and apart for each view's first second and the rest.
#include <QApplication>
#include <QGridLayout>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "media/Codecs/FfmpegMovieReader.h"
#include "platform/core/Timers.h"
#include "ui/imageview/QVVideoView.h"

namespace {

using Clock = std::chrono::steady_clock;

// A view that notes, at each paint, how long its newest picture took from
// its sample's arrival; each picture counts once.
class MeasuredView final : public Ui::QVVideoView {
  public:
    MeasuredView(Platform::ITimerService& timers, std::vector<double>& latenciesMs,
                 std::vector<double>& startLatenciesMs)
        : QVVideoView(timers), latenciesMs_(latenciesMs), startLatenciesMs_(startLatenciesMs) {}
    std::size_t painted = 0;

  protected:
    void paintEvent(QPaintEvent* event) override {
        QVVideoView::paintEvent(event);
        const Clock::time_point arrival = shownPictureArrival();
        if (shownPicture().isNull() || arrival == last_) return;
        last_ = arrival;
        ++painted;
        const double latencyMs = std::chrono::duration<double, std::milli>(Clock::now() - arrival).count();
        // A view's first second (decoder made on its first key frame, the
        // frame rate not yet measured) is kept apart from its steady state.
        if (first_ == Clock::time_point{}) first_ = arrival;
        (arrival - first_ < kStartUp ? startLatenciesMs_ : latenciesMs_).push_back(latencyMs);
    }

  private:
    static constexpr std::chrono::seconds kStartUp{1};
    std::vector<double>& latenciesMs_;
    std::vector<double>& startLatenciesMs_;
    Clock::time_point first_{};
    Clock::time_point last_{};
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MOVIE VIEWS SECONDS\n", argv[0]);
        return 2;
    }
    const std::string movie = argv[1];
    const int views = std::max(1, std::atoi(argv[2]));
    const int seconds = std::max(1, std::atoi(argv[3]));

    std::vector<QVLib::AutoVideoSample> all;
    QVLib::MediaTypePtr type;
    if (QVLib::Codecs::FfmpegMovieReader::read(movie, all, type) != 0) return 1;
    std::vector<QVLib::AutoVideoSample> video;
    for (const auto& s : all)
        if (s->getType() == QVLib::VideoSample::kH264) video.push_back(s);
    if (video.size() < 2) return 1;
    const double frameSeconds =
        (video.back()->getTime() - video.front()->getTime()) / static_cast<double>(video.size() - 1);
    const double loopSeconds = frameSeconds * static_cast<double>(video.size());

    Platform::QtTimerService timers{QVLib::makeSystemClock()};
    QWidget window;
    auto* grid = new QGridLayout(&window);
    grid->setSpacing(2);
    grid->setContentsMargins(0, 0, 0, 0);
    const int columns = static_cast<int>(std::ceil(std::sqrt(views)));
    std::vector<double> latenciesMs;
    std::vector<double> startLatenciesMs;
    latenciesMs.reserve(static_cast<std::size_t>(views * seconds * 30));
    std::vector<MeasuredView*> tiles;
    for (int i = 0; i < views; ++i) {
        auto* view = new MeasuredView(timers, latenciesMs, startLatenciesMs);
        view->setIsLive(true);
        grid->addWidget(view, i / columns, i % columns);
        tiles.push_back(view);
    }
    window.resize(columns * 322, ((views + columns - 1) / columns) * 182);
    window.show();

    // Every view gets its picture of the movie at each frame time; the
    // sample times go on across loops so the views measure a steady rate.
    std::size_t fed = 0;
    std::vector<bool> started(static_cast<std::size_t>(views), false);
    long frame = 0;
    const Clock::time_point start = Clock::now();
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const long due =
            static_cast<long>(std::chrono::duration<double>(Clock::now() - start).count() / frameSeconds);
        for (; frame <= due; ++frame) {
            for (int i = 0; i < views; ++i) {
                const long n = frame + i * 7;
                const auto index = static_cast<std::size_t>(n % static_cast<long>(video.size()));
                const QVLib::VideoSample& source = *video[index];
                // A live stream starts at a key frame.
                if (!started[static_cast<std::size_t>(i)] && !source.getIsKeyFrame()) continue;
                started[static_cast<std::size_t>(i)] = true;
                // A sample of its own, so its time goes on across loops.
                QVLib::AutoVideoSample sample = QVLib::VideoSample::createH264Sample(
                    source.getData(), source.getSize(), source.getMediaType().get());
                sample->setTime(source.getTime() + loopSeconds * static_cast<double>(n / video.size()));
                tiles[static_cast<std::size_t>(i)]->setSample(sample);
                ++fed;
            }
        }
    });
    feeder.start(5);

    const double cpuStart = cpuSeconds();
    const Clock::time_point runStart = Clock::now();
    QTimer::singleShot(std::chrono::seconds(seconds), [&] {
        feeder.stop();
        // Let the last pictures through.
        QTimer::singleShot(std::chrono::milliseconds(500), &app, &QApplication::quit);
    });
    app.exec();
    const double cpu = cpuSeconds() - cpuStart;
    const double span = std::chrono::duration<double>(Clock::now() - runStart).count();

    std::size_t decoded = 0, dropped = 0, painted = 0;
    for (const MeasuredView* view : tiles) {
        decoded += view->decodedCount();
        dropped += view->droppedCount();
        painted += view->painted;
    }
    const QSize shownSize = tiles.front()->shownPicture().size();
    std::printf("pictures decoded at %d x %d for views of %d x %d\n", shownSize.width(), shownSize.height(),
                tiles.front()->width(), tiles.front()->height());
    std::printf("views %d seconds %d fed %zu decoded %zu painted %zu dropped %zu\n", views, seconds, fed,
                decoded, painted, dropped);
    std::printf("cpu_seconds %.2f over %.2f s (%.1f %% of one core)\n", cpu, span, 100.0 * cpu / span);
    std::vector<double> allMs = latenciesMs;
    allMs.insert(allMs.end(), startLatenciesMs.begin(), startLatenciesMs.end());
    const auto line = [](const char* what, const std::vector<double>& values) {
        std::printf("%s latency ms p50 %.1f p99 %.1f max %.1f (%zu pictures)\n", what,
                    percentile(values, 0.5), percentile(values, 0.99), percentile(values, 1.0),
                    values.size());
    };
    line("all", allMs);
    line("first second of each view", startLatenciesMs);
    line("after each view's first second", latenciesMs);
    return 0;
}
