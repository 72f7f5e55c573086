// Gray analysis frames for the detector tests.
#pragma once

#include <cstdint>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "media/Analytics/Group/Group.h"

namespace QVLib::Testing {

constexpr int kW = Analytics::kAnalysisWidth;
constexpr int kH = Analytics::kAnalysisHeight;

struct Frame {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(static_cast<size_t>(kW) * kH, 100);
    uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * kW + x]; }
    void fill(int x0, int y0, int x1, int y1, uint8_t value) {  // [x0, x1) x [y0, y1)
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) at(x, y) = value;
    }
    AutoVideoSample sample(double time = 0.0) const {
        AutoVideoSample s = VideoSample::createGraySample(kW, kH, pixels.data());
        s->setTime(time);
        return s;
    }
};

}  // namespace QVLib::Testing
