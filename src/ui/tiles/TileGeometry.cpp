#include "ui/tiles/TileGeometry.h"

#include <cmath>

namespace QVLib {

QRectF aspectFitRect(int width, int height, const QRectF& rect) {
    if (width <= 0 || height <= 0 || rect.height() <= 0) return rect;
    const float ratio = static_cast<float>(width) / static_cast<float>(height);
    const double rectRatio = static_cast<double>(static_cast<float>(rect.width())) / rect.height();
    if (rectRatio >= ratio) {
        const double fitWidth = ratio * rect.height();
        return QRectF(rect.x() + (rect.width() - fitWidth) * 0.5, rect.y(), fitWidth, rect.height());
    }
    const float inverse = static_cast<float>(height) / static_cast<float>(width);
    const double fitHeight = inverse * rect.width();
    return QRectF(rect.x(), rect.y() + (rect.height() - fitHeight) * 0.5, rect.width(), fitHeight);
}

}  // namespace QVLib

namespace Ui {

namespace {
constexpr int kGridCells = 5;
}

std::vector<TimelineThumbnail> timelineThumbnails(const QRectF& area, double spanSeconds) {
    std::vector<TimelineThumbnail> thumbnails;
    const double width = area.width();
    const double height = area.height();
    if (height <= 0) return thumbnails;
    const double thumbnailWidth = height * 4 / 3;
    const double fit = width / thumbnailWidth;
    if (!(fit >= 1)) return thumbnails;
    const int count = static_cast<int>(fit);
    const double slot = width / count;
    const double margin = (slot - thumbnailWidth) / 2;
    thumbnails.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        thumbnails.push_back({QRectF(area.x() + i * slot + margin, area.y(), thumbnailWidth, height),
                              (i + 0.5) * spanSeconds / count});
    }
    return thumbnails;
}

double grownSecondsPerCell(double secondsPerCell, double spanSeconds) {
    return spanSeconds > kGridCells * secondsPerCell ? spanSeconds / kGridCells : secondsPerCell;
}

QRectF centerRect(const QRectF& rect, double ratio) {
    if (rect.height() > 0 && rect.width() / rect.height() >= ratio) {
        const double width = ratio * rect.height();
        return QRectF(rect.x() + (rect.width() - width) / 2, rect.y(), width, rect.height());
    }
    const double height = ratio > 0 ? rect.width() / ratio : rect.height();
    return QRectF(rect.x(), rect.y() + (rect.height() - height) / 2, rect.width(), height);
}

QRectF rectForCell(int index, double frameWidth, double frameHeight) {
    const int width = static_cast<int>(frameWidth - 2);
    const int height = static_cast<int>(frameHeight - 2);
    int cellWidth = width / kGridCells;
    int cellHeight = cellWidth * 3 / 4;
    if (cellHeight > height) {
        cellHeight = height;
        cellWidth = 4 * height / 3;
    }
    if (cellWidth <= 0 || cellHeight <= 0) return QRectF();
    const QRectF strip = centerRect(QRectF(1, 1, frameWidth - 2, frameHeight - 2),
                                    static_cast<double>(kGridCells * cellWidth) / cellHeight);
    return QRectF(strip.x() + index * cellWidth, strip.y(), cellWidth, strip.height());
}

}  // namespace Ui
