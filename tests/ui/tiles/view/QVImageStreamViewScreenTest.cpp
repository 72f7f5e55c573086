// A tile on a real display: a picture fitted into the tile, black bars
// beside it and the selection border around it, checked by its pixels.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include "QVLib/Util/Clock.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "platform/core/Timers.h"
#include "support/Screenshot.h"
#include "ui/imageview/QVVideoView.h"
#include "ui/tiles/view/QVImageStreamView.h"
#include "viewer/context/ViewerContext.h"

namespace {

struct NoDelegate final : Ui::QVImageStreamViewDelegate {
    void streamViewMouseDown(Ui::QVImageStreamView&, int, QPointF) override {}
    bool streamViewIsFullScreen(Ui::QVImageStreamView&) override { return false; }
    void streamViewOnDroppedCamera(Ui::QVImageStreamView&, const QString&) override {}
};

bool near(QRgb pixel, QColor want, int tolerance = 40) {
    return std::abs(qRed(pixel) - want.red()) <= tolerance &&
           std::abs(qGreen(pixel) - want.green()) <= tolerance &&
           std::abs(qBlue(pixel) - want.blue()) <= tolerance;
}

TEST(TileViewScreen, ShowsThePictureInsideTheSelectionBorder) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a display (runs under xvfb-run)";
    Platform::QtTimerService timers{QVLib::makeSystemClock()};
    std::shared_ptr<const QVLib::IClock> clock = QVLib::makeSystemClock();
    NoDelegate delegate;
    Viewer::ViewerContext context(QVLib::makeSystemClock());
    Ui::QVImageStreamView view(&delegate, timers, clock, context);
    view.setWindowTitle("Tile");
    view.resize(400, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // Empty: the empty-cell picture, no border.
    QImage shot = QVTest::saveScreenshot(view, "tileview_empty");
    EXPECT_TRUE(near(shot.pixel(2, 2), Qt::black));

    // A 4:3 orange picture with a white square in its middle, fitted: 266 x 200 in the middle.
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(QColor(255, 140, 0));
    QPainter(&picture).fillRect(140, 100, 40, 40, Qt::white);
    QVLib::AutoVideoSample sample;
    ASSERT_EQ(Bridge::createJpegSample(picture, &sample, 0.95), 0);
    view.setIsLive(true);
    view.setIsEmpty(false);
    view.setSample(sample);
    view.setIsSelected(true);
    QTRY_VERIFY_WITH_TIMEOUT(!view.videoView()->shownPicture().isNull(), 5000);
    QTest::qWait(50);
    shot = QVTest::saveScreenshot(view, "tileview_picture_selected");

    const QColor orange(255, 140, 0);
    const QColor blue(0, 99, 225);
    EXPECT_TRUE(near(shot.pixel(200, 100), Qt::white)) << "the square in the middle";
    EXPECT_TRUE(near(shot.pixel(100, 50), orange));
    EXPECT_TRUE(near(shot.pixel(300, 150), orange));
    EXPECT_TRUE(near(shot.pixel(30, 100), Qt::black)) << "the bar left of the fitted picture";
    EXPECT_TRUE(near(shot.pixel(370, 100), Qt::black)) << "the bar right of it";
    for (const QPoint p : {QPoint(0, 100), QPoint(399, 100), QPoint(200, 0), QPoint(200, 199)})
        EXPECT_TRUE(near(shot.pixel(p), blue, 10)) << p.x() << "," << p.y();
    EXPECT_FALSE(near(shot.pixel(3, 100), blue, 10)) << "the border is 2 pixels wide";
}

}  // namespace
