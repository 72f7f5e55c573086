#include "ui/tiles/view/QVImageStreamView.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "media/Codecs/CodecTestUtil.h"
#include "platform/core/Notifications.h"
#include "platform/core/Timers.h"
#include "ui/imageview/QVImageOverlayView.h"
#include "ui/imageview/QVVideoView.h"
#include "ui/preferences/QVPreferencesSheet.h"
#include "viewer/context/ViewerContext.h"
#include "ui/tiles/view/QVImageViewPopupMenu.h"

namespace {

using Ui::QVImageStreamView;
using Ui::TileBorder;
using Ui::TileBorderFlag;

struct RecordingDelegate final : Ui::QVImageStreamViewDelegate {
    bool fullScreen = false;
    int fullScreenQuestions = 0;
    std::vector<int> mouseDowns;
    std::vector<QString> dropped;

    void streamViewMouseDown(QVImageStreamView&, int clickCount, QPointF) override {
        mouseDowns.push_back(clickCount);
    }
    bool streamViewIsFullScreen(QVImageStreamView&) override {
        ++fullScreenQuestions;
        return fullScreen;
    }
    void streamViewOnDroppedCamera(QVImageStreamView&, const QString& cam) override {
        dropped.push_back(cam);
    }
};

QVLib::AutoVideoSample jpegPicture(QColor color, int width = 64, int height = 48) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QVLib::AutoVideoSample sample;
    EXPECT_EQ(Bridge::createJpegSample(image, &sample, 0.9), 0);
    return sample;
}

// The display switches are the viewer context's, all off in a new one.
class TileViewTest : public ::testing::Test {
  protected:
    TileViewTest()
        : clock_(std::make_shared<QVLib::ManualClock>()),
          timers_(clock_),
          context_(clock_),
          view_(&delegate_, timers_, clock_, context_) {
        view_.resize(320, 240);
    }

    std::shared_ptr<QVLib::ManualClock> clock_;
    Platform::ManualTimerService timers_;
    Viewer::ViewerContext context_;
    RecordingDelegate delegate_;
    QVImageStreamView view_;
};

// Each step turns one border flag on or off, in order.
struct BorderStep {
    TileBorderFlag flag;
    bool on;
};

struct BorderCase {
    const char* name;
    std::vector<BorderStep> steps;
    QColor color;
    double width;
};

void apply(QVImageStreamView& view, const BorderStep& step) {
    switch (step.flag) {
        case TileBorderFlag::Selected:
            view.setIsSelected(step.on);
            break;
        case TileBorderFlag::Highlighted:
            view.setHighlighted(step.on);
            break;
        case TileBorderFlag::Alarmed:
            view.setIsAlarmed(step.on);
            break;
    }
}

TEST_F(TileViewTest, BorderFollowsTheFlagJustChangedThenHighlightedAlarmedSelected) {
    const QColor blue(0, 99, 225);
    const QColor yellow(Qt::yellow);
    const QColor red(Qt::red);
    const QColor black(Qt::black);
    using F = TileBorderFlag;
    const std::vector<BorderCase> cases = {
        {"nothing set", {}, black, 0},
        {"selected", {{F::Selected, true}}, blue, 2},
        {"highlighted", {{F::Highlighted, true}}, yellow, 2},
        {"alarmed", {{F::Alarmed, true}}, red, 2},
        {"the newest flag on wins over alarm", {{F::Alarmed, true}, {F::Selected, true}}, blue, 2},
        {"the newest flag on wins over selection", {{F::Selected, true}, {F::Alarmed, true}}, red, 2},
        {"off hands over to highlighted before selected",
         {{F::Highlighted, true}, {F::Selected, true}, {F::Selected, false}},
         yellow,
         2},
        {"deselecting an alarmed, highlighted tile leaves yellow",
         {{F::Alarmed, true}, {F::Highlighted, true}, {F::Selected, true}, {F::Selected, false}},
         yellow,
         2},
        {"alarm comes before selection",
         {{F::Selected, true}, {F::Alarmed, true}, {F::Highlighted, true}, {F::Highlighted, false}},
         red,
         2},
        {"the end of a drag shows the selection again",
         {{F::Selected, true}, {F::Highlighted, true}, {F::Highlighted, false}},
         blue,
         2},
        {"the last flag off leaves a black border of width 0",
         {{F::Selected, true}, {F::Selected, false}},
         black,
         0},
        {"setting an unchanged flag changes nothing",
         {{F::Selected, true}, {F::Alarmed, true}, {F::Selected, true}},
         red,
         2},
        {"clearing an unset flag changes nothing", {{F::Alarmed, true}, {F::Selected, false}}, red, 2},
    };
    for (const BorderCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDelegate delegate;
        QVImageStreamView view(&delegate, timers_, clock_, context_);
        for (const BorderStep& step : c.steps) apply(view, step);
        EXPECT_EQ(view.border().color, c.color);
        EXPECT_EQ(view.border().width, c.width);
    }
}

TEST_F(TileViewTest, EmptyingTheTileClearsTheAlarmButKeepsTheBorderUntilTheNextChange) {
    view_.setIsEmpty(false);
    view_.setIsAlarmed(true);
    view_.setIsEmpty(true);
    EXPECT_FALSE(view_.isAlarmed());
    EXPECT_EQ(view_.border().color, QColor(Qt::red));
    // Selecting and deselecting no longer finds the alarm.
    view_.setIsSelected(true);
    view_.setIsSelected(false);
    EXPECT_EQ(view_.border(), (TileBorder{QColor(Qt::black), 0}));
}

QMimeData* cameraPayload(const QString& cam) {
    auto* data = new QMimeData;
    data->setData(QVImageStreamView::kCameraMimeType, cam.toUtf8());
    data->setText("Front door");
    return data;
}

// Sends the enter and drop of a drag of `data` over the view; true when the
// view accepted the enter.
bool dragAndDrop(QVImageStreamView& view, const QMimeData& data, bool drop = true) {
    const QPointF centre(view.width() / 2.0, view.height() / 2.0);
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    if (!enter.isAccepted()) return false;
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    EXPECT_TRUE(view.highlighted());
    if (drop) {
        QDropEvent dropEvent(centre, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &dropEvent);
        EXPECT_TRUE(dropEvent.isAccepted());
    } else {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&view, &leave);
    }
    EXPECT_FALSE(view.highlighted());
    return true;
}

TEST_F(TileViewTest, ACameraDraggedFromAnotherTileIsDroppedThroughItsMimeType) {
    // The source tile: live, bound and showing a picture.
    RecordingDelegate sourceDelegate;
    QVImageStreamView source(&sourceDelegate, timers_, clock_, context_);
    source.setIsLive(true);
    source.setIsEmpty(false);
    source.setCameraName("Front door");
    source.setSerializedCam("5d1c0b6e-cam-a");
    source.setSample(jpegPicture(Qt::green));
    ASSERT_TRUE(source.mayStartDrag(1));
    const std::unique_ptr<QMimeData> payload(source.createDragData());
    EXPECT_EQ(payload->data("qv_dnd_camera_type"), QByteArray("5d1c0b6e-cam-a"));
    EXPECT_EQ(payload->text(), "Front door");

    view_.setSerializedCam("other-cam");
    ASSERT_TRUE(dragAndDrop(view_, *payload));
    EXPECT_EQ(delegate_.dropped, std::vector<QString>{"5d1c0b6e-cam-a"});
    // The border is back to none once the drop is over.
    EXPECT_EQ(view_.border().width, 0);
}

TEST_F(TileViewTest, DropRulesOwnCameraOtherTypesAndLeaving) {
    view_.setSerializedCam("cam-a");
    const std::unique_ptr<QMimeData> own(cameraPayload("cam-a"));
    ASSERT_TRUE(dragAndDrop(view_, *own));
    EXPECT_TRUE(delegate_.dropped.empty()) << "a tile dropped onto itself calls nothing";

    QMimeData text;
    text.setText("cam-b");
    EXPECT_FALSE(dragAndDrop(view_, text)) << "plain text is not a camera";
    EXPECT_FALSE(view_.highlighted());

    const std::unique_ptr<QMimeData> other(cameraPayload("cam-b"));
    ASSERT_TRUE(dragAndDrop(view_, *other, /*drop=*/false));
    EXPECT_TRUE(delegate_.dropped.empty()) << "leaving drops nothing";
}

TEST_F(TileViewTest, ADragStartsOnlyFromASingleClickOnALiveBoundTileWithAPictureNotFullScreen) {
    struct Case {
        const char* name;
        bool live, withSample, empty, fullScreen;
        int clicks;
        bool starts;
    };
    const Case cases[] = {
        {"live bound tile, one click", true, true, false, false, 1, true},
        {"double click", true, true, false, false, 2, false},
        {"full screen", true, true, false, true, 1, false},
        {"not live (playback)", false, true, false, false, 1, false},
        {"no picture yet", true, false, false, false, 1, false},
        {"no camera", true, true, true, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDelegate delegate;
        delegate.fullScreen = c.fullScreen;
        QVImageStreamView view(&delegate, timers_, clock_, context_);
        view.setIsLive(c.live);
        view.setIsEmpty(c.empty);
        if (c.withSample) view.setSample(jpegPicture(Qt::blue));
        EXPECT_EQ(view.mayStartDrag(c.clicks), c.starts);
        EXPECT_EQ(view.allowsMove(true), c.live && !c.empty);
    }
    EXPECT_FALSE(view_.allowsMove(false));
}

TEST_F(TileViewTest, EveryPressReachesTheDelegateWithItsClickCount) {
    // An empty tile starts no drag, so the presses return at once.
    QTest::mousePress(&view_, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseDClick(&view_, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_FALSE(delegate_.mouseDowns.empty());
    EXPECT_EQ(delegate_.mouseDowns.front(), 1);
    EXPECT_EQ(delegate_.mouseDowns.back(), 2);
}

TEST_F(TileViewTest, OnlyPicturesThatDecodeAloneAreKeptWhileTheVideoViewGetsEverySample) {
    using namespace QVLib::Testing;
    const auto h264 = h264Samples(readFile(codecFixture("testsrc_640x360.h264")));
    ASSERT_GE(h264.size(), 4u);
    ASSERT_TRUE(h264[0].getIsKeyFrame());
    ASSERT_FALSE(h264[1].getIsKeyFrame());

    view_.setIsLive(true);
    ASSERT_EQ(view_.videoView(), nullptr);
    EXPECT_FALSE(view_.emptyCell()->isHidden());
    view_.setSample(h264[0]);
    ASSERT_NE(view_.videoView(), nullptr);
    EXPECT_TRUE(view_.emptyCell()->isHidden());
    EXPECT_TRUE(view_.videoView()->isLive());
    EXPECT_EQ(view_.sample().get(), h264[0].get());

    const std::uint8_t noise[] = {1, 2, 3, 4, 5, 6};
    const QVLib::AutoVideoSample audio = QVLib::VideoSample::createAudioSample(noise, sizeof noise);
    for (std::size_t i = 1; i < 4; ++i) view_.setSample(h264[i]);
    view_.setSample(audio);
    view_.setSample({});
    EXPECT_EQ(view_.sample().get(), h264[0].get()) << "delta frames and audio leave the kept picture";
    // The delta frames went on to the video view all the same.
    QTRY_VERIFY_WITH_TIMEOUT(view_.videoView()->decodedCount() + view_.videoView()->queuedCount() +
                                     view_.videoView()->droppedCount() >=
                                 4,
                             5000);

    const QVLib::AutoVideoSample jpeg = jpegPicture(Qt::red);
    view_.setSample(jpeg);
    EXPECT_EQ(view_.sample().get(), jpeg.get());

    // Clearing drops the picture and the video view; the next sample makes a new one.
    view_.clear();
    EXPECT_FALSE(view_.sample());
    EXPECT_EQ(view_.videoView(), nullptr);
    EXPECT_FALSE(view_.emptyCell()->isHidden());
    view_.setSample(jpeg);
    EXPECT_NE(view_.videoView(), nullptr);
}

TEST_F(TileViewTest, ZoomAndLiveReachTheVideoViewAndANewOneStartsWithThem) {
    const QRectF zoom(0.25, 0.25, 0.5, 0.5);
    view_.setOneRect(zoom);
    view_.setIsLive(true);
    view_.setSample(jpegPicture(Qt::red));
    ASSERT_NE(view_.videoView(), nullptr);
    EXPECT_EQ(view_.videoView()->oneRect(), zoom);
    EXPECT_TRUE(view_.videoView()->isLive());
    // The overlay follows the video view's pictures.
    EXPECT_NE(view_.analyticsOverlayView(), nullptr);

    const QRectF whole(0, 0, 1, 1);
    view_.setOneRect(whole);
    EXPECT_EQ(view_.videoView()->oneRect(), whole);
    view_.setIsLive(false);
    EXPECT_FALSE(view_.videoView()->isLive());
}

TEST_F(TileViewTest, FillNeedsBothTheViewersSwitchAndTheTilesChoice) {
    EXPECT_TRUE(view_.isScaleFill()) << "set by registration";
    for (const bool fits : {false, true})
        for (const bool scaleFill : {false, true}) {
            context_.display.fill = fits;
            view_.setIsScaleFill(scaleFill);
            EXPECT_EQ(view_.shouldFit(), fits && scaleFill) << fits << scaleFill;
        }
}

TEST_F(TileViewTest, TheFillNotificationRelaysTheRunningVideoView) {
    view_.setSample(jpegPicture(Qt::red));
    ASSERT_NE(view_.videoView(), nullptr);
    EXPECT_FALSE(view_.videoView()->fillsView());
    // Another viewer's notification is not this view's.
    Viewer::ViewerContext other(clock_);
    context_.display.fill = true;
    other.notifications.post(Ui::QVPreferencesSheet::kFillModeNotification);
    EXPECT_FALSE(view_.videoView()->fillsView());

    context_.notifications.post(Ui::QVPreferencesSheet::kFillModeNotification);
    EXPECT_TRUE(view_.videoView()->fillsView());
    EXPECT_TRUE(view_.videoView()->fitsInWindow());

    // After releaseAll the view no longer listens.
    view_.releaseAll();
    context_.display.fill = false;
    context_.notifications.post(Ui::QVPreferencesSheet::kFillModeNotification);
    EXPECT_TRUE(view_.videoView()->fillsView());
}

TEST_F(TileViewTest, ANewVideoViewStartsWithTheViewersFillChoice) {
    context_.display.fill = true;
    view_.setSample(jpegPicture(Qt::red));
    ASSERT_NE(view_.videoView(), nullptr);
    EXPECT_TRUE(view_.videoView()->fitsInWindow());
}

TEST_F(TileViewTest, FisheyeChangesDropTheCachedDewarper) {
    EXPECT_EQ(view_.fishEyeParams(), (QVImageStreamView::FishEyeParams{1.0f, 0, 0}));
    view_.setDewarper(std::make_shared<int>(1));
    view_.setFishEyeParams(1.0f, 0, 0);
    EXPECT_NE(view_.dewarper(), nullptr) << "unchanged parameters keep the dewarper";
    view_.setFishEyeParams(1.5f, 90, 0.1f);
    EXPECT_EQ(view_.dewarper(), nullptr);
}

TEST_F(TileViewTest, SampleTimesShowAsATimeOfDayAndNothingWhenUnset) {
    EXPECT_EQ(QVImageStreamView::formatSampleTime(0), "");
    EXPECT_EQ(QVImageStreamView::formatSampleTime(-1), "");
    // 2001-01-01 + 1 day + 13:14:15 UTC (the tests run with TZ=UTC).
    EXPECT_EQ(QVImageStreamView::formatSampleTime(86400 + 13 * 3600 + 14 * 60 + 15), "13:14:15");
}

struct PopupDelegate final : Ui::QVImageViewPopupMenuDelegate {
    int clears = 0;
    int searches = 0;
    bool imageViewPopupGetSample(Ui::QVImageViewPopupMenu&, QVLib::AutoVideoSample*,
                                 QVLib::Container**) override {
        return false;
    }
    void imageViewPopupClear(Ui::QVImageViewPopupMenu&) override { ++clears; }
    void imageViewPopupSearch(Ui::QVImageViewPopupMenu&) override { ++searches; }
};

TEST(TileViewPopupMenu, ClearAlwaysAndSearchOnlyWhenAllowed) {
    PopupDelegate delegate;
    Ui::QVImageViewPopupMenu plain(&delegate, false);
    ASSERT_EQ(plain.menu()->actions().size(), 1);
    EXPECT_EQ(plain.menu()->actions()[0]->text(), "Clear");
    plain.menu()->actions()[0]->trigger();
    EXPECT_EQ(delegate.clears, 1);

    Ui::QVImageViewPopupMenu searching(&delegate, true);
    ASSERT_EQ(searching.menu()->actions().size(), 2);
    EXPECT_EQ(searching.menu()->actions()[1]->text(), "Search");
    searching.menu()->actions()[1]->trigger();
    EXPECT_EQ(delegate.searches, 1);
}

}  // namespace
