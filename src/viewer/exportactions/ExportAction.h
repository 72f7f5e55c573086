// A scheduled export action: a standing order to export a camera's
// recordings day by day into local movie files (daily files, monthly
// volumes or both, optionally as a time-lapse), with the history of what
// was done. Its dictionary form is what the user defaults keep under
// "ExportActions".
//
// Threads: main thread only. The file steps of a run work on a copy of the
// fields they need (ExportDayJob), never on the action itself.
#pragma once

#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QVLib {
class IClock;
}

namespace Platform {
class Settings;
}

namespace QVLib::ExportAction {

struct HistoryItem {
    uint64_t time = 0;  // QVLib::Time ticks when the item was added
    std::string message;

    bool operator==(const HistoryItem&) const = default;
};

}  // namespace QVLib::ExportAction

namespace Viewer {

class QVExportAction {
  public:
    QVExportAction() = default;
    // Reads the keys of the dictionary form; a missing key takes its
    // default, a number stored as text reads by its integer value.
    explicit QVExportAction(const QVariantMap& dict);
    QVariantMap saveToDict() const;

    // Appends a history item stamped with `clock`'s time.
    void addHistory(const QVLib::IClock& clock, const std::string& message);
    // Replaces the history with a copy of the other action's.
    void copyHistory(const QVExportAction& other) { history_ = other.history_; }
    const std::vector<QVLib::ExportAction::HistoryItem>& history() const { return history_; }

    std::string cameraUuid;
    // The base movie file; daily files and volumes take their names from it.
    std::string filename;
    std::chrono::seconds timelapse{0};  // 0: no time-lapse
    int framerate = 0;
    int tzId = 0;
    // The last UTC day (QVLib::Time day number) whose files are complete;
    // 0 until the first run has found the oldest recording.
    int lastExportedDay = 0;
    bool isDaily = false;
    bool isMonthly = false;
    // 0 to 1 while a day is downloaded; never stored.
    double downloadProgress = 0;

  private:
    std::vector<QVLib::ExportAction::HistoryItem> history_;
};

using ExportActionPtr = std::shared_ptr<QVExportAction>;

// The user-defaults key and the one entry of its value.
inline constexpr const char* kExportActionsKey = "ExportActions";
inline constexpr const char* kExportActionsEntry = "Actions";

// The actions kept under "ExportActions", in their stored order; none when
// the value is missing or not of the stored form.
std::vector<ExportActionPtr> loadExportActions(const Platform::Settings& settings);
// Writes the actions under "ExportActions" and syncs the store: false when
// the file could not be written.
bool saveExportActions(Platform::Settings& settings, const std::vector<ExportActionPtr>& actions);

}  // namespace Viewer
