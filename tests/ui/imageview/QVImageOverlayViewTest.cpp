#include "ui/imageview/QVImageOverlayView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>

#include <chrono>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"
#include "support/Screenshot.h"

namespace {

using QVLib::Analytics::Overlay;
using Ui::QVImageOverlayView;

class OverlayView : public ::testing::Test {
  protected:
    OverlayView() {
        window.resize(640, 480);
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Qt::black);
        window.setPalette(palette);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new QVImageOverlayView(clock);
        layout->addWidget(view);
        window.show();
    }

    double now() const { return clock->now().getCFAbsoluteTime(); }

    // A 640 x 480 picture taken `age` seconds ago carrying `overlays`.
    QVLib::AutoVideoSample sample(std::vector<Overlay> overlays, double age = 0) {
        QVLib::AutoVideoSample s = QVLib::VideoSample::createRgb24Sample(640, 480, nullptr);
        s->getOverlays().getItems() = std::move(overlays);
        s->setTime(now() - age);
        return s;
    }

    void advance(double seconds) {
        clock->advance(std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9)));
    }

    std::shared_ptr<QVLib::ManualClock> clock =
        std::make_shared<QVLib::ManualClock>(*QVLib::Time::from3339("2026-12-14T10:00:00Z"));
    QWidget window;
    QVImageOverlayView* view = nullptr;
};

// The brightest value of one colour channel in a small square.
int brightest(const QImage& image, QPoint at, int channel) {
    int best = 0;
    for (int y = at.y() - 2; y <= at.y() + 2; ++y)
        for (int x = at.x() - 2; x <= at.x() + 2; ++x) {
            const QRgb p = image.pixel(x, y);
            best = std::max(best, channel == 0 ? qRed(p) : channel == 1 ? qGreen(p) : qBlue(p));
        }
    return best;
}

TEST_F(OverlayView, TheOverlaysOfTheLastSecondFadeWithAgeAndOnlyTheNewestLevelIsWritten) {
    // Three overlays a little apart: blue oldest, green, red newest, each a
    // rectangle whose left edges stand at x = 64, 192 and 320.
    const struct {
        uint32_t color;
        float x;
        int level;
    } shown[] = {{0x0000ff, 0.1f, 9}, {0x00ff00, 0.3f, 8}, {0xff0000, 0.5f, 7}};
    for (const auto& one : shown) {
        Overlay overlay{0, one.color, {}, {{one.x, 0.25f, 0.1f, 0.5f}}, one.level};
        Overlay ignored{0, 0xffffff, {}, {{0.0f, 0.0f, 1.0f, 1.0f}}, 99};
        view->willDisplaySample(sample({overlay, ignored}).get());
        advance(0.2);
    }
    EXPECT_EQ(view->overlayCount(), 3u) << "only the first overlay of each sample";
    EXPECT_NEAR(view->pictureRect().x(), 0, 1e-3);
    EXPECT_NEAR(view->pictureRect().width(), 640, 1e-3);
    EXPECT_NEAR(view->pictureRect().height(), 480, 1e-3);

    const QImage picture = QVTest::saveScreenshot(window, "analytics_overlay");
    const int red = brightest(picture, QPoint(320, 240), 0);
    const int green = brightest(picture, QPoint(192, 240), 1);
    const int blue = brightest(picture, QPoint(64, 240), 2);
    EXPECT_GT(red, 100);
    EXPECT_NEAR(green * 2, red, red / 4) << "half the alpha of the one after it";
    EXPECT_NEAR(blue * 2, green, green / 3);
    EXPECT_EQ(brightest(picture, QPoint(600, 400), 0), 0) << "the ignored second overlay is not drawn";
    // "Motion: 7" in red at the top, in the middle.
    int redText = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 240; x < 400; ++x)
            redText += qRed(picture.pixel(x, y)) > 100 && qGreen(picture.pixel(x, y)) < 60;
    EXPECT_GT(redText, 20);
}

TEST_F(OverlayView, OldOverlaysLeaveAndTheSampleThatRemovesThemDoesNotRedraw) {
    view->willDisplaySample(sample({Overlay{0, 0xff0000, {}, {{0.1f, 0.1f, 0.2f, 0.2f}}, 0}}).get());
    EXPECT_EQ(view->overlayCount(), 1u);
    const QImage withoutLevel = QVTest::saveScreenshot(window, "analytics_overlay_no_level");
    int topRed = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 640; ++x) topRed += qRed(withoutLevel.pixel(x, y)) > 100;
    EXPECT_EQ(topRed, 0) << "a level of 0 writes no text";

    int requests = view->redisplayRequests();
    advance(0.5);
    view->willDisplaySample(sample({}).get());
    EXPECT_EQ(view->redisplayRequests(), requests + 1) << "nothing removed: redraw";
    advance(0.6);
    view->willDisplaySample(sample({}).get());
    EXPECT_EQ(view->overlayCount(), 0u);
    EXPECT_EQ(view->redisplayRequests(), requests + 1) << "the sample that removes does not redraw";
    view->willDisplaySample(sample({}).get());
    EXPECT_EQ(view->redisplayRequests(), requests + 2);

    // Recorded pictures from long ago never stay.
    view->willDisplaySample(sample({Overlay{0, 0xff0000, {}, {{0.1f, 0.1f, 0.2f, 0.2f}}, 3}}, 5.0).get());
    EXPECT_EQ(view->overlayCount(), 0u);

    // A hidden view ignores samples.
    view->hide();
    view->willDisplaySample(sample({Overlay{0, 0xff0000, {}, {}, 3}}).get());
    EXPECT_EQ(view->overlayCount(), 0u);
}

}  // namespace
