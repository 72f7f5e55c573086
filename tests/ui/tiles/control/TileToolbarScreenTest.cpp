// A tile's toolbar on a real display at three tile sizes: light glyphs and
// labels that stand out from the dark bar, labels only where they fit, no
// two buttons over each other, the Record button there, and the speaker of a
// camera whose sound cannot play marked as such. Checked in screenshots.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <chrono>
#include <memory>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "platform/core/Timers.h"
#include "support/Screenshot.h"
#include "ui/imageview/QVVideoView.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/view/QVTileToolbar.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/display/DisplayFakes.h"

namespace {

using QVLib::ParamName;
using Ui::QVImageStreamControl;

constexpr ParamName kMute = static_cast<ParamName>(71);

struct ToolbarOwner final : Viewer::IQVImageControlCallback {};

// How many pixels inside `area` are light (glyphs and text on the dark bar).
int lightPixels(const QImage& image, const QRect& area) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += qGray(image.pixel(x, y)) > 170;
    return n;
}

// How many pixels inside `area` are clearly red.
int redPixels(const QImage& image, const QRect& area) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += qRed(p) > 180 && qGreen(p) < 90 && qBlue(p) < 90;
        }
    return n;
}

class TileToolbarScreen : public ::testing::Test {
  protected:
    TileToolbarScreen()
        : clock_(std::make_shared<QVLib::ManualClock>(
              QVLib::Time(QVLib::Time::kOffset2001 + 1000 * QVLib::Time::kTicksPerSecond))),
          timers_(std::make_shared<Platform::ManualTimerService>(clock_)),
          context_(clock_),
          api_(1, "FakeCam") {
        camera_->setParam(ParamName::Name, "Front door");
        camera_->setParamInt(ParamName::Id, 7);
        camera_->setParamInt(ParamName::NeedAudio, 1);
        camera_->setApi(&api_);
    }

    // A tile `width` wide showing a picture and its toolbar; no sound output.
    std::unique_ptr<QVImageStreamControl> showTile(QWidget& window, int width,
                                                   QColor fill = QColor(40, 90, 160)) {
        Ui::TileServices services;
        services.timers = timers_;
        services.clock = clock_;
        services.session.audioSinks = [](const QVLib::Codecs::Audio::PcmFormat&,
                                         QVLib::IAudioSink::BufferDone) {
            return std::unique_ptr<QVLib::IAudioSink>();
        };
        window.resize(width, width * 3 / 4);
        auto tile = std::make_unique<QVImageStreamControl>(&owner_, context_, services, &window);
        tile->view()->setGeometry(0, 0, width, width * 3 / 4);
        tile->setClient(client_, camera_.get());
        timers_->advance(QVImageStreamControl::kPostSetOutletsDelay);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(fill);
        QVLib::AutoVideoSample picture;
        EXPECT_EQ(Bridge::createJpegSample(image, &picture, 0.9), 0);
        picture->setTime(1000);
        tile->setRunningState(QVImageStreamControl::kRunning);
        tile->processSample(picture.get());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                timers_->advance(std::chrono::milliseconds(20));
                return tile->view()->videoView() && !tile->view()->videoView()->shownPicture().isNull();
            },
            10000));
        tile->mouseEntered();
        return tile;
    }

    std::shared_ptr<QVLib::ManualClock> clock_;
    std::shared_ptr<Platform::ManualTimerService> timers_;
    Viewer::ViewerContext context_;
    QVLib::Testing::FakeApi api_;
    QVLib::AutoContainer camera_ = QVLib::Container::create();
    QVLib::AutoContainer root_ = QVLib::Container::create();
    std::shared_ptr<DisplayTesting::FakeClient> client_ =
        std::make_shared<DisplayTesting::FakeClient>(root_.get());
    ToolbarOwner owner_;
};

TEST_F(TileToolbarScreen, ButtonsReadOnTheDarkBarAndNeverOverlap) {
    struct Case {
        int width;
        bool labels;
        std::size_t shown;
    };
    // The smallest tile keeps Snap, Rec, the speaker and Live.
    for (const Case c : {Case{640, true, 8}, Case{260, false, 8}, Case{150, false, 4}}) {
        SCOPED_TRACE(c.width);
        QWidget window;
        window.setWindowTitle("Tile toolbar");
        auto tile = showTile(window, c.width);
        QTest::qWait(50);
        const QImage shot = QVTest::saveScreenshot(window, QString("tile_toolbar_%1").arg(c.width));
        EXPECT_EQ(tile->tools().showsLabels(), c.labels);
        EXPECT_TRUE(tile->buttonRecord()->isVisible()) << "a clip can be recorded from the tile";

        std::vector<QRect> taken;
        const Ui::QVTileToolbar::Buttons& b = tile->tools().buttons();
        for (QToolButton* button :
             {b.fullScreen, b.ptz, b.zoom, b.snap, b.replay, b.record, b.mute, b.live}) {
            if (!button->isVisible() || button->width() == 0) continue;
            const QRect area(button->mapTo(&window, QPoint(0, 0)), button->size());
            EXPECT_TRUE(window.rect().contains(area)) << button->text().toStdString();
            for (const QRect& other : taken)
                EXPECT_FALSE(area.intersects(other))
                    << button->text().toStdString() << " overlaps another button";
            taken.push_back(area);
            // Every enabled button's glyph (and label) is light on the dark bar.
            if (button->isEnabled() && button != b.record) {
                EXPECT_GT(lightPixels(shot, area), 12) << button->text().toStdString();
            }
        }
        EXPECT_EQ(taken.size(), c.shown);
        // The PTZ button of a camera without PTZ is off, and looks it.
        EXPECT_FALSE(b.ptz->isEnabled());
        if (b.ptz->width() > 0) {
            EXPECT_EQ(lightPixels(shot, QRect(b.ptz->mapTo(&window, QPoint(0, 0)), b.ptz->size())), 0);
        }
        tile.reset();
    }
}

TEST_F(TileToolbarScreen, TheSpeakerOfSoundThatCannotPlaySaysSo) {
    camera_->setParamInt(kMute, 0);
    camera_->setParamInt(ParamName::AudioCodec, 0);
    QWidget window;
    window.setWindowTitle("Tile without sound");
    auto tile = showTile(window, 480);
    QAbstractButton* mute = tile->muteButton();
    ASSERT_TRUE(mute->isVisible());
    const QRect button(mute->mapTo(&window, QPoint(0, 0)), mute->size());
    QTest::qWait(50);
    const QImage before = QVTest::saveScreenshot(window, "tile_audio_before_sound");
    EXPECT_EQ(redPixels(before, button), 0);

    const std::vector<std::uint8_t> codes(240, 0x80);
    const auto audio = QVLib::VideoSample::createAudioSample(codes.data(), codes.size());
    tile->processSample(audio.get());
    EXPECT_TRUE(tile->isAudioUnavailable());
    EXPECT_EQ(mute->toolTip(), "No sound: no audio output device could be opened.");
    QTest::qWait(50);
    const QImage after = QVTest::saveScreenshot(window, "tile_audio_no_device");
    EXPECT_GT(redPixels(after, button), 5) << "the speaker is struck through";
    EXPECT_TRUE(tile->isMessageShown());
    tile.reset();
}

// How many pixels inside `area` are dark.
int darkPixels(const QImage& image, const QRect& area) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += qGray(image.pixel(x, y)) < 90;
    return n;
}

TEST_F(TileToolbarScreen, TheCameraNameStandsOnADarkBandAcrossTheTop) {
    context_.display.cameraName = true;
    QWidget window;
    window.setWindowTitle("Tile name band");
    // A bright picture, as a camera's own text on the sky would be.
    auto tile = showTile(window, 400, QColor(235, 235, 235));
    QLabel* band = tile->camNameControl();
    ASSERT_TRUE(band->isVisible());
    QTest::qWait(50);
    const QImage shot = QVTest::saveScreenshot(window, "tile_name_band");
    const QRect bandArea(band->mapTo(&window, QPoint(0, 0)), band->size());
    EXPECT_EQ(bandArea.left(), 0);
    EXPECT_EQ(bandArea.width(), 400) << "the band runs across the tile";
    // Dark behind the letters, and the letters light on it.
    EXPECT_GT(darkPixels(shot, bandArea), bandArea.width() * bandArea.height() * 6 / 10);
    EXPECT_GT(lightPixels(shot, bandArea), 20) << "the name is not written on the band";
    // The picture below the band is left as it is.
    const QRect below(0, bandArea.bottom() + 4, 400, 20);
    EXPECT_EQ(darkPixels(shot, below), 0);

    // An emptied tile shows no band.
    tile->clearCamera();
    EXPECT_TRUE(band->isHidden());
    tile.reset();
}

}  // namespace
