// Geometry and drawing of a tile's picture: where the picture lies inside
// the tile (fitted or filling), where it goes under digital zoom, the dashed
// edges that show the picture continues beyond the view, and the busy
// cursor. Rectangles are in bottom-left coordinates; the drawing functions
// draw on a painter flipped once by the view (Platform flipToBottomLeft).
// Main thread only.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace QVLib {
class VideoSample;
}

namespace Ui {

class QVImageStreamViewTools {
  public:
    // The rectangle the picture takes in a W x H view: inside it (fit off)
    // or covering it (fit on), centred. Without a sample or a size the
    // picture counts as 4 by 3 and fit as off.
    static QRectF imageRectForSample(const QVLib::VideoSample* sample, double width, double height,
                                     bool shouldFit);
    // The picture rectangle after digital zoom by `zoom` (fractions of it).
    static QRectF scaledImageRect(const QRectF& imageRect, const QRectF& zoom);

    // Dashed lines along the view's edges beyond which the picture goes on.
    void drawRealRectFrame(QPainter& painter, const QRectF& imageRect, const QSizeF& frameSize) const;
    // One such line: white and black dashes of `segmentLength`, both at 0.3.
    void drawRealRectEdge(QPainter& painter, const QPointF (&points)[2], int segmentLength) const;
    // Three turning pie slices (red, green, yellow) beside `start`.
    void drawCursor(QPainter& painter, const QPointF& start) const;
    // Turns the cursor by -6 degrees at its next drawing.
    void incrementCursorPhase() { --cursorPhase_; }
    int cursorPhase() const { return cursorPhase_; }

  private:
    int cursorPhase_ = 0;
};

}  // namespace Ui
