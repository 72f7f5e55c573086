// Small drawings shared by the viewer's views and the pictures it makes.
#pragma once

class QPainter;
class QRectF;

namespace QVLib {

// A circular play button centred in `rect`: a translucent dark disc with a
// white outline and a white triangle pointing right, sized by the height.
void drawPlayButton(QPainter& painter, const QRectF& rect);

}  // namespace QVLib
