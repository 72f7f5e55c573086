#include "ui/camera/MotionAreas.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace Ui::Camera {

QByteArray polygonsToJson(const Polygons& polygons) {
    if (polygons.empty()) return QByteArrayLiteral("{}");
    QJsonArray list;
    for (const Polygon& polygon : polygons) {
        QJsonArray points;
        for (const Point& p : polygon) {
            // Widened to double: QJsonDocument writes the shortest text that
            // reads back to the same double.
            points.append(QJsonObject{{QStringLiteral("x"), static_cast<double>(p.x)},
                                      {QStringLiteral("y"), static_cast<double>(p.y)}});
        }
        list.append(QJsonObject{{QStringLiteral("points"), points}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("polygons"), list}}).toJson(QJsonDocument::Compact);
}

std::optional<Polygons> polygonsFromReply(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    Polygons out;
    if (bytes.size() > kMaxPolygonTextBytes) return out;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const QJsonArray list = document.object().value(QStringLiteral("polygons")).toArray();
    if (static_cast<std::size_t>(list.size()) > kMaxPolygons) return Polygons{};
    for (const QJsonValue& entry : list) {
        const QJsonArray points = entry.toObject().value(QStringLiteral("points")).toArray();
        if (static_cast<std::size_t>(points.size()) > kMaxPoints) return Polygons{};
        Polygon polygon;
        polygon.reserve(static_cast<std::size_t>(points.size()));
        for (const QJsonValue& value : points) {
            const QJsonObject point = value.toObject();
            const QJsonValue x = point.value(QStringLiteral("x"));
            const QJsonValue y = point.value(QStringLiteral("y"));
            // A point without both numbers is not part of the form.
            if (!x.isDouble() || !y.isDouble()) return Polygons{};
            polygon.push_back(Point{static_cast<float>(x.toDouble()), static_cast<float>(y.toDouble())});
        }
        out.push_back(std::move(polygon));
    }
    return out;
}

QPointF pointInDrawing(const Point& point, const QSizeF& size) {
    return {point.x * size.width(), size.height() - point.y * size.height()};
}

Point pointFromViewClick(QPointF click, const QSizeF& size) {
    return Point{static_cast<float>(click.x() / size.width()),
                 static_cast<float>((size.height() - click.y()) / size.height())};
}

std::optional<Point> pointFromPictureClick(QPointF click, const QRectF& picture) {
    if (picture.width() <= 0 || picture.height() <= 0) return std::nullopt;
    return Point{static_cast<float>((click.x() - picture.x()) / picture.width()),
                 static_cast<float>((picture.y() + picture.height() - click.y()) / picture.height())};
}

QPointF flipped(QPointF topLeft, double viewHeight) {
    return {topLeft.x(), viewHeight - topLeft.y()};
}

QRectF flipped(const QRectF& topLeft, double viewHeight) {
    return {topLeft.x(), viewHeight - topLeft.y() - topLeft.height(), topLeft.width(), topLeft.height()};
}

int MotionPolygons::resolvedCurrentIndex() const {
    if (polygons_.empty()) return kLast;
    if (current_ < 0 || current_ >= count()) return count() - 1;
    return current_;
}

void MotionPolygons::addPoint(const Point& point) {
    if (polygons_.empty()) polygons_.emplace_back();
    // A removal can leave the index past the end: the click goes to the
    // last polygon rather than outside the list.
    current_ = resolvedCurrentIndex();
    polygons_[static_cast<std::size_t>(current_)].push_back(point);
}

void MotionPolygons::addPolygon() {
    polygons_.emplace_back();
    current_ = count() - 1;
}

void MotionPolygons::removePolygon(int index, OnRemove rule) {
    if (index < 0 || index >= count()) return;
    polygons_.erase(polygons_.begin() + index);
    if (rule == OnRemove::ShiftCurrent && current_ >= index) --current_;
}

bool MotionPolygons::canAddPolygon() const {
    return polygons_.empty() || polygons_.back().size() >= 3;
}

}  // namespace Ui::Camera
