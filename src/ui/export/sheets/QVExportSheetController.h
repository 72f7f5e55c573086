// The export sheet: a span of one camera's recordings (start and end
// pickers) with the time-lapse options, exported with progress into the
// movies folder. Once complete it offers "Play File" and "Show File
// Location"; the movie also goes to `completed`, for the document to list
// it under the camera.
//
// Opening: openExportSheet() below, with the recorder client, the camera,
// the span and the movies folder.
//
// Threads: main thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include "QVLib/Container/Container.h"
#include "bridge/wrappers/RecordedSpan.h"
#include "viewer/export/QVVideoExporter.h"
#include "viewer/session/ClipWriting.h"

class QDateTimeEdit;
class QLabel;
class QProgressBar;
class QPushButton;

namespace Viewer {
class IQVStreamingClient;
}

namespace Ui::Export {

class QVExportTimelapseControl;

class QVExportSheetController : public QDialog {
    Q_OBJECT

  public:
    static constexpr const char* kStarted = "Export started...";
    static constexpr const char* kComplete = "Export Complete";
    static constexpr const char* kFailedPrefix = "Export Failed: ";
    static constexpr const char* kNotStarted = "the recorder could not play this camera's recordings.";

    struct Services {
        // Where the movie goes (and is spooled while it comes).
        QString moviesFolder;
        // None: the viewer's spooling writer.
        Viewer::ExportWriterFactory writers;
        // The owner of the export's writing thread (the viewer context's).
        std::shared_ptr<Viewer::BackgroundWork> background;
        // Opens a file or folder; none: the desktop's default application.
        std::function<bool(const QString& path)> open;
    };

    QVExportSheetController(std::shared_ptr<Viewer::IQVStreamingClient> client, QVLib::Container* camera,
                            Services services, QWidget* parent = nullptr);
    // Closes a running export.
    ~QVExportSheetController() override;

    // The finished movie, on disk.
    std::function<void(const Viewer::SavedClip& movie)> completed;
    // Cancel was pressed; none: the sheet closes itself.
    std::function<void()> cancelled;

    // Start of the span and its length; set by the opener before the sheet
    // shows. The pickers hold whole seconds.
    void setDate(Bridge::RecorderTime start);
    Bridge::RecorderTime date() const;
    void setDuration(std::chrono::seconds duration);
    std::chrono::seconds duration() const { return duration_; }
    Bridge::RecorderTime endDate() const;
    void setEndDate(Bridge::RecorderTime end);

    int progress() const { return progress_; }
    bool isComplete() const { return isComplete_; }
    bool isExporting() const { return isExporting_; }
    QString error() const { return error_; }
    const Viewer::SavedClip& movie() const { return movie_; }
    QVExportTimelapseControl* timelapseControl() const { return timelapse_; }
    const std::shared_ptr<Viewer::QVVideoExporter>& exporter() const { return exporter_; }

    void onExport();
    void onCancel();
    void onPlayFile();
    void onShowFileLocation();

  private:
    void progressUpdated(double fraction);
    // `note`: why the movie ends before the span (empty when it does not).
    void exportCompleted(const Viewer::SavedClip& movie, const QString& note = {});
    void exportFailed(const QString& message);
    void setStatus(const QString& text);
    void refresh();

    std::shared_ptr<Viewer::IQVStreamingClient> client_;
    QVLib::AutoContainer camera_;
    Services services_;
    std::shared_ptr<Viewer::QVVideoExporter> exporter_;
    std::chrono::seconds duration_{1};
    int progress_ = 0;
    bool isComplete_ = false;
    bool isExporting_ = false;
    QString error_;
    Viewer::SavedClip movie_;

    QDateTimeEdit* datePicker_;
    QDateTimeEdit* endtimePicker_;
    QVExportTimelapseControl* timelapse_;
    QProgressBar* progressBar_;
    QLabel* status_;
    QPushButton* exportButton_;
    QPushButton* cancelButton_;
    QPushButton* playButton_;
    QPushButton* showButton_;
};

// Opens the export sheet over `parent` for `camera` (its Id names it to the
// client) with the span (its length rounded to whole seconds, halves up).
// The sheet deletes itself when it closes.
QVExportSheetController* openExportSheet(QWidget* parent, std::shared_ptr<Viewer::IQVStreamingClient> client,
                                         QVLib::Container* camera, const Bridge::RecordedSpan& span,
                                         QVExportSheetController::Services services);

}  // namespace Ui::Export
