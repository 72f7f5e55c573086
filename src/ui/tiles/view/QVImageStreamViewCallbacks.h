// The tile view's delegate as three callbacks, so that whoever owns a view
// hands it functions rather than being called back by name.
//
// Threads: main thread only.
#pragma once

#include <QPointF>
#include <QString>

#include <functional>

#include "ui/tiles/view/QVImageStreamView.h"

namespace Ui {

class QVImageStreamViewCallbacks final : public QVImageStreamViewDelegate {
  public:
    struct Calls {
        std::function<void(int clickCount, QPointF position)> mouseDown;
        std::function<bool()> isFullScreen;
        std::function<void(const QString& serializedCam)> droppedCamera;
    };

    explicit QVImageStreamViewCallbacks(Calls calls) : calls_(std::move(calls)) {}

    void streamViewMouseDown(QVImageStreamView& view, int clickCount, QPointF position) override;
    bool streamViewIsFullScreen(QVImageStreamView& view) override;
    void streamViewOnDroppedCamera(QVImageStreamView& view, const QString& serializedCam) override;

  private:
    Calls calls_;
};

}  // namespace Ui
