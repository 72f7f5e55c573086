// Half an hour of recorded 1080p H.264 (one-minute movies of one camera, 4
// Mbit/s) exported through the viewer as a user does it: the viewer with its
// embedded recorder (offscreen), the recorder serving its catalogued movies
// over HTTP at the export's pace (48 times real time, speed 30 asked) and the
// viewer's exporter reading them through its recorder client and spooling
// them into one movie. Beside it `ffmpeg -f concat -safe 0 -i list -c copy
// out.mov` over the same files. Each side runs in a process of its own,
// alternating; the table gives the medians of wall seconds, processor seconds
// and peak resident memory, and the export's share of ours (the viewer and
// its recorder start before the clock starts).
//
//   qv_viewer_export_bench [minutes [rounds]]   (default 30 and 1)
//
// The movies are made once (bench/RecordedMinutes) under the build folder in
// bench_cache/viewer_export; the recorder's data folder beside them takes
// them in once (hard links named as the recorder names its movies, found by
// its start-up re-index) and is kept for later runs.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"
#include "RecordedMinutes/RecordedMinutes.h"
#include "platform/core/Settings.h"
#include "recorder/Database/RecFileDB.h"
#include "support/RunProgram.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/export/QVVideoExporter.h"
#include "viewer/support/AppInformation.h"
#include "viewer/support/Segments.h"

namespace fs = std::filesystem;
using QVLib::ParamName;

namespace {

constexpr int kBitrateKbps = 4000;
constexpr int kStartWaitMs = 120000;

QVBench::RecordedMinutes recordings(int minutes) {
    return {fs::path(QV_BINARY_DIR) / "bench_cache" / "viewer_export", minutes, kBitrateKbps};
}

fs::path viewerRoot(int minutes) {
    return recordings(minutes).folder / ("viewer_" + std::to_string(minutes));
}

std::vector<std::string> moviesOf(const fs::path& list) {
    std::vector<std::string> out;
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        const auto a = line.find('\''), b = line.rfind('\'');
        if (a != std::string::npos && b > a) out.push_back(line.substr(a + 1, b - a - 1));
    }
    return out;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto secondsOf = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
}

double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// The viewer and its embedded recorder on the data folder under `root`,
// started, with the client's session obtained.
class ViewerProcess {
  public:
    explicit ViewerProcess(const fs::path& root) {
        const ::Viewer::BundleInfo bundle{"Trevalo", "1.0", "net.qvision-systems.trevalo",
                                          "https://www.qvision-systems.net", "support@qvision-systems.net"};
        ::Viewer::installAppInfo(bundle);
        context_.appInfo = ::Viewer::buildAppInfo(bundle);
        Ui::QVMacViewerApp::Paths paths;
        paths.service.databaseFolder = (root / "data" / "Trevalo").string();
        paths.service.videoFolder = (root / "Videos").string();
        paths.service.logFolder = (root / "state").string();
        paths.service.resourceFolder = (root / "resources").string();
        paths.picturesFolder = QString::fromStdString((root / "Pictures").string());
        paths.moviesFolder = QString::fromStdString((root / "Videos").string());
        Ui::ServiceOptions options;
        options.systemPickedPorts = true;
        app_ = std::make_unique<Ui::QVMacViewerApp>(
            context_, paths,
            std::make_unique<Platform::Settings>(
                QString::fromStdString((root / "config" / "viewer.conf").string())),
            options);
        app_->initApp(Ui::QVMacViewerApp::Preferences::Apply);
    }

    bool ready() {
        return waitFor(
            [&] {
                return app_->localClient() != nullptr &&
                       app_->localClient()->getParamValue(ParamName::IsSessionObtained) == "1";
            },
            kStartWaitMs);
    }

    QVLib::Container* camera() {
        QVLib::Container* found = nullptr;
        waitFor(
            [&] {
                ::Viewer::QVMHClient* client = app_->localClient();
                if (client && client->container()->getChildCount() > 0)
                    found = client->container()->getChild(0);
                return found != nullptr;
            },
            kStartWaitMs);
        return found;
    }

    bool addCamera(const std::string& json) {
        const std::string token = app_->serviceThread().localAccessToken();
        const int port = Ui::LocalRecorder::portFromToken(token);
        const QVTest::ProgramResult reply =
            QVTest::runProgram({"curl", "-s", "--max-time", "20", "-u", "admin:" + token, "-X", "POST", "-d",
                                json, "http://127.0.0.1:" + std::to_string(port) + "/qvnvr/devices"});
        return reply.out.find("\"success\": \"true\"") != std::string::npos;
    }

    // Seconds of the span the recorder lists for the camera.
    double listedSeconds(int cameraId, double start, double end) {
        auto answer = std::make_shared<std::pair<bool, double>>(false, 0.0);
        app_->localClient()->listSegmentsWithBlock(
            cameraId, Bridge::RecordedSpan::ofReferenceSeconds(start - 60, 100 * 60.0),
            [answer, start, end](const auto& error, const ::Viewer::SegmentRecord::List* list) {
                answer->first = true;
                if (error || !list) return;
                for (const auto& s : *list)
                    answer->second += std::max(0.0, std::min(s->end(), end) - std::max(s->start(), start));
            });
        waitFor([&] { return answer->first; }, 20000);
        return answer->second;
    }

    Ui::QVMacViewerApp& app() { return *app_; }

  private:
    ::Viewer::ViewerContext context_{QVLib::makeSystemClock()};
    std::unique_ptr<Ui::QVMacViewerApp> app_;
};

// The recorder's data folder with the movies taken in, made once.
int prepareRecorder(int minutes, const std::vector<std::string>& movies) {
    const fs::path root = viewerRoot(minutes);
    const fs::path done = root / "ready";
    if (fs::exists(done)) return 0;
    fs::remove_all(root);
    fs::create_directories(root);
    int argc = 1;
    char name[] = "qv_viewer_export_bench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    int cameraId = 0;
    {
        ViewerProcess viewer(root);
        if (!viewer.ready()) return std::fprintf(stderr, "the viewer's recorder did not start\n"), 1;
        // Never recording itself; its recordings kept a hundred years.
        if (!viewer.addCamera(
                R"({"DeviceType": " IpCamera.rtsp", "Name": "Hall", "StreamUri": "rtsp://127.0.0.1:9/none",)"
                R"( "Schedule": 2, "Duration": 36500})"))
            return std::fprintf(stderr, "the camera was not added\n"), 1;
        QVLib::Container* camera = viewer.camera();
        if (!camera) return std::fprintf(stderr, "the camera was not listed\n"), 1;
        cameraId = std::stoi(camera->getParam(ParamName::Id, false));
    }
    const fs::path catalogue = root / "data" / "Trevalo" / "qv_storage" / "qvdb" / "qvnvr.db";
    const QVTest::ProgramResult r =
        QVTest::runProgram({"sqlite3", catalogue.string(),
                            "SELECT PATH FROM PATHS WHERE ID IN (SELECT PATH_KEY FROM LOCATIONS) LIMIT 1;"});
    std::string location = r.out;
    while (!location.empty() && (location.back() == '\n' || location.back() == '\r')) location.pop_back();
    if (location.empty()) return std::fprintf(stderr, "no storage location\n"), 1;
    for (int m = 0; m < static_cast<int>(movies.size()); ++m) {
        const uint64_t ticks = QVLib::Time::fromCFAbsoluteTime(QVBench::kRecordedStart + 60.0 * m).getTicks();
        const fs::path path = QVLib::RecFileDB::makeFileName(location, cameraId, ticks);
        fs::create_directories(path.parent_path());
        std::error_code ec;
        fs::create_hard_link(movies[m], path, ec);
        if (ec) fs::copy_file(movies[m], path, ec);
        if (ec) return std::fprintf(stderr, "%s: %s\n", path.c_str(), ec.message().c_str()), 1;
    }
    {
        ViewerProcess viewer(root);
        if (!viewer.ready() || !viewer.camera())
            return std::fprintf(stderr, "the viewer did not start again\n"), 1;
        const double start = QVBench::kRecordedStart, end = start + 60.0 * minutes;
        if (!waitFor([&] { return viewer.listedSeconds(cameraId, start, end) >= 60.0 * minutes - 2; },
                     10 * kStartWaitMs))
            return std::fprintf(stderr, "the recorder did not take the movies in\n"), 1;
    }
    std::ofstream(done) << cameraId << "\n";
    return 0;
}

struct ExportShare {
    double seconds = 0, cpu = 0, startMiB = 0, startCpu = 0;
};

fs::path shareFile(int minutes) {
    return recordings(minutes).folder / "export_share.txt";
}

// Our side, in this (child) process: prints the export's seconds and the
// movie's bytes; the export's processor time and the resident memory before
// it go to the share file.
int exportOurs(int minutes, const fs::path& folder) {
    int argc = 1;
    char name[] = "qv_viewer_export_bench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ViewerProcess viewer(viewerRoot(minutes));
    if (!viewer.ready()) return 1;
    QVLib::Container* camera = viewer.camera();
    if (!camera) return 1;
    ::Viewer::QVVideoExporter::Request request;
    request.cameraId = std::stoi(camera->getParam(ParamName::Id, false));
    request.span = Bridge::RecordedSpan::ofReferenceSeconds(QVBench::kRecordedStart, 60.0 * minutes);
    ::Viewer::QVVideoExporter::Destination destination;
    destination.folder = folder.string();
    bool done = false;
    std::string failure;
    ::Viewer::SavedClip movie;
    std::shared_ptr<::Viewer::IQVStreamingClient> client(std::shared_ptr<void>(), viewer.app().localClient());
    ExportShare share;
    share.startMiB = residentMiB();
    share.startCpu = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto exporter = ::Viewer::QVVideoExporter::start(
        client, request, destination,
        ::Viewer::QVVideoExporter::Events{{},
                                          [&](const ::Viewer::SavedClip& m) {
                                              movie = m;
                                              done = true;
                                          },
                                          [&](const QString& message) {
                                              failure = message.toStdString();
                                              done = true;
                                          },
                                          {}});
    if (!exporter) return std::fprintf(stderr, "the export did not start\n"), 1;
    waitFor([&] { return done; }, 3600 * 1000);
    share.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    share.cpu = cpuSeconds() - share.startCpu;
    exporter->close();
    if (!failure.empty()) return std::fprintf(stderr, "export failed: %s\n", failure.c_str()), 1;
    std::ofstream(shareFile(minutes)) << share.seconds << " " << share.cpu << " " << share.startMiB << " "
                                      << share.startCpu << " " << movie.numSamples << "\n";
    std::printf("%.3f %lld\n", share.seconds, static_cast<long long>(fs::file_size(movie.path)));
    std::fflush(stdout);
    fs::remove(movie.path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (QVBench::inChild([&] {
            return QVBench::prepareRecordedMinutes(recordings(minutes)) ? 0 : 1;
        }).seconds < 0) {
        std::fprintf(stderr, "could not make the recordings\n");
        return 1;
    }
    const fs::path list = recordings(minutes).concatList();
    const std::vector<std::string> movies = moviesOf(list);
    if (QVBench::inChild([&] { return prepareRecorder(minutes, movies); }).seconds < 0) {
        std::fprintf(stderr, "could not give the recordings to the recorder\n");
        return 1;
    }
    const fs::path out = recordings(minutes).folder / "exports";
    fs::create_directories(out);
    const fs::path theirs = recordings(minutes).folder / "ffmpeg.mov";
    std::fflush(stdout);

    QVBench::ConcatComparison c;
    if (!QVBench::compareWithConcatCopy(
            rounds, list.string(), theirs.string(), [&] { return exportOurs(minutes, out); }, c))
        return 1;
    ExportShare share;
    long long samples = 0;
    std::ifstream(shareFile(minutes)) >> share.seconds >> share.cpu >> share.startMiB >> share.startCpu >>
        samples;
    const double pacingFloor = 60.0 * minutes / ::Viewer::kExportPlaybackSpeed;
    // Every sample of the span should reach the movie; fewer means the
    // chain lost some on the way, which the export did not report.
    const long long recorded = 60LL * minutes * QVBench::kRecordedFps;
    std::printf(
        "%d minutes of 1080p H.264 at %d kbit/s (%zu movie files, %lld of %lld samples exported%s), %s\n",
        minutes, kBitrateKbps, movies.size(), samples, recorded, samples == recorded ? "" : ": SAMPLES LOST",
        "the viewer's exporter through its embedded recorder over HTTP at 48x");
    std::printf("%-34s %10s %10s %14s %14s\n", "", "seconds", "cpu s", "peak RSS MiB", "output MiB");
    std::printf("%-34s %10.3f %10.3f %14.1f %14.1f\n", "viewer export (ours, export only)", c.oursSeconds,
                c.oursCpu - share.startCpu, c.oursPeakMiB, static_cast<double>(c.ourBytes) / 1048576.0);
    std::printf("%-34s %10s %10.3f %14.1f\n", "  of which viewer+recorder start", "-", share.startCpu,
                share.startMiB);
    std::printf("%-34s %10.3f %10.3f %14.1f %14.1f\n", "ffmpeg concat -c copy", c.ffmpegSeconds, c.ffmpegCpu,
                c.ffmpegPeakMiB, static_cast<double>(fs::file_size(theirs)) / 1048576.0);
    std::printf("ratio ours/ffmpeg: time %.2f, processor time %.2f, peak memory %.2f\n",
                c.oursSeconds / c.ffmpegSeconds, (c.oursCpu - share.startCpu) / c.ffmpegCpu,
                c.oursPeakMiB / c.ffmpegPeakMiB);
    std::printf("pacing floor at %gx: %.3f s; ours above it: %.3f s\n", ::Viewer::kExportPlaybackSpeed,
                pacingFloor, c.oursSeconds - pacingFloor);
    fs::remove(theirs);
    return 0;
}
