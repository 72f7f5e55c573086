// The geometry of a tile's pictures and of the timeline strips: where a
// picture goes inside a rectangle without distortion, where the thumbnails
// of a strip lie and at which time offsets, and the cells of the grid
// timeline. Pure functions; rectangles keep their origin where the caller
// has it (every placement here is centred or horizontal, so it reads the
// same with the origin at the top or at the bottom).
#pragma once

#include <QRectF>

#include <vector>

namespace QVLib {

// The picture (width x height) fitted into `rect` without distortion and
// centred; the ratios are taken in single precision. A picture without a
// size has no ratio: the rectangle comes back as it is.
QRectF aspectFitRect(int width, int height, const QRectF& rect);

}  // namespace QVLib

namespace Ui {

// One thumbnail of the embedded strip: where it is drawn and the time
// offset after the buffer's oldest sample whose picture it shows.
struct TimelineThumbnail {
    QRectF rect;
    double offsetSeconds;
};

// The thumbnails of a strip `area` over a buffer spanning `spanSeconds`:
// 4:3 thumbnails as high as the area, as many as fit, each centred in an
// equal slot and showing the middle of its share of the span. None when the
// area has no height or no thumbnail fits.
std::vector<TimelineThumbnail> timelineThumbnails(const QRectF& area, double spanSeconds);

// The grid timeline's seconds per cell after a buffer spanning
// `spanSeconds` was drawn: it grows so that five cells cover the span and
// never shrinks.
double grownSecondsPerCell(double secondsPerCell, double spanSeconds);

// The widest rectangle of width / height `ratio` inside `rect`, centred.
QRectF centerRect(const QRectF& rect, double ratio);

// Cell `index` (0 to 4) of a grid timeline of frameWidth x frameHeight: five
// 4:3 cells of whole-point sizes in a row, centred inside the frame's
// 1-point border.
QRectF rectForCell(int index, double frameWidth, double frameHeight);

}  // namespace Ui
