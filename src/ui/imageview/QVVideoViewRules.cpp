#include "ui/imageview/QVVideoViewRules.h"

#include <algorithm>

namespace Ui::VideoViewRules {

std::vector<bool> keptAfterTrimming(const std::vector<PictureKind>& queue) {
    std::vector<bool> kept(queue.size(), true);
    const auto displayable =
        static_cast<std::size_t>(std::count_if(queue.begin(), queue.end(), isDisplayable));
    if (displayable <= kMaxWaitingDisplayable) return kept;
    const PictureKind oldest = queue.front();
    if (oldest == PictureKind::Jpeg) {
        if (queue.size() >= 2) std::fill(kept.begin(), kept.end() - 1, false);
        return kept;
    }
    if (oldest != PictureKind::H264Key && oldest != PictureKind::H264Delta) return kept;
    if (queue.back() != PictureKind::H264Key) return kept;
    const auto firstKey = std::find(queue.begin(), queue.end(), PictureKind::H264Key) - queue.begin();
    for (std::size_t i = static_cast<std::size_t>(firstKey) + 1; i + 1 < queue.size(); ++i) kept[i] = false;
    return kept;
}

LiveTick liveTickInterval(double framesPerSecond, double delayOffset, std::size_t displayableWaiting,
                          std::size_t waiting) {
    const double base = std::clamp(framesPerSecond > 0 ? 1.0 / framesPerSecond : 0.1, 0.02, 1.0);
    if (displayableWaiting > 0)
        delayOffset -= 0.001 * static_cast<double>(displayableWaiting);
    else
        delayOffset = std::min(delayOffset + kMaxDelayOffset, kMaxDelayOffset);
    double interval = base + delayOffset;
    if (framesPerSecond > 0) {
        const double frame = 1.0 / framesPerSecond;
        interval = std::min(interval, frame - 0.002);
        interval = std::max(interval, frame - 0.01);
    }
    interval -= 0.001 * static_cast<double>(waiting);
    interval = std::clamp(interval, kMinTick, kMaxTick);
    return {interval, delayOffset};
}

Box pictureRect(double pictureWidth, double pictureHeight, const Box& bounds, Gravity gravity) {
    if (pictureWidth <= 0 || pictureHeight <= 0 || bounds.width <= 0 || bounds.height <= 0) return {};
    const double sx = bounds.width / pictureWidth;
    const double sy = bounds.height / pictureHeight;
    const double scale = gravity == Gravity::AspectFit ? std::min(sx, sy) : std::max(sx, sy);
    const double width = pictureWidth * scale;
    const double height = pictureHeight * scale;
    return {bounds.x + (bounds.width - width) / 2, bounds.y + (bounds.height - height) / 2, width, height};
}

ZoomTransform zoomTransform(const Box& oneRect, double viewWidth, double viewHeight) {
    if (oneRect.width <= 0 || oneRect.height <= 0) return {};
    return {oneRect.width, oneRect.height, viewWidth * oneRect.x / oneRect.width,
            viewHeight * oneRect.y / oneRect.height};
}

}  // namespace Ui::VideoViewRules
