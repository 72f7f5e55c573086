#include "ui/preferences/QVSystemPreferences.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <boost/asio/io_context.hpp>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "platform/core/Settings.h"
#include "support/Screenshot.h"

namespace {

using Factory = QVLib::Codecs::Video::VideoCodecFactory;
using QVLib::Network::InputStreams::InputStreamFactory;
using Ui::SystemPreferences;

class SystemPreferencesTest : public ::testing::Test {
  protected:
    void TearDown() override { SystemPreferences{}.apply(streams); }  // every switch on again

    QTemporaryDir folder;
    Platform::Settings settings{folder.filePath("viewer.conf")};
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    InputStreamFactory streams{
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock())};
};

TEST_F(SystemPreferencesTest, AFirstStartEnablesEverythingAndOldDictionariesKeepTheirMeaning) {
    const SystemPreferences first = SystemPreferences::load(settings);
    EXPECT_TRUE(first.isAppleH264DecoderEnabled && first.isAppleJPEGDecoderEnabled &&
                first.isTurboJPEGDecoderEnabled && first.isFfmpegJPEGDecoderEnabled &&
                first.isFfmpegH264DecoderEnabled && first.isVelmoraRTSPEnabled && first.isFfmpegRTSPEnabled &&
                first.isLive555RTSPEnabled);

    // Written before two keys existed: a missing decoder is off, a missing
    // RTSP client on.
    settings.setValue("SysPrefs", QVariantMap{{"isAppleH264DecoderEnabled", true},
                                              {"isAppleJPEGDecoderEnabled", false},
                                              {"isFfmpegJPEGDecoderEnabled", true},
                                              {"isFfmpegH264DecoderEnabled", true},
                                              {"isVelmoraRTSPEnabled", false},
                                              {"isFfmpegRTSPEnabled", true}});
    ASSERT_TRUE(settings.sync());
    const SystemPreferences old = SystemPreferences::load(Platform::Settings(settings.fileName()));
    EXPECT_FALSE(old.isTurboJPEGDecoderEnabled);
    EXPECT_TRUE(old.isLive555RTSPEnabled);
    EXPECT_FALSE(old.isAppleJPEGDecoderEnabled);
    EXPECT_FALSE(old.isVelmoraRTSPEnabled);
    EXPECT_TRUE(old.isFfmpegJPEGDecoderEnabled);

    old.apply(streams);
    EXPECT_FALSE(Factory::isTurboJpegDecoderEnabled());
    EXPECT_FALSE(Factory::isAppleJpegDecoderEnabled());
    EXPECT_FALSE(streams.isOwnRtspClientEnabled());
    EXPECT_TRUE(streams.isFfmpegRtspEnabled());
    EXPECT_FALSE(streams.isLive555RtspEnabled()) << "there is no live555 client to enable";
}

TEST_F(SystemPreferencesTest, WithEveryJpegDecoderOffNoJpegIsDecoded) {
    SystemPreferences none;
    none.isAppleJPEGDecoderEnabled = none.isTurboJPEGDecoderEnabled = none.isFfmpegJPEGDecoderEnabled = false;
    none.apply(streams);
    const QVLib::AutoVideoSample jpeg = QVLib::VideoSample::createBuiltinJpeg80x60();
    EXPECT_EQ(Factory::createDecoder(jpeg.get()), nullptr);
    SystemPreferences{}.apply(streams);
    EXPECT_NE(Factory::createDecoder(jpeg.get()), nullptr);
}

TEST_F(SystemPreferencesTest, TheWindowsCloseAppliesAndSavesTheChoices) {
    Ui::QVSystemPreferencesWindowController window(settings, streams);
    window.show();
    auto* ffmpegRtsp = window.findChild<QCheckBox*>("isFfmpegRTSPEnabled");
    auto* turbo = window.findChild<QCheckBox*>("isTurboJPEGDecoderEnabled");
    ASSERT_NE(ffmpegRtsp, nullptr);
    ASSERT_NE(turbo, nullptr);
    EXPECT_TRUE(ffmpegRtsp->isChecked());
    ffmpegRtsp->click();
    turbo->click();
    QVTest::saveScreenshot(window, "system_preferences");
    window.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();

    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_FALSE(streams.isFfmpegRtspEnabled());
    EXPECT_FALSE(Factory::isTurboJpegDecoderEnabled());
    const SystemPreferences stored = SystemPreferences::load(Platform::Settings(settings.fileName()));
    EXPECT_FALSE(stored.isFfmpegRTSPEnabled);
    EXPECT_FALSE(stored.isTurboJPEGDecoderEnabled);
    EXPECT_TRUE(stored.isVelmoraRTSPEnabled);
}

// What the machine or the build lacks shows unticked and greyed, even when
// stored as on (as a first start stores everything); the stored choice
// survives Close for a machine that has it. The title fits the window.
TEST_F(SystemPreferencesTest, WhatTheMachineLacksShowsOffAndGreyedAndKeepsItsStoredChoice) {
    const char* hardware[] = {"isAppleH264DecoderEnabled", "isAppleJPEGDecoderEnabled"};
    const char* software[] = {"isTurboJPEGDecoderEnabled", "isFfmpegJPEGDecoderEnabled",
                              "isFfmpegH264DecoderEnabled", "isVelmoraRTSPEnabled", "isFfmpegRTSPEnabled"};
    for (const bool withHardware : {false, true}) {
        SCOPED_TRACE(withHardware ? "with hardware" : "without hardware");
        Ui::SystemOffer offer;
        offer.hardwareDecoding = withHardware;
        Ui::QVSystemPreferencesWindowController window(settings, streams, offer);
        window.show();
        for (const char* key : hardware) {
            auto* box = window.findChild<QCheckBox*>(key);
            ASSERT_NE(box, nullptr) << key;
            EXPECT_EQ(box->isChecked(), withHardware) << key;
            EXPECT_EQ(box->isEnabled(), withHardware) << key;
        }
        for (const char* key : software) {
            auto* box = window.findChild<QCheckBox*>(key);
            ASSERT_NE(box, nullptr) << key;
            EXPECT_TRUE(box->isChecked() && box->isEnabled()) << key;
        }
        auto* live555 = window.findChild<QCheckBox*>("isLive555RTSPEnabled");
        ASSERT_NE(live555, nullptr);
        EXPECT_FALSE(live555->isChecked());
        EXPECT_FALSE(live555->isEnabled());
        EXPECT_GT(window.width(), window.fontMetrics().horizontalAdvance(window.windowTitle()) + 100)
            << "the title does not fit";
        if (!withHardware) QVTest::saveScreenshot(window, "system_preferences_without_hardware");
        window.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();

        const SystemPreferences stored = SystemPreferences::load(Platform::Settings(settings.fileName()));
        EXPECT_TRUE(stored.isAppleH264DecoderEnabled && stored.isAppleJPEGDecoderEnabled);
        EXPECT_FALSE(streams.isLive555RtspEnabled());
    }
}

}  // namespace
