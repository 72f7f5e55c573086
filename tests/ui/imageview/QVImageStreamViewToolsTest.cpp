#include "ui/imageview/QVImageStreamViewTools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "platform/drawing/Drawing.h"

namespace {

using Ui::QVImageStreamViewTools;

void expectRect(const QRectF& actual, const QRectF& expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 0.01) << "x";
    EXPECT_NEAR(actual.y(), expected.y(), 0.01) << "y";
    EXPECT_NEAR(actual.width(), expected.width(), 0.01) << "w";
    EXPECT_NEAR(actual.height(), expected.height(), 0.01) << "h";
}

TEST(ImageStreamViewTools, PicturesFitOrFillTheViewCentred) {
    std::vector<uint8_t> pixels(640 * 480 * 3);
    const QVLib::AutoVideoSample vga = QVLib::VideoSample::createRgb24Sample(640, 480, pixels.data());
    const QVLib::AutoVideoSample wide = QVLib::VideoSample::createRgb24Sample(1600, 900, nullptr);
    const struct {
        const QVLib::VideoSample* sample;
        double w, h;
        bool fit;
        QRectF expected;
    } cases[] = {
        {nullptr, 400, 400, false, {0, 50, 400, 300}},
        {nullptr, 400, 400, true, {0, 50, 400, 300}},  // no picture: fit is off
        {vga.get(), 400, 400, true, {-66.67, 0, 533.33, 400}},
        {vga.get(), 400, 400, false, {0, 50, 400, 300}},
        {wide.get(), 400, 300, false, {0, 37.5, 400, 225}},
        {wide.get(), 400, 300, true, {-66.67, 0, 533.33, 300}},
        {vga.get(), 800, 600, false, {0, 0, 800, 600}},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(std::to_string(one.w) + "x" + std::to_string(one.h) + (one.fit ? " fit" : ""));
        expectRect(QVImageStreamViewTools::imageRectForSample(one.sample, one.w, one.h, one.fit),
                   one.expected);
    }
    const QRectF picture(0, 0, 100, 50);
    EXPECT_EQ(QVImageStreamViewTools::scaledImageRect(picture, QRectF(0, 0, 1, 1)), picture);
    EXPECT_EQ(QVImageStreamViewTools::scaledImageRect(picture, QRectF(-0.5, -0.5, 2, 2)),
              QRectF(-50, -25, 200, 100));
}

// A picture of the drawings on a mid-grey ground, in bottom-left
// coordinates, saved for a look.
QImage drawn(const std::function<void(QPainter&)>& draw, const char* name) {
    QImage image(100, 60, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    QPainter painter(&image);
    QVLib::flipToBottomLeft(painter, image.height());
    draw(painter);
    painter.end();
    const QString folder = QString(QV_BINARY_DIR) + "/screenshots";
    QDir().mkpath(folder);
    image.save(folder + "/" + name + ".png", "PNG");
    return image;
}

TEST(ImageStreamViewTools, EdgesBeyondWhichThePictureGoesOnAreDashed) {
    const QVImageStreamViewTools tools;
    // Wider than the view on the left and the right, exactly as high.
    const QImage image =
        drawn([&](QPainter& p) { tools.drawRealRectFrame(p, QRectF(-10, 0, 120, 60), QSizeF(100, 60)); },
              "view_edges");
    auto column = [&](int x) {
        std::vector<int> grey;
        for (int y = 0; y < image.height(); ++y) grey.push_back(qGray(image.pixel(x, y)));
        return grey;
    };
    for (int x : {0, 99}) {
        const std::vector<int> edge = column(x);
        int lighter = 0;
        int darker = 0;
        for (int g : edge) {
            lighter += g > 140;
            darker += g < 116;
        }
        EXPECT_GT(lighter, 20) << "white dashes at column " << x;
        EXPECT_GT(darker, 20) << "black dashes at column " << x;
    }
    for (int x : {1, 50, 98})
        for (int g : column(x)) ASSERT_EQ(g, 128) << "column " << x;
}

TEST(ImageStreamViewTools, TheBusyCursorAndRoundedRectangles) {
    QVImageStreamViewTools tools;
    const QImage cursor = drawn([&](QPainter& p) { tools.drawCursor(p, QPointF(10, 10)); }, "busy_cursor");
    int red = 0;
    int green = 0;
    int yellow = 0;
    for (int y = 0; y < cursor.height(); ++y)
        for (int x = 0; x < cursor.width(); ++x) {
            const QColor c = cursor.pixelColor(x, y);
            red += c == QColor(Qt::red);
            green += c == QColor(Qt::green);
            yellow += c == QColor(Qt::yellow);
        }
    EXPECT_GT(red, 3);
    EXPECT_GT(green, 3);
    EXPECT_GT(yellow, 3);
    // The first slice starts at 0 degrees: right of the centre (16, 16), a
    // little above it in bottom-left coordinates, is red; at -6 degrees
    // after a turn it begins below that line.
    EXPECT_EQ(cursor.pixelColor(18, 60 - 1 - 17), QColor(Qt::red));
    tools.incrementCursorPhase();
    EXPECT_EQ(tools.cursorPhase(), -1);

    QPainterPath path;
    QVLib::addRoundedRectPath(path, 10, QRectF(0, 0, 100, 50));
    EXPECT_TRUE(path.contains(QPointF(50, 25)));
    EXPECT_TRUE(path.contains(QPointF(10, 0.5)));
    EXPECT_FALSE(path.contains(QPointF(0.5, 0.5))) << "a rounded corner";
    EXPECT_FALSE(path.contains(QPointF(99.5, 49.5)));
    EXPECT_TRUE(path.contains(QPointF(99.5, 25)));
    EXPECT_NEAR(path.boundingRect().width(), 100, 0.01);
}

}  // namespace
