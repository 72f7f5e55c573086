#include "ui/tiles/view/QVImageStreamViewCallbacks.h"

namespace Ui {

void QVImageStreamViewCallbacks::streamViewMouseDown(QVImageStreamView&, int clickCount, QPointF position) {
    if (calls_.mouseDown) calls_.mouseDown(clickCount, position);
}

bool QVImageStreamViewCallbacks::streamViewIsFullScreen(QVImageStreamView&) {
    return calls_.isFullScreen && calls_.isFullScreen();
}

void QVImageStreamViewCallbacks::streamViewOnDroppedCamera(QVImageStreamView&, const QString& serializedCam) {
    if (calls_.droppedCamera) calls_.droppedCamera(serializedCam);
}

}  // namespace Ui
