// The video view on a real display: pictures of a moving box, decoded and
// painted at their own pace, checked in two screenshots.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "QVLib/Util/Clock.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "platform/core/Timers.h"
#include "support/Screenshot.h"
#include "ui/imageview/QVVideoView.h"

namespace {

// A grey 320 x 240 picture with a red 60 x 60 box whose left edge is at x.
QVLib::AutoVideoSample boxPicture(int x, int index) {
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    QPainter(&image).fillRect(x, 90, 60, 60, Qt::red);
    QVLib::AutoVideoSample sample;
    EXPECT_EQ(Bridge::createJpegSample(image, &sample, 0.9), 0);
    sample->setTime(index * 0.04);
    return sample;
}

int redPixels(const QImage& image, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80;
        }
    return n;
}

TEST(VideoViewScreen, ShowsAMovingBox) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a display (runs under xvfb-run)";
    Platform::QtTimerService timers{QVLib::makeSystemClock()};
    QWidget window;
    window.setWindowTitle("Video view");
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new Ui::QVVideoView(timers);
    view->setIsLive(true);
    layout->addWidget(view);
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The box moves 10 pixels a picture, 25 pictures a second, from the left
    // quarter of the picture to its right quarter.
    int index = 0;
    const auto play = [&](int fromX, int toX) {
        for (int x = fromX; x <= toX; x += 10) {
            view->setSample(boxPicture(x, index++));
            QTest::qWait(40);
        }
        // Until the last picture is on show (or cut from the queue by a tick
        // that ran late on a busy machine).
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->queuedCount() == 0; }, 10000));
        QTest::qWait(300);
    };
    play(0, 20);
    const QImage first = QVTest::saveScreenshot(window, "video_view_box_left");
    play(30, 240);
    const QImage second = QVTest::saveScreenshot(window, "video_view_box_right");

    // 320 x 240 fitted into 640 x 480: twice as large; the box ends at
    // x 40..160 in the first picture and 480..600 in the second.
    const QRect left(40, 180, 120, 120);
    const QRect right(480, 180, 120, 120);
    EXPECT_GT(redPixels(first, left), 10000);
    EXPECT_LT(redPixels(first, right), 100);
    EXPECT_GT(redPixels(second, right), 10000);
    EXPECT_LT(redPixels(second, left), 100);
}

}  // namespace
