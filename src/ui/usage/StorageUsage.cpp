#include "ui/usage/StorageUsage.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stop_token>

#include <QCloseEvent>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "QVLib/Util/Log.h"
#include "platform/core/MainThread.h"
#include "platform/widgets/Desktop.h"

namespace Ui::Usage {

namespace {

double gigabytes(int64_t bytes) {
    return static_cast<double>(bytes) / 1000 / 1000 / 1000;
}

QString line(int64_t bytes, int64_t percent) {
    return QString::asprintf("%7.2f GB  (%3d %%)", gigabytes(bytes), static_cast<int>(percent));
}

}  // namespace

std::optional<StorageUsageLines> storageUsageLines(const DiskSpace& space, int64_t recordingsBytes) {
    // A file system that reports no capacity (some virtual ones) gives
    // nothing to divide by: no figures rather than a crash.
    if (space.total <= 0) return std::nullopt;
    const int64_t total = space.total;
    const int64_t other = total - space.free - recordingsBytes;
    StorageUsageLines out;
    out.usedPercentage = 100 - static_cast<int>(space.free * 100 / total);
    out.capacity = QString::asprintf("%7.2f GB  (100 %%)", gigabytes(total));
    out.freeSpace = line(space.free, 100 - out.usedPercentage);
    out.recordings = line(recordingsBytes, recordingsBytes * 100 / total);
    out.other = line(other, other * 100 / total);
    return out;
}

std::optional<DiskSpace> measureDisk(const std::string& path, std::string& error) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    const auto unit = static_cast<int64_t>(st.f_frsize ? st.f_frsize : st.f_bsize);
    // Free to the user, as the file manager counts it.
    return DiskSpace{static_cast<int64_t>(st.f_blocks) * unit, static_cast<int64_t>(st.f_bavail) * unit};
}

int64_t totalMovieBytes(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    int64_t total = 0;
    // A folder that cannot be read is skipped, not the end of the walk.
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (!fs::is_regular_file(it->symlink_status(error)) || it->path().extension() != ".mov") continue;
        const std::uintmax_t size = it->file_size(error);
        if (!error) total += static_cast<int64_t>(size);
        error.clear();
    }
    return total;
}

QVStorageWindowControl::QVStorageWindowControl(QString locationPath, int64_t recordingsBytes,
                                               std::shared_ptr<Viewer::BackgroundWork> background,
                                               QWidget* parent, DiskMeasure measure)
    : QVStorageWindowControl(
          std::move(locationPath), [recordingsBytes](const std::string&) { return recordingsBytes; },
          std::move(background), parent, std::move(measure)) {}

QVStorageWindowControl::QVStorageWindowControl(QString locationPath, RecordingsMeasure recordings,
                                               std::shared_ptr<Viewer::BackgroundWork> background,
                                               QWidget* parent, DiskMeasure measure)
    : QWidget(parent, Qt::Window),
      locationPath_(std::move(locationPath)),
      recordingsBytes_(0),
      capacity_(new QLabel),
      recordings_(new QLabel),
      other_(new QLabel),
      free_(new QLabel),
      level_(new QProgressBar),
      moviesButton_(new QPushButton(tr("Show Movies"))) {
    setWindowTitle(tr("Storage"));
    setAttribute(Qt::WA_DeleteOnClose);
    QFont fixed("DejaVu Sans Mono");
    fixed.setStyleHint(QFont::Monospace);
    auto* form = new QFormLayout;
    const std::pair<const char*, QLabel*> rows[] = {
        {"Capacity:", capacity_}, {"Recordings:", recordings_}, {"Other:", other_}, {"Free:", free_}};
    for (const auto& [title, label] : rows) {
        label->setFont(fixed);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(tr(title), label);
    }
    level_->setRange(0, 100);
    level_->setValue(0);
    level_->setFormat("%p %");
    auto* layout = new QVBoxLayout(this);
    auto* location = new QLabel(locationPath_);
    location->setWordWrap(true);
    layout->addWidget(location);
    layout->addLayout(form);
    layout->addWidget(level_);
    layout->addWidget(moviesButton_, 0, Qt::AlignRight);
    connect(moviesButton_, &QPushButton::clicked, this, [this] { onMovies(); });
    loadValues(*background, std::move(measure), std::move(recordings));
}

QVStorageWindowControl::~QVStorageWindowControl() = default;

QString QVStorageWindowControl::capacity() const {
    return capacity_->text();
}
QString QVStorageWindowControl::usedByRecordings() const {
    return recordings_->text();
}
QString QVStorageWindowControl::usedByOS() const {
    return other_->text();
}
QString QVStorageWindowControl::freeSpace() const {
    return free_->text();
}

void QVStorageWindowControl::onMovies() {
    Platform::openWithDefaultApplication(locationPath_);
}

void QVStorageWindowControl::closeEvent(QCloseEvent* event) {
    emit storageWindowClosed(this);
    QWidget::closeEvent(event);
}

void QVStorageWindowControl::loadValues(Viewer::BackgroundWork& background, DiskMeasure measure,
                                        RecordingsMeasure recordings) {
    // statvfs can hang on a dead network mount: ask on a thread of its own,
    // whose answer is dropped when the window is gone by then, and which
    // quitting does not wait for.
    std::weak_ptr<QVStorageWindowControl*> window = self_;
    auto work = [window, measure = std::move(measure), path = locationPath_.toStdString(),
                 recordings = std::move(recordings)](std::stop_token) {
        std::string error;
        const std::optional<DiskSpace> space = measure(path, error);
        std::optional<StorageUsageLines> lines;
        int64_t recordingsBytes = 0;
        if (!space) {
            QVLib::logError(__FILE__, __LINE__, "storage usage: cannot measure " + path, error);
        } else {
            recordingsBytes = recordings(path);
            lines = storageUsageLines(*space, recordingsBytes);
            if (!lines) QVLib::logError(__FILE__, __LINE__, "storage usage: no capacity reported", path);
        }
        Platform::postGuarded(
            window, [lines, recordingsBytes](QVStorageWindowControl* w) { w->show(lines, recordingsBytes); });
    };
    if (!background.start("Measuring the disk of " + locationPath_.toStdString(),
                          Viewer::BackgroundWork::AtQuit::kLeave, "qv-disk-usage", std::move(work)))
        show(std::nullopt, 0);
}

void QVStorageWindowControl::show(const std::optional<StorageUsageLines>& lines, int64_t recordingsBytes) {
    if (lines) {
        recordingsBytes_ = recordingsBytes;
        capacity_->setText(lines->capacity);
        recordings_->setText(lines->recordings);
        other_->setText(lines->other);
        free_->setText(lines->freeSpace);
        usedPercentage_ = lines->usedPercentage;
        level_->setValue(usedPercentage_);
    }
    emit valuesLoaded();
}

}  // namespace Ui::Usage
