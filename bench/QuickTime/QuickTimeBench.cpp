// Writing a one-minute H.264 movie (30 pictures a second) to a file: our
// writer against libavformat's mov muxer copying the same packets, in one
// program. Repetitions run interleaved in random order; the medians and
// their ratio (ours / libavformat) are printed at the end.
//
// Files go to $QV_BENCH_DIR (default /tmp). Each iteration writes a new
// file, as the recorder does once a minute per camera. glibc's mmap threshold
// is held at its initial value, so that every iteration gets its large blocks
// fresh from the kernel as the first movie of a process does (and every
// movie above 32 MiB): otherwise the threshold rises after the first free
// and later iterations reuse warm pages. QV_BENCH_WARM_HEAP=1 leaves the
// threshold to glibc, for that second case.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "MovieBench.h"
#include "recorder/MovieFiles/QTFileWriter.h"

namespace {

struct Movie {
    QVLib::MediaTypePtr mediaType;
    std::vector<QVLib::AutoVideoSample> samples;
    QVLib::Recorder::QTFileWriter writer;
    std::filesystem::path dir;

    Movie() {
        samples = QVBench::oneMinute(mediaType);
        for (const auto& s : samples) writer.addSample(s);
        const char* base = std::getenv("QV_BENCH_DIR");
        std::string pattern = std::string(base ? base : "/tmp") + "/qv_movie_bench_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
    }
    ~Movie() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Movie& movie() {
    static Movie m;
    return m;
}

void BM_WriteMovie_Ours(benchmark::State& state) {
    Movie& m = movie();
    const std::string path = (m.dir / "ours.mov").string();
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
        if (m.writer.write(path) != 0) state.SkipWithError("write failed");
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_WriteMovie_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteMovie_Libavformat(benchmark::State& state) {
    Movie& m = movie();
    const std::string path = (m.dir / "libavformat.mov").string();
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
        if (QVBench::writeWithLibavformat(m.samples, m.mediaType, path) != 0)
            state.SkipWithError("mux failed");
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_WriteMovie_Libavformat)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console output plus the medians of both writers and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians_[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ours = medians_.find("BM_WriteMovie_Ours");
        const auto peer = medians_.find("BM_WriteMovie_Libavformat");
        if (ours == medians_.end() || peer == medians_.end()) return;
        std::printf("median ms: ours %.3f, libavformat %.3f; ratio ours/libavformat %.2f\n", ours->second,
                    peer->second, ours->second / peer->second);
    }

  private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QV_BENCH_WARM_HEAP")) mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Interleaved repetitions unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=30";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool hasRepetitions = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) hasRepetitions = true;
    if (!hasRepetitions) {
        args.push_back(repetitions.data());
        args.push_back(interleave.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
