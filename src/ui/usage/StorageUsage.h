// How the disk that holds a storage location is used, as the storage usage
// window shows it: the capacity, the recordings, everything else and the
// free space, each in gigabytes (10^9 bytes) with its share of the capacity.
//
// Threads: the figures are pure; the window is main-thread only and measures
// the disk on a thread of its own (owned by the viewer's background work),
// so a mount that hangs never freezes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>
#include <QWidget>

#include "viewer/context/work/BackgroundWork.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace Ui::Usage {

// What the file system reports, in bytes.
struct DiskSpace {
    int64_t total = 0;
    int64_t free = 0;
};

struct StorageUsageLines {
    QString capacity;
    QString recordings;
    QString other;
    QString freeSpace;
    int usedPercentage = 0;
};

// The lines for a disk of `space` whose recordings take `recordingsBytes`;
// none for a disk that reports no capacity (nothing to divide by).
std::optional<StorageUsageLines> storageUsageLines(const DiskSpace& space, int64_t recordingsBytes);

// Measures the file system that holds a folder; none (with the reason) when
// it cannot. Runs on any thread.
using DiskMeasure = std::function<std::optional<DiskSpace>(const std::string& path, std::string& error)>;
std::optional<DiskSpace> measureDisk(const std::string& path, std::string& error);

// Totals the recordings under a folder, in bytes. Runs on any thread.
using RecordingsMeasure = std::function<int64_t(const std::string& path)>;
// The bytes of the movie files (".mov") in the folder and the folders below
// it; links are not followed, and what cannot be read counts nothing.
int64_t totalMovieBytes(const std::string& path);

class QVStorageWindowControl final : public QWidget {
    Q_OBJECT

  public:
    // The window for the disk of `locationPath`, whose recordings take
    // `recordingsBytes`. The figures are measured once, when it is made, on
    // a worker of `background`.
    QVStorageWindowControl(QString locationPath, int64_t recordingsBytes,
                           std::shared_ptr<Viewer::BackgroundWork> background, QWidget* parent = nullptr,
                           DiskMeasure measure = measureDisk);
    // The same, with the recordings totalled by `recordings` on the worker
    // (a recorder's storage folder: the movie files below it).
    QVStorageWindowControl(QString locationPath, RecordingsMeasure recordings,
                           std::shared_ptr<Viewer::BackgroundWork> background, QWidget* parent = nullptr,
                           DiskMeasure measure = measureDisk);
    ~QVStorageWindowControl() override;

    const QString& locationPath() const { return locationPath_; }
    int64_t sizeOfAllNvrFiles() const { return recordingsBytes_; }
    QString capacity() const;
    QString usedByRecordings() const;
    QString usedByOS() const;
    QString freeSpace() const;
    int usedPercentage() const { return usedPercentage_; }
    QPushButton* moviesButton() const { return moviesButton_; }

    // Reveals the location in the file manager.
    void onMovies();

  signals:
    // The figures are shown (or stay empty after a failed measurement).
    void valuesLoaded();
    // The window closed: its opener drops it.
    void storageWindowClosed(QVStorageWindowControl* window);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void loadValues(Viewer::BackgroundWork& background, DiskMeasure measure, RecordingsMeasure recordings);
    void show(const std::optional<StorageUsageLines>& lines, int64_t recordingsBytes);

    QString locationPath_;
    int64_t recordingsBytes_;
    int usedPercentage_ = 0;
    QLabel* capacity_;
    QLabel* recordings_;
    QLabel* other_;
    QLabel* free_;
    QProgressBar* level_;
    QPushButton* moviesButton_;
    // The measuring thread's way back: it finds the window only while it lives.
    std::shared_ptr<QVStorageWindowControl*> self_ = std::make_shared<QVStorageWindowControl*>(this);
};

}  // namespace Ui::Usage
