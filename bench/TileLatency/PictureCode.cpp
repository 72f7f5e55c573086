#include "PictureCode.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>

namespace TileLatency {
namespace {

// Cell values, 1 for white, in the order of the header.
std::array<int, kCells> cellsOf(uint32_t milliseconds) {
    std::array<int, kCells> cells{};
    milliseconds %= kCodeModulus;
    const uint8_t check = crc8(milliseconds);
    cells[0] = 1;
    cells[1] = 0;
    for (int i = 0; i < kCodeBits; ++i) cells[2 + i] = (milliseconds >> (kCodeBits - 1 - i)) & 1;
    for (int i = 0; i < 8; ++i) cells[2 + kCodeBits + i] = (check >> (7 - i)) & 1;
    cells[kCells - 2] = 0;
    cells[kCells - 1] = 1;
    return cells;
}

}  // namespace

uint8_t crc8(uint32_t milliseconds) {
    uint8_t crc = 0;
    for (int shift : {16, 8, 0}) {
        crc ^= static_cast<uint8_t>((milliseconds >> shift) & 0xFF);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

Code readCode(const QImage& picture) {
    Code code;
    const int width = picture.width();
    const int height = picture.height();
    const double sx = static_cast<double>(width) / kPictureWidth;
    const double sy = static_cast<double>(height) / kPictureHeight;
    // A cell of fewer than 3 pixels a side is mostly its neighbours' blur.
    if (kCellPixels * sx < 3 || kCellPixels * sy < 3) return code;
    // The pixels within a fifth of a cell of its centre: clear of the edges,
    // where scaling mixes in the neighbouring cell.
    const int rx = static_cast<int>(kCellPixels * sx / 5);
    const int ry = static_cast<int>(kCellPixels * sy / 5);
    std::array<int, kCells> cells{};
    for (int k = 0; k < kCells; ++k) {
        const int cx = static_cast<int>((k % kCellColumns * kCellPixels + kCellPixels / 2) * sx);
        const int cy = static_cast<int>((k / kCellColumns * kCellPixels + kCellPixels / 2) * sy);
        long sum = 0;
        int count = 0;
        for (int y = std::max(0, cy - ry); y <= std::min(height - 1, cy + ry); ++y)
            for (int x = std::max(0, cx - rx); x <= std::min(width - 1, cx + rx); ++x) {
                const QRgb rgb = picture.pixel(x, y);
                sum += qRed(rgb) + qGreen(rgb) + qBlue(rgb);
                count += 3;
            }
        const long mean = sum / count;
        if (mean >= kWhiteFrom)
            cells[k] = 1;
        else if (mean <= kBlackUpTo)
            cells[k] = 0;
        else
            return code;
    }
    if (cells[0] != 1 || cells[1] != 0 || cells[kCells - 2] != 0 || cells[kCells - 1] != 1) {
        code.read = CodeRead::BadGuard;
        return code;
    }
    uint32_t milliseconds = 0;
    for (int i = 0; i < kCodeBits; ++i)
        milliseconds = (milliseconds << 1) | static_cast<uint32_t>(cells[2 + i]);
    uint32_t check = 0;
    for (int i = 0; i < 8; ++i) check = (check << 1) | static_cast<uint32_t>(cells[2 + kCodeBits + i]);
    if (check != crc8(milliseconds)) {
        code.read = CodeRead::BadCheck;
        return code;
    }
    code.read = CodeRead::Ok;
    code.milliseconds = milliseconds;
    return code;
}

void drawCode(QImage& picture, uint32_t milliseconds) {
    const std::array<int, kCells> cells = cellsOf(milliseconds);
    QPainter painter(&picture);
    for (int k = 0; k < kCells; ++k)
        painter.fillRect(k % kCellColumns * kCellPixels, k / kCellColumns * kCellPixels, kCellPixels,
                         kCellPixels, cells[k] ? QColor(235, 235, 235) : QColor(16, 16, 16));
}

}  // namespace TileLatency
