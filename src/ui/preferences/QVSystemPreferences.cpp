#include "ui/preferences/QVSystemPreferences.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QVariantMap>

#include <algorithm>
#include <utility>

#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "platform/core/Settings.h"

namespace Ui {

namespace {

constexpr const char* kKey = "SysPrefs";

struct Field {
    const char* key;
    bool SystemPreferences::*member;
    bool defaultWhenMissing;
    const char* label;
};

const Field kFields[] = {
    {"isAppleH264DecoderEnabled", &SystemPreferences::isAppleH264DecoderEnabled, false,
     "Hardware H.264 decoder"},
    {"isAppleJPEGDecoderEnabled", &SystemPreferences::isAppleJPEGDecoderEnabled, false,
     "Hardware JPEG decoder"},
    {"isTurboJPEGDecoderEnabled", &SystemPreferences::isTurboJPEGDecoderEnabled, false,
     "libjpeg-turbo JPEG decoder"},
    {"isFfmpegJPEGDecoderEnabled", &SystemPreferences::isFfmpegJPEGDecoderEnabled, false,
     "FFmpeg JPEG decoder"},
    {"isFfmpegH264DecoderEnabled", &SystemPreferences::isFfmpegH264DecoderEnabled, false,
     "FFmpeg H.264 decoder"},
    {"isVelmoraRTSPEnabled", &SystemPreferences::isVelmoraRTSPEnabled, true, "Built-in RTSP client"},
    {"isFfmpegRTSPEnabled", &SystemPreferences::isFfmpegRTSPEnabled, true, "FFmpeg RTSP client"},
    {"isLive555RTSPEnabled", &SystemPreferences::isLive555RTSPEnabled, true, "live555 RTSP client"},
};

}  // namespace

SystemPreferences SystemPreferences::load(const Platform::Settings& settings) {
    SystemPreferences preferences;
    if (!settings.contains(kKey)) return preferences;
    const QVariantMap stored = settings.value(kKey).toMap();
    for (const Field& field : kFields)
        preferences.*field.member =
            stored.contains(field.key) ? stored.value(field.key).toBool() : field.defaultWhenMissing;
    return preferences;
}

bool SystemPreferences::save(Platform::Settings& settings) const {
    QVariantMap stored;
    for (const Field& field : kFields) stored.insert(field.key, this->*field.member);
    settings.setValue(kKey, stored);
    if (settings.sync()) return true;
    QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, "could not save the system preferences",
                    settings.fileName().toStdString());
    return false;
}

void SystemPreferences::apply(QVLib::Network::InputStreams::InputStreamFactory& streams) const {
    using Factory = QVLib::Codecs::Video::VideoCodecFactory;
    Factory::setAppleH264DecoderEnabled(isAppleH264DecoderEnabled);
    Factory::setAppleJpegDecoderEnabled(isAppleJPEGDecoderEnabled);
    Factory::setTurboJpegDecoderEnabled(isTurboJPEGDecoderEnabled);
    Factory::setFfmpegJpegDecoderEnabled(isFfmpegJPEGDecoderEnabled);
    Factory::setFfmpegH264DecoderEnabled(isFfmpegH264DecoderEnabled);
    streams.setOwnRtspClientEnabled(isVelmoraRTSPEnabled);
    streams.setFfmpegRtspEnabled(isFfmpegRTSPEnabled);
    streams.setLive555RtspEnabled(isLive555RTSPEnabled);
}

SystemOffer SystemOffer::ofThisMachine() {
    SystemOffer offer;
    offer.hardwareDecoding = QVLib::Codecs::Video::VideoCodecFactory::isHardwareDecodingAvailable();
    return offer;
}

QVSystemPreferencesWindowController::QVSystemPreferencesWindowController(
    Platform::Settings& settings, QVLib::Network::InputStreams::InputStreamFactory& streams,
    SystemOffer offer, QWidget* parent)
    : QDialog(parent),
      settings_(settings),
      streams_(streams),
      preferences_(SystemPreferences::load(settings)) {
    setWindowTitle(tr("System Preferences"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    for (const Field& field : kFields) {
        auto* box = new QCheckBox(tr(field.label), this);
        box->setObjectName(field.key);
        box->setChecked(preferences_.*field.member);
        connect(box, &QCheckBox::toggled, this,
                [this, member = field.member](bool on) { preferences_.*member = on; });
        // What is missing shows as off; the stored choice stays as it is
        // (the box cannot be toggled), for a machine or build that has it.
        const bool hardware = field.member == &SystemPreferences::isAppleH264DecoderEnabled ||
                              field.member == &SystemPreferences::isAppleJPEGDecoderEnabled;
        const QSignalBlocker quiet(box);
        if (field.member == &SystemPreferences::isLive555RTSPEnabled) {
            box->setChecked(false);
            box->setEnabled(false);
            box->setToolTip(tr("Not available in this build"));
        } else if (hardware && !offer.hardwareDecoding) {
            box->setChecked(false);
            box->setEnabled(false);
            box->setToolTip(tr("This computer has no video decoding hardware"));
        }
        layout->addWidget(box);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons->button(QDialogButtonBox::Close), &QPushButton::clicked, this, [this] { onClose(); });
    layout->addWidget(buttons);
    // Wide enough for the whole title in the window's frame, whose buttons
    // take room beside it.
    constexpr int kTitleFrameAllowance = 160;
    setMinimumWidth(std::max(minimumSizeHint().width(),
                             fontMetrics().horizontalAdvance(windowTitle()) + kTitleFrameAllowance));
}

void QVSystemPreferencesWindowController::onClose() {
    preferences_.apply(streams_);
    preferences_.save(settings_);
    accept();
}

}  // namespace Ui
