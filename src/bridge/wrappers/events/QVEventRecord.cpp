#include "bridge/wrappers/events/QVEventRecord.h"

#include <QPainter>
#include <QPen>

#include "QVLib/Event/EventRecord.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/wrappers/Dates.h"
#include "bridge/wrappers/JsonParser.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "platform/drawing/Drawing.h"

namespace Bridge {

namespace {

// A JSON value read as a number: the parser gives texts, code may give
// numbers. Anything else reads as 0.
double numberOf(const QVariant& value) {
    bool ok = false;
    const double number = value.toString().trimmed().toDouble(&ok);
    return ok ? number : 0.0;
}

int integerOf(const QVariant& value) {
    bool ok = false;
    const QString text = value.toString().trimmed();
    const int integer = text.toInt(&ok);
    if (ok) return integer;
    const double number = text.toDouble(&ok);
    if (!ok || !(number > -2147483648.0 && number < 2147483648.0)) return 0;
    return static_cast<int>(number);
}

QString objectText(const QVariantMap& object) {
    QStringList members;
    for (auto it = object.begin(); it != object.end(); ++it)
        members << QStringLiteral("\"%1\":\"%2\"").arg(it.key(), it.value().toString());
    return "{" + members.join(",") + "}";
}

QString quoted(const QString& value) {
    return "\"" + value + "\"";
}

}  // namespace

QVEventRecord::QVEventRecord(int type, int deviceId, double time, int eventId)
    : type_(type), eventId_(eventId), deviceId_(deviceId), time_(time) {}

std::shared_ptr<QVEventRecord> QVEventRecord::fromJson(const QVariantMap& object) {
    if (!object.contains("time") || !object.contains("type") || !object.contains("id")) {
        QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, "missing event key",
                          objectText(object).toStdString());
        return nullptr;
    }
    const std::optional<Date> time = dateFrom3339ZWithMilliseconds(object.value("time").toString());
    const int type = integerOf(object.value("type"));
    const int eventId = integerOf(object.value("id"));
    if (!time || type == 0 || eventId == 0) {
        QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, "invalid event key",
                          objectText(object).toStdString());
        return nullptr;
    }
    auto record = std::make_shared<QVEventRecord>(type, 0, *time, eventId);
    if (object.contains("duration")) record->setDuration(numberOf(object.value("duration")));
    if (object.contains("device")) record->setDeviceId(integerOf(object.value("device")));
    if (object.contains("overlay"))
        record->setRectsFromJsonArray(object.value("overlay").toMap().value("rects").toList());
    return record;
}

int QVEventRecord::type() const {
    std::lock_guard lock(mutex_);
    return type_;
}
void QVEventRecord::setType(int value) {
    std::lock_guard lock(mutex_);
    type_ = value;
}
int QVEventRecord::eventId() const {
    std::lock_guard lock(mutex_);
    return eventId_;
}
void QVEventRecord::setEventId(int value) {
    std::lock_guard lock(mutex_);
    eventId_ = value;
}
int QVEventRecord::deviceId() const {
    std::lock_guard lock(mutex_);
    return deviceId_;
}
void QVEventRecord::setDeviceId(int value) {
    std::lock_guard lock(mutex_);
    deviceId_ = value;
}
double QVEventRecord::time() const {
    std::lock_guard lock(mutex_);
    return time_;
}
void QVEventRecord::setTime(double value) {
    std::lock_guard lock(mutex_);
    time_ = value;
}
double QVEventRecord::duration() const {
    std::lock_guard lock(mutex_);
    return duration_;
}
void QVEventRecord::setDuration(double value) {
    std::lock_guard lock(mutex_);
    duration_ = value;
}
QString QVEventRecord::deviceUUID() const {
    std::lock_guard lock(mutex_);
    return deviceUUID_;
}
void QVEventRecord::setDeviceUUID(const QString& value) {
    std::lock_guard lock(mutex_);
    deviceUUID_ = value;
}
QString QVEventRecord::comment() const {
    std::lock_guard lock(mutex_);
    return comment_;
}
void QVEventRecord::setComment(const QString& value) {
    std::lock_guard lock(mutex_);
    comment_ = value;
}
QString QVEventRecord::customTitle() const {
    std::lock_guard lock(mutex_);
    return customTitle_;
}
void QVEventRecord::setCustomTitle(const QString& value) {
    std::lock_guard lock(mutex_);
    customTitle_ = value;
}
QVLib::AutoVideoSample QVEventRecord::sample() const {
    std::lock_guard lock(mutex_);
    return sample_;
}
void QVEventRecord::setSample(QVLib::AutoVideoSample value) {
    std::lock_guard lock(mutex_);
    sample_ = std::move(value);
}
std::optional<QVEventRecord::Rects> QVEventRecord::rects() const {
    std::lock_guard lock(mutex_);
    return rects_;
}
void QVEventRecord::setRects(std::optional<Rects> value) {
    std::lock_guard lock(mutex_);
    rects_ = std::move(value);
}

void QVEventRecord::setRectsFromJsonArray(const QVariantList& array) {
    if (array.isEmpty()) {
        setRects(std::nullopt);
        return;
    }
    Rects rects;
    rects.reserve(static_cast<std::size_t>(array.size()));
    for (const QVariant& element : array) {
        const QVariantMap r = element.toMap();
        rects.emplace_back(numberOf(r.value("x")), numberOf(r.value("y")), numberOf(r.value("w")),
                           numberOf(r.value("h")));
    }
    setRects(std::move(rects));
}

void QVEventRecord::setOverlayString(const QString& text) {
    setRects(std::nullopt);
    const std::optional<QVariant> parsed = JsonParser::parse(text.toUtf8());
    if (parsed && parsed->typeId() == QMetaType::QVariantMap)
        setRectsFromJsonArray(parsed->toMap().value("rects").toList());
}

std::optional<QString> QVEventRecord::overlayString() const {
    const std::optional<Rects> list = rects();
    if (!list || list->empty()) return std::nullopt;
    QStringList items;
    for (const QRectF& r : *list)
        items << QStringLiteral("{\"x\":\"%1\",\"y\":\"%2\",\"w\":\"%3\",\"h\":\"%4\"}")
                     .arg(QString::number(r.x(), 'f', 4), QString::number(r.y(), 'f', 4),
                          QString::number(r.width(), 'f', 4), QString::number(r.height(), 'f', 4));
    return "{\"rects\":[" + items.join(",") + "]}";
}

QString QVEventRecord::toJSONString() const {
    QString text = "{\"time\":" + quoted(string3339ZWithMillisecondsFromDate(time())) +
                   ",\"type\":" + quoted(QString::number(type())) +
                   ",\"id\":" + quoted(QString::number(eventId())) +
                   ",\"device\":" + quoted(QString::number(deviceId()));
    // Numbers are written without the process's locale (which may use a
    // decimal comma).
    if (const double length = duration(); length > 0)
        text += ",\"duration\":" + quoted(QString::number(length, 'f', 6));
    if (const std::optional<QString> overlay = overlayString()) text += ",\"overlay\":" + *overlay;
    return text + "}";
}

QImage QVEventRecord::imageWithRects() const {
    const QVLib::AutoVideoSample picture = sample();
    if (!picture) return {};
    const QImage bare = imageFromSample(picture.get());
    const int width = picture->getWidth();
    const int height = picture->getHeight();
    if (width <= 0 || height <= 0) return bare;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return bare;
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.drawImage(QRectF(0, 0, width, height), bare);
    // A pen of width 0 is the thinnest line the painter draws.
    painter.setPen(QPen(QColor::fromRgbF(1, 0, 0, 1), width / 80));
    painter.setBrush(Qt::NoBrush);
    for (const QRectF& r : rects().value_or(Rects{})) {
        // The rectangles count from the bottom left; the image from the top.
        const double top = height - (r.y() + r.height()) * height;
        painter.drawRect(QRectF(r.x() * width, top, r.width() * width, r.height() * height));
    }
    QVLib::drawPlayButton(painter, QRectF(0, 0, width, height));
    painter.end();
    return image;
}

void QVEventRecord::mergeToArray(const std::shared_ptr<QVEventRecord>& record,
                                 std::vector<std::shared_ptr<QVEventRecord>>& list) {
    const int ownType = record->type();
    if (ownType % 2 != 0) {
        const int ownDevice = record->deviceId();
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            QVEventRecord& open = **it;
            if (open.type() + 1 == ownType && open.deviceId() == ownDevice) {
                open.setDuration(record->time() - open.time());
                return;
            }
        }
    }
    list.push_back(record);
}

QString QVEventFriendlyName::nameForEvent(int type) {
    return QString::fromStdString(QVLib::getEventTypeName(type));
}

}  // namespace Bridge
