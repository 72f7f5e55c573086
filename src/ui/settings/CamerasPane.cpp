#include "ui/settings/CamerasPane.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Time.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "platform/widgets/Sheets.h"
#include "ui/addcamera/sheets/QVRecAddCameraSheet.h"
#include "ui/settings/SettingsRules.h"
#include "ui/theme/Theme.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/log/Logger.h"
#include "viewer/recorder/RecorderModel.h"

namespace Ui::Settings {

namespace {

using QVLib::ParamName;
using Viewer::Recorder::CameraRecord;
using Viewer::Recorder::StoreOutcome;

constexpr QSize kThumbnailSize{80, 60};

struct Column {
    const char* identifier;
    const char* title;
};
// Identifiers as the cells read them: "" the thumbnail, the rest parameter
// keys or the pane's own columns.
const Column kColumns[] = {
    {"", ""},
    {"Name", "Name"},
    {"Total", "Total"},
    {"Space", "Last 24 Hours"},
    {"Continuous Recording", "Recording"},
    {"Event Recording", "Event Recording"},
    {"Motion", "Motion"},
};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

// Stands in for a camera without a picture yet.
const QPixmap& emptyCell() {
    static const QPixmap pixmap = [] {
        QPixmap p(kThumbnailSize);
        p.fill(QColor(60, 60, 60));
        QPainter painter(&p);
        painter.setPen(QColor(120, 120, 120));
        painter.drawRect(p.rect().adjusted(0, 0, -1, -1));
        return p;
    }();
    return pixmap;
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

}  // namespace

QVRecCamerasListControl::QVRecCamerasListControl(Viewer::QVIClient* client,
                                                 std::shared_ptr<Bridge::QVMIServer> server,
                                                 std::shared_ptr<Viewer::Logger> log,
                                                 Platform::ITimerService& timers, CameraSheets sheets,
                                                 QWidget* parent)
    : QWidget(parent),
      client_(client),
      server_(std::move(server)),
      log_(std::move(log)),
      timers_(timers),
      sheets_(std::move(sheets)),
      table_(new QTableWidget(0, kColumnCount, this)),
      status_(new QLabel(this)),
      addButton_(new QPushButton(tr("Add"), this)),
      editButton_(new QPushButton(tr("Edit"), this)),
      removeButton_(new QPushButton(tr("Remove"), this)),
      statusButton_(new QPushButton(tr("Status"), this)),
      thumbnails_(timers),
      outOfStepRefresh_(timers) {
    if (!server_ || server_->container() == nullptr) throw std::logic_error("zero server");
    QStringList titles;
    for (const Column& c : kColumns) titles << tr(c.title);
    table_->setHorizontalHeaderLabels(titles);
    for (int i = 0; i < kColumnCount; ++i)
        table_->horizontalHeaderItem(i)->setData(Qt::UserRole, QString::fromLatin1(kColumns[i].identifier));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(kThumbnailSize.height() + 4);
    table_->setIconSize(kThumbnailSize);
    table_->setColumnWidth(0, kThumbnailSize.width() + 8);
    table_->horizontalHeader()->setStretchLastSection(true);
    QVMacTheme::setListViewColors(*table_);
    status_->setStyleSheet(QStringLiteral("color: #b00000"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addButton_);
    buttons->addWidget(editButton_);
    buttons->addWidget(removeButton_);
    buttons->addWidget(statusButton_);
    buttons->addWidget(status_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);
    connect(addButton_, &QPushButton::clicked, this, &QVRecCamerasListControl::onAdd);
    connect(editButton_, &QPushButton::clicked, this, &QVRecCamerasListControl::onEdit);
    connect(removeButton_, &QPushButton::clicked, this, &QVRecCamerasListControl::onRemove);
    connect(statusButton_, &QPushButton::clicked, this, &QVRecCamerasListControl::onViewStatus);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &QVRecCamerasListControl::updateButtons);
    updateButtons();

    model_ = client_ != nullptr ? client_->recorderModel() : nullptr;
    if (!model_) {
        // A client without a model (another kind of client, or none): the
        // pane's own, merging its lists into the recorder's cameras as the
        // recorder client does.
        ownModel_ = std::make_unique<Viewer::Recorder::RecorderModel>(server_);
        model_ = ownModel_.get();
        Viewer::QVIClient* client = client_;
        std::shared_ptr<Bridge::QVMIServer> server = server_;
        ownModel_->cameras().setListReceiver([client, server](QVLib::Container& list) {
            server->mergeCameras(&list, [client](QVLib::Container* camera) {
                if (client == nullptr) return;
                if (const auto manager = client->manager()) manager->cameraTouched(camera, *client);
            });
        });
    }
    connect(&model_->cameras(), &Viewer::Recorder::ResourceStore::listChanged, this,
            &QVRecCamerasListControl::reload);
    connect(&model_->schedules(), &Viewer::Recorder::ResourceStore::listChanged, this,
            &QVRecCamerasListControl::reload);
    model_->schedules().refresh();
}

QVRecCamerasListControl::~QVRecCamerasListControl() = default;

QVLib::Container* QVRecCamerasListControl::ownCamera(const CameraRecord& camera) const {
    return server_->container()->findChild(ParamName::Id, camera.id);
}

QString QVRecCamerasListControl::scheduleName(int scheduleId) const {
    if (!model_ || model_->schedules().count() == 0) return QStringLiteral("Loading");
    const Viewer::Recorder::ScheduleRecord* schedule = model_->schedules().find(scheduleId);
    return schedule != nullptr ? schedule->name : QStringLiteral("UNK");
}

int QVRecCamerasListControl::column(const QString& identifier) const {
    for (int i = 0; i < kColumnCount; ++i)
        if (identifier == QLatin1String(kColumns[i].identifier)) return i;
    return -1;
}

void QVRecCamerasListControl::setStatusMessage(const QString& message) {
    statusMessage_ = message;
    status_->setText(message);
}

void QVRecCamerasListControl::updateButtons() {
    addButton_->setEnabled(isAddEnabled_ && !sheetOpen_);
    const bool selected = selectedCamera() != nullptr && !sheetOpen_;
    editButton_->setEnabled(selected && isCamListLoaded_);
    removeButton_->setEnabled(selected && !removing_);
    statusButton_->setEnabled(selected);
}

void QVRecCamerasListControl::refresh() {
    isCamListLoaded_ = isSystemInfoLoaded_ = isAddEnabled_ = false;
    getSystemInfoRequest_.reset();
    listUsedSpaceRequest_.reset();
    if (!model_) return;
    QPointer<QVRecCamerasListControl> self(this);
    model_->cameras().refresh([self](const StoreOutcome& outcome) {
        if (self) self->camerasListed(outcome);
    });

    listAutodetectedCamerasRequest_ = server_->job(Bridge::RecorderOps::GetAutodetectedCameras);
    listAutodetectedCamerasRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(listAutodetectedCamerasRequest_);
        autodetectedCameras_.clear();
        autodetectedUnknown_.clear();
        if (!reply.ok()) {
            Viewer::Logger::logError(__FILE__, __LINE__,
                                     text(server_->container()->getParam(ParamName::Address, true)),
                                     text(*reply.error));
        } else if (reply.value != nullptr) {
            const QVariantMap found = reply.value->toMap();
            autodetectedCameras_ = found.value(QStringLiteral("cameras")).toList();
            autodetectedUnknown_ = found.value(QStringLiteral("unknown")).toList();
        }
        requestSystemInfo();
        listUsedSpace();
    });
    updateButtons();
}

void QVRecCamerasListControl::requestSystemInfo() {
    getSystemInfoRequest_ = server_->job(Bridge::RecorderOps::GetSystemInfo);
    getSystemInfoRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(getSystemInfoRequest_);
        // A failure counts as arrived too: Add turns on, and does nothing
        // while there is no system information.
        isSystemInfoLoaded_ = true;
        if (isCamListLoaded_) isAddEnabled_ = true;
        if (reply.ok() && reply.value != nullptr) {
            systemInfo_ = *reply.value;
            if (isAddCameraOnLaunch_) {
                isAddCameraOnLaunch_ = false;
                onAdd();
            }
        }
        updateButtons();
    });
}

void QVRecCamerasListControl::listUsedSpace() {
    // The span of the last 24 hours, as the "Space" column shows it.
    QVLib::AutoContainer span = QVLib::Container::create(server_->container());
    const auto spanTicks =
        static_cast<uint64_t>(std::chrono::seconds(kUsedSpaceSpan).count()) * 10'000'000ULL;
    span->setParam(ParamName::StartTime, QVLib::Time(timers_.clock().now().getTicks() - spanTicks).to3339Z());
    Bridge::RecorderRequest request(Bridge::RecorderOps::GetSpaceUsed);
    request.context = span.get();
    listUsedSpaceRequest_ = server_->job(std::move(request));
    listUsedSpaceRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(listUsedSpaceRequest_);
        usedSpace_ = reply.ok() && reply.value != nullptr ? *reply.value : QVariant();
        reload();
    });
}

void QVRecCamerasListControl::camerasListed(const StoreOutcome& outcome) {
    if (!outcome.ok()) {
        // The table keeps its rows and Add stays off.
        setStatusMessage(tr(kListFailedTitle));
        Viewer::raiseAlert(log_.get(), __FILE__, __LINE__, server_->container(), tr(kListFailedTitle),
                           outcome.text, {}, {});
        updateButtons();
        return;
    }
    isCamListLoaded_ = true;
    if (isSystemInfoLoaded_) isAddEnabled_ = true;
    // The store's list changed already and the table shows it.
    thumbnails_.start(kFirstThumbnailsDelay, [this] { delayedGetThumbnails(); });
    if (editCameraId_ != 0)
        onEdit();
    else if (viewCameraId_ != 0)
        onViewStatus();
    updateButtons();
}

void QVRecCamerasListControl::delayedGetThumbnails() {
    if (client_ != nullptr && model_)
        for (const CameraRecord& camera : model_->cameras().records())
            if (QVLib::Container* own = ownCamera(camera)) client_->requestThumbImage(own);
    reload();
    thumbnails_.start(kThumbnailsPeriod, [this] { delayedGetThumbnails(); });
}

void QVRecCamerasListControl::reload() {
    if (!model_) return;
    const std::vector<CameraRecord>& cameras = model_->cameras().records();
    const int selected = table_->currentRow();
    // A camera the client has not merged yet has no picture to show: try
    // again soon.
    if (std::any_of(cameras.begin(), cameras.end(),
                    [this](const CameraRecord& camera) { return ownCamera(camera) == nullptr; })) {
        Viewer::Logger::logErrorInt(__FILE__, __LINE__, QStringLiteral("camera lists out of sync1"),
                                    static_cast<int>(cameras.size()));
        outOfStepRefresh_.start(kOutOfStepRefreshDelay, [this] { refresh(); });
        table_->setRowCount(0);
        updateButtons();
        return;
    }
    const QColor textColour = QVMacTheme::currentTheme().listViewTextColor();
    const QVLib::Time now = timers_.clock().now();
    table_->setRowCount(static_cast<int>(cameras.size()));
    for (int row = 0; row < table_->rowCount(); ++row) {
        const CameraRecord& camera = cameras[static_cast<std::size_t>(row)];
        const UsedSpace space = usedSpaceFor(usedSpace_, QString::number(camera.id));
        for (int c = 0; c < kColumnCount; ++c) {
            const QString identifier = QString::fromLatin1(kColumns[c].identifier);
            auto* item = new QTableWidgetItem;
            if (identifier.isEmpty()) {
                QVLib::Container* own = ownCamera(camera);
                QVLib::AutoVideoSample sample = own != nullptr ? own->getSample() : QVLib::AutoVideoSample();
                const QImage image = sample ? Bridge::imageFromSample(sample.get()) : QImage();
                item->setIcon(image.isNull()
                                  ? QIcon(emptyCell())
                                  : QIcon(QPixmap::fromImage(image.scaled(kThumbnailSize, Qt::KeepAspectRatio,
                                                                          Qt::SmoothTransformation))));
                table_->setItem(row, c, item);
                continue;
            }
            QString value;
            if (identifier == QLatin1String("Total"))
                value = totalCellText(space, now);
            else if (identifier == QLatin1String("Space"))
                value = spaceCellText(space, now);
            else if (identifier == QLatin1String("Continuous Recording"))
                value = scheduleName(camera.schedule);
            else if (identifier == QLatin1String("Event Recording"))
                value = scheduleName(camera.scheduleInEvent);
            else if (identifier == QLatin1String("Motion"))
                value = camera.motionDetection ? tr("Enabled") : tr("Disabled");
            else
                value = camera.name;
            item->setText(value);
            item->setForeground(textColour);
            table_->setItem(row, c, item);
        }
    }
    if (selected >= 0 && selected < table_->rowCount()) table_->selectRow(selected);
    updateButtons();
}

const CameraRecord* QVRecCamerasListControl::cameraWithId(int id) const {
    return model_ ? model_->cameras().find(id) : nullptr;
}

const CameraRecord* QVRecCamerasListControl::selectedCamera() const {
    const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
    if (ranges.isEmpty() || !model_) return nullptr;
    const int row = ranges.first().topRow();
    const std::vector<CameraRecord>& cameras = model_->cameras().records();
    return row >= 0 && row < static_cast<int>(cameras.size()) ? &cameras[static_cast<std::size_t>(row)]
                                                              : nullptr;
}

void QVRecCamerasListControl::removeCameraWithId(int id) {
    removeCameraId_ = id;
    onRemove();
}

void QVRecCamerasListControl::editCameraWithId(int id) {
    editCameraId_ = id;
    onEdit();
}

void QVRecCamerasListControl::onAdd() {
    if (!systemInfo_.isValid() || sheetOpen_) return;
    auto* sheet = new AddCamera::QVRecAddCameraSheet(server_, log_, autodetectedCameras_,
                                                     autodetectedUnknown_, timers_, sheets_.openUrl, this);
    sheetOpen_ = true;
    updateButtons();
    QPointer<QVRecCamerasListControl> self(this);
    Platform::openSheet(sheet, [self](int code) {
        if (!self) return;
        self->sheetOpen_ = false;
        // The status sheet of the new camera opens once the list has it.
        if (code > 0) self->viewCameraId_ = code;
        self->refresh();
    });
}

void QVRecCamerasListControl::onEdit() {
    if (!isCamListLoaded_) return;
    const CameraRecord* camera = nullptr;
    if (editCameraId_ != 0)
        camera = cameraWithId(std::exchange(editCameraId_, 0));
    else
        camera = selectedCamera();
    if (camera == nullptr || !sheets_.editCamera || sheetOpen_) return;
    sheetOpen_ = true;
    updateButtons();
    QPointer<QVRecCamerasListControl> self(this);
    sheets_.editCamera(this, camera->id, [self](int) {
        if (!self) return;
        self->sheetOpen_ = false;
        self->refresh();
    });
}

void QVRecCamerasListControl::onViewStatus() {
    const CameraRecord* camera = nullptr;
    bool adding = false;
    if (viewCameraId_ != 0) {
        camera = cameraWithId(std::exchange(viewCameraId_, 0));
        adding = true;
    } else {
        camera = selectedCamera();
    }
    if (camera == nullptr || !sheets_.cameraStatus || sheetOpen_) return;
    const int cameraId = camera->id;
    sheetOpen_ = true;
    updateButtons();
    QPointer<QVRecCamerasListControl> self(this);
    sheets_.cameraStatus(this, cameraId, adding, [self](int code, int shownCameraId) {
        if (!self) return;
        self->sheetOpen_ = false;
        // 1: the user chose to remove the camera on show in the status
        // sheet, which need not be the one it opened for.
        if (code == 1 && shownCameraId != 0)
            self->removeCamera(shownCameraId);
        else
            self->refresh();
    });
}

void QVRecCamerasListControl::onRemove() {
    const CameraRecord* camera = nullptr;
    if (removeCameraId_ != 0)
        camera = cameraWithId(std::exchange(removeCameraId_, 0));
    else
        camera = selectedCamera();
    if (camera == nullptr) return;
    const int cameraId = camera->id;
    const QString question = tr("Are you sure you want to remove camera \"%1\"?").arg(camera->name);
    QPointer<QVRecCamerasListControl> self(this);
    Platform::showAlert(window(), question,
                        tr("All video recorded from this camera will be removed as well."),
                        {tr("Cancel"), tr("Remove")}, [self, cameraId](int chosen) {
                            if (chosen == 1 && self) self->removeCamera(cameraId);
                        });
}

void QVRecCamerasListControl::removeCamera(int cameraId) {
    if (!model_) return;
    removing_ = true;
    updateButtons();
    QPointer<QVRecCamerasListControl> self(this);
    model_->cameras().remove(cameraId, [self](const StoreOutcome& outcome) {
        if (!self) return;
        self->removing_ = false;
        if (outcome.ok()) {
            self->refresh();
            return;
        }
        self->setStatusMessage(tr(kRemoveFailedTitle));
        self->updateButtons();
        Viewer::raiseAlert(self->log_.get(), __FILE__, __LINE__, self->server_->container(),
                           tr(kRemoveFailedTitle), outcome.text, {}, {});
    });
}

}  // namespace Ui::Settings
