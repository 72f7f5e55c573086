#include "ui/maps/MapView.h"

#include <cmath>

#include <QDragEnterEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "QVLib/Container/ParamName.h"

namespace Ui::Maps {

namespace {

using QVLib::ParamName;

// A camera's name: near-black on a mostly opaque white plate.
const QColor kNameText(20, 20, 20);
const QColor kNamePlate(255, 255, 255, 235);

QImage pictureOf(QVLib::Container* map) {
    QImage image;
    const QVLib::AutoVideoSample sample = map != nullptr ? map->getSample() : QVLib::AutoVideoSample();
    if (sample && sample->getType() == QVLib::VideoSample::kJpeg)
        image.loadFromData(sample->getData(), static_cast<int>(sample->getSize()), "JPEG");
    return image;
}

QSizeF pictureSize(QVLib::Container* map) {
    const QVLib::AutoVideoSample sample = map != nullptr ? map->getSample() : QVLib::AutoVideoSample();
    if (!sample) return {};
    return {static_cast<double>(sample->getWidth()), static_cast<double>(sample->getHeight())};
}

}  // namespace

// ---- Geometry (y up) ---------------------------------------------------------

QRectF MapGeometry::imageRect(QSizeF view, QSizeF picture) {
    float w = static_cast<float>(picture.width());
    float h = static_cast<float>(picture.height());
    if (w <= 0 || h <= 0) {
        w = 4;
        h = 3;
    }
    const float W = static_cast<float>(view.width());
    const float H = static_cast<float>(view.height());
    if (H > 0 && W / H >= w / h) {
        const float width = (w / h) * H;
        return {(W - width) / 2, 0, width, H};
    }
    const float height = (h / w) * W;
    return {0, (H - height) / 2, W, height};
}

QPointF MapGeometry::pointCenter(const QRectF& rect, double x, double y) {
    return {x * rect.width() + rect.x(), y * rect.height() + rect.y()};
}

QPointF MapGeometry::locationInMap(const QRectF& rect, QPointF viewUp) {
    if (rect.width() <= 0 || rect.height() <= 0) return {};
    return {(viewUp.x() - rect.x()) / rect.width(), (viewUp.y() - rect.y()) / rect.height()};
}

double MapGeometry::distance(const QVLib::Container* point, QPointF location) {
    const double dx = point->getParamDouble(ParamName::X, true) - location.x();
    const double dy = point->getParamDouble(ParamName::Y, true) - location.y();
    return std::sqrt(dx * dx + dy * dy);
}

QVLib::Container* MapGeometry::nearestPoint(const QVLib::Container* map, QPointF location) {
    if (map == nullptr || map->getChildCount() == 0) return nullptr;
    QVLib::Container* best = map->getChild(0);
    double bestDistance = distance(best, location);
    for (int i = 1; i < map->getChildCount(); ++i) {
        QVLib::Container* point = map->getChild(i);
        const double d = distance(point, location);
        if (d < bestDistance) {
            best = point;
            bestDistance = d;
        }
    }
    return bestDistance < QVMapView::kCatchDistance ? best : nullptr;
}

// ---- The view ---------------------------------------------------------------

QVMapView::QVMapView(QVLib::Container* map, QVLib::Container* root, Platform::ITimerService& timers,
                     QWidget* parent)
    : QWidget(parent), root_(root), timer_(timers) {
    setContainer(map);
    setAcceptDrops(true);
    setMinimumSize(160, 120);
}

QVMapView::~QVMapView() {
    timer_.cancel();
}

void QVMapView::setContainer(QVLib::Container* map) {
    map_ = QVLib::AutoContainer(map);
    update();
}

void QVMapView::setSelectedPoint(QVLib::Container* point) {
    selected_ = QVLib::AutoContainer(point);
    update();
}

void QVMapView::copyPointsFrom(const QVLib::Container* from, QVLib::Container* to) {
    if (from == nullptr || to == nullptr) return;
    to->removeAllChildren();
    for (const QVLib::Container* point : from->getChildren()) to->createChild()->copyParams(point);
}

QRectF QVMapView::imageRect() const {
    return MapGeometry::imageRect(QSizeF(size()), pictureSize(map_.get()));
}

QPointF QVMapView::pointCenterInWidget(const QVLib::Container* point) const {
    const QPointF up = MapGeometry::pointCenter(imageRect(), point->getParamDouble(ParamName::X, true),
                                                point->getParamDouble(ParamName::Y, true));
    return MapGeometry::toWidget(up, height());
}

QPointF QVMapView::locationInMap(QPointF widget) const {
    return MapGeometry::locationInMap(imageRect(), MapGeometry::fromWidget(widget, height()));
}

bool QVMapView::hasAlertedCameras() const {
    if (!map_) return false;
    for (const QVLib::Container* point : map_->getChildren())
        if (alerted_.count(point->getParam(ParamName::Reference, true)) != 0) return true;
    return false;
}

void QVMapView::alertCameraByUUID(const std::string& uuid) {
    if (!alerted_.insert(uuid).second) return;
    onTimer();
    update();
}

void QVMapView::disalertCameraByUUID(const std::string& uuid) {
    if (alerted_.erase(uuid) == 0) return;
    if (!hasAlertedCameras()) timer_.cancel();
    update();
}

void QVMapView::onTimer() {
    timer_.cancel();
    if (!hasAlertedCameras()) return;
    alertPhase_ = (alertPhase_ + 1) % 10;
    update();
    timer_.start(kAlarmStep, [this] { onTimer(); });
}

void QVMapView::paintEvent(QPaintEvent* event) {
    // A camera's point may come onto the map after its alarm (the map's
    // points arrive with the recorder's lists): it flashes from its first
    // drawing on.
    if (!timer_.pending() && hasAlertedCameras()) timer_.start(kAlarmStep, [this] { onTimer(); });
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(event->rect(), highlighted_ ? QColor(0, 122, 255) : Qt::black);
    if (!map_) return;
    const QRectF rect = imageRect();
    // The picture rectangle in widget pixels (its top edge flipped).
    const QRectF shown(rect.x(), height() - rect.y() - rect.height(), rect.width(), rect.height());
    const QImage picture = pictureOf(map_.get());
    if (!picture.isNull()) p.drawImage(shown, picture);

    for (const QVLib::Container* point : map_->getChildren()) {
        p.save();
        const QPointF c = pointCenterInWidget(point);
        if (alerted_.count(point->getParam(ParamName::Reference, true)) != 0) {
            const double r = 5.0 * alertPhase_;
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgbF(1, 0, 0, 0.7F));
            p.drawEllipse(c, r, r);
        }
        // Angles are counter-clockwise in the map; the widget's y points down.
        const double angle = point->getParamDouble(ParamName::Angle, true);
        const double half = point->getParamDouble(ParamName::Width, true);
        const double radius = point->getParamDouble(ParamName::Height, true) * rect.height();
        p.save();
        p.translate(c);
        p.rotate(-angle);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 200, 0));
        p.drawRect(QRectF(-10, -5, 20, 10));
        p.restore();
        QPainterPath sector(c);
        sector.arcTo(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius), angle - half, 2 * half);
        sector.closeSubpath();
        p.setBrush(QColor::fromRgbF(1, 1, 0, 0.6F));
        p.setPen(QColor(0, 200, 0));
        p.drawPath(sector);
        if (point == selected_.get()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgbF(0, 0.5F, 0, 1));
            const double x = c.x();
            const double y = c.y();
            for (const auto& tri : {std::array<QPointF, 3>{QPointF(x + 40, y), QPointF(x + 30, y - 10),
                                                           QPointF(x + 30, y + 10)},
                                    std::array<QPointF, 3>{QPointF(x, y - 40), QPointF(x - 10, y - 30),
                                                           QPointF(x + 10, y - 30)},
                                    std::array<QPointF, 3>{QPointF(x - 40, y), QPointF(x - 30, y - 10),
                                                           QPointF(x - 30, y + 10)},
                                    std::array<QPointF, 3>{QPointF(x, y + 40), QPointF(x - 10, y + 30),
                                                           QPointF(x + 10, y + 30)}})
                p.drawPolygon(tri.data(), 3);
        }
        const std::string reference = point->getParam(ParamName::Reference, true);
        const QVLib::Container* camera =
            root_ && !reference.empty() ? root_->findDescendant(ParamName::UUID, reference) : nullptr;
        if (camera != nullptr) {
            // Above the centre on screen, as the map draws it with y up. A
            // plan may be light or dark: dark text on a light plate reads on
            // both.
            const QRectF box(c.x() - 100, c.y() - 25, 200, 20);
            const QString name = QString::fromStdString(camera->getParam(ParamName::Name, true));
            const QRectF text = p.boundingRect(box, Qt::AlignCenter, name).adjusted(-4, -1, 4, 1);
            p.setPen(Qt::NoPen);
            p.setBrush(kNamePlate);
            p.drawRoundedRect(text.intersected(box.adjusted(-4, -1, 4, 1)), 3, 3);
            p.setPen(kNameText);
            p.drawText(box, Qt::AlignCenter, name);
        }
        p.restore();
    }
}

void QVMapView::mousePressEvent(QMouseEvent* event) {
    if (!map_ || map_->getChildCount() == 0 || delegate_ == nullptr) return;
    delegate_->mapViewOnCameraClicked(
        this, MapGeometry::nearestPoint(map_.get(), locationInMap(event->position())));
}

void QVMapView::mouseMoveEvent(QMouseEvent* event) {
    if (!selected_ || !(event->buttons() & Qt::LeftButton)) return;
    const QPointF at = locationInMap(event->position());
    selected_->setParamDouble(ParamName::X, at.x());
    selected_->setParamDouble(ParamName::Y, at.y());
    update();
}

void QVMapView::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasFormat(QString::fromLatin1(kDragType))) {
        event->ignore();
        return;
    }
    highlighted_ = true;
    update();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void QVMapView::dragLeaveEvent(QDragLeaveEvent*) {
    highlighted_ = false;
    update();
}

void QVMapView::dropEvent(QDropEvent* event) {
    highlighted_ = false;
    update();
    const QString camera = QString::fromUtf8(event->mimeData()->data(QString::fromLatin1(kDragType)));
    if (delegate_ != nullptr)
        delegate_->mapViewOnCameraDropped(this, camera, locationInMap(event->position()));
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

}  // namespace Ui::Maps
