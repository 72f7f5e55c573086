// What a tile is made with, and the points at which it hands over to its
// pan-tilt-zoom and media components.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "platform/core/Timers.h"
#include "viewer/clients/StreamingClient.h"
#include "viewer/display/ImageControlCallback.h"
#include "viewer/session/TileSession.h"

class QWidget;

namespace Ui {

class QVImageStreamControl;

// What a tile tells its owner: the viewer's manager or the window that made it.
using IQVImageControlCallback = Viewer::IQVImageControlCallback;

// Pan-tilt-zoom, digital zoom and fisheye: the points at which the tile
// hands over to that component. Defaults do nothing.
class QVTilePtzParts {
  public:
    virtual ~QVTilePtzParts() = default;
    virtual void removeInPtzState(QVImageStreamControl& /*tile*/) {}
    virtual void removeInDPtzState(QVImageStreamControl& /*tile*/) {}
    virtual void removeInTimelineState(QVImageStreamControl& /*tile*/) {}
    virtual void stopDZIO(QVImageStreamControl& /*tile*/) {}
    // Hides the direction and zoom controls.
    virtual void hidePtzControls(QVImageStreamControl& /*tile*/) {}
    virtual void showPtzControls(QVImageStreamControl& /*tile*/) {}
    // The PTZ overlay forgets its camera.
    virtual void clearCamera(QVImageStreamControl& /*tile*/) {}
    // The PTZ overlay's presses and preset choices.
    virtual void ptzStart(QVImageStreamControl& /*tile*/, int /*command*/) {}
    virtual void ptzStop(QVImageStreamControl& /*tile*/, int /*command*/) {}
    virtual void ptzSelectPreset(QVImageStreamControl& /*tile*/, int /*index*/) {}
    // The mouse wheel turned `steps` notches (positive away from the user)
    // over the picture; true when it zoomed.
    virtual bool wheelZoom(QVImageStreamControl& /*tile*/, int /*steps*/) { return false; }
};

// Recording, snapshots, audio and playback. Defaults do nothing.
class QVTileMediaParts {
  public:
    virtual ~QVTileMediaParts() = default;
    virtual void startAudio(QVImageStreamControl& /*tile*/) {}
    virtual void stopAudio(QVImageStreamControl& /*tile*/) {}
    virtual void showMuteButton(QVImageStreamControl& /*tile*/) {}
    // Tells the camera that the tile does not want its audio (muted).
    virtual void sendAudioUpdateRequest(QVImageStreamControl& /*tile*/) {}
    virtual bool hasAudioGraph(QVImageStreamControl& /*tile*/) { return false; }
    // Makes the audio graph for the camera's codec; false when none could be
    // made (an unknown codec, no audio output), which is logged once.
    virtual bool createAudioGraph(QVImageStreamControl& /*tile*/) { return false; }
    virtual void playAudio(QVImageStreamControl& /*tile*/, QVLib::VideoSample* /*sample*/) {}
    // Mutes a camera whose audio is on: the flag, the mute button and the audio.
    virtual void mute(QVImageStreamControl& /*tile*/) {}
    // The tile stops: the movie being recorded is ended and saved, as the
    // second press of Record does; a pending free-space check is forgotten.
    virtual void stopMovie(QVImageStreamControl& /*tile*/) {}
    // The timeline asks for the buffer's picture at `pos` (0 to 1).
    virtual void seek(QVImageStreamControl& /*tile*/, float /*pos*/) {}
};

// The recorder client's forwarder and the live stream belong to the tile's session.
using QVDONvrLiveVideoDelegateImpl = Viewer::QVDONvrLiveVideoDelegateImpl;
using InputStreamPtr = Viewer::InputStreamPtr;

// What a tile is made with.
struct TileServices {
    std::shared_ptr<Platform::ITimerService> timers;
    // The clock of the overlay and of sample times; the timers' when none.
    std::shared_ptr<const QVLib::IClock> clock;
    // Opens the live stream of a tile's stream Container (the universal
    // video source in the application); none when no stream can be made.
    std::function<InputStreamPtr(const QVLib::AutoContainer& streamContainer)> openStream;
    // Sends `body` as the update of the live stream `streamContainer` to the
    // client's recorder (the answer is not awaited); none: nothing is sent.
    std::function<void(const std::shared_ptr<Viewer::QVIClient>& client,
                       const QVLib::Container* streamContainer, const std::string& body)>
        sendLiveStreamUpdate;
    // Shows the recorded-time picker as a sheet of `window` and calls `done`
    // with its date (seconds since 2001-01-01) and minutes once the user
    // confirms; none: the tile has no picker (logged).
    std::function<void(QWidget* window, std::function<void(double date, int durationInMinutes)> done)>
        openTimePicker;
    // What the tile's session is made with: the free-space check and clip
    // writers; the movies folder, the audio output and the owner of the
    // clips' workers, the viewer context's when none is given. Its clock is the tile's when none is given.
    Viewer::TileSessionServices session;
};

}  // namespace Ui
