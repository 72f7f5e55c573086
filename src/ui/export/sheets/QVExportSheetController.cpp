#include "ui/export/sheets/QVExportSheetController.h"

#include <QDateTimeEdit>
#include <QPointer>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/widgets/Desktop.h"
#include "platform/widgets/Sheets.h"
#include "ui/export/sheets/QVExportTimelapseControl.h"
#include "viewer/clients/StreamingClient.h"
#include "viewer/export/ExportRules.h"

namespace Ui::Export {

namespace {

QDateTime toDateTime(Bridge::RecorderTime time) {
    const auto ms = std::chrono::round<std::chrono::milliseconds>(time.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms.count()));
}

Bridge::RecorderTime fromDateTime(const QDateTime& time) {
    return Bridge::RecorderTime{std::chrono::milliseconds{time.toMSecsSinceEpoch()}};
}

}  // namespace

QVExportSheetController::QVExportSheetController(std::shared_ptr<Viewer::IQVStreamingClient> client,
                                                 QVLib::Container* camera, Services services, QWidget* parent)
    : QDialog(parent), client_(std::move(client)), camera_(camera), services_(std::move(services)) {
    setObjectName(QStringLiteral("QVExportSheetWindow"));
    setWindowTitle(tr("Export Video"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    datePicker_ = new QDateTimeEdit(this);
    datePicker_->setObjectName(QStringLiteral("datePicker"));
    datePicker_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    datePicker_->setCalendarPopup(true);
    endtimePicker_ = new QDateTimeEdit(this);
    endtimePicker_->setObjectName(QStringLiteral("endtimePicker"));
    endtimePicker_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    endtimePicker_->setCalendarPopup(true);
    form->addRow(tr("Start:"), datePicker_);
    form->addRow(tr("End:"), endtimePicker_);
    layout->addLayout(form);
    timelapse_ = new QVExportTimelapseControl(camera, client_.get(), this);
    layout->addWidget(timelapse_);
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("progress"));
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    layout->addWidget(progressBar_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("error"));
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* buttons = new QDialogButtonBox(this);
    playButton_ = buttons->addButton(tr("Play File"), QDialogButtonBox::ActionRole);
    showButton_ = buttons->addButton(tr("Show File Location"), QDialogButtonBox::ActionRole);
    cancelButton_ = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    exportButton_ = buttons->addButton(tr("Export"), QDialogButtonBox::AcceptRole);
    exportButton_->setDefault(true);
    layout->addWidget(buttons);
    connect(exportButton_, &QPushButton::clicked, this, &QVExportSheetController::onExport);
    connect(cancelButton_, &QPushButton::clicked, this, &QVExportSheetController::onCancel);
    connect(playButton_, &QPushButton::clicked, this, &QVExportSheetController::onPlayFile);
    connect(showButton_, &QPushButton::clicked, this, &QVExportSheetController::onShowFileLocation);
    refresh();
}

QVExportSheetController::~QVExportSheetController() {
    if (exporter_) exporter_->close();
}

void QVExportSheetController::setDate(Bridge::RecorderTime start) {
    datePicker_->setDateTime(toDateTime(start));
    setDuration(duration_);
}

Bridge::RecorderTime QVExportSheetController::date() const {
    return fromDateTime(datePicker_->dateTime());
}

void QVExportSheetController::setDuration(std::chrono::seconds duration) {
    duration_ = duration;
    endtimePicker_->setDateTime(toDateTime(date() + duration));
}

Bridge::RecorderTime QVExportSheetController::endDate() const {
    return fromDateTime(endtimePicker_->dateTime());
}

void QVExportSheetController::setEndDate(Bridge::RecorderTime end) {
    endtimePicker_->setDateTime(toDateTime(end));
}

void QVExportSheetController::onExport() {
    if (exporter_) exporter_->close();
    exporter_.reset();
    movie_ = {};
    isComplete_ = false;
    progress_ = 0;
    isExporting_ = true;
    setStatus(QString::fromLatin1(kStarted));
    // An end before the start is sent as it is; the exporter's own span is
    // then a second.
    duration_ = std::chrono::duration_cast<std::chrono::seconds>(endDate() - date());

    Viewer::QVVideoExporter::Request request;
    request.cameraId = camera_ ? camera_->getParamInt(QVLib::ParamName::Id, true) : 0;
    request.span = {date(), duration_};
    request.timelapse = std::chrono::seconds{timelapse_->timelapseInSeconds()};
    request.framerate = timelapse_->framerate();
    request.timezoneId = timelapse_->tz();
    if (camera_) request.cameraName = camera_->getParam(QVLib::ParamName::Name, true);
    Viewer::QVVideoExporter::Destination destination;
    destination.folder = services_.moviesFolder.toStdString();
    destination.writers = services_.writers;
    destination.background = services_.background;
    QPointer<QVExportSheetController> self(this);
    exporter_ = Viewer::QVVideoExporter::start(
        client_, request, destination,
        Viewer::QVVideoExporter::Events{[self](double fraction) {
                                            if (self) self->progressUpdated(fraction);
                                        },
                                        [self](const Viewer::SavedClip& movie) {
                                            if (self) self->exportCompleted(movie);
                                        },
                                        [self](const QString& message) {
                                            if (self) self->exportFailed(message);
                                        },
                                        [self](const Viewer::SavedClip& movie, const QString& note) {
                                            if (self) self->exportCompleted(movie, note);
                                        }});
    if (!exporter_) exportFailed(tr(kNotStarted));
    refresh();
}

void QVExportSheetController::progressUpdated(double fraction) {
    progress_ = Viewer::progressPermille(fraction);
    refresh();
}

void QVExportSheetController::exportCompleted(const Viewer::SavedClip& movie, const QString& note) {
    movie_ = movie;
    isComplete_ = true;
    progress_ = 1000;
    isExporting_ = false;
    setStatus(note.isEmpty() ? QString::fromLatin1(kComplete) : QString::fromLatin1(kComplete) + ": " + note);
    refresh();
    if (completed) completed(movie);
}

void QVExportSheetController::exportFailed(const QString& message) {
    isExporting_ = false;
    setStatus(QString::fromLatin1(kFailedPrefix) + message);
    refresh();
}

void QVExportSheetController::onCancel() {
    if (exporter_) exporter_->close();
    exporter_.reset();
    isExporting_ = false;
    if (cancelled)
        cancelled();
    else
        reject();
}

void QVExportSheetController::onPlayFile() {
    if (movie_.path.empty()) return;
    const QString path = QString::fromStdString(movie_.path);
    if (services_.open)
        services_.open(path);
    else
        Platform::openWithDefaultApplication(path);
}

void QVExportSheetController::onShowFileLocation() {
    if (movie_.path.empty()) return;
    const QString folder = QFileInfo(QString::fromStdString(movie_.path)).absolutePath();
    if (services_.open)
        services_.open(folder);
    else
        Platform::openWithDefaultApplication(folder);
}

void QVExportSheetController::setStatus(const QString& text) {
    error_ = text;
}

void QVExportSheetController::refresh() {
    progressBar_->setValue(std::clamp(progress_, 0, 1000));
    status_->setText(error_);
    exportButton_->setEnabled(!isExporting_);
    datePicker_->setEnabled(!isExporting_);
    endtimePicker_->setEnabled(!isExporting_);
    timelapse_->setEnabled(!isExporting_);
    playButton_->setVisible(isComplete_);
    showButton_->setVisible(isComplete_);
    cancelButton_->setText(isComplete_ ? tr("Close") : tr("Cancel"));
}

QVExportSheetController* openExportSheet(QWidget* parent, std::shared_ptr<Viewer::IQVStreamingClient> client,
                                         QVLib::Container* camera, const Bridge::RecordedSpan& span,
                                         QVExportSheetController::Services services) {
    auto* sheet = new QVExportSheetController(std::move(client), camera, std::move(services), parent);
    sheet->setDate(span.start);
    sheet->setDuration(
        std::chrono::floor<std::chrono::seconds>(span.length + std::chrono::milliseconds{500}));
    Platform::openSheet(sheet, [](int) {});
    return sheet;
}

}  // namespace Ui::Export
