// A tile on a real display whose camera has sound: the toolbar's mute button
// shows a silenced speaker while the camera is muted and a speaker while its
// sound plays. Checked in screenshots.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <memory>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "media/Graphs/FakeAudioSink.h"
#include "platform/core/Timers.h"
#include "support/Screenshot.h"
#include "ui/imageview/QVVideoView.h"
#include "ui/preferences/QVPreferencesSheet.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/control/QVTileParts.h"
#include "viewer/display/DisplayFakes.h"
#include "viewer/context/ViewerContext.h"

namespace {

using QVLib::ParamName;
using Ui::QVImageStreamControl;

struct AudioOwner final : Viewer::IQVImageControlCallback {};

TEST(TileAudioScreen, MuteButtonShowsWhetherTheCamerasSoundPlays) {
    auto clock = std::make_shared<QVLib::ManualClock>(
        QVLib::Time(QVLib::Time::kOffset2001 + 1000 * QVLib::Time::kTicksPerSecond));
    auto timers = std::make_shared<Platform::ManualTimerService>(clock);
    auto sound = std::make_shared<QVTest::FakeAudioOutput>();
    Ui::TileServices services;
    services.timers = timers;
    services.clock = clock;
    services.session.audioSinks = QVTest::fakeSinks(sound);

    QVLib::Testing::FakeApi api(1, "FakeCam");
    QVLib::AutoContainer camera = QVLib::Container::create();
    camera->setParam(ParamName::Name, "Front door");
    camera->setParamInt(ParamName::Id, 7);
    camera->setParamInt(ParamName::NeedAudio, 1);
    camera->setApi(&api);
    QVLib::AutoContainer root = QVLib::Container::create();
    auto client = std::make_shared<DisplayTesting::FakeClient>(root.get());

    AudioOwner owner;
    QWidget window;
    window.setWindowTitle("Tile audio");
    window.resize(320, 240);
    Viewer::ViewerContext context(clock);
    auto tile = std::make_unique<QVImageStreamControl>(&owner, context, services, &window);
    tile->view()->setGeometry(0, 0, 320, 240);
    tile->setClient(client, camera.get());
    timers->advance(QVImageStreamControl::kPostSetOutletsDelay);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    QVLib::AutoVideoSample picture;
    ASSERT_EQ(Bridge::createJpegSample(image, &picture, 0.9), 0);
    picture->setTime(1000);
    tile->setRunningState(QVImageStreamControl::kRunning);
    tile->processSample(picture.get());
    // The video view decodes off this thread and shows on its display tick, which runs on the manual clock.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            timers->advance(std::chrono::milliseconds(20));
            return tile->view()->videoView() && !tile->view()->videoView()->shownPicture().isNull();
        },
        10000));
    tile->mouseEntered();
    QAbstractButton* mute = tile->muteButton();
    ASSERT_TRUE(mute->isVisible());

    // A newly bound camera is muted.
    EXPECT_TRUE(mute->isChecked());
    EXPECT_EQ(mute->toolTip(), "Unmute");
    QTest::qWait(50);
    const QImage muted = QVTest::saveScreenshot(window, "tile_audio_muted");

    // Unmuted, the next audio sample plays.
    mute->click();
    const std::vector<std::uint8_t> codes(240, 0x80);
    const auto audio = QVLib::VideoSample::createAudioSample(codes.data(), codes.size());
    tile->processSample(audio.get());
    ASSERT_TRUE(tile->ownParts()->hasAudio());
    EXPECT_FALSE(sound->queue.empty());
    EXPECT_FALSE(mute->isChecked());
    EXPECT_EQ(mute->toolTip(), "Mute");
    QTest::qWait(50);
    const QImage playing = QVTest::saveScreenshot(window, "tile_audio_playing");

    // Only the mute button changed: the picture and the other buttons stay.
    const QRect button(mute->mapTo(&window, QPoint(0, 0)), mute->size());
    EXPECT_GT(QVTest::changedPixels(muted, playing, button), 20);
    QImage mutedElsewhere = muted;
    QImage playingElsewhere = playing;
    for (QImage* shot : {&mutedElsewhere, &playingElsewhere})
        for (int y = button.top(); y <= button.bottom(); ++y)
            for (int x = button.left(); x <= button.right(); ++x) shot->setPixel(x, y, 0);
    EXPECT_EQ(QVTest::changedPixels(mutedElsewhere, playingElsewhere, muted.rect()), 0);

    tile.reset();
}

}  // namespace
