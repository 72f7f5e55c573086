// The service thread's cost of recording: 16 cameras at 30 frames a second
// and 4 Mbit/s (16,667-byte access units, a key frame every 2 s) pushed
// through the scheduled output stream and the movie file output stream for
// 66 s of sample time each (the last 3 s stay in the pre-event buffer), so
// every camera cuts one file at its first key frame after 60 s and closes
// the other at the end. Files are written by the file-writer thread into
// $QV_BENCH_DIR (default /tmp), named by the folder manager and catalogued
// in an in-memory catalogue.
//
// The samples are pushed faster than real time; before the final flush the
// run waits (unmeasured) for the cut files to be written, as they would be
// long before the next minute's files in real time.
//
// Reported per run: cpu_ns_per_sample (thread CPU time of the calling thread
// over all its calls: addSample, the final flush and the completions it runs)
// and max_stall_ms (the longest single call on that thread, wall time; on a
// loaded machine it includes time the thread was not scheduled, so
// calls_over_1ms tells a lone preemption from a slow path), with the longest
// addSample (which includes the cut of a file), completion run and final
// flush. File writing is not on that thread and is waited for outside the
// measurement. On a machine shared with other work, run it as
// `chrt -f 10 qv_recording_chain_bench` to see the code's own stalls apart
// from time the scheduler gave to other processes.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "recorder/Database/Database.h"
#include "recorder/MovieFiles/FileWriterThread.h"
#include "recorder/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "recorder/Recorder/OutputStreams/ScheduledOutputStream.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"
#include "recorder/Database/TestCatalogue.h"

namespace {

namespace fs = std::filesystem;
using namespace QVLib;
using namespace QVLib::Network::OutputStreams;
using Clock = std::chrono::steady_clock;

constexpr int kCameras = 16;
constexpr int kFps = 30;
constexpr int kSeconds = 66;
constexpr size_t kAccessUnitBytes = 4'000'000 / 8 / kFps;
constexpr int kKeyEvery = 2 * kFps;
constexpr double kT0 = 800000000.0;

int64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

MediaTypePtr benchMediaType() {
    // Baseline 640x480 parameter sets; the pictures' bytes are filler.
    H264MediaType h264;
    h264.width = 640;
    h264.height = 480;
    h264.sprop1 = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xF6, 0x84, 0x00, 0x00, 0x03,
                   0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xF0, 0x3C, 0x58, 0xBA, 0x80};
    h264.sprop2 = {0x68, 0xCE, 0x0F, 0x2C, 0x80};
    return MediaType::createH264(h264);
}

AutoVideoSample makeSample(const MediaTypePtr& type, bool key, double time) {
    std::vector<uint8_t> bytes(kAccessUnitBytes, 0x5A);
    const uint32_t nal = static_cast<uint32_t>(bytes.size() - 4);
    bytes[0] = static_cast<uint8_t>(nal >> 24);
    bytes[1] = static_cast<uint8_t>(nal >> 16);
    bytes[2] = static_cast<uint8_t>(nal >> 8);
    bytes[3] = static_cast<uint8_t>(nal);
    bytes[4] = key ? 0x65 : 0x41;
    bytes[5] = 0x88;
    AutoVideoSample s = VideoSample::createH264Sample(bytes.data(), bytes.size(), type.get());
    s->setTime(time);
    return s;
}

void BM_RecordingChain(benchmark::State& state) {
    const char* dirEnv = std::getenv("QV_BENCH_DIR");
    const fs::path root =
        fs::path(dirEnv ? dirEnv : "/tmp") / ("qv-recording-bench-" + std::to_string(getpid()));
    fs::create_directories(root / "qvdb");
    if (Database::create(QVTest::testCatalogue(), (root / "qvdb" / "qvnvr.db").string()) != 0) {
        state.SkipWithError("catalogue");
        return;
    }
    Database::setBackupEnabled(QVTest::testCatalogue(), false);
    const MediaTypePtr type = benchMediaType();
    const std::string allOn(168, '1');
    const std::string allOff(168, '0');

    double maxAddMs = 0, maxCompletionMs = 0, maxFlushMs = 0;
    int64_t callsOver1Ms = 0;
    int64_t totalSamples = 0;
    int64_t totalCpuNs = 0;
    double maxStallMs = 0;
    for (auto _ : state) {
        auto io = std::make_shared<boost::asio::io_context>();
        auto folders = std::make_shared<Recorder::VideoFolderManager>(
            QVTest::testCatalogue(), AutoContainer(), io, "Trevalo", root.string(),
            Recorder::VideoFolderManager::Options::withClock(QVLib::makeSystemClock()));
        std::string folder = root.string();
        int pathId = 0;
        if (folders->registerDefaultFolder(folder, pathId) || folders->addStorageLocation(pathId)) {
            state.SkipWithError("storage location");
            return;
        }
        FileWriterThread writer(io);
        writer.start();
        std::vector<std::shared_ptr<QuickTimeFileOutputStream>> files;
        std::vector<std::shared_ptr<ScheduledOutputStream>> cameras;
        for (int c = 0; c < kCameras; ++c) {
            files.push_back(QuickTimeFileOutputStream::create(QVTest::testCatalogue(), c + 1, 0, 0, folders,
                                                              &writer, {}));
            cameras.push_back(ScheduledOutputStream::create(1000, 1000, ScheduleTester::create(allOn),
                                                            ScheduleTester::create(allOff), files.back()));
        }

        int64_t cpuNs = 0;
        double stallMs = 0;
        auto timed = [&](auto&& call, double& kindMax) {
            const int64_t cpu0 = threadCpuNs();
            const auto t0 = Clock::now();
            call();
            const auto t1 = Clock::now();
            cpuNs += threadCpuNs() - cpu0;
            const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
            stallMs = std::max(stallMs, ms);
            kindMax = std::max(kindMax, ms);
            if (ms > 1.0) ++callsOver1Ms;
        };
        const auto wallStart = Clock::now();
        for (int k = 0; k < kSeconds * kFps; ++k) {
            std::vector<AutoVideoSample> round;
            for (int c = 0; c < kCameras; ++c)
                round.push_back(makeSample(type, k % kKeyEvery == 0, kT0 + c * 0.001 + k / double(kFps)));
            for (int c = 0; c < kCameras; ++c)
                timed([&] { cameras[c]->addSample(round[c], false); }, maxAddMs);
            // Completions of written files run here, as on the service loop.
            timed([&] { io->poll(); }, maxCompletionMs);
            io->restart();
        }
        double feedSeconds = std::chrono::duration<double>(Clock::now() - wallStart).count();
        // Waiting for the disk is not the service thread's work.
        auto inFlight = [&] {
            int n = 0;
            for (const auto& f : files) n += f->getFilesInFlight();
            return n;
        };
        // The completions run here are the service thread's work: their CPU
        // time counts (waiting takes none); the wait is not a stall.
        auto drain = [&] {
            auto guard = boost::asio::make_work_guard(*io);
            while (inFlight() > 0) {
                const int64_t cpu0 = threadCpuNs();
                io->run_for(std::chrono::milliseconds(10));
                cpuNs += threadCpuNs() - cpu0;
                io->restart();
            }
        };
        drain();
        const auto flushStart = Clock::now();
        for (int c = 0; c < kCameras; ++c) timed([&] { cameras[c]->flush(); }, maxFlushMs);
        feedSeconds += std::chrono::duration<double>(Clock::now() - flushStart).count();
        drain();
        uint64_t recorded = 0;
        for (const auto& f : files) recorded += f->getStatistics().filesRecorded;
        uint64_t failed = 0;
        for (const auto& f : files) failed += f->getStatistics().filesFailed;
        if (recorded != 2 * kCameras) {
            state.SkipWithError(
                ("files recorded " + std::to_string(recorded) + ", failed " + std::to_string(failed))
                    .c_str());
            return;
        }

        totalSamples += int64_t{kCameras} * kSeconds * kFps;
        totalCpuNs += cpuNs;
        maxStallMs = std::max(maxStallMs, stallMs);
        state.SetIterationTime(feedSeconds);
        writer.stop();
        fs::remove_all(folder);
    }
    state.counters["cpu_ns_per_sample"] = static_cast<double>(totalCpuNs) / static_cast<double>(totalSamples);
    state.counters["max_stall_ms"] = maxStallMs;
    state.counters["max_add_ms"] = maxAddMs;
    state.counters["max_completions_ms"] = maxCompletionMs;
    state.counters["max_flush_ms"] = maxFlushMs;
    state.counters["calls_over_1ms"] = static_cast<double>(callsOver1Ms);
    state.counters["samples"] = static_cast<double>(totalSamples);
    std::error_code ec;
    fs::remove_all(root, ec);
}

BENCHMARK(BM_RecordingChain)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
