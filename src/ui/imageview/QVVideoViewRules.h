// The video view's timing, queue and geometry rules as plain functions, so
// their numbers are checked without a window or a decoder.
#pragma once

#include <cstddef>
#include <vector>

namespace Ui::VideoViewRules {

// What the queue rules need to know of a picture.
enum class PictureKind {
    Jpeg,
    H264Key,
    H264Delta,
    Rgb,
    Other,
};

// Decoding can start at a JPEG picture or an H.264 key frame.
constexpr bool isDisplayable(PictureKind kind) {
    return kind == PictureKind::Jpeg || kind == PictureKind::H264Key;
}

// Pictures the view lets wait before it cuts the queue back.
inline constexpr std::size_t kMaxWaitingDisplayable = 3;

// Which pictures of a queue (oldest first, the newest just appended) stay:
// with more than three displayable pictures waiting, a JPEG queue keeps
// only its newest picture, and an H.264 queue whose newest picture is a key
// frame keeps everything up to its first key frame and the newest. Any
// other queue stays whole.
std::vector<bool> keptAfterTrimming(const std::vector<PictureKind>& queue);

// Tick intervals, in seconds.
inline constexpr double kRecordedTick = 1.0 / 30.0;
inline constexpr double kRecordedIdleTick = 1.0 / 3.0;
inline constexpr double kLiveIdleTick = 0.025;
inline constexpr double kErrorTick = 1.0 / 30.0;
inline constexpr double kMinTick = 1.0 / 60.0;
inline constexpr double kMaxTick = 0.5;
inline constexpr double kMaxDelayOffset = 0.01;

// Recorded video: one picture every 1/30 s, a slow poll while nothing has
// arrived yet.
constexpr double recordedTickInterval(bool isEmpty) {
    return isEmpty ? kRecordedIdleTick : kRecordedTick;
}

struct LiveTick {
    double intervalSeconds;
    double delayOffset;  // the view's correction for the next tick
};

// Live video after a picture was offered: the interval follows the measured
// frame rate (0 when unknown), shortened while pictures wait, so the view
// keeps up with bunched arrivals. displayableWaiting and waiting count the
// pictures still queued.
LiveTick liveTickInterval(double framesPerSecond, double delayOffset, std::size_t displayableWaiting,
                          std::size_t waiting);

// A rectangle in any units, origin wherever the caller keeps it.
struct Box {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Box&) const = default;
};

enum class Gravity {
    AspectFit,   // the whole picture, with bars
    AspectFill,  // the whole view, the picture cropped
};

// The picture's rectangle, centred in `bounds` at its own aspect ratio.
// Empty when either has no area.
Box pictureRect(double pictureWidth, double pictureHeight, const Box& bounds, Gravity gravity);

// The digital zoom of a view of the given size: the picture is scaled by the
// zoom rectangle's size and moved so that the whole picture lands on
// `oneRect` (unit coordinates of the view, origin bottom left).
struct ZoomTransform {
    double scaleX = 1;
    double scaleY = 1;
    double tx = 0;  // translation before the scale, view units, y up
    double ty = 0;
    bool operator==(const ZoomTransform&) const = default;
};
// Identity for a rectangle without area.
ZoomTransform zoomTransform(const Box& oneRect, double viewWidth, double viewHeight);

}  // namespace Ui::VideoViewRules
