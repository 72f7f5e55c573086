// The picture strip a tile shows in its timeline mode: thumbnails taken at
// even steps across the tile's sample buffer, framed cyan while the mouse is
// over it. Moving the mouse across the strip asks the tile to seek its
// buffer to the matching point. Main thread only.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "ui/tiles/QVSampleBuffer.h"

class QPainter;
class QRectF;

namespace Ui {

// What the strip asks of its tile: show the buffer's picture at `pos`, 0 at
// the strip's left edge and 1 at its right edge (values beyond are passed on
// as the mouse gives them).
class QVSimpleSeeking {
  public:
    virtual ~QVSimpleSeeking() = default;
    virtual void simpleSeek(QObject* sender, float pos) = 0;
};

class QVEmbeddedVisualTimeLineView : public QWidget {
  public:
    explicit QVEmbeddedVisualTimeLineView(QWidget* parent = nullptr);

    // The buffer shown, owned by the tile; null draws nothing.
    QVSampleBuffer* samples() const { return samples_; }
    void setSamples(QVSampleBuffer* samples);
    // The tile, held weakly: a QObject that implements QVSimpleSeeking.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }

    // Where the strip gets the picture of a sample it cannot draw by itself
    // (a video key frame): null until one is ready, after which the source
    // has the strip drawn again. None: such samples are left out.
    using PictureSource = std::function<QImage(const QVLib::AutoVideoSample& sample)>;
    void setPictureSource(PictureSource source) { pictureSource_ = std::move(source); }

    bool isMouseInside() const { return mouseInside_; }
    void setMouseInside(bool inside);

    // The thumbnails of the buffer drawn into `rect`.
    void drawImages(QPainter& painter, const QRectF& rect) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    QVSampleBuffer* samples_ = nullptr;
    QPointer<QObject> delegate_;
    PictureSource pictureSource_;
    bool mouseInside_ = false;
};

}  // namespace Ui
