// N recording graphs in one process, each recording one RTSP camera the way
// the recorder service does: graph -> scheduled output stream (schedule
// always on) -> movie file output stream -> file-writer thread -> catalogue,
// all in a storage folder given on the command line. Motion analysis is on
// or off for every camera.
//
//   qv_recording_graph_bench --storage DIR [--analysis on|off]
//       [--warmup-s 10] [--window-s 60] [--stagger-ms 250]
//       [--rtsp-client own|ffmpeg] URL...
//
// The graphs start --stagger-ms apart. The warm-up begins when the last one
// has started; the measured window follows it. The program prints
// "WINDOW START" and "WINDOW END" on stdout as the window opens and closes,
// so that its runner can take its own readings of this process; after
// "WINDOW END" it waits for a line (or the end) on stdin before it closes the
// graphs, so that those readings hold the window only. At the end it prints
// one line "RESULT <json>" with:
//   cpu_s, user_s, sys_s    getrusage of the whole process over the window
//   service_cpu_s           CPU time of the service thread (the one running
//                           the I/O context) over the window
//   threads                 CPU seconds over the window by thread: "service"
//                           and the other threads by their ids
//   max_stall_ms            the longest lateness of a 10 ms timer on the I/O
//                           context during the window, and late_over_5ms /
//                           late_over_20ms / late_over_100ms, how many of its
//                           ticks were that late; on a loaded machine this
//                           includes time the scheduler gave to others
//   rss_kb, hwm_kb          resident set at the window's end, and its peak
//   fps_per_camera, mbits_per_camera   the graphs' own rate measures (mean)
//   cameras_receiving       graphs whose video state was "receiving"
//   files_recorded, files_failed, bytes_recorded   of the movie streams,
//                           after every graph was closed and its files written
//   events_saved            events the graphs raised (motion, no video, ...)
// Log lines go to stderr.

#include <pthread.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Event/EventManager.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Util/Log.h"
#include "devices/GenericDrivers.h"
#include "recorder/Database/Database.h"
#include "recorder/MovieFiles/FileWriterThread.h"
#include "recorder/Recorder/Graph/EventProcessor.h"
#include "recorder/Recorder/Graph/Graph.h"
#include "recorder/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Recorder/OutputStreams/ScheduledOutputStream.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"
#include "recorder/Database/Catalogue.h"

namespace {

// The catalogue this program works on.
QVLib::Catalogue& programCatalogue() {
    static QVLib::Catalogue catalogue;
    return catalogue;
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using namespace QVLib;
using namespace QVLib::Network::OutputStreams;
using SteadyClock = std::chrono::steady_clock;

// The probe's period: the service loop should run a 10 ms timer on time.
constexpr std::chrono::milliseconds kProbePeriod{10};
// Closing the graphs: the time given to the writer thread to finish the
// movies in flight.
constexpr std::chrono::seconds kDrainLimit{60};
// The schedule that never records (the idle rule's); any other keeps the
// graphs running without analysis or viewers.
constexpr int kRecordingSchedule = 0;

struct Options {
    std::string storage;
    bool analysis = false;
    double warmupS = 10;
    double windowS = 60;
    int staggerMs = 250;
    int rtspDriver = Network::InputStreams::RtspDriverOwn;
    std::vector<std::string> urls;
};

int usage(const char* why) {
    std::cerr << "qv_recording_graph_bench: " << why
              << "\nusage: qv_recording_graph_bench --storage DIR [--analysis on|off] [--warmup-s S] "
                 "[--window-s S] [--stagger-ms MS] [--rtsp-client own|ffmpeg] URL...\n";
    return 2;
}

bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) return nullptr;
            return argv[++i];
        };
        const bool hasValue = arg.rfind("--", 0) == 0;
        const char* v = hasValue ? value() : nullptr;
        if (hasValue && v == nullptr) {
            error = arg + " needs a value";
            return false;
        }
        try {
            if (arg == "--storage") {
                o.storage = v;
            } else if (arg == "--analysis") {
                if (std::string(v) != "on" && std::string(v) != "off") throw std::invalid_argument(v);
                o.analysis = std::string(v) == "on";
            } else if (arg == "--warmup-s") {
                o.warmupS = std::stod(v);
            } else if (arg == "--window-s") {
                o.windowS = std::stod(v);
            } else if (arg == "--stagger-ms") {
                o.staggerMs = std::stoi(v);
            } else if (arg == "--rtsp-client") {
                if (std::string(v) != "own" && std::string(v) != "ffmpeg") throw std::invalid_argument(v);
                o.rtspDriver = std::string(v) == "ffmpeg" ? Network::InputStreams::RtspDriverFfmpeg
                                                          : Network::InputStreams::RtspDriverOwn;
            } else if (hasValue) {
                error = "unknown option " + arg;
                return false;
            } else {
                o.urls.push_back(arg);
            }
        } catch (const std::exception&) {
            error = "bad value for " + arg;
            return false;
        }
    }
    if (o.storage.empty()) error = "--storage is required";
    if (o.urls.empty()) error = "no camera URL";
    if (o.windowS <= 0 || o.warmupS < 0 || o.staggerMs < 0) error = "times must not be negative";
    return error.empty();
}

// Log lines on stderr, one at a time.
class StderrSink final : public ILogSink {
  public:
    void write(const char* file, int line, const char* message, const char* comment) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const char* name = file ? std::strrchr(file, '/') : nullptr;
        std::fprintf(stderr, "log %s(%d): %s%s%s\n", name ? name + 1 : (file ? file : "?"), line,
                     message ? message : "", comment ? " + " : "", comment ? comment : "");
    }

  private:
    std::mutex mutex_;
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// CPU seconds of every thread of this process, by thread id, from
// /proc/self/task/<tid>/stat (user + system).
std::map<int, double> threadCpu() {
    std::map<int, double> out;
    static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string f;
        std::vector<std::string> v;
        while (fields >> f && v.size() < 13) v.push_back(f);
        if (v.size() < 13) continue;
        // Fields 14 and 15 of proc(5), counted from the state (field 3).
        out[std::stoi(entry.path().filename().string())] = (std::stod(v[11]) + std::stod(v[12])) / ticks;
    }
    return out;
}

// kB of a "Name:   value kB" line of /proc/self/status.
long statusKb(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
    return 0;
}

// A timer every 10 ms on the service loop; each tick's lateness is how long
// the loop was busy (or not scheduled) when it should have run it. Ticks are
// due on a fixed grid, so one long stall counts once and does not shift the
// ticks after it.
class StallProbe {
  public:
    explicit StallProbe(boost::asio::io_context& io) : timer_(io) {}

    void start() {
        due_ = SteadyClock::now() + kProbePeriod;
        arm();
    }
    void stop() {
        stopped_ = true;
        timer_.cancel();
    }
    // Forgets what was seen so far (the warm-up).
    void reset() {
        maxLateMs_ = 0;
        over5_ = over20_ = over100_ = ticks_ = 0;
    }

    double maxLateMs() const { return maxLateMs_; }
    long over5() const { return over5_; }
    long over20() const { return over20_; }
    long over100() const { return over100_; }
    long ticks() const { return ticks_; }

  private:
    void arm() {
        timer_.expires_at(due_);
        timer_.async_wait([this](const boost::system::error_code& error) {
            if (error || stopped_) return;
            const auto now = SteadyClock::now();
            const double lateMs = std::chrono::duration<double, std::milli>(now - due_).count();
            maxLateMs_ = std::max(maxLateMs_, lateMs);
            over5_ += lateMs > 5;
            over20_ += lateMs > 20;
            over100_ += lateMs > 100;
            ++ticks_;
            while (due_ <= now) due_ += kProbePeriod;
            arm();
        });
    }

    boost::asio::steady_timer timer_;
    SteadyClock::time_point due_;
    bool stopped_ = false;
    double maxLateMs_ = 0;
    long over5_ = 0, over20_ = 0, over100_ = 0, ticks_ = 0;
};

// The events table stands in for the catalogue's: it counts the events.
class CountingEventStore final : public IEventStore {
  public:
    int insert(int32_t, uint64_t, int32_t, const std::optional<std::string>&, int32_t& outId) override {
        outId = ++count;
        return 0;
    }
    int saveImage(int32_t, const VideoSample*) override { return 0; }
    int32_t count = 0;
};

struct Camera {
    std::shared_ptr<QuickTimeFileOutputStream> movies;
    std::shared_ptr<ScheduledOutputStream> scheduled;
    Recorder::GraphPtr graph;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string error;
    if (!parseOptions(argc, argv, o, error)) return usage(error.c_str());
    setLogSink(std::make_shared<StderrSink>());

    const fs::path storage = fs::absolute(o.storage);
    fs::create_directories(storage / "qvdb");
    if (Database::create(programCatalogue(), (storage / "qvdb" / "qvnvr.db").string()) != 0) {
        std::cerr << "cannot create the catalogue in " << storage << "\n";
        return 1;
    }
    Database::setBackupEnabled(programCatalogue(), false);

    auto io = std::make_shared<boost::asio::io_context>();
    auto work = boost::asio::make_work_guard(*io);
    auto folders = std::make_shared<Recorder::VideoFolderManager>(
        programCatalogue(), AutoContainer(), io, "Trevalo", storage.string(),
        Recorder::VideoFolderManager::Options::withClock(QVLib::makeSystemClock()));
    std::string folder = storage.string();
    int pathId = 0;
    if (folders->registerDefaultFolder(folder, pathId) || folders->addStorageLocation(pathId)) {
        std::cerr << "cannot register the storage folder\n";
        return 1;
    }
    FileWriterThread writer(io);
    writer.start();

    const std::string allOn(168, '1');
    const std::string allOff(168, '0');
    // The input streams' loaders run on the service's I/O context.
    auto streams = std::make_shared<Network::InputStreams::InputStreamFactory>(
        std::make_shared<Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock()));
    auto events = std::make_shared<CountingEventStore>();
    auto eventManager = std::make_shared<Recorder::EventManager>();
    eventManager->setEventStore(events);
    Recorder::EventProcessor::Settings settings;
    settings.emailSchedule = ScheduleTester::create(allOff);
    settings.pushSchedule = ScheduleTester::create(allOff);
    auto processor = Recorder::EventProcessor::create(nullptr, nullptr, settings);

    std::vector<Camera> cameras;
    for (std::size_t c = 0; c < o.urls.size(); ++c) {
        AutoContainer camera = Container::create();
        camera->setApi(RtspIpCamera::getInstance());
        camera->setParamInt(ParamName::Id, static_cast<int>(c + 1));
        camera->setParam(ParamName::StreamUri, o.urls[c]);
        camera->setParam(ParamName::TransportProtocol, "TCP");
        camera->setParamInt(ParamName::RtspDriver, o.rtspDriver);
        camera->setParamInt(ParamName::ServerMotionDetection, o.analysis ? 1 : 0);
        camera->setParamInt(ParamName::Schedule, kRecordingSchedule);
        Camera cam;
        cam.movies = QuickTimeFileOutputStream::create(programCatalogue(), static_cast<int32_t>(c + 1), 0, 0,
                                                       folders, &writer, {});
        cam.scheduled = ScheduledOutputStream::create(1000, 1000, ScheduleTester::create(allOn),
                                                      ScheduleTester::create(allOff), cam.movies);
        if (!cam.movies || !cam.scheduled) {
            std::cerr << "cannot make the output streams\n";
            return 1;
        }
        Recorder::GraphOptions graphOptions;
        graphOptions.streams = streams;
        graphOptions.clock = QVLib::makeSystemClock();
        cam.graph = std::make_shared<Recorder::Graph>(io, eventManager, processor, camera, cam.scheduled,
                                                      std::move(graphOptions));
        cameras.push_back(std::move(cam));
    }

    StallProbe probe(*io);
    probe.start();

    // The graphs start a little apart, as cameras do when the service starts.
    std::vector<std::shared_ptr<boost::asio::steady_timer>> starts;
    for (std::size_t c = 0; c < cameras.size(); ++c) {
        auto timer = std::make_shared<boost::asio::steady_timer>(
            *io, std::chrono::milliseconds(static_cast<long>(c) * o.staggerMs));
        timer->async_wait([&cameras, c](const boost::system::error_code& e) {
            if (!e) cameras[c].graph->start();
        });
        starts.push_back(timer);
    }
    const auto lastStart = std::chrono::milliseconds(static_cast<long>(cameras.size() - 1) * o.staggerMs);
    const auto windowStart = lastStart + std::chrono::milliseconds(static_cast<long>(o.warmupS * 1000));
    const auto windowLength = std::chrono::milliseconds(static_cast<long>(o.windowS * 1000));

    rusage usage0{}, usage1{};
    std::map<int, double> threads0, threads1;
    SteadyClock::time_point wall0, wall1;
    const int serviceTid = static_cast<int>(gettid());
    boost::asio::steady_timer windowTimer(*io, windowStart);
    windowTimer.async_wait([&](const boost::system::error_code& e) {
        if (e) return;
        std::cout << "WINDOW START" << std::endl;
        probe.reset();
        wall0 = SteadyClock::now();
        getrusage(RUSAGE_SELF, &usage0);
        threads0 = threadCpu();
        windowTimer.expires_after(windowLength);
        windowTimer.async_wait([&](const boost::system::error_code& e2) {
            if (e2) return;
            getrusage(RUSAGE_SELF, &usage1);
            threads1 = threadCpu();
            wall1 = SteadyClock::now();
            std::cout << "WINDOW END" << std::endl;
            probe.stop();
            io->stop();
        });
    });
    io->run();
    io->restart();
    // The runner reads this process's figures after "WINDOW END" and then
    // closes (or writes a line to) stdin; until then nothing else runs here.
    std::string ignored;
    std::getline(std::cin, ignored);

    // The graphs' own view of their cameras at the window's end.
    double fps = 0, mbits = 0;
    int receiving = 0;
    for (const Camera& cam : cameras) {
        Recorder::CameraStatus status;
        if (cam.graph->getStatus(status) != 0) continue;
        fps += status.framerate;
        mbits += status.bitrate / 1e6;
        receiving += status.videoState == 0;
    }
    const long rssKb = statusKb("VmRSS");
    const long hwmKb = statusKb("VmHWM");

    // Closing a graph flushes its output stream; the files in flight are
    // written and catalogued before the writer stops.
    for (Camera& cam : cameras) cam.graph->close();
    auto inFlight = [&] {
        int n = 0;
        for (const Camera& cam : cameras) n += cam.movies->getFilesInFlight();
        return n;
    };
    const auto drainEnd = SteadyClock::now() + kDrainLimit;
    while (inFlight() > 0 && SteadyClock::now() < drainEnd) {
        io->run_for(std::chrono::milliseconds(10));
        io->restart();
    }
    writer.stop();
    uint64_t recorded = 0, failed = 0;
    int64_t bytes = 0;
    for (const Camera& cam : cameras) {
        recorded += cam.movies->getStatistics().filesRecorded;
        failed += cam.movies->getStatistics().filesFailed;
        bytes += cam.movies->getStatistics().bytesRecorded;
    }

    const double windowS = std::chrono::duration<double>(wall1 - wall0).count();
    const double userS = seconds(usage1.ru_utime) - seconds(usage0.ru_utime);
    const double sysS = seconds(usage1.ru_stime) - seconds(usage0.ru_stime);
    std::ostringstream threadsJson;
    double serviceS = 0;
    threadsJson << "{";
    bool first = true;
    for (const auto& [tid, cpu1] : threads1) {
        const auto before = threads0.find(tid);
        const double used = cpu1 - (before == threads0.end() ? 0.0 : before->second);
        if (tid == serviceTid) serviceS = used;
        if (used <= 0) continue;
        threadsJson << (first ? "" : ", ") << '"'
                    << (tid == serviceTid ? std::string("service") : std::to_string(tid)) << "\": " << used;
        first = false;
    }
    threadsJson << "}";
    const double n = static_cast<double>(cameras.size());
    std::cout << "RESULT {\"cameras\": " << cameras.size()
              << ", \"analysis\": " << (o.analysis ? "true" : "false") << ", \"measured_s\": " << windowS
              << ", \"self_cpu_s\": " << userS + sysS << ", \"user_s\": " << userS << ", \"sys_s\": " << sysS
              << ", \"service_cpu_s\": " << serviceS << ", \"threads\": " << threadsJson.str()
              << ", \"max_stall_ms\": " << probe.maxLateMs() << ", \"probe_ticks\": " << probe.ticks()
              << ", \"late_over_5ms\": " << probe.over5() << ", \"late_over_20ms\": " << probe.over20()
              << ", \"late_over_100ms\": " << probe.over100() << ", \"self_rss_kb\": " << rssKb
              << ", \"hwm_kb\": " << hwmKb << ", \"fps_per_camera\": " << fps / n
              << ", \"mbits_per_camera\": " << mbits / n << ", \"cameras_receiving\": " << receiving
              << ", \"files_recorded\": " << recorded << ", \"files_failed\": " << failed
              << ", \"bytes_recorded\": " << bytes << ", \"events_saved\": " << events->count << "}"
              << std::endl;
    // A camera that was not receiving shows in cameras_receiving; the figures
    // are still printed so that the run can be judged.
    return 0;
}
