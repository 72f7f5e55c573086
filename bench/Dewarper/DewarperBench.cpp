// One 1080p picture dewarped per iteration (scale 0.5, turned 30 degrees,
// centre moved down a fifth): our table (built once, outside the timing)
// against cv::remap with nearest-neighbour lookup and the same geometry
// precomputed as a fixed-point map (cv::convertMaps to CV_16SC2), for 8-bit
// gray, RGB 24-bit and BGRA pictures, both on one thread (OpenCV's own
// threads switched off). Ratio: ours / remap per type.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "QVLib/Container/VideoSample.h"
#include "media/Codecs/SampleFishEyeDewaprer.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
const QVLib::FishEyeParams kParams{0.5f, 30.0f, 0.2f};

int bytesOf(int type) {
    return type == QVLib::VideoSample::kGray ? 1 : type == QVLib::VideoSample::kRgb24 ? 3 : 4;
}

QVLib::AutoVideoSample picture(int type) {
    const size_t bytes = static_cast<size_t>(kW) * kH * bytesOf(type);
    std::vector<uint8_t> pixels(bytes);
    for (size_t i = 0; i < bytes; ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    return QVLib::VideoSample::create(pixels.data(), bytes, type, nullptr, kW, kH);
}

void BM_Ours(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const QVLib::AutoVideoSample in = picture(type);
    QVLib::SampleFishEyeDewaprer dewarper(kParams);
    benchmark::DoNotOptimize(dewarper.dewarp(in));  // the table, once
    for (auto _ : state) {
        QVLib::AutoVideoSample out = dewarper.dewarp(in);
        benchmark::DoNotOptimize(out->getData());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_OpenCvRemap(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const QVLib::AutoVideoSample in = picture(type);
    // The same geometry as the dewarper's table (its offset included).
    QVLib::SampleFishEyeDewaprer dewarper(kParams);
    benchmark::DoNotOptimize(dewarper.dewarp(in));
    const int offset = dewarper.getOffset();
    cv::Mat mapX(kH, kW, CV_32FC1), mapY(kH, kW, CV_32FC1);
    const double angle = kParams.rotation * M_PI / 180.0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double dx = x - kW / 2, dy = y - (kH / 2 + offset);
            const double theta = std::atan2(dy, dx) + angle;
            const double r = kParams.scale * std::sqrt(dx * dx + dy * dy);
            mapX.at<float>(y, x) = static_cast<float>(kW / 2 + std::trunc(r * std::cos(theta)));
            mapY.at<float>(y, x) = static_cast<float>(kH / 2 + std::trunc(r * std::sin(theta)));
        }
    cv::Mat map1, map2;
    cv::convertMaps(mapX, mapY, map1, map2, CV_16SC2, true);
    const int cvType = CV_8UC(bytesOf(type));
    const cv::Mat src(kH, kW, cvType, in->getData());
    cv::setNumThreads(1);
    for (auto _ : state) {
        cv::Mat dst;
        cv::remap(src, dst, map1, cv::Mat(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar());
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

}  // namespace

BENCHMARK(BM_Ours)
    ->Arg(QVLib::VideoSample::kGray)
    ->Arg(QVLib::VideoSample::kRgb24)
    ->Arg(QVLib::VideoSample::kBgra32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpenCvRemap)
    ->Arg(QVLib::VideoSample::kGray)
    ->Arg(QVLib::VideoSample::kRgb24)
    ->Arg(QVLib::VideoSample::kBgra32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
