#include "media/Analytics/Group/MotionDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "QVLib/Util/Log.h"
#include "media/Analytics/OpenCV/BackgroundSubstractor.h"

namespace QVLib::Analytics {

namespace {

// Sign of the cross product (b - a) x (p - a): > 0 when p is left of a->b.
double cross(const Point& a, const Point& b, double x, double y) {
    return (static_cast<double>(b.x) - a.x) * (y - a.y) - (x - a.x) * (static_cast<double>(b.y) - a.y);
}

bool onSegment(const Point& a, const Point& b, double x, double y) {
    if (cross(a, b, x, y) != 0.0) return false;
    return x >= std::min<double>(a.x, b.x) && x <= std::max<double>(a.x, b.x) &&
           y >= std::min<double>(a.y, b.y) && y <= std::max<double>(a.y, b.y);
}

}  // namespace

bool isInsidePolygon(const Polygon& polygon, double x, double y) {
    const size_t n = polygon.size();
    if (n < 3) return false;
    int winding = 0;
    for (size_t i = 0; i < n; ++i) {
        const Point& a = polygon[i];
        const Point& b = polygon[(i + 1) % n];
        if (onSegment(a, b, x, y)) return false;
        if (a.y <= y) {
            if (b.y > y && cross(a, b, x, y) > 0) ++winding;
        } else {
            if (b.y <= y && cross(a, b, x, y) < 0) --winding;
        }
    }
    return winding != 0;
}

Mask::Mask(int width, int height, const Polygons& polygons)
    : cells_(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0), polygons.empty() ? 1 : 0),
      width_(width),
      height_(height) {
    int number = 0;
    for (const Polygon& polygon : polygons) {
        ++number;
        if (polygon.size() < 3) continue;
        // Only cells within the ring's bounding box can be inside.
        double minX = polygon[0].x, maxX = minX, minY = polygon[0].y, maxY = minY;
        for (const Point& p : polygon) {
            minX = std::min<double>(minX, p.x);
            maxX = std::max<double>(maxX, p.x);
            minY = std::min<double>(minY, p.y);
            maxY = std::max<double>(maxY, p.y);
        }
        const auto value = static_cast<uint8_t>(number & 0xFF);
        // Row 0 and column 0 are never inside.
        for (int r = 1; r < height_; ++r) {
            const double y = static_cast<double>(r) / height_;
            if (!(y > minY && y < maxY)) continue;
            for (int c = 1; c < width_; ++c) {
                const double x = static_cast<double>(c) / width_;
                if (!(x > minX && x < maxX)) continue;
                if (isInsidePolygon(polygon, x, y)) cells_[static_cast<size_t>(r) * width_ + c] = value;
            }
        }
    }
}

void applyMask(const Mask& mask, VideoSample* picture) {
    const uint64_t imageLen = static_cast<uint64_t>(picture->getWidth()) * picture->getHeight();
    if (static_cast<uint64_t>(mask.getWidth()) * mask.getHeight() != imageLen ||
        picture->getSize() < imageLen) {
        // The detector always makes its mask for the frame's own size.
        logError(__FILE__, __LINE__, "assertion failed",
                 "in_mask.getWidth()*in_mask.getHeight() == imageLen");
        std::abort();
    }
    const uint8_t* cells = mask.getCells().data();
    uint8_t* pixels = picture->getData();
    for (uint64_t i = 0; i < imageLen; ++i)
        if (cells[i] == 0) pixels[i] = 0;
}

MotionDetector::MotionDetector(int useBackground, const Polygons& areas, Group* group)
    : useBackground_(useBackground), areas_(areas), group_(group) {}

MotionDetector::~MotionDetector() = default;

void MotionDetector::reset() {
    current_.release();
    previous_.release();
}

int MotionDetector::process(const VideoSample*, DetectorResult* result) {
    AutoVideoSample frame = group_ ? group_->getScaledSample() : AutoVideoSample();
    const int width = frame ? frame->getWidth() : 0;
    const int height = frame ? frame->getHeight() : 0;
    if (!frame || frame->getType() != VideoSample::kGray || width <= 0 || height <= 0 || height > kMaxRows ||
        frame->getSize() < static_cast<uint64_t>(width) * height) {
        logError(__FILE__, __LINE__, "could not scale sample", kNoPicture);
        return kNoPicture;
    }
    bool first = false;
    if (!current_ || current_->getWidth() != width || current_->getHeight() != height) {
        current_ = VideoSample::createGraySample(width, height, nullptr);
        mask_ = std::make_shared<Mask>(width, height, areas_);
        first = true;
    }
    // Masking and filtering work on a copy, never on the group's stage.
    AutoVideoSample copy = VideoSample::createGraySample(width, height, frame->getData());
    copy->copyTimeFrom(frame);
    previous_ = current_;
    current_ = copy;
    applyMask(*mask_, current_.get());
    if (useBackground_ != 0) {
        if (!subtractor_) subtractor_ = std::make_shared<BackgroundSubstractor>();
        subtractor_->apply(current_.get());
    }
    if (first) {
        result->level = 0;
        const uint8_t* pixels = current_->getData();
        for (int r = 0; r < height; ++r) {
            unsigned sum = 0;
            for (int x = 0; x < width; ++x) sum += pixels[static_cast<size_t>(r) * width + x];
            rowMeans_[r] = static_cast<uint8_t>(sum / width);
        }
        return 0;
    }
    measure(result);
    return 0;
}

void MotionDetector::measure(DetectorResult* result) {
    const int W = current_->getWidth();
    const int H = current_->getHeight();
    const uint8_t* cur = current_->getData();
    const uint8_t* prev = previous_->getData();

    std::array<uint8_t, kMaxRows> newMean{};
    for (int r = 0; r < H; ++r) {
        unsigned sum = 0;
        const uint8_t* row = cur + static_cast<size_t>(r) * W;
        for (int x = 0; x < W; ++x) sum += row[x];
        newMean[r] = static_cast<uint8_t>(sum / W);
    }

    int64_t total = 0;
    int noisyPairs = 0;
    int firstRow = -1, lastRow = -1;
    int minX = W, maxX = 0;
    for (int y = 1; y < H; y += 2) {
        const uint8_t* p1 = prev + static_cast<size_t>(y) * W;
        const uint8_t* c1 = cur + static_cast<size_t>(y) * W;
        const uint8_t* p0 = p1 - W;
        const uint8_t* c0 = c1 - W;
        // (prev - oldMean) - (cur - newMean) = (prev - cur) + (newMean - oldMean)
        const int shift1 = static_cast<int>(newMean[y]) - rowMeans_[y];
        const int shift0 = static_cast<int>(newMean[y - 1]) - rowMeans_[y - 1];
        int run = 0, changed = 0;
        int64_t score = 0;
        for (int x = 0; x < W; ++x) {
            const bool movedA = std::abs(static_cast<int>(p1[x]) - c1[x] + shift1) >= kPixelThreshold;
            const bool movedB = std::abs(static_cast<int>(p0[x]) - c0[x] + shift0) >= kPixelThreshold;
            if (!movedA && !movedB) {
                if (run > kMinRun) score += run > kMaxRunScore ? kMaxRunScore : run - kMinRun;
                run = 0;
            } else if (movedA && movedB) {
                ++changed;
                run += (run >> 4) + 4;
                if (firstRow == -1) firstRow = y;
                lastRow = y;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            } else {
                ++changed;
            }
        }
        // The last run of a row is added whole.
        if (run != 0) score += std::min(run, kMaxRunScore);
        if (changed >= (W >> 2))
            ++noisyPairs;
        else
            total += score;
    }
    std::copy(newMean.begin(), newMean.begin() + H, rowMeans_.begin());
    if (H < 2) total = 0;
    if (noisyPairs > (H >> 2)) total = 0;
    if (total < 2) {
        result->level = 0;
        return;
    }
    const int level = std::min(100, static_cast<int>(4.0 * std::log2(static_cast<double>(total))));
    result->level = level;
    Overlay overlay;
    overlay.cat = kMotionOverlayCat;
    overlay.color = kMotionOverlayColor;
    overlay.level = level / 5;
    Rect rect;
    rect.x = static_cast<float>(minX) / static_cast<float>(W);
    rect.y = static_cast<float>(H - lastRow) / static_cast<float>(H);
    rect.w = static_cast<float>(maxX - minX) / static_cast<float>(W);
    rect.h = static_cast<float>(lastRow - firstRow) / static_cast<float>(H);
    overlay.rects.push_back(rect);
    result->overlay = std::move(overlay);
}

}  // namespace QVLib::Analytics
