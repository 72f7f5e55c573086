#include "ui/export/MotionSearchRules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

#include "QVLib/Util/Time.h"
#include "bridge/requests/RecorderJob.h"

namespace Ui::Export {

namespace {

QString text(const QVariant& value) {
    return value.typeId() == QMetaType::QString ? value.toString() : value.toString();
}

std::optional<double> timeOf(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QLatin1String(key));
    if (!value.isValid() || value.isNull()) return std::nullopt;
    const std::optional<QVLib::Time> time = QVLib::Time::from3339(text(value).toStdString());
    if (!time) return std::nullopt;
    return time->getCFAbsoluteTime();
}

}  // namespace

QVariantList polygonsArray(const Polygons& polygons) {
    QVariantList list;
    for (const QVLib::Analytics::Polygon& polygon : polygons) {
        QVariantList points;
        for (const QVLib::Analytics::Point& point : polygon) {
            points.append(QVariantMap{{QStringLiteral("x"), static_cast<double>(point.x)},
                                      {QStringLiteral("y"), static_cast<double>(point.y)}});
        }
        list.append(QVariantMap{{QStringLiteral("points"), points}});
    }
    return list;
}

std::string motionSearchBody(const MotionSearchQuery& query) {
    QVariantMap body;
    body.insert(QStringLiteral("camera"), QString::fromStdString(query.cameraId));
    body.insert(QStringLiteral("start"),
                QString::fromStdString(QVLib::Time::fromCFAbsoluteTime(query.startTime).to3339Z()));
    body.insert(QStringLiteral("end"),
                QString::fromStdString(QVLib::Time::fromCFAbsoluteTime(query.endTime).to3339Z()));
    body.insert(QStringLiteral("sensitivity"), query.sensitivityIndex);
    if (query.scheduleId) body.insert(QStringLiteral("schedule"), *query.scheduleId);
    if (!query.useWholeScreen && !query.polygons.empty())
        body.insert(QStringLiteral("polygons"), polygonsArray(query.polygons));
    return QJsonDocument(QJsonObject::fromVariantMap(body)).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<MotionSearchPoll> readMotionSearchPoll(const QVariant& reply) {
    if (reply.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = reply.toMap();
    const std::optional<double> first = timeOf(map, "first");
    const std::optional<double> last = timeOf(map, "last");
    const std::optional<double> current = timeOf(map, "current");
    if (!first || !last || !current || !map.contains(QStringLiteral("eventCount"))) return std::nullopt;
    MotionSearchPoll poll;
    poll.progress = searchProgress(*first, *last, *current);
    poll.currentTime = *current;
    poll.completed =
        Bridge::ReplyFields::readBool(text(map.value(QStringLiteral("completed"))).toStdString());
    const QVariant events = map.value(QStringLiteral("events"));
    if (events.typeId() == QMetaType::QVariantList) poll.events = events.toList();
    return poll;
}

int searchProgress(double first, double last, double current) {
    if (!(last > first)) return current >= last ? 1000 : 0;
    const double permille = std::trunc((current - first) / (last - first) * 1000.0);
    if (!std::isfinite(permille)) return 0;
    return static_cast<int>(std::clamp(permille, 0.0, 1000.0));
}

QString scanningTitle(double currentTime) {
    return QString::fromLatin1(kTitleScanningPrefix) +
           QString::fromStdString(QVLib::Time::fromCFAbsoluteTime(currentTime).toLocalString());
}

}  // namespace Ui::Export
