// One camera's analysis of one picture (decode of a 1080p H.264 key frame,
// gray, 240 x 180, motion measure over the motion mask), sixteen cameras at
// 5 pictures a second on one core, and ffmpeg's own key-frame decode, scale
// and gray conversion of the same clip for comparison. The clip comes from
// QV_ANALYTICS_CLIP (Annex-B H.264); run_analytics_bench.sh makes it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Log.h"
#include "media/Analytics/Group/Group.h"
#include "media/Analytics/Group/MotionDetector.h"
#include "QVLib/Bitstream/H264.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace QVLib;

constexpr int kCameras = 16;
constexpr double kPicturesPerSecond = 5.0;

// The clip's key frames as samples.
struct Clip {
    std::string path;
    std::vector<AutoVideoSample> keyFrames;

    Clip() {
        const char* env = std::getenv("QV_ANALYTICS_CLIP");
        if (env == nullptr) return;
        path = env;
        std::ifstream in(path, std::ios::binary);
        const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::pair<size_t, size_t>> units;
        std::vector<size_t> starts;
        for (size_t i = 0; i + 3 <= data.size(); ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i + 3);
        for (size_t k = 0; k < starts.size(); ++k) {
            size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
            while (end > starts[k] && data[end - 1] == 0) --end;
            units.emplace_back(starts[k], end);
        }
        Bytes sps, pps;
        for (auto [s, e] : units) {
            const int type = data[s] & 0x1F;
            if (type == 7 && sps.empty()) sps.assign(data.begin() + s, data.begin() + e);
            if (type == 8 && pps.empty()) pps.assign(data.begin() + s, data.begin() + e);
        }
        const auto info = Codecs::Video::H264::getStreamInfo(sps, pps);
        const MediaTypePtr type = MediaType::createH264({info.width, info.height, sps, pps});
        if (!type) return;
        for (auto [s, e] : units) {
            if ((data[s] & 0x1F) != 5) continue;
            if ((data[s + 1] & 0x80) != 0)
                keyFrames.push_back(VideoSample::createH264Sample(nullptr, 0, type.get()));
            keyFrames.back()->appendNal(data.data() + s, e - s);
        }
    }
};

Clip& clip() {
    static Clip c;
    return c;
}

bool needClip(benchmark::State& state) {
    if (!clip().keyFrames.empty()) return true;
    state.SkipWithError("set QV_ANALYTICS_CLIP to an Annex-B H.264 clip");
    return false;
}

// A camera's group: the motion detector over a mask of two areas.
std::shared_ptr<Analytics::Group> cameraGroup() {
    const Analytics::Polygons areas = {{{0.05f, 0.1f}, {0.6f, 0.05f}, {0.55f, 0.9f}, {0.1f, 0.8f}},
                                       {{0.6f, 0.5f}, {0.95f, 0.5f}, {0.95f, 0.95f}}};
    auto group = std::make_shared<Analytics::Group>();
    group->addDetector(3000, 15, std::make_shared<Analytics::MotionDetector>(0, areas, group.get()));
    return group;
}

void BM_OneCameraPicture(benchmark::State& state) {
    if (!needClip(state)) return;
    auto group = cameraGroup();
    group->process(clip().keyFrames[0].get());
    size_t i = 0;
    for (auto _ : state) {
        Analytics::GroupResult r = group->process(clip().keyFrames[i++ % clip().keyFrames.size()].get());
        if (r.code != 0) state.SkipWithError("analysis failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}

// Sixteen cameras in turn on this one thread, each with its own decoder and
// memory; the share of a core is the time per picture times the 80 pictures
// a second the sixteen cameras deliver.
void BM_SixteenCamerasOneCore(benchmark::State& state) {
    if (!needClip(state)) return;
    std::vector<std::shared_ptr<Analytics::Group>> groups;
    for (int c = 0; c < kCameras; ++c) groups.push_back(cameraGroup());
    // Decoders and masks are made on each camera's first picture, outside
    // the measure.
    for (auto& g : groups) g->process(clip().keyFrames[0].get());
    size_t i = 0;
    for (auto _ : state) {
        for (int c = 0; c < kCameras; ++c) {
            // Each camera at its own place in the clip.
            const auto& frames = clip().keyFrames;
            Analytics::GroupResult r = groups[c]->process(frames[(i + c * 7) % frames.size()].get());
            if (r.code != 0) state.SkipWithError("analysis failed");
            benchmark::DoNotOptimize(r);
        }
        ++i;
    }
    state.SetItemsProcessed(state.iterations() * kCameras);
    state.counters["pictures_per_s_needed"] = kCameras * kPicturesPerSecond;
}

// ffmpeg decoding only the key frames and scaling them to gray 240 x 180; the
// time is given per key frame.
void ffmpegProgram(benchmark::State& state, const std::string& threads) {
    if (!needClip(state)) return;
    const std::string command = "ffmpeg -v error " + threads + "-skip_frame nokey -f h264 -i '" +
                                clip().path + "' -vf scale=240:180,format=gray -f null - >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(clip().keyFrames.size()));
}

void BM_FfmpegProgram(benchmark::State& state) {
    ffmpegProgram(state, "");
}
void BM_FfmpegProgramOneThread(benchmark::State& state) {
    ffmpegProgram(state, "-threads 1 ");
}

BENCHMARK(BM_OneCameraPicture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixteenCamerasOneCore)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FfmpegProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegProgramOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
