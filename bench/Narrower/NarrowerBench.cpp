// The narrower's work for one push picture: a 1920 x 1080 RGB picture is
// scaled to the target height keeping its shape (320 x 180) and then carved
// to the target width (240), 80 seams. The lower bound is OpenCV's area
// resize of the same picture straight to 240 x 180, which only scales.
//
// Run: build/bench/Narrower/qv_narrower_bench
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <random>

#include "media/SeamCarving/SeamCarver.h"

namespace {

constexpr int kSourceWidth = 1920;
constexpr int kSourceHeight = 1080;
constexpr int kTargetWidth = 240;
constexpr int kTargetHeight = 180;
constexpr int kScaledWidth = kSourceWidth * kTargetHeight / kSourceHeight;  // 320

// A camera-like picture: smooth gradients, a few hard-edged blocks and
// sensor noise.
cv::Mat makePicture() {
    cv::Mat picture(kSourceHeight, kSourceWidth, CV_8UC3);
    std::mt19937 random(7);
    for (int y = 0; y < kSourceHeight; ++y) {
        auto* row = picture.ptr<uint8_t>(y);
        for (int x = 0; x < kSourceWidth; ++x) {
            const bool block = ((x / 240) + (y / 270)) % 3 == 0;
            const int noise = static_cast<int>(random() % 9) - 4;
            row[3 * x] = static_cast<uint8_t>(std::clamp(x * 255 / kSourceWidth + noise, 0, 255));
            row[3 * x + 1] = static_cast<uint8_t>(std::clamp(y * 255 / kSourceHeight + noise, 0, 255));
            row[3 * x + 2] = static_cast<uint8_t>(block ? 220 : std::clamp(60 + noise, 0, 255));
        }
    }
    return picture;
}

const cv::Mat& picture() {
    static const cv::Mat* const kPicture = new cv::Mat(makePicture());
    return *kPicture;
}

void BM_OpenCvResize(benchmark::State& state) {
    cv::Mat out;
    for (auto _ : state) {
        cv::resize(picture(), out, cv::Size(kTargetWidth, kTargetHeight), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCvResize)->Unit(benchmark::kMillisecond);

void BM_Narrower(benchmark::State& state) {
    cv::Mat scaled;
    for (auto _ : state) {
        cv::resize(picture(), scaled, cv::Size(kScaledWidth, kTargetHeight), 0, 0, cv::INTER_AREA);
        QVLib::SeamCarver carver(scaled.cols, scaled.rows, static_cast<int>(scaled.step), 3, scaled.data);
        while (carver.width() > kTargetWidth) carver.carve();
        auto sample = carver.toSample(QVLib::VideoSample::kRgb24);
        benchmark::DoNotOptimize(sample.get());
    }
}
BENCHMARK(BM_Narrower)->Unit(benchmark::kMillisecond);

// The carving alone, from the scaled picture.
void BM_CarveOnly(benchmark::State& state) {
    cv::Mat scaled;
    cv::resize(picture(), scaled, cv::Size(kScaledWidth, kTargetHeight), 0, 0, cv::INTER_AREA);
    for (auto _ : state) {
        QVLib::SeamCarver carver(scaled.cols, scaled.rows, static_cast<int>(scaled.step), 3, scaled.data);
        while (carver.width() > kTargetWidth) carver.carve();
        benchmark::DoNotOptimize(carver.pixels());
    }
}
BENCHMARK(BM_CarveOnly)->Unit(benchmark::kMillisecond);

}  // namespace
