// The typed records of a recorder's resources, read once from a list reply
// (one child Container per resource, every member as text) and written back
// into the body of a change. A record without a positive Id is not read: the
// recorder names every resource by it in its paths.
//
// Threads: any (plain values).
#pragma once

#include <optional>
#include <vector>

#include <QString>

namespace QVLib {
class Container;
}

namespace Viewer::Recorder {

struct CameraRecord {
    // The Id in the API's paths, and the UUID that the catalogue and drag
    // and drop name the camera by.
    int id = 0;
    QString uuid;
    QString name;
    // The Ids of the continuous and the event recording schedules (0: none).
    int schedule = 0;
    int scheduleInEvent = 0;
    bool motionDetection = false;

    static std::optional<CameraRecord> read(const QVLib::Container& item);
    void writeTo(QVLib::Container& item) const;
};

struct ScheduleRecord {
    int id = 0;
    QString name;
    // The week as the recorder codes it (the schedule editor's text).
    QString week;
    // A user's schedule; the recorder's built-in ones are neither edited
    // nor removed.
    bool userMade = false;
    // The recorder's note; a schedule with one is in use.
    QString comment;

    static std::optional<ScheduleRecord> read(const QVLib::Container& item);
    void writeTo(QVLib::Container& item) const;
};

struct UserRecord {
    int id = 0;
    QString name;
    // 0 administrator; other roles see only their cameras.
    int role = 0;
    // Every camera (the recorder's Id 0 entry), or those listed.
    bool allCameras = false;
    std::vector<int> cameraIds;
    // Sent with a change only when set; never read from the recorder.
    std::optional<QString> newPassword;

    static std::optional<UserRecord> read(const QVLib::Container& item);
    void writeTo(QVLib::Container& item) const;
};

struct StorageRecord {
    int id = 0;
    QString name;
    QString path;
    // Bytes as the recorder gives them; none when it gave no number.
    std::optional<double> capacity;
    std::optional<double> available;
    bool recording = false;

    static std::optional<StorageRecord> read(const QVLib::Container& item);
    void writeTo(QVLib::Container& item) const;
};

// A camera placed on a map, as the map view draws it.
struct MapPlacement {
    // The UUID of the camera shown at the point.
    QString camera;
    // The point: fractions of the picture's width from the left and of its
    // height from the bottom edge.
    double x = 0;
    double y = 0;
    // Degrees: the viewing direction, and half the viewing angle.
    int angle = 0;
    int halfWidth = 0;
    // The viewing range as a fraction of the picture's height.
    double range = 0;
};

struct MapRecord {
    int id = 0;
    QString name;
    // In the recorder's order; written back in place of those listed.
    std::vector<MapPlacement> placements;

    static std::optional<MapRecord> read(const QVLib::Container& item);
    void writeTo(QVLib::Container& item) const;
};

}  // namespace Viewer::Recorder
