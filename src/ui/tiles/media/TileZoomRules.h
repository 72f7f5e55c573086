// The arithmetic of a tile's digital zoom and fisheye moves, apart from any
// widget or timer so that the steps can be checked number by number. The
// zoom rectangle has its origin at the bottom left, as the video view takes
// it.
#pragma once

#include "QVLib/Container/VideoSample.h"

namespace Ui::TileMedia {

// The movement commands of the PTZ buttons and the tile's own actions.
enum PtzCommand : int {
    kPtzUp = 200,
    kPtzDown = 201,
    kPtzLeft = 202,
    kPtzRight = 203,
    kPtzUpLeft = 204,
    kPtzUpRight = 205,
    kPtzDownLeft = 206,
    kPtzDownRight = 207,
    kPtzZoomIn = 208,
    kPtzZoomOut = 209,
    kPtzNone = 1000,
};

// Capability bits of a camera's PtzCapabilities that make a command one
// step instead of a continuous move.
constexpr int kPtzRelativeMoveBit = 8;
constexpr int kPtzRelativeZoomBit = 32;
// The bits the PTZ overlay gets in digital-zoom mode: every direction and zoom.
constexpr int kDigitalZoomCaps = 7;

bool isDirectionCommand(int code);
bool isZoomCommand(int code);
// A camera with relative moves (zoom) takes the command as a single step.
bool isSingleStepCommand(int ptzCapabilities, int code);
// The flags of a stop request for the command: 1 for zoom, 0 for pan and tilt.
int ptzStopFlags(int code);

// x, y, width and height in units of the view; {0, 0, 1, 1} shows the whole
// picture, width and height are the magnification.
struct OneRect {
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;
    bool operator==(const OneRect&) const = default;
};

// The largest magnification; zooming in past it ends at kMaxZoomRect.
constexpr double kMaxZoomWidth = 10.0;
constexpr OneRect kFullRect{0, 0, 1, 1};
constexpr OneRect kMaxZoomRect{-4.5, -4.5, 10, 10};
// Fraction of the rectangle (or of the fisheye parameter) moved per second.
constexpr double kZoomRatePerSecond = 0.1;

// Keeps the picture covering the view: size at least 1, offset between
// 1 - size and 0.
OneRect enforceRectOneLimits(OneRect rect);

// One step of a digital-zoom move: the rectangle after `code` ran for
// `elapsedSeconds`, and whether the move ends there (an edge or a zoom limit
// was reached; the rectangle then already holds its final value).
struct ZoomStep {
    OneRect rect;
    bool stop = false;
};
ZoomStep digitalZoomStep(const OneRect& rect, int code, double elapsedSeconds);

// The fisheye view of a tile: the dewarper's zoom, the turn and the shift of
// the view's centre.
struct TileFishEyeParams {
    float scale = 1.0f;
    float angleInDegrees = 0.0f;
    float centerOffset = 0.0f;
    bool operator==(const TileFishEyeParams&) const = default;
};

constexpr float kMinFishEyeScale = 0.1f;
constexpr float kMaxFishEyeScale = 1.0f;

struct FishEyeStep {
    TileFishEyeParams params;
    bool stop = false;
};
FishEyeStep fishEyeStep(const TileFishEyeParams& params, int code, double elapsedSeconds);

// The tile's picture as the fisheye parameters show it: the dewarped
// picture (decoded when the input is a JPEG), or the input itself when the
// dewarper cannot take it.
QVLib::AutoVideoSample dewarpTilePicture(const QVLib::AutoVideoSample& picture,
                                         const TileFishEyeParams& params);

}  // namespace Ui::TileMedia
