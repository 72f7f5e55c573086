// The recorder's motion search as the viewer speaks it: the body that
// starts a search (request 230), the progress a poll reply gives (request
// 231) and the texts the pane shows.
//
// Threads: any; no shared state.
#pragma once

#include <QString>
#include <QVariant>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Overlay.h"

namespace Ui::Export {

using Polygons = QVLib::Analytics::Polygons;
using Polygon = QVLib::Analytics::Polygon;
// A region bounds an area from its third point on; the scan sends no other.
inline constexpr std::size_t kMinRegionPoints = 3;

inline constexpr const char* kTitleIdle = "Scan Recorded Video for Motion";
inline constexpr const char* kTitleDrawRegions = "Click on the video to draw regions of interest";
inline constexpr const char* kTitleFailed = "Motion Search failed. Please try again later.";
inline constexpr const char* kTitleComplete = "Scan complete.";
inline constexpr const char* kTitleScanningPrefix = "Scanning: ";
inline constexpr const char* kButtonStart = "Scan for Motion";
inline constexpr const char* kButtonStop = "Stop Scanning";

// The sensitivity control: the recorder receives the index.
inline constexpr std::array<const char*, 5> kSensitivityTitles{"Lowest", "Low", "Medium", "High", "Highest"};
inline constexpr int kDefaultSensitivityIndex = 2;
// The search span after construction: the last day.
inline constexpr double kDefaultSpanSeconds = 86400.0;
// Events asked for per poll (the request's "count").
inline constexpr int kEventsPerPoll = 100;

struct MotionSearchQuery {
    std::string cameraId;  // the camera's Id, sent as text
    double startTime = 0;  // seconds since 2001-01-01
    double endTime = 0;
    int sensitivityIndex = kDefaultSensitivityIndex;
    std::optional<int> scheduleId;  // none: no "schedule" member
    bool useWholeScreen = true;
    Polygons polygons;  // sent only when !useWholeScreen and not empty
};

// The JSON object of request 230, compact.
std::string motionSearchBody(const MotionSearchQuery& query);

// The polygons' JSON array: [{"points":[{"x":..,"y":..},...]},...].
QVariantList polygonsArray(const Polygons& polygons);

struct MotionSearchPoll {
    int progress = 0;  // thousandths, 0 to 1000
    bool completed = false;
    double currentTime = 0;  // seconds since 2001-01-01
    QVariantList events;     // the "events" array; empty without one
};

// A poll reply (a QVariantMap of texts): none unless it holds "first",
// "last", "current" (readable RFC 3339 times) and "eventCount".
std::optional<MotionSearchPoll> readMotionSearchPoll(const QVariant& reply);

// trunc((current - first) / (last - first) * 1000) within 0 to 1000; a span
// without length counts as done (1000) once current reaches it.
int searchProgress(double first, double last, double current);

// "Scanning: " and the local time of `currentTime`.
QString scanningTitle(double currentTime);

}  // namespace Ui::Export
