#include "ui/tiles/view/QVImageStreamView.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "bridge/wrappers/pictures/SamplePictures.h"
#include "platform/core/Notifications.h"
#include "ui/imageview/QVImageOverlayView.h"
#include "ui/imageview/QVImageStreamViewTools.h"
#include "ui/imageview/QVVideoView.h"
#include "ui/preferences/QVPreferencesSheet.h"
#include "viewer/context/ViewerContext.h"

namespace Ui {

namespace {

// The selection colour of the tiles (a saturated blue).
const QColor kSelectedBorderColor(0, 99, 225);
// Seconds from 1970-01-01 to 2001-01-01, the epoch of sample times.
constexpr qint64 kReferenceEpochSeconds = 978307200;

QColor colorOf(TileBorderFlag flag) {
    switch (flag) {
        case TileBorderFlag::Selected:
            return kSelectedBorderColor;
        case TileBorderFlag::Highlighted:
            return QColor(Qt::yellow);
        case TileBorderFlag::Alarmed:
            return QColor(Qt::red);
    }
    return QColor(Qt::black);
}

bool isOn(const TileBorderFlags& flags, TileBorderFlag flag) {
    switch (flag) {
        case TileBorderFlag::Selected:
            return flags.selected;
        case TileBorderFlag::Highlighted:
            return flags.highlighted;
        case TileBorderFlag::Alarmed:
            return flags.alarmed;
    }
    return false;
}

// The empty-cell picture: a grey camera outline on a dark ground.
QImage emptyCellImage() {
    QImage image(QVImageStreamView::kDragImageWidth, QVImageStreamView::kDragImageHeight,
                 QImage::Format_RGB32);
    image.fill(QColor(24, 24, 24));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(QColor(110, 110, 110));
    pen.setWidthF(3);
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(44, 40, 56, 40), 6, 6);
    painter.drawEllipse(QPointF(72, 60), 11, 11);
    QPainterPath lens;
    lens.moveTo(100, 52);
    lens.lineTo(118, 42);
    lens.lineTo(118, 78);
    lens.lineTo(100, 68);
    lens.closeSubpath();
    painter.drawPath(lens);
    return image;
}

}  // namespace

TileBorder tileBorderFor(const TileBorderFlags& flags, TileBorderFlag changed, bool on) {
    if (on) return {colorOf(changed), QVImageStreamView::kBorderWidth};
    for (TileBorderFlag other :
         {TileBorderFlag::Highlighted, TileBorderFlag::Alarmed, TileBorderFlag::Selected})
        if (other != changed && isOn(flags, other)) return {colorOf(other), QVImageStreamView::kBorderWidth};
    return {QColor(Qt::black), 0};
}

// Draws the tile's border above every other subview.
class QVImageStreamView::BorderLayer final : public QWidget {
  public:
    explicit BorderLayer(QVImageStreamView& owner) : QWidget(&owner), owner_(owner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setObjectName("border");
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const TileBorder& border = owner_.border_;
        if (border.width <= 0) return;
        QPainter painter(this);
        QPen pen(border.color);
        pen.setWidthF(border.width);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        const double inset = border.width / 2;
        painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }

  private:
    QVImageStreamView& owner_;
};

QVImageStreamView::QVImageStreamView(QVImageStreamViewDelegate* delegate, Platform::ITimerService& timers,
                                     std::shared_ptr<const QVLib::IClock> clock,
                                     Viewer::ViewerContext& context, QWidget* parent)
    : QWidget(parent), delegate_(delegate), timers_(timers), clock_(std::move(clock)), context_(context) {
    // The tile's layout: the empty cell, the analytics overlay and the
    // border, bottom to top; the video view goes under all of them.
    auto* empty = new QLabel(this);
    empty->setObjectName("emptyCell");
    empty->setAlignment(Qt::AlignCenter);
    empty->setPixmap(QPixmap::fromImage(emptyCellImage()));
    auto* overlay = new QVImageOverlayView(clock_, this);
    overlay->setObjectName("analyticsOverlay");
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->setVisible(false);
    borderLayer_ = new BorderLayer(*this);
    registerDragAndDropTargets();
}

QVImageStreamView::~QVImageStreamView() {
    releaseAll();
}

void QVImageStreamView::registerDragAndDropTargets() {
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    dewarper_.reset();
    isEmpty_ = true;
    if (!tools_) tools_ = std::make_unique<QVImageStreamViewTools>();
    oneRect_ = QRectF(0, 0, 1, 1);

    setAcceptDrops(true);

    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr) continue;
        if (widget->objectName() == "videoView") {
            if (auto* video = dynamic_cast<QVVideoView*>(widget)) {
                videoView_ = video;
                videoView_->setIsLive(isLive_);
            }
        } else if (widget->objectName() == "emptyCell") {
            emptyCell_ = qobject_cast<QLabel*>(widget);
        }
    }

    isScaleFill_ = true;
    if (emptyCell_ != nullptr) {
        emptyCell_->setAutoFillBackground(true);
        emptyCell_->setPalette(black);
    }

    QObject::disconnect(fitChangeObserver_);
    fitChangeObserver_ =
        context_.notifications.observe(QString::fromLatin1(QVPreferencesSheet::kFillModeNotification), this,
                                       [this] { onFillModeChanged(); });

    analyticsOverlayView_ = subviewOf<QVImageOverlayView>(this);
    if (videoView_ != nullptr) videoView_->setViewDelegate(analyticsOverlayView_);
    layoutChildren();
}

void QVImageStreamView::onFillModeChanged() {
    // The video view reads the choice when it starts a picture format; a
    // running one is told directly and lays itself out anew.
    if (videoView_ != nullptr) videoView_->setFitsInWindow(fitsInWindow());
    if (analyticsOverlayView_ != nullptr) analyticsOverlayView_->setShouldFit(shouldFit());
    if (videoView_ != nullptr && videoView_->fillsView() != shouldFit())
        videoView_->setFillsView(shouldFit());
}

void QVImageStreamView::setSample(const QVLib::AutoVideoSample& sample) {
    if (!sample) return;
    if (emptyCell_ != nullptr) emptyCell_->setVisible(false);
    // Only a picture that decodes on its own is kept.
    if (sample->getType() == QVLib::VideoSample::kJpeg || (sample.getIsH264() && sample.getIsKeyFrame()))
        sample_ = sample;
    if (inLiveResize_) {
        if (videoView_ != nullptr) videoView_->clearSamples();
        return;
    }
    if (videoView_ != nullptr && videoView_->isFailed()) dropVideoView();
    if (videoView_ == nullptr) {
        videoView_ = new QVVideoView(timers_, this);
        videoView_->setObjectName("videoView");
        videoView_->setFitsInWindow(fitsInWindow());
        videoView_->setGeometry(rect());
        videoView_->setOneRect(oneRect_);
        videoView_->setIsLive(isLive_);
        videoView_->setViewDelegate(analyticsOverlayView_);
        // Under the overlays and the empty cell.
        for (QObject* child : children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (widget != nullptr && widget != videoView_) {
                videoView_->stackUnder(widget);
                break;
            }
        }
        videoView_->show();
    }
    videoView_->setSample(sample);
}

void QVImageStreamView::dropVideoView() {
    if (videoView_ == nullptr) return;
    QVVideoView* video = videoView_;
    videoView_ = nullptr;
    video->releaseAll();
    video->setViewDelegate(nullptr);
    video->removeFromSuperview();
    video->setParent(nullptr);
    video->deleteLater();
}

void QVImageStreamView::clear() {
    sample_.release();
    if (emptyCell_ != nullptr) emptyCell_->show();
    dropVideoView();
}

void QVImageStreamView::reset() {
    clear();
    setIsSelected(false);
}

void QVImageStreamView::setIsLive(bool live) {
    isLive_ = live;
    if (videoView_ != nullptr) videoView_->setIsLive(live);
}

void QVImageStreamView::setOneRect(const QRectF& rect) {
    if (rect == oneRect_) return;
    oneRect_ = rect;
    if (videoView_ != nullptr) videoView_->setOneRect(rect);
}

void QVImageStreamView::setIsEmpty(bool empty) {
    if (empty == isEmpty_) return;
    isEmpty_ = empty;
    // An empty tile cannot be alarmed; the border stays until a state changes.
    if (empty) flags_.alarmed = false;
}

void QVImageStreamView::setIsSelected(bool on) {
    if (on == flags_.selected) return;
    flags_.selected = on;
    applyBorder(TileBorderFlag::Selected, on);
}

void QVImageStreamView::setIsAlarmed(bool on) {
    if (on == flags_.alarmed) return;
    flags_.alarmed = on;
    applyBorder(TileBorderFlag::Alarmed, on);
}

void QVImageStreamView::setHighlighted(bool on) {
    if (on == flags_.highlighted) return;
    flags_.highlighted = on;
    applyBorder(TileBorderFlag::Highlighted, on);
}

void QVImageStreamView::applyBorder(TileBorderFlag changed, bool on) {
    const TileBorder border = tileBorderFor(flags_, changed, on);
    setBorderColor(border.color, border.width);
}

void QVImageStreamView::setBorderColor(const QColor& color, double width) {
    border_ = {color, width};
    if (borderLayer_ != nullptr) {
        borderLayer_->raise();
        borderLayer_->update();
    }
}

void QVImageStreamView::setFishEyeParams(float scale, float angleInDegrees, float centerOffset) {
    const FishEyeParams next{scale, angleInDegrees, centerOffset};
    if (next == fishEye_) return;
    fishEye_ = next;
    dewarper_.reset();
}

void QVImageStreamView::showAnalytics(bool show) {
    if (analyticsOverlayView_ != nullptr) analyticsOverlayView_->setVisible(show);
}

void QVImageStreamView::setAnalyticsOverlayImage(const QImage& image) {
    if (analyticsOverlayView_ != nullptr) analyticsOverlayView_->setAnalyticsOverlayImage(image);
}

bool QVImageStreamView::shouldFit() const {
    return fitsInWindow() && isScaleFill_;
}

QRectF QVImageStreamView::imageRect() const {
    return QVImageStreamViewTools::imageRectForSample(sample_.get(), width(), height(), shouldFit());
}

QRectF QVImageStreamView::scaledImageRect() const {
    return QVImageStreamViewTools::scaledImageRect(imageRect(), oneRect_);
}

void QVImageStreamView::releaseAll() {
    QObject::disconnect(fitChangeObserver_);
    fitChangeObserver_ = {};
    tools_.reset();
    dewarper_.reset();
}

bool QVImageStreamView::mayStartDrag(int clickCount) {
    if (!isLive_ || !sample_ || isEmpty_ || clickCount > 1) return false;
    return delegate_ == nullptr || !delegate_->streamViewIsFullScreen(*this);
}

QMimeData* QVImageStreamView::createDragData() const {
    auto* data = new QMimeData;
    data->setText(cameraName_);
    data->setData(QString::fromLatin1(kCameraMimeType), serializedCam_.toUtf8());
    return data;
}

QPixmap QVImageStreamView::dragPixmap() const {
    QImage image = Bridge::imageFromSample(sample_.get());
    if (image.isNull()) image = emptyCellImage();
    return QPixmap::fromImage(
        image.scaled(kDragImageWidth, kDragImageHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void QVImageStreamView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int clickCount = event->type() == QEvent::MouseButtonDblClick ? 2 : 1;
    if (delegate_ != nullptr) delegate_->streamViewMouseDown(*this, clickCount, event->position());
    if (!mayStartDrag(clickCount)) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(createDragData());
    const QPixmap pixmap = dragPixmap();
    drag->setPixmap(pixmap);
    drag->setHotSpot(QPoint(pixmap.width() / 2, pixmap.height() / 2));
    // Moving is what a tile offers; the copy the tiles and the map answer
    // with is offered too, so a drop onto them is not refused.
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

void QVImageStreamView::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

QMenu* QVImageStreamView::popupMenu() const {
    return popupMenu_;
}

void QVImageStreamView::setPopupMenu(QMenu* menu) {
    popupMenu_ = menu;
}

void QVImageStreamView::contextMenuEvent(QContextMenuEvent* event) {
    if (popupMenu_ != nullptr) popupMenu_->popup(event->globalPos());
}

void QVImageStreamView::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasFormat(QString::fromLatin1(kCameraMimeType))) {
        event->ignore();
        return;
    }
    setHighlighted(true);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void QVImageStreamView::dragLeaveEvent(QDragLeaveEvent* event) {
    setHighlighted(false);
    event->accept();
}

void QVImageStreamView::dropEvent(QDropEvent* event) {
    setHighlighted(false);
    const QMimeData* data = event->mimeData();
    if (!data->hasFormat(QString::fromLatin1(kCameraMimeType))) {
        event->ignore();
        return;
    }
    const QString cam = QString::fromUtf8(data->data(QString::fromLatin1(kCameraMimeType)));
    // A tile dropped onto itself changes nothing.
    if (cam != serializedCam_ && delegate_ != nullptr) delegate_->streamViewOnDroppedCamera(*this, cam);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void QVImageStreamView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void QVImageStreamView::layoutChildren() {
    for (QWidget* child : {static_cast<QWidget*>(emptyCell_), static_cast<QWidget*>(analyticsOverlayView_),
                           static_cast<QWidget*>(videoView_), static_cast<QWidget*>(borderLayer_)})
        if (child != nullptr) child->setGeometry(rect());
}

bool QVImageStreamView::fitsInWindow() const {
    return context_.display.fill;
}

bool QVImageStreamView::showCameraName() const {
    return context_.display.cameraName;
}

bool QVImageStreamView::showTimeStamp() const {
    return context_.display.timestamp;
}

QString QVImageStreamView::formatSampleTime(double referenceSeconds) {
    if (!(referenceSeconds > 0)) return QString();
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>((referenceSeconds + static_cast<double>(kReferenceEpochSeconds)) * 1000.0));
    // The medium time style: hours, minutes and seconds, no zone.
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return QLocale().toString(when.time(), format.trimmed());
}

}  // namespace Ui
