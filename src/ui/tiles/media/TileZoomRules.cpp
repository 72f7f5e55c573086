#include "ui/tiles/media/TileZoomRules.h"

#include <algorithm>
#include <cmath>

#include "media/Codecs/SampleFishEyeDewaprer.h"

namespace Ui::TileMedia {

bool isDirectionCommand(int code) {
    return code >= kPtzUp && code <= kPtzDownRight;
}

bool isZoomCommand(int code) {
    return code == kPtzZoomIn || code == kPtzZoomOut;
}

bool isSingleStepCommand(int ptzCapabilities, int code) {
    return ((ptzCapabilities & kPtzRelativeMoveBit) != 0 && isDirectionCommand(code)) ||
           ((ptzCapabilities & kPtzRelativeZoomBit) != 0 && isZoomCommand(code));
}

int ptzStopFlags(int code) {
    return isZoomCommand(code) ? 1 : 0;
}

OneRect enforceRectOneLimits(OneRect rect) {
    if (rect.width < 1) rect.width = 1;
    if (rect.height < 1) rect.height = 1;
    if (rect.x > 0) rect.x = 0;
    if (rect.y > 0) rect.y = 0;
    if (rect.x + rect.width < 1) rect.x = 1 - rect.width;
    if (rect.y + rect.height < 1) rect.y = 1 - rect.height;
    return rect;
}

ZoomStep digitalZoomStep(const OneRect& rect, int code, double elapsedSeconds) {
    // The step sizes go through single precision, as the view's geometry does.
    const float k = code == kPtzZoomOut ? static_cast<float>(kZoomRatePerSecond * elapsedSeconds)
                                        : static_cast<float>(-kZoomRatePerSecond * elapsedSeconds);
    const double sx = static_cast<float>(k * rect.width * 0.5);
    const double sy = static_cast<float>(k * rect.height * 0.5);

    ZoomStep step{rect, false};
    OneRect& r = step.rect;
    const auto top = [&] { return r.y + r.height < 1; };
    const auto bottom = [&] { return r.y > 0; };
    const auto left = [&] { return r.x > 0; };
    const auto right = [&] { return r.x + r.width < 1; };
    bool edge = false;
    switch (code) {
        case kPtzUp:
            r.y += sy;
            edge = top();
            break;
        case kPtzDown:
            r.y -= sy;
            edge = bottom();
            break;
        case kPtzLeft:
            r.x -= sx;
            edge = left();
            break;
        case kPtzRight:
            r.x += sx;
            edge = right();
            break;
        case kPtzUpLeft:
            r.x -= sx;
            r.y += sy;
            edge = top() || left();
            break;
        case kPtzUpRight:
            r.x += sx;
            r.y += sy;
            edge = top() || right();
            break;
        case kPtzDownLeft:
            r.x -= sx;
            r.y -= sy;
            edge = bottom() || left();
            break;
        case kPtzDownRight:
            r.x += sx;
            r.y -= sy;
            edge = bottom() || right();
            break;
        case kPtzZoomIn:
        case kPtzZoomOut:
            // An inset by (sx, sy): negative grows the rectangle about its centre.
            r.x += sx;
            r.y += sy;
            r.width -= 2 * sx;
            r.height -= 2 * sy;
            if (code == kPtzZoomIn) {
                if (r.width > kMaxZoomWidth) return {kMaxZoomRect, true};
            } else if (r.width < 1) {
                return {kFullRect, true};
            } else {
                r = enforceRectOneLimits(r);
            }
            return step;
        default:
            return step;
    }
    if (edge) {
        r = enforceRectOneLimits(r);
        step.stop = true;
    }
    return step;
}

FishEyeStep fishEyeStep(const TileFishEyeParams& params, int code, double elapsedSeconds) {
    const float f = static_cast<float>(kZoomRatePerSecond * elapsedSeconds);
    FishEyeStep step{params, false};
    TileFishEyeParams& p = step.params;
    constexpr float kDegreesPerUnit = 90.0f;
    switch (code) {
        case kPtzUp:
            p.centerOffset += f;
            break;
        case kPtzDown:
            p.centerOffset -= f;
            break;
        case kPtzLeft:
            p.angleInDegrees -= kDegreesPerUnit * f;
            break;
        case kPtzRight:
            p.angleInDegrees += kDegreesPerUnit * f;
            break;
        case kPtzUpLeft:
            p.centerOffset += f;
            p.angleInDegrees -= kDegreesPerUnit * f;
            break;
        case kPtzUpRight:
            p.centerOffset += f;
            p.angleInDegrees += kDegreesPerUnit * f;
            break;
        case kPtzDownLeft:
            p.centerOffset -= f;
            p.angleInDegrees -= kDegreesPerUnit * f;
            break;
        case kPtzDownRight:
            p.centerOffset -= f;
            p.angleInDegrees += kDegreesPerUnit * f;
            break;
        case kPtzZoomIn:
            p.scale -= f * p.scale;
            break;
        case kPtzZoomOut:
            p.scale += f * p.scale;
            break;
        default:
            break;
    }
    // The angle goes round freely; the rest stops at its limits.
    if (p.scale < kMinFishEyeScale) {
        p.scale = kMinFishEyeScale;
        step.stop = true;
    }
    if (p.scale > kMaxFishEyeScale) {
        p.scale = kMaxFishEyeScale;
        step.stop = true;
    }
    if (p.centerOffset > 1.0f) {
        p.centerOffset = 1.0f;
        step.stop = true;
    } else if (p.centerOffset < 0.0f) {
        p.centerOffset = 0.0f;
        step.stop = true;
    }
    return step;
}

QVLib::AutoVideoSample dewarpTilePicture(const QVLib::AutoVideoSample& picture,
                                         const TileFishEyeParams& params) {
    // The dewarper refuses parameters outside its ranges as a programming
    // error; a tile's limits lie within them, and are clamped here for
    // parameters restored from elsewhere.
    QVLib::FishEyeParams dewarp;
    const auto finiteOr = [](float value, float fallback) { return std::isfinite(value) ? value : fallback; };
    dewarp.scale = std::clamp(finiteOr(params.scale, kMaxFishEyeScale), kMinFishEyeScale, kMaxFishEyeScale);
    dewarp.rotation = finiteOr(params.angleInDegrees, 0.0f);
    dewarp.centerOffset = std::clamp(finiteOr(params.centerOffset, 0.0f), 0.0f, 1.0f);
    QVLib::SampleFishEyeDewaprer dewarper(dewarp);
    return dewarper.dewarp(picture);
}

}  // namespace Ui::TileMedia
