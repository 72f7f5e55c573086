// The view of one camera tile: the decoded video, the empty-cell picture
// while no camera or no picture is there, and the analytics overlay above
// them; the coloured border (selected, drop target, alarmed); the source and
// target of a camera dragged between tiles; and the three display switches
// that every tile of the process shares.
//
// The tile control owns the view, feeds it samples and receives its
// delegate calls. Threads: main thread only.
#pragma once

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <memory>

#include "QVLib/Container/VideoSample.h"

class QLabel;
class QMenu;
class QMimeData;

namespace QVLib {
class IClock;
}

namespace Viewer {
struct ViewerContext;
}

namespace Platform {
class ITimerService;
}

namespace Ui {

class QVImageOverlayView;
class QVImageStreamView;
class QVImageStreamViewTools;
class QVVideoView;

// What the tile view asks of the tile control.
class QVImageStreamViewDelegate {
  public:
    virtual ~QVImageStreamViewDelegate() = default;
    // First thing on every mouse press in the tile; `position` is in the
    // view's (top-left) coordinates.
    virtual void streamViewMouseDown(QVImageStreamView& view, int clickCount, QPointF position) = 0;
    // Asked during a mouse press before a drag may start; true suppresses it.
    virtual bool streamViewIsFullScreen(QVImageStreamView& view) = 0;
    // A camera from another tile was dropped here (its serialized form).
    virtual void streamViewOnDroppedCamera(QVImageStreamView& view, const QString& serializedCam) = 0;
};

// The border states, in the order a flag being turned off looks for another.
enum class TileBorderFlag { Highlighted, Alarmed, Selected };

struct TileBorderFlags {
    bool selected = false;
    bool highlighted = false;
    bool alarmed = false;
};

struct TileBorder {
    QColor color;
    double width = 0;
    bool operator==(const TileBorder&) const = default;
};

// The border after `changed` was set to `on` in `flags` (which already
// hold the new value): a flag just turned on wins; a flag just turned off
// hands over to the first of the others that is on.
TileBorder tileBorderFor(const TileBorderFlags& flags, TileBorderFlag changed, bool on);

class QVImageStreamView : public QWidget {
  public:
    // The drag type of a camera; its payload is the camera's serialized form.
    static constexpr const char* kCameraMimeType = "qv_dnd_camera_type";
    static constexpr double kBorderWidth = 2.0;
    static constexpr int kDragImageWidth = 160;
    static constexpr int kDragImageHeight = 120;

    // Fisheye dewarping parameters; the dewarper is made by the tile's
    // fisheye component and cached here.
    struct FishEyeParams {
        float scale = 1.0f;
        float angleInDegrees = 0;
        float centerOffset = 0;
        bool operator==(const FishEyeParams&) const = default;
    };

    // The delegate is borrowed (the tile control owns the view); timers and
    // the clock serve the video and overlay views; the viewer's context gives
    // the display switches and their notifications. All outlive the view.
    QVImageStreamView(QVImageStreamViewDelegate* delegate, Platform::ITimerService& timers,
                      std::shared_ptr<const QVLib::IClock> clock, Viewer::ViewerContext& context,
                      QWidget* parent = nullptr);
    ~QVImageStreamView() override;

    // Sets the view up (again): black background, empty, full picture, drop
    // target, finds its video view, empty cell and overlay, observes the fill
    // choice. May run more than once.
    void registerDragAndDropTargets();

    void setDelegate(QVImageStreamViewDelegate* delegate) { delegate_ = delegate; }

    // Shows a sample; keeps JPEG pictures and H.264 key frames as `sample`.
    void setSample(const QVLib::AutoVideoSample& sample);
    QVLib::AutoVideoSample sample() const { return sample_; }
    void previewSample(const QVLib::AutoVideoSample&) {}
    // Empties the picture and drops the video view; the next sample makes one.
    void clear();
    void reset();

    bool isLive() const { return isLive_; }
    void setIsLive(bool live);
    QRectF oneRect() const { return oneRect_; }
    void setOneRect(const QRectF& rect);
    bool isEmpty() const { return isEmpty_; }
    void setIsEmpty(bool empty);

    bool isSelected() const { return flags_.selected; }
    void setIsSelected(bool on);
    bool isAlarmed() const { return flags_.alarmed; }
    void setIsAlarmed(bool on);
    bool highlighted() const { return flags_.highlighted; }
    void setHighlighted(bool on);
    void setBorderColor(const QColor& color, double width);
    TileBorder border() const { return border_; }

    FishEyeParams fishEyeParams() const { return fishEye_; }
    void setFishEyeParams(float scale, float angleInDegrees, float centerOffset);
    // The cached dewarper of the fisheye component, dropped whenever the
    // parameters change.
    std::shared_ptr<void> dewarper() const { return dewarper_; }
    void setDewarper(std::shared_ptr<void> dewarper) { dewarper_ = std::move(dewarper); }

    void showAnalytics(bool show);
    void setAnalyticsOverlayImage(const QImage& image);

    // "FitsInWindow" and this tile's scale-to-fill choice.
    bool shouldFit() const;
    bool isFailed() const { return false; }
    // The picture's rectangle in the view and with the digital zoom applied
    // (bottom-left coordinates, as the drawing tools work).
    QRectF imageRect() const;
    QRectF scaledImageRect() const;
    void requestDraw() { update(); }

    QString cameraName() const { return cameraName_; }
    void setCameraName(const QString& name) { cameraName_ = name; }
    QString serializedCam() const { return serializedCam_; }
    void setSerializedCam(const QString& cam) { serializedCam_ = cam; }
    // The context menu, not owned; none by default.
    QMenu* popupMenu() const;
    void setPopupMenu(QMenu* menu);

    // Plain values the tile control keeps here.
    bool isRecording() const { return isRecording_; }
    void setIsRecording(bool on) { isRecording_ = on; }
    bool isDiscardSampleList() const { return isDiscardSampleList_; }
    void setIsDiscardSampleList(bool on) { isDiscardSampleList_ = on; }
    bool isForceShowTimestamp() const { return isForceShowTimestamp_; }
    void setIsForceShowTimestamp(bool on) { isForceShowTimestamp_ = on; }
    int index() const { return index_; }
    void setIndex(int index) { index_ = index; }
    bool isScaleFill() const { return isScaleFill_; }
    void setIsScaleFill(bool fill) { isScaleFill_ = fill; }
    // While the window is resized live, samples are not queued.
    void setInLiveResize(bool on) { inLiveResize_ = on; }

    // Ends the fill observation and drops the tools and the dewarper.
    void releaseAll();

    // Drag and drop, apart from the toolkit's event plumbing.
    // Whether a press with `clickCount` clicks starts a camera drag.
    bool mayStartDrag(int clickCount);
    // The payload of a drag of this tile's camera (caller owns it).
    QMimeData* createDragData() const;
    // The picture under the mouse while dragging: the sample, else the empty cell.
    QPixmap dragPixmap() const;
    // Whether a drag of this tile's camera may move it (the source's mask).
    bool allowsMove(bool withinApplication) const { return withinApplication && isLive_ && !isEmpty_; }

    QVVideoView* videoView() const { return videoView_; }
    QLabel* emptyCell() const { return emptyCell_; }
    QVImageOverlayView* analyticsOverlayView() const { return analyticsOverlayView_; }
    QVImageStreamViewTools* tools() const { return tools_.get(); }

    // The viewer's display switches ("FitsInWindow", "ShowCameraName",
    // "ShowTimeStamp"), from its context.
    bool fitsInWindow() const;
    bool showCameraName() const;
    bool showTimeStamp() const;
    // The shown time of a sample (seconds since 2001-01-01), medium time
    // style; "" for a time that is not positive.
    static QString formatSampleTime(double referenceSeconds);

    // The depth-first search of the view and its subtree for a widget of T.
    template <class T>
    static T* subviewOf(QWidget* view) {
        if (view == nullptr) return nullptr;
        if (auto* match = dynamic_cast<T*>(view)) return match;
        for (QObject* child : view->children())
            if (auto* w = qobject_cast<QWidget*>(child))
                if (T* found = subviewOf<T>(w)) return found;
        return nullptr;
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    class BorderLayer;

    void applyBorder(TileBorderFlag changed, bool on);
    void onFillModeChanged();
    void dropVideoView();
    void layoutChildren();

    QVImageStreamViewDelegate* delegate_;
    Platform::ITimerService& timers_;
    std::shared_ptr<const QVLib::IClock> clock_;
    Viewer::ViewerContext& context_;
    QVLib::AutoVideoSample sample_;
    TileBorderFlags flags_;
    TileBorder border_{QColor(Qt::black), 0};
    QRectF oneRect_{0, 0, 1, 1};
    QPointer<QMenu> popupMenu_;
    QString cameraName_;
    QString serializedCam_;
    std::unique_ptr<QVImageStreamViewTools> tools_;
    bool isEmpty_ = true;
    bool isRecording_ = false;
    bool isDiscardSampleList_ = false;
    bool isForceShowTimestamp_ = false;
    int index_ = 0;
    bool isScaleFill_ = false;
    bool isLive_ = false;
    bool inLiveResize_ = false;
    FishEyeParams fishEye_;
    std::shared_ptr<void> dewarper_;
    QLabel* emptyCell_ = nullptr;
    QVVideoView* videoView_ = nullptr;
    QVImageOverlayView* analyticsOverlayView_ = nullptr;
    BorderLayer* borderLayer_ = nullptr;
    QMetaObject::Connection fitChangeObserver_;
};

}  // namespace Ui
