#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "platform/core/Timers.h"
#include "support/Screenshot.h"
#include "ui/tiles/QVEmbeddedVisualTimeLineView.h"
#include "ui/tiles/QVSampleBuffer.h"
#include "ui/tiles/QVVisualTimeline.h"

namespace {

using QVLib::AutoVideoSample;
using Ui::QVSampleBuffer;

constexpr double kBase = 850000000.0;

// Twelve colours far apart, one per sample, so a pixel tells which sample
// a thumbnail shows.
QColor colourOf(int index) {
    return QColor::fromHsv((index * 5 % 12) * 30, 255, 230);
}

AutoVideoSample solidJpeg(int index, double time) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colourOf(index));
    AutoVideoSample sample;
    EXPECT_EQ(Bridge::createJpegSample(image, &sample, 0.9), 0);
    sample->setTime(time);
    return sample;
}

// A buffer of samples 0, 1, ... at the given times after kBase.
void fill(QVSampleBuffer& buffer, const std::vector<double>& times) {
    buffer.setEnabled(true);
    buffer.setMaxBytes(QVSampleBuffer::kTileMaxBytes);
    buffer.setMaxDuration(QVSampleBuffer::kTileMaxSeconds);
    for (std::size_t i = 0; i < times.size(); ++i)
        buffer.addSample(solidJpeg(static_cast<int>(i), kBase + times[i]));
    ASSERT_EQ(buffer.count(), times.size());
}

bool near(QColor actual, QColor expected, int tolerance = 28) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

QString describe(QColor c) {
    return c.name();
}

// A top-level window around one view, shown on the display.
struct Window {
    QWidget window;
    explicit Window(QSize size) {
        window.resize(size);
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(0, 0, 255));
        window.setPalette(palette);
    }
    QImage shot(const QString& name) {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return QVTest::saveScreenshot(window, name);
    }
};

class Seeker : public QObject, public Ui::QVSimpleSeeking {
  public:
    void simpleSeek(QObject* sender, float pos) override {
        senders.push_back(sender);
        positions.push_back(pos);
    }
    std::vector<QObject*> senders;
    std::vector<float> positions;
};

TEST(QVEmbeddedVisualTimeLineViewTest, DrawsThumbnailsAtEvenStepsInsideItsFrame) {
    Window w(QSize(404, 64));
    auto* strip = new Ui::QVEmbeddedVisualTimeLineView(&w.window);
    strip->setGeometry(0, 0, 404, 64);
    QVSampleBuffer buffer;
    // Samples 0 to 9 ten seconds apart: the five thumbnails show the middle
    // of their 18-second shares, samples 1, 3, 5, 7 and 9.
    fill(buffer, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90});
    strip->setSamples(&buffer);

    const QImage image = w.shot("tiles_embedded_strip");
    // The thumbnail area is the frame less 2 points on each side: 400 x 60,
    // five 80 x 60 thumbnails.
    for (int i = 0; i < 5; ++i) {
        const QColor centre = image.pixelColor(2 + 80 * i + 40, 32);
        EXPECT_TRUE(near(centre, colourOf(2 * i + 1))) << i << " " << describe(centre).toStdString();
        // Each fills its slot: near both of its edges the same picture shows.
        EXPECT_TRUE(near(image.pixelColor(2 + 80 * i + 4, 32), colourOf(2 * i + 1))) << i;
        EXPECT_TRUE(near(image.pixelColor(2 + 80 * i + 75, 32), colourOf(2 * i + 1))) << i;
    }
    // A white frame while the mouse is away.
    EXPECT_TRUE(near(image.pixelColor(1, 32), Qt::white, 40))
        << describe(image.pixelColor(1, 32)).toStdString();
}

TEST(QVEmbeddedVisualTimeLineViewTest, FrameTurnsCyanWhileTheMouseIsInside) {
    Window w(QSize(404, 64));
    auto* strip = new Ui::QVEmbeddedVisualTimeLineView(&w.window);
    strip->setGeometry(0, 0, 404, 64);
    QVSampleBuffer buffer;
    strip->setSamples(&buffer);
    w.shot("tiles_embedded_strip_empty");

    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(strip, &enter);
    EXPECT_TRUE(strip->isMouseInside());
    const QImage inside = w.shot("tiles_embedded_strip_mouse_inside");
    EXPECT_TRUE(near(inside.pixelColor(1, 32), QColor(0, 255, 255), 40))
        << describe(inside.pixelColor(1, 32)).toStdString();
    // An empty buffer: the black inside of the frame, no thumbnail.
    EXPECT_TRUE(near(inside.pixelColor(200, 32), Qt::black, 10));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(strip, &leave);
    EXPECT_FALSE(strip->isMouseInside());
    EXPECT_TRUE(near(w.shot("tiles_embedded_strip_mouse_left").pixelColor(1, 32), Qt::white, 40));

    // Without a buffer nothing is drawn: the window shows through.
    strip->setSamples(nullptr);
    const QImage none = w.shot("tiles_embedded_strip_no_buffer");
    EXPECT_TRUE(near(none.pixelColor(1, 32), QColor(0, 0, 255), 10));
    EXPECT_TRUE(near(none.pixelColor(200, 32), QColor(0, 0, 255), 10));
}

TEST(QVEmbeddedVisualTimeLineViewTest, MouseMovementSeeksByItsFractionOfTheWidth) {
    Ui::QVEmbeddedVisualTimeLineView strip;
    strip.resize(400, 60);
    auto seeker = std::make_unique<Seeker>();
    strip.setDelegate(seeker.get());
    for (double x : {0.0, 200.0, 400.0, 600.0}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 30), QPointF(x, 30), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&strip, &move);
    }
    EXPECT_EQ(seeker->positions, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f}));
    EXPECT_EQ(seeker->senders.front(), &strip);
    EXPECT_EQ(strip.cursor().shape(), Qt::CrossCursor);

    // The delegate is held weakly: once it is gone nothing is called.
    seeker.reset();
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 30), QPointF(10, 30), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&strip, &move);
}

TEST(QVVisualTimelineViewTest, CellsCoverTheBufferAndTheirStepNeverShrinks) {
    auto secondsPerCell = std::make_shared<double>(Ui::QVVisualTimelineView::kInitialSecondsPerCell);
    Window w(QSize(600, 100));
    auto* view = new Ui::QVVisualTimelineView(secondsPerCell, &w.window);
    // Another grid's view has a scale of its own.
    Ui::QVVisualTimelineView other(
        std::make_shared<double>(Ui::QVVisualTimelineView::kInitialSecondsPerCell));
    view->setGeometry(0, 0, 600, 100);

    // Without a buffer: the sunken frame and the red inside only.
    QImage image = w.shot("tiles_grid_timeline_no_buffer");
    EXPECT_TRUE(near(image.pixelColor(0, 50), QColor(77, 77, 77), 6)) << "left edge";
    EXPECT_TRUE(near(image.pixelColor(300, 0), QColor(77, 77, 77), 6)) << "top edge";
    EXPECT_TRUE(near(image.pixelColor(599, 50), Qt::white, 6)) << "right edge";
    EXPECT_TRUE(near(image.pixelColor(300, 99), Qt::white, 6)) << "bottom edge";
    EXPECT_TRUE(near(image.pixelColor(300, 50), QColor(204, 51, 51), 6));

    // A buffer spanning 120 s: 24 s per cell, cells at 0, 24, 48, 72, 96 s,
    // samples 0, 2, 4, 6 and 8 of samples 12 s apart.
    QVSampleBuffer longBuffer;
    fill(longBuffer, {0, 12, 24, 36, 48, 60, 72, 84, 96, 108, 120});
    view->setSamples(&longBuffer);
    image = w.shot("tiles_grid_timeline_120s");
    EXPECT_EQ(view->secondsPerCell(), 24.0);
    EXPECT_EQ(*secondsPerCell, 24.0) << "shared with the grid";
    EXPECT_EQ(other.secondsPerCell(), Ui::QVVisualTimelineView::kInitialSecondsPerCell);
    for (int i = 0; i < 5; ++i) {
        const QPointF centre = view->rectForCell(i).center();
        const QColor colour = image.pixelColor(centre.toPoint());
        EXPECT_TRUE(near(colour, colourOf(2 * i))) << i << " " << describe(colour).toStdString();
    }
    // Above the cells the red inside shows.
    EXPECT_TRUE(near(image.pixelColor(300, 3), QColor(204, 51, 51), 6));

    // A buffer of 30 s afterwards keeps 24 s per cell: cells 0 and 1 show
    // samples 0 and 2, the later ones are not drawn.
    QVSampleBuffer shortBuffer;
    fill(shortBuffer, {0, 12, 24, 30});
    view->setSamples(&shortBuffer);
    image = w.shot("tiles_grid_timeline_30s");
    EXPECT_EQ(view->secondsPerCell(), 24.0);
    EXPECT_TRUE(near(image.pixelColor(view->rectForCell(0).center().toPoint()), colourOf(0)));
    EXPECT_TRUE(near(image.pixelColor(view->rectForCell(1).center().toPoint()), colourOf(2)));
    for (int i = 2; i < 5; ++i)
        EXPECT_TRUE(near(image.pixelColor(view->rectForCell(i).center().toPoint()), QColor(204, 51, 51), 6))
            << i;
}

TEST(QVVisualTimeLineGridControllerTest, LaysTimelinesOutFromTheTopAndRefreshesTwiceASecond) {
    auto clock = std::make_shared<QVLib::ManualClock>();
    Platform::ManualTimerService timers(clock);
    QVSampleBuffer first;
    QVSampleBuffer second;
    {
        Ui::QVVisualTimeLineGridController grid(timers);
        EXPECT_EQ(timers.pendingCount(), 1u);
        grid.tmpAddImageControl(&first);
        grid.tmpAddImageControl(&second);
        ASSERT_EQ(grid.timeLines().size(), 2u);
        EXPECT_EQ(grid.timeLines()[1]->samples(), &second);
        EXPECT_EQ(grid.timeLines()[1]->view()->samples(), &second);

        grid.view()->resize(500, 400);
        grid.view()->show();
        QApplication::processEvents();
        EXPECT_EQ(grid.timeLines()[0]->view()->geometry(), QRect(0, 0, 500, 100));
        EXPECT_EQ(grid.timeLines()[1]->view()->geometry(), QRect(0, 102, 500, 100));

        for (int i = 0; i < 4; ++i) {
            timers.advance(Ui::QVVisualTimeLineGridController::kRefreshInterval);
            EXPECT_EQ(timers.pendingCount(), 1u) << "scheduled again";
        }
    }
    EXPECT_EQ(timers.pendingCount(), 0u) << "the grid cancels its refresh when it goes";
}

}  // namespace
