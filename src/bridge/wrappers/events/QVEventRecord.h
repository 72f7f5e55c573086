// One event as the viewer handles it: made from a recorder's JSON event
// object, from an alert of the viewer, or by code; written back as the same
// JSON, and drawn as its picture with the event's rectangles on it.
//
// Records are shared (lists, listeners, sheets) and read while another
// thread may set their texts, rectangles or picture: every accessor takes
// the record's lock, so a read always sees a whole value.
#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "QVLib/Container/VideoSample.h"

namespace Bridge {

class QVEventRecord {
  public:
    // Rectangles in fractions of the picture's width and height, origin at
    // the bottom left.
    using Rects = std::vector<QRectF>;

    QVEventRecord(int type, int deviceId, double time, int eventId);

    // A record of a JSON event object ("time", "type" and "id" needed), or
    // null: "missing event key" or "invalid event key" is logged.
    static std::shared_ptr<QVEventRecord> fromJson(const QVariantMap& object);

    int type() const;
    void setType(int value);
    int eventId() const;
    void setEventId(int value);
    int deviceId() const;
    void setDeviceId(int value);
    // Seconds since 2001-01-01 00:00:00 UTC.
    double time() const;
    void setTime(double value);
    // Seconds; -1 until set.
    double duration() const;
    void setDuration(double value);
    QString deviceUUID() const;
    void setDeviceUUID(const QString& value);
    QString comment() const;
    void setComment(const QString& value);
    QString customTitle() const;
    void setCustomTitle(const QString& value);
    QVLib::AutoVideoSample sample() const;
    void setSample(QVLib::AutoVideoSample value);
    // None when the record has no rectangles.
    std::optional<Rects> rects() const;
    void setRects(std::optional<Rects> value);

    // {"time":...,"type":...,"id":...,"device":...[,"duration":...][,"overlay":{...}]}
    QString toJSONString() const;
    QString description() const { return toJSONString(); }
    // {"rects":[{"x":"0.5000","y":...,"w":...,"h":...},...]}, or none.
    std::optional<QString> overlayString() const;
    // Replaces the rectangles with those of an overlay text; a text that
    // does not read leaves none.
    void setOverlayString(const QString& text);
    // Replaces the rectangles with those of a list of rectangle objects; an
    // empty list leaves none.
    void setRectsFromJsonArray(const QVariantList& array);

    // The event picture with its rectangles framed in red and a play button
    // in the middle; a null image without a sample.
    QImage imageWithRects() const;

    // An odd type closes the newest open event of the type below it on the
    // same camera (its duration set); anything else is appended.
    static void mergeToArray(const std::shared_ptr<QVEventRecord>& record,
                             std::vector<std::shared_ptr<QVEventRecord>>& list);

  private:
    mutable std::mutex mutex_;
    int type_;
    int eventId_;
    int deviceId_;
    double time_;
    double duration_ = -1;
    QString deviceUUID_;
    QString comment_;
    QString customTitle_;
    QVLib::AutoVideoSample sample_;
    std::optional<Rects> rects_;
};

struct QVEventFriendlyName {
    // "Motion Detected" for 3000; "Unknown Event" for a code not known.
    static QString nameForEvent(int type);
};

}  // namespace Bridge
