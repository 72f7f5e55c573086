#include "ui/settings/SchedulesPane.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <stdexcept>

#include "QVLib/Container/ParamName.h"
#include "platform/widgets/Sheets.h"
#include "ui/settings/ScheduleEditor.h"
#include "ui/theme/Theme.h"
#include "viewer/log/Logger.h"

namespace Ui::Settings {

namespace {

using QVLib::ContainerType;
using QVLib::ParamName;

// The table's columns; each identifier is a parameter key.
const char* const kColumns[] = {"Name", "Comment"};

bool isUserSchedule(const QVLib::Container* schedule) {
    return schedule->getParamInt(ParamName::Optional, true) != 0;
}

}  // namespace

// ---- The sheet --------------------------------------------------------------

QVRecEditScheduleSheet::QVRecEditScheduleSheet(std::shared_ptr<Bridge::QVMIServer> server,
                                               std::shared_ptr<Viewer::Logger> log,
                                               QVLib::Container* schedule, bool isAdding, QWidget* parent)
    : QDialog(parent),
      server_(std::move(server)),
      log_(std::move(log)),
      schedule_(schedule),
      isAdding_(isAdding),
      scheduleControl_(new QVScheduleControl(this)),
      nameControl_(new QLineEdit(this)),
      status_(new QLabel(this)),
      saveButton_(new QPushButton(isAdding ? tr("Add") : tr("Update"), this)),
      cancelButton_(new QPushButton(tr("Cancel"), this)) {
    if (!server_ || server_->container() == nullptr || !schedule_)
        throw std::logic_error("null in QVRecEditScheduleSheet");
    setWindowTitle(isAdding ? tr("Add Schedule") : tr("Edit Schedule"));
    isReadOnly_ = !isAdding && !isUserSchedule(schedule_.get());

    auto* labelName = new QLabel(tr("Name:"), this);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(labelName);
    nameRow->addWidget(nameControl_, 1);
    status_->setWordWrap(true);
    status_->setStyleSheet(QStringLiteral("color: #b00000"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(saveButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(nameRow);
    layout->addWidget(scheduleControl_, 1);
    layout->addLayout(buttons);
    resize(720, 340);

    scheduleControl_->setSchedule(schedule_->getParam(ParamName::Schedule, true));
    nameControl_->setText(QString::fromStdString(schedule_->getParam(ParamName::Name, true)));
    saveButton_->setDefault(true);
    // A built-in schedule is shown, not edited.
    nameControl_->setReadOnly(isReadOnly_);
    scheduleControl_->setReadOnly(isReadOnly_);
    saveButton_->setEnabled(!isReadOnly_);
    QVMacTheme::setSheetBackColor(*this);
    QVMacTheme::setSheetControlsColor({labelName, nameControl_});

    connect(saveButton_, &QPushButton::clicked, this, &QVRecEditScheduleSheet::onSave);
    connect(cancelButton_, &QPushButton::clicked, this, &QVRecEditScheduleSheet::onCancel);
}

QVRecEditScheduleSheet::~QVRecEditScheduleSheet() = default;

void QVRecEditScheduleSheet::onSave() {
    if (isReadOnly_ || saveRequest_) return;
    // A copy of every parameter, so an existing schedule keeps its Id.
    QVLib::AutoContainer copy = QVLib::Container::create();
    copy->copyParams(schedule_.get());
    copy->setParam(ParamName::Name, nameControl_->text().toStdString());
    copy->setParam(ParamName::Schedule, scheduleControl_->schedule());
    saveButton_->setEnabled(false);
    status_->clear();
    const std::string body = Bridge::RecorderRequest::containerBody(copy.get());
    saveRequest_ = isAdding_ ? server_->job({Bridge::RecorderOps::AddSchedule, body})
                             : server_->job(Bridge::RecorderRequest::about(
                                   Bridge::RecorderOps::UpdateSchedule, copy.get(), body));
    const char* title = isAdding_ ? kAddFailedTitle : kUpdateFailedTitle;
    saveRequest_->start([this, title](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(saveRequest_);
        if (reply.ok())
            accept();
        else
            failed(title, *reply.error);
    });
}

void QVRecEditScheduleSheet::failed(const char* title, const std::string& error) {
    // The sheet stays open with the user's edits, to try again or cancel.
    status_->setText(QStringLiteral("%1 %2").arg(tr(title), QString::fromStdString(error)));
    saveButton_->setEnabled(true);
    Viewer::raiseAlert(log_.get(), __FILE__, __LINE__, schedule_.get(), tr(title),
                       QString::fromStdString(error), {}, {});
}

void QVRecEditScheduleSheet::onCancel() {
    saveRequest_.reset();
    reject();
}

// ---- The list ---------------------------------------------------------------

QVRecSchedulesListControl::QVRecSchedulesListControl(std::shared_ptr<Bridge::QVMIServer> server,
                                                     std::shared_ptr<Viewer::Logger> log, QWidget* parent)
    : QWidget(parent),
      server_(std::move(server)),
      log_(std::move(log)),
      table_(new QTableWidget(0, 2, this)),
      addButton_(new QPushButton(tr("Add"), this)),
      editButton_(new QPushButton(tr("Edit"), this)),
      removeButton_(new QPushButton(tr("Remove"), this)) {
    if (!server_ || server_->container() == nullptr) throw std::logic_error("zero server");
    table_->setHorizontalHeaderLabels({tr("Name"), tr("Used by")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(0, 220);
    QVMacTheme::setListViewColors(*table_);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addButton_);
    buttons->addWidget(editButton_);
    buttons->addWidget(removeButton_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);

    connect(addButton_, &QPushButton::clicked, this, &QVRecSchedulesListControl::onAdd);
    connect(editButton_, &QPushButton::clicked, this, &QVRecSchedulesListControl::onEdit);
    connect(removeButton_, &QPushButton::clicked, this, &QVRecSchedulesListControl::onRemove);
    connect(table_, &QTableWidget::itemSelectionChanged, this,
            &QVRecSchedulesListControl::enableEditRemoveButtons);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] {
        if (editButton_->isEnabled()) onEdit();
    });
    enableEditRemoveButtons();
}

QVRecSchedulesListControl::~QVRecSchedulesListControl() = default;

QVLib::Container* QVRecSchedulesListControl::schedulesGroup() const {
    return server_->container()->getNamedChild(ContainerType::Schedules);
}

void QVRecSchedulesListControl::refresh() {
    listRequest_ = server_->job(Bridge::RecorderOps::ListSchedules);
    listRequest_->start([this](const Bridge::RecorderReply& reply) {
        std::unique_ptr<Bridge::RecorderJob> done = std::move(listRequest_);
        if (reply.ok() && reply.list != nullptr) {
            QVLib::AutoContainer list = QVLib::Container::create();
            for (QVLib::Container* child : reply.list->getChildren()) {
                QVLib::Container* schedule = list->createChild();
                schedule->copyParams(child);
            }
            server_->container()->setNamedChild(ContainerType::Schedules, list.get());
            reload();
        } else {
            // The table keeps what it showed.
            Viewer::raiseAlert(log_.get(), __FILE__, __LINE__, server_->container(), tr(kListFailedTitle),
                               QString::fromStdString(reply.error.value_or("")), {}, {});
        }
        enableEditRemoveButtons();
    });
}

void QVRecSchedulesListControl::reload() {
    const int selected = table_->currentRow();
    QVLib::Container* group = schedulesGroup();
    table_->setRowCount(group->getChildCount());
    const QColor textColour = QVMacTheme::currentTheme().listViewTextColor();
    for (int row = 0; row < group->getChildCount(); ++row) {
        const QVLib::Container* schedule = group->getChild(row);
        for (int column = 0; column < 2; ++column) {
            const ParamName id = QVLib::getParamByKey(kColumns[column]);
            const std::string value = schedule->getParam(id, true);
            auto* item = new QTableWidgetItem(id == ParamName::Comment ? scheduleUsersText(value)
                                                                       : QString::fromStdString(value));
            item->setData(Qt::UserRole, QString::fromLatin1(kColumns[column]));
            // The recorder's own schedules read as titles.
            if (!isUserSchedule(schedule)) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            item->setForeground(textColour);
            table_->setItem(row, column, item);
        }
    }
    if (selected >= 0 && selected < table_->rowCount()) table_->selectRow(selected);
}

QVLib::Container* QVRecSchedulesListControl::selectedSchedule(bool logMissing) {
    const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
    if (ranges.isEmpty()) return nullptr;
    const int row = ranges.first().topRow();
    QVLib::Container* schedule = schedulesGroup()->getChild(row);
    if (schedule == nullptr && logMissing)
        Viewer::Logger::logErrorInt(
            __FILE__, __LINE__, QString::number(schedulesGroup()->getChildCount()) + " schedules, row", row);
    return schedule;
}

void QVRecSchedulesListControl::enableEditRemoveButtons() {
    editButton_->setEnabled(false);
    removeButton_->setEnabled(false);
    const QVLib::Container* schedule = selectedSchedule(false);
    if (schedule == nullptr) return;
    const bool user = isUserSchedule(schedule);
    editButton_->setEnabled(user);
    removeButton_->setEnabled(user && schedule->getParam(ParamName::Comment, true).empty());
}

void QVRecSchedulesListControl::openScheduleSheet(QVLib::Container* schedule, bool adding) {
    if (sheet_ != nullptr) return;
    sheet_ = new QVRecEditScheduleSheet(server_, log_, schedule, adding, this);
    Platform::openSheet(sheet_, [this](int) {
        sheet_ = nullptr;
        refresh();
    });
}

void QVRecSchedulesListControl::onAdd() {
    QVLib::AutoContainer schedule = QVLib::Container::create();
    schedule->setParam(ParamName::Name, kNewScheduleName);
    schedule->setParam(ParamName::Schedule, alwaysSchedule());
    openScheduleSheet(schedule.get(), true);
}

void QVRecSchedulesListControl::onEdit() {
    QVLib::Container* schedule = selectedSchedule(true);
    if (schedule == nullptr) {
        editButton_->setEnabled(false);
        removeButton_->setEnabled(false);
        return;
    }
    openScheduleSheet(schedule, false);
}

void QVRecSchedulesListControl::onRemove() {
    QVLib::Container* schedule = selectedSchedule(true);
    if (schedule == nullptr) {
        editButton_->setEnabled(false);
        removeButton_->setEnabled(false);
        return;
    }
    QVLib::AutoContainer held(schedule);
    const QString question = tr("Are you sure you want to remove schedule \"%1\"?")
                                 .arg(QString::fromStdString(schedule->getParam(ParamName::Name, true)));
    QPointer<QVRecSchedulesListControl> self(this);
    Platform::showAlert(window(), question, QString(), {tr("Cancel"), tr("Remove")},
                        [self, held](int chosen) {
                            if (chosen != 1 || !self) return;
                            self->removeSchedule(held.get());
                        });
}

void QVRecSchedulesListControl::removeSchedule(QVLib::Container* schedule) {
    {
        removeRequest_ =
            server_->job(Bridge::RecorderRequest::about(Bridge::RecorderOps::RemoveSchedule, schedule));
        removeRequest_->start([this](const Bridge::RecorderReply& reply) {
            std::unique_ptr<Bridge::RecorderJob> done = std::move(removeRequest_);
            if (!reply.ok())
                Viewer::raiseAlert(log_.get(), __FILE__, __LINE__, server_->container(),
                                   tr(kRemoveFailedTitle), QString::fromStdString(*reply.error), {}, {});
            refresh();
        });
    }
}

}  // namespace Ui::Settings
