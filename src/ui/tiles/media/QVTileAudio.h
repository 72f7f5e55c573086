// A tile's audio switch: the camera's mute flag (parameter 71, 1 muted),
// the mute button that shows it, and the update that tells a recorder
// whether to send the live stream's audio at all.
//
// Threads: main thread only.
#pragma once

#include <QString>

#include <string>

#include "QVLib/Container/ParamName.h"

namespace QVLib {
class Container;
}

namespace Ui::TileMedia {

// The camera's mute flag: "1" muted, "0" audio on.
constexpr QVLib::ParamName kMuteParam = static_cast<QVLib::ParamName>(71);

class ITileAudioHost {
  public:
    virtual ~ITileAudioHost() = default;
    // The bound camera; null when none.
    virtual QVLib::Container* camera() const = 0;
    virtual bool hasAudioGraph() const = 0;
    // Closes and releases the audio graph; the next audio sample makes a new one.
    virtual void closeAudioGraph() = 0;
    virtual void showMuteButton(bool on, const QString& toolTip) = 0;
    virtual void setMuteButtonToolTip(const QString& toolTip) = 0;
    // Live video (not playback) and the tile's stream Container; null when none.
    virtual bool isLive() const = 0;
    virtual const QVLib::Container* streamContainer() const = 0;
    // Sends `body` as the update of the live stream `stream` to the client's
    // recorder (request 180), answer ignored; nothing for a client without one.
    virtual void sendLiveStreamUpdate(const QVLib::Container* stream, const std::string& body) = 0;
};

class QVTileAudio {
  public:
    static constexpr const char* kMuteToolTip = "Mute";
    static constexpr const char* kUnmuteToolTip = "Unmute";

    // Borrowed; it must outlive this.
    explicit QVTileAudio(ITileAudioHost& host) : host_(host) {}

    bool isMuted() const;
    // The mute button was set to `on`: the flag, the tool tip and the audio follow.
    void onMute(bool on);
    // Mutes a camera whose audio is on.
    void mute();
    void showMuteButton();
    void startAudio();
    void stopAudio();
    void sendAudioUpdateRequest();
    // The update's body, {"mute":N} with N the camera's flag.
    std::string audioUpdateBody() const;

  private:
    ITileAudioHost& host_;
};

}  // namespace Ui::TileMedia
