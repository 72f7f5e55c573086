// Movies for the motion search tests: JPEG pictures of a box on a still
// background written with our movie writer, a detector whose levels the test
// sets, and a poll for a finished search.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Time.h"
#include "media/Analytics/Group/Group.h"
#include "recorder/MotionSearch/MotionSearchThread.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "media/QuickTime/QtFileFormat.h"
#include "recorder/Database/RecFileDB.h"

namespace QVLib::Testing {

// Reference seconds of the first picture of the tests' recordings.
constexpr double kT0 = 800000000.0;

inline uint64_t ticksAt(double seconds) {
    return Time::fromCFAbsoluteTime(kT0 + seconds).getTicks();
}

// A gray picture with a white square of side `box` at (x, y), or none for
// x < 0, as a JPEG.
inline AutoVideoSample boxPicture(int width, int height, int x, int y, int box = 60) {
    AutoVideoSample rgb = VideoSample::createRgb32Sample(width, height, nullptr);
    uint8_t* p = rgb->getData();
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            const bool inBox = x >= 0 && col >= x && col < x + box && row >= y && row < y + box;
            const uint8_t v = inBox ? 240 : 60;
            uint8_t* px = p + (static_cast<size_t>(row) * width + col) * 4;
            px[0] = px[1] = px[2] = v;
            px[3] = 255;
        }
    AutoVideoSample jpeg;
    auto encoder = Codecs::Video::VideoCodecFactory::createJpegEncoder(0);
    if (!encoder || encoder->encode(rgb.get(), &jpeg, 0.8) != 0) return {};
    return jpeg;
}

// Writes the pictures as one movie with our writer.
inline bool writeMovie(const std::filesystem::path& path, const std::vector<AutoVideoSample>& pictures) {
    QuickTime::QtFileFormat format;
    const int64_t size = format.getFileSize(pictures);
    if (size <= 0) return false;
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    if (format.writeMovie(pictures, buffer.data(), buffer.size()) != 0) return false;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    return static_cast<bool>(out);
}

// The recorded-file record of a movie from `from` to `to` seconds.
inline RecordedFile recordOf(const std::filesystem::path& path, double from, double to) {
    RecordedFile f;
    f.path = path.string();
    f.startTime = ticksAt(from);
    f.endTime = ticksAt(to);
    return f;
}

// A 320 x 240 movie, `fps` pictures a second from `from` to `to` seconds;
// boxX(t) places the box (negative: no box).
inline RecordedFile boxMovie(const std::filesystem::path& path, double from, double to, double fps,
                             const std::function<int(double)>& boxX) {
    std::vector<AutoVideoSample> pictures;
    const int count = static_cast<int>((to - from) * fps + 0.5);
    for (int k = 0; k < count; ++k) {
        const double t = from + k / fps;
        AutoVideoSample s = boxPicture(320, 240, boxX(t), 90);
        s->setTime(kT0 + t);
        pictures.push_back(s);
    }
    EXPECT_TRUE(writeMovie(path, pictures)) << path;
    return recordOf(path, from, to);
}

// A box that stands at x = 20 before `start`, moves 20 pixels every half
// second until `stop`, then stands again.
inline std::function<int(double)> boxMoving(double start, double stop) {
    return [=](double t) {
        const double moving = std::min(std::max(t, start), stop) - start;
        return 20 + static_cast<int>(moving * 40.0);
    };
}

// A detector whose level is a function of the picture's time (seconds from
// kT0); it records the times it was given.
class ScriptedDetector : public Analytics::IDetector {
  public:
    explicit ScriptedDetector(std::function<int(double)> level) : level_(std::move(level)) {}
    std::string getName() override { return "Scripted"; }
    void reset() override {}
    int process(const VideoSample* sample, Analytics::DetectorResult* result) override {
        const double t = sample->getTime() - kT0;
        if (onPicture) onPicture(t);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            times_.push_back(t);
        }
        result->level = level_(t);
        if (result->level > 0) result->overlay.rects.push_back({0.25f, 0.5f, 0.1f, 0.2f});
        return 0;
    }
    std::vector<double> times() {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_;
    }
    // Runs on the search thread before each picture.
    std::function<void(double)> onPicture;

  private:
    std::function<int(double)> level_;
    std::mutex mutex_;
    std::vector<double> times_;
};

inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline bool waitCompleted(Analytics::MotionSearchThread& search) {
    return waitFor([&] { return search.getStatus().completed; });
}

// A fresh temporary folder, removed with the object.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv_msearch_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

}  // namespace QVLib::Testing
