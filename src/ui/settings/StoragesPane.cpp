#include "ui/settings/StoragesPane.h"

#include <QHeaderView>
#include <QPointer>
#include <QProgressBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

#include "QVLib/Container/ParamName.h"
#include "platform/widgets/Sheets.h"
#include "ui/settings/StorageUserRules.h"
#include "ui/theme/Theme.h"
#include "viewer/log/Logger.h"

namespace Ui::Settings {

namespace {

using QVLib::ContainerType;
using QVLib::ParamName;

constexpr int kColumnCount = 5;
// The gauge's steps: the level 0 .. 10 in tenths.
constexpr int kGaugeSteps = 100;

}  // namespace

QVRecStoragesControl::QVRecStoragesControl(std::shared_ptr<Bridge::QVMIServer> server,
                                           std::shared_ptr<Viewer::Logger> log, QWidget* parent)
    : QWidget(parent),
      server_(std::move(server)),
      log_(std::move(log)),
      table_(new QTableWidget(0, kColumnCount, this)) {
    if (!server_ || server_->container() == nullptr) throw std::logic_error("nil in QVRecStoragesControl");
    canAddFolder_ = server_->container()->getParam(ParamName::L, true) == "local";
    table_->setHorizontalHeaderLabels(
        {tr("Record"), tr("Location"), tr("Size (GB)"), tr("Free"), tr("Used")});
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Long paths keep their start and their end on one line.
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(columnOf(2), QHeaderView::Stretch);
    table_->setColumnWidth(columnOf(1), 60);
    table_->setColumnWidth(columnOf(3), 80);
    table_->setColumnWidth(columnOf(4), 130);
    table_->setColumnWidth(columnOf(5), 120);
    QVMacTheme::setListViewColors(*table_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    connect(table_, &QTableWidget::itemChanged, this, &QVRecStoragesControl::itemChanged);
}

QVRecStoragesControl::~QVRecStoragesControl() = default;

QVLib::Container* QVRecStoragesControl::storagesGroup() const {
    return server_->container()->getNamedChild(ContainerType::Storages);
}

void QVRecStoragesControl::refresh() {
    listRequest_ = server_->job(Bridge::RecorderOps::ListStorages);
    listRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(listRequest_);
        if (!reply.ok() || reply.list == nullptr) {
            // The table keeps its rows (and stays off after an update).
            Viewer::raiseAlert(log_.get(), __FILE__, __LINE__, server_->container(), tr(kListFailedTitle),
                               QString::fromStdString(reply.error.value_or("")), {}, {});
            return;
        }
        QVLib::AutoContainer list = QVLib::Container::create();
        for (const QVLib::Container* child : reply.list->getChildren())
            list->createChild()->copyParams(child);
        server_->container()->setNamedChild(ContainerType::Storages, list.get());
        reload();
        table_->setEnabled(true);
    });
}

void QVRecStoragesControl::reload() {
    reloading_ = true;
    const QVLib::Container* group = storagesGroup();
    table_->setRowCount(group->getChildCount());
    const QColor textColour = QVMacTheme::currentTheme().listViewTextColor();
    for (int row = 0; row < group->getChildCount(); ++row) {
        const QVLib::Container* storage = group->getChild(row);
        auto* check = new QTableWidgetItem;
        check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        check->setCheckState(storageCellValue(storage, 1).toBool() ? Qt::Checked : Qt::Unchecked);
        table_->setItem(row, columnOf(1), check);
        for (int id = 2; id <= 4; ++id) {
            auto* item = new QTableWidgetItem(storageCellValue(storage, id).toString());
            item->setFlags(Qt::ItemIsEnabled);
            item->setForeground(textColour);
            if (id != 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table_->setItem(row, columnOf(id), item);
        }
        const QVariant gauge = storageCellValue(storage, 5);
        auto* bar = new QProgressBar;
        bar->setRange(0, kGaugeSteps);
        bar->setTextVisible(false);
        // A storage of unknown size shows an empty gauge.
        bar->setValue(gauge.isValid()
                          ? std::clamp(static_cast<int>(gauge.toDouble() * 10.0 + 0.5), 0, kGaugeSteps)
                          : 0);
        table_->setCellWidget(row, columnOf(5), bar);
    }
    reloading_ = false;
}

void QVRecStoragesControl::itemChanged(QTableWidgetItem* item) {
    if (reloading_ || item->column() != columnOf(1)) return;
    const bool on = item->checkState() == Qt::Checked;
    const int row = item->row();
    // The box shows the recorder's state until the change is confirmed and
    // the new list arrives.
    reloading_ = true;
    item->setCheckState(on ? Qt::Unchecked : Qt::Checked);
    reloading_ = false;
    setRecording(row, on);
}

void QVRecStoragesControl::setRecording(int row, bool on) {
    QVLib::Container* storage = storagesGroup()->getChild(row);
    if (storage == nullptr) return;
    QVLib::AutoContainer held(storage);
    if (on) {
        sendUpdate(storage, true);
        return;
    }
    const QString title =
        tr(kStopQuestion).arg(QString::fromStdString(storage->getParam(ParamName::Name, true)));
    QPointer<QVRecStoragesControl> self(this);
    Platform::showAlert(window(), title, tr(kStopWarning), {tr("Cancel"), tr("Remove")},
                        [self, held](int chosen) {
                            if (chosen != 1 || !self) return;
                            // The list may have been replaced meanwhile: only
                            // a storage still listed is sent.
                            if (!self->storagesGroup()->hasChild(held.get())) return;
                            self->sendUpdate(held.get(), false);
                        });
}

void QVRecStoragesControl::sendUpdate(QVLib::Container* storage, bool on) {
    storage->setParamInt(ParamName::IsRecording, on ? 1 : 0);
    table_->setEnabled(false);
    updateStorageRequest_ = server_->job(Bridge::RecorderRequest::about(
        Bridge::RecorderOps::UpdateStorage, storage, Bridge::RecorderRequest::containerBody(storage)));
    updateStorageRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(updateStorageRequest_);
        if (!reply.ok())
            Viewer::raiseAlert(log_.get(), __FILE__, __LINE__, server_->container(), tr(kUpdateFailedTitle),
                               QString::fromStdString(*reply.error), {}, {});
        // The recorder's state, changed or not, comes back with the list.
        refresh();
    });
}

}  // namespace Ui::Settings
