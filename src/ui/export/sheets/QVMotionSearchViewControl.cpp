#include "ui/export/sheets/QVMotionSearchViewControl.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

#include "bridge/wrappers/events/QVEventRecord.h"

namespace Ui::Export {

namespace {

constexpr qint64 kSearchReferenceOffset = 978307200;  // seconds from 1970 to 2001

QDateTime searchDateTime(double referenceSeconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(
        std::llround((referenceSeconds + static_cast<double>(kSearchReferenceOffset)) * 1000.0)));
}

double searchReference(const QDateTime& time) {
    return static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0 -
           static_cast<double>(kSearchReferenceOffset);
}

constexpr int kRegionsTag = 0;
constexpr int kWholeTag = 1;

}  // namespace

QVMotionSearchViewControl::QVMotionSearchViewControl(Bridge::QVMIServer* server,
                                                     Viewer::IQVStreamingClient* client,
                                                     QVLib::Container* camera,
                                                     Platform::ITimerService& timers,
                                                     MotionSearchDelegate* delegate, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("QVMotionSearchViewControl"));
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("titleMessage"));
    title_->setWordWrap(true);
    layout->addWidget(title_);

    auto* form = new QFormLayout;
    startPicker_ = new QDateTimeEdit(this);
    startPicker_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    endPicker_ = new QDateTimeEdit(this);
    endPicker_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    sensitivity_ = new QComboBox(this);
    for (const char* title : kSensitivityTitles) sensitivity_->addItem(tr(title));
    tzLabel_ = new QLabel(tr("Schedule:"), this);
    tzControl_ = new QComboBox(this);
    form->addRow(tr("From:"), startPicker_);
    form->addRow(tr("To:"), endPicker_);
    form->addRow(tr("Sensitivity:"), sensitivity_);
    form->addRow(tzLabel_, tzControl_);
    layout->addLayout(form);

    auto* whole = new QRadioButton(tr("Whole picture"), this);
    auto* regions = new QRadioButton(tr("Regions"), this);
    wholeScreen_ = new QButtonGroup(this);
    wholeScreen_->addButton(whole, kWholeTag);
    wholeScreen_->addButton(regions, kRegionsTag);
    whole->setChecked(true);
    auto* radios = new QHBoxLayout;
    radios->addWidget(whole);
    radios->addWidget(regions);
    layout->addLayout(radios);

    polygons_ = new QTableWidget(0, 1, this);
    polygons_->horizontalHeader()->hide();
    polygons_->horizontalHeader()->setStretchLastSection(true);
    polygons_->verticalHeader()->hide();
    polygons_->setSelectionBehavior(QAbstractItemView::SelectRows);
    polygons_->setSelectionMode(QAbstractItemView::SingleSelection);
    polygons_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    polygons_->setMaximumHeight(90);
    layout->addWidget(polygons_);
    auto* polygonButtons = new QHBoxLayout;
    addButton_ = new QPushButton(tr("Add Region"), this);
    removeButton_ = new QPushButton(tr("Remove Region"), this);
    polygonButtons->addWidget(addButton_);
    polygonButtons->addWidget(removeButton_);
    layout->addLayout(polygonButtons);

    progress_ = new QProgressBar(this);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    layout->addWidget(progress_);
    scanButton_ = new QPushButton(this);
    scanButton_->setObjectName(QStringLiteral("scanButton"));
    layout->addWidget(scanButton_);
    layout->addStretch(1);

    search_ = std::make_unique<MotionSearch>(server, client, camera, timers, delegate);
    search_->changed = [this] { refresh(); };
    startPicker_->setDateTime(searchDateTime(search_->startDate()));
    endPicker_->setDateTime(searchDateTime(search_->endDate()));
    sensitivity_->setCurrentIndex(search_->sensitivityIndex());

    connect(scanButton_, &QPushButton::clicked, this, [this] {
        pushSettings();
        search_->onScan();
    });
    connect(addButton_, &QPushButton::clicked, this, [this] { search_->onAdd(); });
    connect(removeButton_, &QPushButton::clicked, this, [this] { search_->onRemove(); });
    connect(wholeScreen_, &QButtonGroup::idClicked, this,
            [this](int id) { search_->setUseWholeScreen(id != kRegionsTag); });
    connect(polygons_, &QTableWidget::itemSelectionChanged, this, [this] {
        if (refreshing_) return;
        std::vector<int> rows;
        for (const QModelIndex& index : polygons_->selectionModel()->selectedRows())
            rows.push_back(index.row());
        search_->setSelectedRows(rows);
    });
    refresh();
}

QVMotionSearchViewControl::~QVMotionSearchViewControl() {
    search_->changed = nullptr;
    search_->close();
}

void QVMotionSearchViewControl::setSpan(double startTime, double endTime) {
    search_->setStartDate(startTime);
    search_->setEndDate(endTime);
    startPicker_->setDateTime(searchDateTime(startTime));
    endPicker_->setDateTime(searchDateTime(endTime));
}

void QVMotionSearchViewControl::pushSettings() {
    if (search_->isScanning()) return;
    search_->setStartDate(searchReference(startPicker_->dateTime()));
    search_->setEndDate(searchReference(endPicker_->dateTime()));
    search_->setSensitivityIndex(sensitivity_->currentIndex());
    search_->setScheduleIndex(tzControl_->currentIndex());
}

void QVMotionSearchViewControl::refresh() {
    refreshing_ = true;
    title_->setText(search_->titleMessage());
    scanButton_->setText(search_->startButtonName());
    progress_->setValue(search_->searchProgress());
    const bool idle = !search_->isScanning();
    for (QWidget* w : {static_cast<QWidget*>(startPicker_), static_cast<QWidget*>(endPicker_),
                       static_cast<QWidget*>(sensitivity_), static_cast<QWidget*>(tzControl_)})
        w->setEnabled(idle);
    const auto& schedules = search_->schedules();
    tzLabel_->setVisible(schedules.has_value());
    tzControl_->setVisible(schedules.has_value());
    if (schedules && tzControl_->count() != static_cast<int>(schedules->size())) {
        tzControl_->clear();
        for (const MotionSearch::Schedule& s : *schedules) tzControl_->addItem(s.name);
        tzControl_->setCurrentIndex(0);
    }
    const bool regions = !search_->useWholeScreen();
    polygons_->setVisible(regions);
    addButton_->setVisible(regions);
    removeButton_->setVisible(regions);
    addButton_->setEnabled(search_->canAddPolygon());
    removeButton_->setEnabled(search_->canRemovePolygon());
    const int count = search_->polygonCount();
    if (polygons_->rowCount() != count) {
        polygons_->setRowCount(count);
        for (int row = 0; row < count; ++row)
            polygons_->setItem(row, 0, new QTableWidgetItem(tr("Region %1").arg(row + 1)));
    }
    refreshing_ = false;
}

MotionSearchWindow::MotionSearchWindow(Bridge::QVMIServer* server, Viewer::IQVStreamingClient* client,
                                       QVLib::Container* camera, Platform::ITimerService& timers,
                                       QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("MotionSearchWindow"));
    const QString name =
        camera ? QString::fromStdString(camera->getParam(QVLib::ParamName::Name, true)) : QString();
    setWindowTitle(name.isEmpty() ? tr("Motion Scan") : tr("Motion Scan - %1").arg(name));
    auto* layout = new QHBoxLayout(this);
    pane_ = new QVMotionSearchViewControl(server, client, camera, timers, this, this);
    pane_->setMinimumWidth(320);
    layout->addWidget(pane_);
    events_ = new QListWidget(this);
    events_->setObjectName(QStringLiteral("eventList"));
    events_->setIconSize(QSize(160, 120));
    events_->setMinimumWidth(360);
    layout->addWidget(events_, 1);
    const auto previous = pane_->search().changed;
    pane_->search().changed = [this, previous] {
        if (previous) previous();
        fillEvents();
    };
    resize(820, 520);
}

MotionSearchWindow::~MotionSearchWindow() = default;

void MotionSearchWindow::motionSearchOnImageLoaded(int /*eventId*/) {
    fillEvents();
}

void MotionSearchWindow::fillEvents() {
    const Viewer::EventRecordList& found = pane_->search().events();
    if (events_->count() > static_cast<int>(found.size())) events_->clear();
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& event = found[i];
        const QString text = Bridge::QVEventFriendlyName::nameForEvent(event->type()) + QStringLiteral("\n") +
                             searchDateTime(event->time()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QImage picture = event->imageWithRects();
        QListWidgetItem* item = static_cast<int>(i) < events_->count() ? events_->item(static_cast<int>(i))
                                                                       : new QListWidgetItem(events_);
        item->setText(text);
        if (!picture.isNull())
            item->setIcon(
                QIcon(QPixmap::fromImage(picture.scaled(events_->iconSize(), Qt::KeepAspectRatio))));
    }
}

void MotionSearchWindow::closeEvent(QCloseEvent* event) {
    pane_->close();
    QWidget::closeEvent(event);
}

MotionSearchWindow* openMotionSearchWindow(QWidget* parent, Bridge::QVMIServer* server,
                                           Viewer::IQVStreamingClient* client, QVLib::Container* camera,
                                           double startTime, double endTime,
                                           Platform::ITimerService& timers) {
    auto* window = new MotionSearchWindow(server, client, camera, timers, parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->pane()->setSpan(startTime, endTime);
    window->show();
    return window;
}

}  // namespace Ui::Export
