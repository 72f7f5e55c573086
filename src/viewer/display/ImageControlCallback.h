// What a tile tells its owner: the viewer manager for the display's tiles,
// or the window that made a tile of its own. Every operation takes the
// calling tile first.
//
// Points are in the tile view's own coordinates, origin bottom-left.
//
// Threads: main thread only; tiles call their owner there.
#pragma once

#include <memory>
#include <string>

#include "viewer/display/BaseGrid.h"

namespace QVLib {
class Container;
class VideoSample;
}  // namespace QVLib

namespace Viewer {

struct SavedClip;

class IQVImageControlCallback {
  public:
    virtual ~IQVImageControlCallback() = default;

    // A click on the tile; `count` is the click count.
    virtual void imageControlTouched(QVIImageStreamControl* /*tile*/, int /*count*/, GridPoint /*point*/) {}
    // The tile's time range (seconds since 2001-01-01).
    virtual void imageControlTimeRef(QVIImageStreamControl* /*tile*/, double /*startTimeRef*/,
                                     double /*currTimeRef*/, double /*endTimeRef*/) {}
    // The first picture after the tile was bound to `camera`.
    virtual void imageControlFirstImageForCamera(QVIImageStreamControl* /*tile*/,
                                                 QVLib::Container* /*camera*/) {}
    // The tile is being dragged by (dx, dy); `point` is the pointer.
    virtual void imageControlDragged(QVIImageStreamControl* /*tile*/, GridPoint /*point*/, float /*dx*/,
                                     float /*dy*/) {}
    virtual void imageControlDraggingEnded(QVIImageStreamControl* /*tile*/, bool /*ended*/) {}
    virtual void imageControlEditCamera(QVIImageStreamControl* /*tile*/) {}
    // A camera was dropped on the tile; `currentUuid` is its CurrentUUID.
    virtual void imageControlOnDroppedCamera(QVIImageStreamControl* /*tile*/,
                                             const std::string& /*currentUuid*/) {}
    virtual bool imageControlIsFullscreen(QVIImageStreamControl* /*tile*/) { return false; }
    virtual void imageControlMakeFullScreen(QVIImageStreamControl* /*tile*/, bool /*fullScreen*/) {}
    virtual void imageControlSaveImage(QVIImageStreamControl* /*tile*/, QVLib::VideoSample* /*sample*/) {}
    // A picture the tile has written to `savedPath` already: the owner files
    // that file rather than a copy of its own. Without an override it is
    // taken as imageControlSaveImage.
    virtual void imageControlSavedImage(QVIImageStreamControl* tile, QVLib::VideoSample* sample,
                                        const std::string& /*savedPath*/) {
        imageControlSaveImage(tile, sample);
    }
    // A recorded movie, written into the movies folder.
    virtual void imageControlSaveMovie(QVIImageStreamControl* /*tile*/, const SavedClip& /*clip*/) {}
    virtual void imageControlStartPTZ(QVIImageStreamControl* /*tile*/, int /*command*/,
                                      QVLib::Container* /*camera*/) {}
    virtual void imageControlStopPTZ(QVIImageStreamControl* /*tile*/, QVLib::Container* /*camera*/,
                                     int /*flags*/) {}
    virtual void imageControlSelectPtzPreset(QVIImageStreamControl* /*tile*/, QVLib::Container* /*preset*/,
                                             QVLib::Container* /*camera*/) {}
    virtual void imageControlReachedEOSWithError(QVIImageStreamControl* /*tile*/, int /*error*/) {}
    // The tile started playing sound.
    virtual void imageControlStartedAudio(QVIImageStreamControl* /*tile*/) {}
};

}  // namespace Viewer
