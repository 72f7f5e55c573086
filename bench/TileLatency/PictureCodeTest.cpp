#include "PictureCode.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cstdint>

namespace TileLatency {
namespace {

// A camera picture: coloured bars under the code, as busy as a test pattern.
QImage cameraPicture(uint32_t milliseconds) {
    QImage picture(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    QPainter painter(&picture);
    const QColor bars[] = {Qt::red, Qt::green, Qt::yellow, Qt::blue, Qt::magenta, Qt::cyan, Qt::gray};
    for (int i = 0; i < 7; ++i)
        painter.fillRect(i * kPictureWidth / 7, 0, kPictureWidth / 7 + 1, kPictureHeight, bars[i]);
    painter.end();
    drawCode(picture, milliseconds);
    return picture;
}

// The checks clock_camera.py computes for the same times.
TEST(PictureCodeTest, ChecksMatchTheCamera) {
    EXPECT_EQ(crc8(0), 0x00);
    EXPECT_EQ(crc8(1), 0x07);
    EXPECT_EQ(crc8(0xABCDEF), 0x23);
    EXPECT_EQ(crc8(0xFFFFFF), 0x0F);
}

// Read back at the sizes a tile shows a 720p picture at, scaled smoothly.
TEST(PictureCodeTest, ReadsTheTimeAtTileSizes) {
    const struct {
        int width;
        int height;
    } sizes[] = {{1280, 720}, {640, 360}, {320, 180}, {284, 160}, {160, 90}};
    for (const uint32_t milliseconds : {0u, 1u, 0xABCDEFu, 0xFFFFFFu, 123456u}) {
        const QImage picture = cameraPicture(milliseconds);
        for (const auto& size : sizes) {
            const Code code = readCode(
                picture.scaled(size.width, size.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            EXPECT_EQ(code.read, CodeRead::Ok) << milliseconds << " at " << size.width << "x" << size.height;
            EXPECT_EQ(code.milliseconds, milliseconds) << size.width << "x" << size.height;
        }
    }
}

// One cell changed, one unclear, or a picture without a code: never a time.
TEST(PictureCodeTest, RefusesDamagedCodes) {
    const auto withCell = [](int cell, QColor colour) {
        QImage picture = cameraPicture(0xABCDEF);
        QPainter painter(&picture);
        painter.fillRect(cell % kCellColumns * kCellPixels, cell / kCellColumns * kCellPixels, kCellPixels,
                         kCellPixels, colour);
        painter.end();
        return picture.scaled(320, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    // 0xABCDEF: cell 2 (the first bit) is white, cell 5 black.
    EXPECT_EQ(readCode(withCell(2, Qt::black)).read, CodeRead::BadCheck);
    EXPECT_EQ(readCode(withCell(5, Qt::white)).read, CodeRead::BadCheck);
    EXPECT_EQ(readCode(withCell(30, Qt::white)).read, CodeRead::BadCheck);
    EXPECT_EQ(readCode(withCell(0, Qt::black)).read, CodeRead::BadGuard);
    EXPECT_EQ(readCode(withCell(35, Qt::black)).read, CodeRead::BadGuard);
    EXPECT_EQ(readCode(withCell(12, QColor(128, 128, 128))).read, CodeRead::Unclear);

    QImage plain(320, 180, QImage::Format_RGB32);
    plain.fill(Qt::red);
    EXPECT_NE(readCode(plain).read, CodeRead::Ok);
    EXPECT_EQ(readCode(cameraPicture(42).scaled(64, 36)).read, CodeRead::Unclear);
    EXPECT_EQ(readCode(QImage()).read, CodeRead::Unclear);
}

}  // namespace
}  // namespace TileLatency
