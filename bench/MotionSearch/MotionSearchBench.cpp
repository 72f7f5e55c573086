// Runs one motion search over the movie files named on the command line,
// each taken as one minute of recording in the order given, and prints one
// line of figures: files, recorded seconds, wall seconds, CPU seconds of the
// process (the search thread does nearly all the work), events found.
//   qv_motion_search_bench <movie>...

#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "QVLib/Util/Log.h"
#include "recorder/MotionSearch/MotionSearchThread.h"

namespace {

// Failures the search logs go to the terminal.
class StderrSink : public QVLib::ILogSink {
  public:
    void write(const char* file, int line, const char* message, const char* comment) override {
        std::fprintf(stderr, "%s(%d): %s + %s\n", file, line, message ? message : "", comment ? comment : "");
    }
};

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace QVLib;
    setLogSink(std::make_shared<StderrSink>());
    constexpr uint64_t kMinute = 60 * Time::kTicksPerSecond;
    const uint64_t start = Time::fromCFAbsoluteTime(800000000.0).getTicks();
    RecordedFileList files;
    for (int i = 1; i < argc; ++i) {
        RecordedFile f;
        f.path = argv[i];
        f.startTime = start + static_cast<uint64_t>(i - 1) * kMinute;
        f.endTime = f.startTime + kMinute;
        files.push_back(f);
    }
    const size_t count = files.size();
    const uint64_t end = start + count * kMinute;

    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    // The normal scheduling class, as ffmpeg runs beside it: the recorder's
    // idle class would measure the machine's other load instead.
    Analytics::MotionSearchThread search(std::move(files), Time(start), Time(end), 0, {}, 10, {}, {},
                                         Analytics::SearchPriority::Normal);
    while (!search.getStatus().completed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("files %zu recorded_s %zu wall_s %.3f cpu_s %.3f events %zu\n", count, count * 60, wall, cpu,
                search.getStatus().eventCount);
    return 0;
}
