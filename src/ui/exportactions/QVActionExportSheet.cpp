#include "ui/exportactions/QVActionExportSheet.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "QVLib/Util/Time.h"
#include "platform/core/Launcher.h"
#include "platform/widgets/Sheets.h"
#include "ui/export/sheets/QVExportTimelapseControl.h"
#include "viewer/clients/StreamingClient.h"
#include "viewer/exportactions/QVExportActionManager.h"

namespace Ui::ExportActions {

namespace {

QString escaped(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped();
}

}  // namespace

QVActionExportSheet::QVActionExportSheet(QVLib::Container* camera,
                                         std::shared_ptr<Viewer::IQVStreamingClient> client,
                                         ActionSheetServices services, QWidget* parent)
    : QWidget(parent, Qt::Window),
      services_(std::move(services)),
      camera_(camera),
      client_(std::move(client)),
      timer_(*services_.timers) {
    setWindowTitle(tr("Export Actions") + QStringLiteral("[*]"));

    cameraPopup_ = new QComboBox(this);
    cameraPopup_->setObjectName(QStringLiteral("cameras"));
    filenameField_ = new QLineEdit(this);
    filenameField_->setReadOnly(true);
    filenameField_->setObjectName(QStringLiteral("filename"));
    auto* changeFolder = new QPushButton(tr("Change..."), this);
    changeFolder->setObjectName(QStringLiteral("changeFolder"));
    dailyCheckbox_ = new QCheckBox(tr("Daily Files"), this);
    monthlyCheckbox_ = new QCheckBox(tr("Monthly Volumes"), this);
    timelapse_ = new Export::QVExportTimelapseControl(camera_.get(), client_.get(), this);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    historyView_ = new QTextEdit(this);
    historyView_->setReadOnly(true);
    auto* save = new QPushButton(tr("Save"), this);
    save->setObjectName(QStringLiteral("save"));
    deleteButton_ = new QPushButton(tr("Delete"), this);
    deleteButton_->setObjectName(QStringLiteral("delete"));
    auto* cancel = new QPushButton(tr("Cancel"), this);
    auto* play = new QPushButton(tr("Play"), this);
    auto* showFolder = new QPushButton(tr("Show Folder"), this);

    auto* form = new QFormLayout;
    form->addRow(tr("Camera:"), cameraPopup_);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(filenameField_, 1);
    fileRow->addWidget(changeFolder);
    form->addRow(tr("Export File:"), fileRow);
    auto* kinds = new QHBoxLayout;
    kinds->addWidget(dailyCheckbox_);
    kinds->addWidget(monthlyCheckbox_);
    kinds->addStretch(1);
    form->addRow(QString(), kinds);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(play);
    buttons->addWidget(showFolder);
    buttons->addStretch(1);
    buttons->addWidget(deleteButton_);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(timelapse_);
    layout->addWidget(progress_);
    layout->addWidget(historyView_, 1);
    layout->addLayout(buttons);
    resize(560, 520);

    connect(changeFolder, &QPushButton::clicked, this, [this] { onChangeFolder(); });
    connect(save, &QPushButton::clicked, this, [this] { onSave(); });
    connect(deleteButton_, &QPushButton::clicked, this, [this] { onDelete(); });
    connect(cancel, &QPushButton::clicked, this, [this] { onCancel(); });
    connect(play, &QPushButton::clicked, this, [this] { onPlay(); });
    connect(showFolder, &QPushButton::clicked, this, [this] { onShowFolder(); });
    connect(dailyCheckbox_, &QCheckBox::toggled, this, [this] { setDirty(true); });
    connect(monthlyCheckbox_, &QCheckBox::toggled, this, [this] { setDirty(true); });
    connect(cameraPopup_, &QComboBox::activated, this, [this](int index) { setSelectedCameraIndex(index); });

    setUI();
    refreshCameras();
    const int actionIndex = services_.manager->getCameraIndex(camera_.get());
    int selected = -1;
    for (size_t i = 0; i < cameraActions_.size(); ++i)
        if (cameraActions_[i] == actionIndex) selected = static_cast<int>(i);
    setSelectedCameraIndex(selected);
    scheduleTimer();
}

QVActionExportSheet::~QVActionExportSheet() = default;

bool QVActionExportSheet::isDaily() const {
    return dailyCheckbox_->isChecked();
}
bool QVActionExportSheet::isMonthly() const {
    return monthlyCheckbox_->isChecked();
}
void QVActionExportSheet::setIsDaily(bool on) {
    dailyCheckbox_->setChecked(on);
}
void QVActionExportSheet::setIsMonthly(bool on) {
    monthlyCheckbox_->setChecked(on);
}
QString QVActionExportSheet::history() const {
    return historyText_;
}

QStringList QVActionExportSheet::cameras() const {
    QStringList names;
    for (int i = 0; i < cameraPopup_->count(); ++i) names << cameraPopup_->itemText(i);
    return names;
}

void QVActionExportSheet::setFilename(const QString& name) {
    filename_ = name;
    filenameField_->setText(name);
}

void QVActionExportSheet::refreshCameras() {
    cameraPopup_->clear();
    cameraActions_.clear();
    for (const auto& entry : services_.manager->listCameraNames()) {
        cameraPopup_->addItem(QString::fromStdString(entry.name));
        cameraActions_.push_back(entry.actionIndex);
    }
}

void QVActionExportSheet::setSelectedCameraIndex(int index) {
    selectedCameraIndex_ = index;
    if (index < 0 || static_cast<size_t>(index) >= cameraActions_.size()) return;
    // The pop-up lists only actions whose camera is there; its entry knows
    // which action it stands for.
    QVLib::Container* camera = services_.manager->getCamera(cameraActions_[static_cast<size_t>(index)]);
    if (!camera) return;
    cameraPopup_->setCurrentIndex(index);
    camera_ = QVLib::AutoContainer(camera);
    client_ = services_.manager->getClient(camera);
    timelapse_->setCamera(camera, client_.get());
    setUI();
}

void QVActionExportSheet::setUI() {
    cameraName_ = QString::fromStdString(camera_->getParam(QVLib::ParamName::Name, true));
    const auto action = services_.manager->getActionForCamera(camera_.get());
    const QSignalBlocker blockDaily(dailyCheckbox_);
    const QSignalBlocker blockMonthly(monthlyCheckbox_);
    if (action) {
        setFilename(QString::fromStdString(action->filename));
        dailyCheckbox_->setChecked(action->isDaily);
        monthlyCheckbox_->setChecked(action->isMonthly);
        timelapse_->setIsTimelapse(action->timelapse.count() != 0);
        if (action->timelapse.count() != 0) {
            timelapse_->setTimelapseInSeconds(static_cast<int>(action->timelapse.count()));
            timelapse_->setFramerate(action->framerate);
            timelapse_->setTz(action->tzId);
        }
        canDelete_ = true;
        setDirty(false);
    } else {
        setFilename(QString::fromStdString(services_.manager->getDefaultFileName(camera_.get())));
        setDirty(true);
        monthlyCheckbox_->setChecked(true);
    }
    deleteButton_->setEnabled(canDelete_);
}

void QVActionExportSheet::onChangeFolder() {
    auto* panel = new QFileDialog(this, tr("Export File"), QFileInfo(filename_).absolutePath());
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setNameFilter(tr("Movies (*.mov)"));
    panel->setDefaultSuffix(QStringLiteral("mov"));
    panel->setLabelText(QFileDialog::LookIn, tr("Choose Export File."));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->selectFile(QFileInfo(filename_).fileName());
    Platform::openSheet(panel, [this, panel](int result) {
        if (result != QDialog::Accepted || panel->selectedFiles().isEmpty()) return;
        setFilename(panel->selectedFiles().front());
        setDirty(true);
    });
}

void QVActionExportSheet::onSave() {
    if (!isDaily() && !isMonthly()) {
        Platform::showAlert(this, QString(), tr(kChooseKindText), {tr("Close")}, [](int) {});
        return;
    }
    auto& manager = *services_.manager;
    auto action = manager.getActionForCamera(camera_.get());
    if (action) {
        manager.removeAction(action);
    } else {
        action = std::make_shared<Viewer::QVExportAction>();
        action->cameraUuid = camera_->getParam(QVLib::ParamName::UUID, true);
    }
    // The same object keeps its last exported day and its history: an edit
    // changes how later days are exported, not which.
    action->filename = filename_.toStdString();
    action->timelapse = std::chrono::seconds{timelapse_->timelapseInSeconds()};
    action->framerate = timelapse_->framerate();
    action->tzId = timelapse_->tz();
    action->isDaily = isDaily();
    action->isMonthly = isMonthly();
    manager.addAction(action);
    setDirty(false);
    canDelete_ = true;
    deleteButton_->setEnabled(true);
    refreshCameras();
    const int actionIndex = manager.getCameraIndex(camera_.get());
    for (size_t i = 0; i < cameraActions_.size(); ++i)
        if (cameraActions_[i] == actionIndex) setSelectedCameraIndex(static_cast<int>(i));
}

void QVActionExportSheet::onDelete() {
    if (!services_.manager->getActionForCamera(camera_.get())) return;
    const QString text = tr("Are you sure you want to delete Daily Export Action for camera ") +
                         QLatin1Char('"') + cameraName_ + QLatin1Char('"') + QLatin1Char('?');
    Platform::showAlert(this, tr("Confirm"), text, {tr("Cancel"), tr("Delete")}, [this](int chosen) {
        if (chosen != 1) return;
        if (auto action = services_.manager->getActionForCamera(camera_.get()))
            services_.manager->removeAction(action);
        closeWindow();
    });
}

void QVActionExportSheet::onCancel() {
    closeWindow();
}

void QVActionExportSheet::onPlay() {
    if (services_.open)
        services_.open(filename_);
    else
        Platform::openUrl(QUrl::fromLocalFile(filename_));
}

void QVActionExportSheet::onShowFolder() {
    const QString folder = QFileInfo(filename_).absolutePath();
    if (services_.open)
        services_.open(folder);
    else
        Platform::openUrl(QUrl::fromLocalFile(folder));
}

void QVActionExportSheet::closeWindow() {
    isClosed_ = true;
    timer_.cancel();
    close();
}

void QVActionExportSheet::closeEvent(QCloseEvent* event) {
    // The window's own close control ends the polling too.
    isClosed_ = true;
    timer_.cancel();
    QWidget::closeEvent(event);
}

void QVActionExportSheet::scheduleTimer() {
    timer_.start(kPollDelay, [this] { onTimer(); });
}

void QVActionExportSheet::onTimer() {
    if (isClosed_) return;
    scheduleTimer();
    const auto action = services_.manager->getActionForCamera(camera_.get());
    if (!action) {
        setDirty(true);
        return;
    }
    currentProgress_ = static_cast<int>(action->downloadProgress * 1000);
    progress_->setValue(std::clamp(currentProgress_, 0, 1000));

    QString text;
    const auto& items = action->history();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        text += QStringLiteral("<span style=\"font-size:small; background-color:#e0e0e0\">") +
                escaped(QVLib::Time(it->time).toLocalString()) + QStringLiteral("</span>") +
                QStringLiteral("<span style=\"font-size:small\"> ") + escaped(it->message) +
                QStringLiteral("</span><br/>");
    }
    // Redrawn on any change (a same-length change included), not every poll.
    if (text != historyText_) {
        historyText_ = text;
        historyView_->setHtml(text);
    }

    const bool timelapseOn = timelapse_->isTimelapse();
    if (isDaily() != action->isDaily || isMonthly() != action->isMonthly ||
        std::chrono::seconds{timelapse_->timelapseInSeconds()} != action->timelapse ||
        (timelapseOn && (timelapse_->framerate() != action->framerate || timelapse_->tz() != action->tzId)))
        setDirty(true);
}

QVActionExportSheet* openActionExportSheet(QVLib::Container* camera,
                                           std::shared_ptr<Viewer::IQVStreamingClient> client,
                                           ActionSheetServices services) {
    if (!camera || !services.manager || !services.timers) return nullptr;
    auto* sheet = new QVActionExportSheet(camera, std::move(client), std::move(services));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
    return sheet;
}

}  // namespace Ui::ExportActions
