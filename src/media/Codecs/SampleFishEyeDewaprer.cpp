#include "media/Codecs/SampleFishEyeDewaprer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "QVLib/Util/Log.h"
#include "media/Codecs/VideoCodecFactory.h"

namespace QVLib {

namespace {

void require(bool condition, const char* text) {
    if (condition) return;
    logError(__FILE__, __LINE__, "SampleFishEyeDewaprer: precondition failed", text);
    std::abort();
}

int32_t bytesPerPixel(int32_t type) {
    if (type == VideoSample::kGray) return 1;
    if (type == VideoSample::kRgb24) return 3;
    return 4;
}

bool isRaw(int32_t type) {
    return type == VideoSample::kRgb24 || type == VideoSample::kBgra32 || type == VideoSample::kGray;
}

// The copy loop for B bytes a pixel, written out for each B so the compiler
// moves whole pixels.
template <int B>
void remap(const int32_t* map, size_t pixels, const uint8_t* src, uint8_t* dst) {
    for (size_t i = 0; i < pixels; ++i) {
        const int32_t from = map[i];
        if (from >= 0) std::memcpy(dst + i * B, src + from, B);
    }
}

}  // namespace

SampleFishEyeDewaprer::SampleFishEyeDewaprer(const FishEyeParams& params) : params_(params) {
    require(params_.scale >= 0.05f, "params_.scale >= 0.05");
    require(params_.scale <= 1.0f, "params_.scale <= 1");
    require(params_.centerOffset >= 0.0f, "params_.centerOffset >= 0");
    require(params_.centerOffset <= 1.0f, "params_.centerOffset <= 1");
    require(std::isfinite(params_.rotation), "rotation is finite");
}

AutoVideoSample SampleFishEyeDewaprer::dewarp(const AutoVideoSample& in) {
    if (params_.scale == 1.0f && params_.rotation == 0.0f && params_.centerOffset == 0.0f) return in;
    if (!in || in->getSize() == 0 || !in->getData()) {
        logError(__FILE__, __LINE__, "zero sample", "");
        return in;
    }
    const int32_t type = in->getType();
    if (isRaw(type)) {
        buildMap(in->getWidth(), in->getHeight(), type);
        AutoVideoSample out = applyMap(*in);
        return out ? out : in;
    }
    if (type != VideoSample::kJpeg) {
        logError(__FILE__, __LINE__, "unsupported sample format", type);
        return in;
    }
    const auto decoder =
        Codecs::Video::VideoCodecFactory::createDecoder(static_cast<const MediaType*>(nullptr));
    if (!decoder) {
        logError(__FILE__, __LINE__, "decoder is not available", type);
        return in;
    }
    AutoVideoSample decoded;
    if (const int rc = decoder->decode(in.get(), &decoded); rc != 0 || !decoded) {
        logError(__FILE__, __LINE__, "decoder failed", rc);
        return in;
    }
    if (!isRaw(decoded->getType())) {
        logError(__FILE__, __LINE__, "unsupported sample format", decoded->getType());
        return in;
    }
    buildMap(decoded->getWidth(), decoded->getHeight(), decoded->getType());
    AutoVideoSample out = applyMap(*decoded);
    return out ? out : in;
}

void SampleFishEyeDewaprer::buildMap(int32_t W, int32_t H, int32_t T) {
    if (mapWidth_ == W && mapHeight_ == H && mapType_ == T && !map_.empty()) return;
    map_.clear();
    mapType_ = T;
    mapWidth_ = W;
    mapHeight_ = H;
    const int32_t b = bytesPerPixel(T);
    // Byte offsets are 32-bit: the picture's bytes must fit (applyMap
    // refuses a picture without a table).
    if (W <= 0 || H <= 0 || static_cast<int64_t>(W) * H * b > std::numeric_limits<int32_t>::max()) return;

    const float half = static_cast<float>(H / 2);
    int32_t offset = static_cast<int32_t>(std::trunc(half * params_.centerOffset / params_.scale));
    const int32_t low = static_cast<int32_t>(std::trunc(half - half / params_.scale));
    const int32_t high = static_cast<int32_t>(std::trunc(half / params_.scale + half));
    if (offset + low > 0 && offset + high > H) {
        offset = std::max(H - high, -low);
    }
    if (offset + low <= 0 && offset + high < H) offset = H - high;
    offset_ = offset;

    const double angle = static_cast<double>(params_.rotation) * M_PI / 180.0;
    const double scale = params_.scale;
    map_.resize(static_cast<size_t>(W) * static_cast<size_t>(H));
    int32_t* entry = map_.data();
    for (int32_t y = 0; y < H; ++y) {
        const double dy = static_cast<double>(y - (H / 2 + offset));
        for (int32_t x = 0; x < W; ++x) {
            const double dx = static_cast<double>(x - W / 2);
            const double theta = std::atan2(dy, dx) + angle;
            const double r = scale * std::sqrt(dx * dx + dy * dy);
            // Differences within the picture are far inside int range.
            const int64_t row = H / 2 + static_cast<int64_t>(std::trunc(r * std::sin(theta)));
            const int64_t column = W / 2 + static_cast<int64_t>(std::trunc(r * std::cos(theta)));
            *entry++ = row >= 0 && row < H && column >= 0 && column < W
                           ? static_cast<int32_t>(b * (row * W + column))
                           : -b;
        }
    }
}

AutoVideoSample SampleFishEyeDewaprer::applyMap(const VideoSample& in) const {
    const int32_t b = bytesPerPixel(mapType_);
    const size_t pixels = map_.size();
    const uint64_t needed = static_cast<uint64_t>(pixels) * static_cast<uint64_t>(b);
    // A table is built only for a size whose bytes fit; a sample whose
    // bytes fall short of its size would be read past its end.
    if (pixels == 0 || in.getSize() < needed) {
        logError(__FILE__, __LINE__, "picture smaller than its size",
                 std::to_string(in.getWidth()) + "x" + std::to_string(in.getHeight()) + " " +
                     std::to_string(in.getSize()));
        return {};
    }
    AutoVideoSample out = VideoSample::create(nullptr, needed, mapType_, nullptr, mapWidth_, mapHeight_);
    if (!out) return {};
    const uint8_t* src = in.getData();
    uint8_t* dst = out->getData();
    switch (b) {
        case 1:
            remap<1>(map_.data(), pixels, src, dst);
            break;
        case 3:
            remap<3>(map_.data(), pixels, src, dst);
            break;
        default:
            remap<4>(map_.data(), pixels, src, dst);
            break;
    }
    return out;
}

}  // namespace QVLib
