// Small drawings shared by the viewer's views and the pictures it makes.
#pragma once

class QPainter;
class QPainterPath;
class QRectF;

namespace QVLib {

// Makes the painter draw in bottom-left coordinates (y grows upward) over
// a surface `height` high: views flip once, here, and draw as their
// geometry is given.
void flipToBottomLeft(QPainter& painter, double height);

// Adds a closed rounded rectangle of corner radius `radius` to the path.
void addRoundedRectPath(QPainterPath& path, double radius, const QRectF& rect);

// A circular play button centred in `rect`: a translucent dark disc with a
// white outline and a white triangle pointing right, sized by the height.
void drawPlayButton(QPainter& painter, const QRectF& rect);

}  // namespace QVLib
