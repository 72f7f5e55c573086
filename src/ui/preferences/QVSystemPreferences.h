// The system preferences: which video decoders the media layer and which
// RTSP clients the camera streams may use, for the whole process. Stored in
// the user defaults under "SysPrefs", applied once at every start before the
// recorder service is built; the window shows only when the user holds
// Shift or Control at start, and runs before anything else starts.
#pragma once

#include <QDialog>

namespace Platform {
class Settings;
}
namespace QVLib::Network::InputStreams {
class InputStreamFactory;
}

namespace Ui {

struct SystemPreferences {
    bool isAppleH264DecoderEnabled = true;
    bool isAppleJPEGDecoderEnabled = true;
    bool isTurboJPEGDecoderEnabled = true;
    bool isFfmpegJPEGDecoderEnabled = true;
    bool isFfmpegH264DecoderEnabled = true;
    bool isVelmoraRTSPEnabled = true;
    bool isFfmpegRTSPEnabled = true;
    bool isLive555RTSPEnabled = true;

    // All on at a first start; a stored dictionary missing a decoder key
    // turns that decoder off, one missing an RTSP key leaves that client on.
    static SystemPreferences load(const Platform::Settings& settings);
    // Writes the eight keys and syncs; false when the file could not be
    // written.
    bool save(Platform::Settings& settings) const;
    // Hands each choice to its switch: the decoder factory's, and the RTSP
    // clients' of `streams`.
    void apply(QVLib::Network::InputStreams::InputStreamFactory& streams) const;
};

// What this machine and build offer, as the window shows it.
struct SystemOffer {
    // A video decoding device for the two hardware decoders.
    bool hardwareDecoding = false;
    // The machine's: asks the codec factory.
    static SystemOffer ofThisMachine();
};

// The window: eight check boxes and Close, which applies and saves. What
// the machine or the build lacks (the hardware decoders without a device,
// the live555 client always) shows unticked and greyed, whatever is stored;
// the stored choice is kept for a machine that has it.
class QVSystemPreferencesWindowController : public QDialog {
  public:
    QVSystemPreferencesWindowController(Platform::Settings& settings,
                                        QVLib::Network::InputStreams::InputStreamFactory& streams,
                                        QWidget* parent = nullptr)
        : QVSystemPreferencesWindowController(settings, streams, SystemOffer::ofThisMachine(), parent) {}
    QVSystemPreferencesWindowController(Platform::Settings& settings,
                                        QVLib::Network::InputStreams::InputStreamFactory& streams,
                                        SystemOffer offer, QWidget* parent = nullptr);
    const SystemPreferences& preferences() const { return preferences_; }
    // The window's Close: apply, save, end the window's run.
    void onClose();

  private:
    Platform::Settings& settings_;
    QVLib::Network::InputStreams::InputStreamFactory& streams_;
    SystemPreferences preferences_;
};

}  // namespace Ui
