// Opening the recorded-video window on a camera with 30 days of one-minute
// recordings and an event every five minutes: seconds from the window's
// storage request to its painted timeline (both lists fetched over loopback
// by the real recorder client, read, laid out and painted once), and the
// memory it added, beside curl fetching the same two lists (the floor).
//
// The lists come from a small server on 127.0.0.1 (storage_lists_server.py)
// that answers the recorder's two requests from files with the replies a
// recorder gives for such a camera: 43,200 stretches and 8,640 events.
//
//   QT_QPA_PLATFORM=offscreen qv_storage_window_bench [rounds]   (default 3)
//
// The window's first refresh is timed from the moment it is asked for;
// the window itself schedules it 1 s after it opens.
#include <QApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"
#include "bridge/loaders/RealLoaders.h"
#include "bridge/wrappers/Dates.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Timers.h"
#include "support/PeerProcess.h"
#include "support/RunProgram.h"
#include "ui/storage/QVCamStorageView.h"
#include "ui/storage/QVCamStorageWindowControl.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/context/ViewerContext.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDays = 30;
constexpr int kEventEverySeconds = 300;

class Manager final : public Viewer::QVIClientManager {
  public:
    QVLib::Container* container() override { return root.get(); }
    void clientConnecting(Viewer::QVIClient&) override {}
    void clientChanged(Viewer::QVIClient&) override {}
    void clientFailedWithError(Viewer::QVIClient&, const QString&) override {}
    QVLib::AutoContainer root = QVLib::Container::create();
};

double nowSeconds() {
    return QVLib::Time::toCFAbsoluteTime(QVLib::Time::now().getTicks());
}

long rssKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The replies of a recorder for 30 days of one-minute movies up to now.
void writeLists(const fs::path& folder, double now, std::size_t& segments, std::size_t& events) {
    const double from = std::floor((now - kDays * 86400.0) / 60) * 60;
    std::ofstream s(folder / "segments.json");
    s << R"({"segments": [)";
    segments = 0;
    for (double t = from; t + 60 <= now; t += 60, ++segments)
        s << (segments ? "," : "") << R"({"start": ")"
          << Bridge::string3339ZWithMillisecondsFromDate(t).toStdString() << R"(", "end": ")"
          << Bridge::string3339ZWithMillisecondsFromDate(t + 59.5).toStdString() << "\"}";
    s << "]}";
    std::ofstream e(folder / "events.json");
    e << "[";
    events = 0;
    for (double t = from + 30; t < now; t += kEventEverySeconds, ++events)
        e << (events ? "," : "") << R"({"id": )" << events + 1 << R"(, "type": 3000, "device": 1, "time": ")"
          << Bridge::string3339ZWithMillisecondsFromDate(t).toStdString() << R"(", "duration": 12})";
    e << "]";
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path folder =
        fs::temp_directory_path() / ("qv_storage_window_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::size_t segmentCount = 0, eventCount = 0;
    writeLists(folder, nowSeconds(), segmentCount, eventCount);
    QVTest::PeerProcess server(
        {QVTest::kPython, std::string(QV_SOURCE_DIR) + "/bench/StorageWindow/storage_lists_server.py",
         "--port", "0", "--segments", (folder / "segments.json").string(), "--events",
         (folder / "events.json").string()},
        QVTest::PeerPort::Reported);
    if (server.port() <= 0) {
        std::fprintf(stderr, "the list server did not start\n");
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/qvnvr/";
    const std::string from = Bridge::string3339ZFromDate(nowSeconds() - 31622400).toStdString();

    // The floor: curl fetching both lists, one after the other.
    std::vector<double> curlSeconds;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto a = QVTest::runProgram({"curl", "-s", "-o", "/dev/null",
                                           base + "video/rec/info/1?start=" + from + "&duration=31622400"});
        const auto b = QVTest::runProgram(
            {"curl", "-s", "-o", "/dev/null",
             base + "deviceevents/1?starttime=" + from + "&duration=31622400&count=200000&overlay=1"});
        if (a.exitCode != 0 || b.exitCode != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        curlSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }

    // Ours: the window on the real recorder client over loopback.
    QVTest::RealLoaders network;
    const std::shared_ptr<QVLib::IClock> clock = QVLib::makeSystemClock();
    auto timers = std::make_shared<Platform::QtTimerService>(clock);
    Viewer::ViewerContext context(clock);
    auto manager = std::make_shared<Manager>();
    std::vector<double> ourSeconds;
    long addedKiB = 0;
    for (int i = 0; i < rounds; ++i) {
        Viewer::RecorderClientContext clientContext{network.loaders, timers};
        auto client = Viewer::QVMHClient::initWithManager(clientContext, manager, 1,
                                                          QVLib::VelmoraNvrApi::getInstance());
        client->setParamValue(QVLib::ParamName::Protocol, "http");
        client->setParamValue(QVLib::ParamName::Address, "127.0.0.1");
        client->setParamValue(QVLib::ParamName::Port, std::to_string(server.port()));
        QVLib::Container* camera = client->container()->createChild();
        camera->setParamInt(QVLib::ParamName::Id, 1);
        camera->setParam(QVLib::ParamName::Name, "Bench");
        Ui::Storage::StorageWindowServices services;
        services.timers = timers;
        services.makeTile = [&](Viewer::IQVImageControlCallback* owner) {
            Ui::TileServices tile;
            tile.timers = timers;
            tile.clock = clock;
            return std::make_shared<Ui::QVImageStreamControl>(owner, context, tile);
        };
        const long before = rssKiB("VmRSS:");
        auto* window = Ui::Storage::QVCamStorageWindowControl::create(client, camera, nullptr, services);
        window->resize(1200, 800);
        window->show();
        QApplication::processEvents();
        Ui::Storage::QVCamStorageView* timeline = window->storageView()->docView();
        const auto t0 = std::chrono::steady_clock::now();
        window->onRefresh();
        const bool painted = QTest::qWaitFor(
            [&] { return timeline->events().has_value() && !timeline->segmentBars().empty(); }, 60000);
        timeline->repaint();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!painted || timeline->segments().size() != segmentCount ||
            timeline->events()->size() != eventCount) {
            std::fprintf(stderr, "the timeline did not get the lists (%zu of %zu stretches)\n",
                         timeline->segments().size(), segmentCount);
            return 1;
        }
        addedKiB = std::max(addedKiB, rssKiB("VmRSS:") - before);
        ourSeconds.push_back(seconds);
        // Painting again costs no layout: measure one repaint.
        const auto p0 = std::chrono::steady_clock::now();
        timeline->repaint();
        std::printf("round %d: %.3f s to the painted timeline, a repaint %.1f ms, %d bars\n", i + 1, seconds,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p0).count(),
                    static_cast<int>(timeline->segmentBars().size() + timeline->eventBars().size()));
        window->close();
        delete window;
        QApplication::processEvents();
    }
    const double ours = median(ourSeconds);
    const double floor = median(curlSeconds);
    std::printf("%zu stretches, %zu events over %d days\n", segmentCount, eventCount, kDays);
    std::printf("window, request to painted timeline: %.3f s (median of %d)\n", ours, rounds);
    std::printf("curl, both lists:                    %.3f s\n", floor);
    std::printf("ratio: %.2f\n", ours / floor);
    std::printf("memory added by the window: %.1f MiB; peak of the process %.1f MiB\n", addedKiB / 1024.0,
                rssKiB("VmHWM:") / 1024.0);
    fs::remove_all(folder);
    return 0;
}
