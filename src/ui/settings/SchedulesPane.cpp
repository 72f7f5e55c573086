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

#include "platform/widgets/Sheets.h"
#include "ui/settings/ScheduleEditor.h"
#include "ui/theme/Theme.h"
#include "viewer/log/Logger.h"

namespace Ui::Settings {

namespace {

using Viewer::Recorder::ScheduleRecord;
using Viewer::Recorder::StoreOutcome;

// The table's columns, as the cells' identifiers.
const char* const kColumns[] = {"Name", "Comment"};

}  // namespace

// ---- The sheet --------------------------------------------------------------

QVRecEditScheduleSheet::QVRecEditScheduleSheet(Viewer::Recorder::ScheduleStore& store,
                                               std::shared_ptr<Viewer::Logger> log, ScheduleRecord schedule,
                                               bool isAdding, QWidget* parent)
    : QDialog(parent),
      store_(&store),
      log_(std::move(log)),
      schedule_(std::move(schedule)),
      isAdding_(isAdding),
      scheduleControl_(new QVScheduleControl(this)),
      nameControl_(new QLineEdit(this)),
      status_(new QLabel(this)),
      saveButton_(new QPushButton(isAdding ? tr("Add") : tr("Update"), this)),
      cancelButton_(new QPushButton(tr("Cancel"), this)) {
    setWindowTitle(isAdding ? tr("Add Schedule") : tr("Edit Schedule"));
    isReadOnly_ = !isAdding && !schedule_.userMade;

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

    scheduleControl_->setSchedule(schedule_.week.toStdString());
    nameControl_->setText(schedule_.name);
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
    if (isReadOnly_ || saving_ || !store_) return;
    // The store sends the schedule as the recorder listed it, so an existing
    // schedule keeps its Id and the members the sheet does not edit.
    ScheduleRecord saved = schedule_;
    saved.name = nameControl_->text();
    saved.week = QString::fromStdString(scheduleControl_->schedule());
    saveButton_->setEnabled(false);
    status_->clear();
    saving_ = true;
    const char* title = isAdding_ ? kAddFailedTitle : kUpdateFailedTitle;
    QPointer<QVRecEditScheduleSheet> self(this);
    const auto done = [self, title](const StoreOutcome& outcome) {
        // A sheet cancelled meanwhile hears nothing.
        if (!self || !self->saving_) return;
        self->saving_ = false;
        if (outcome.ok())
            self->accept();
        else
            self->failed(title, outcome.text);
    };
    if (isAdding_)
        store_->add(saved, done);
    else
        store_->update(saved, done);
}

void QVRecEditScheduleSheet::failed(const char* title, const QString& error) {
    // The sheet stays open with the user's edits, to try again or cancel.
    status_->setText(QStringLiteral("%1 %2").arg(tr(title), error));
    saveButton_->setEnabled(true);
    Viewer::raiseAlert(log_.get(), __FILE__, __LINE__, nullptr, tr(title), error, {}, {});
}

void QVRecEditScheduleSheet::onCancel() {
    saving_ = false;
    reject();
}

// ---- The list ---------------------------------------------------------------

QVRecSchedulesListControl::QVRecSchedulesListControl(std::shared_ptr<Bridge::QVMIServer> server,
                                                     std::shared_ptr<Viewer::Logger> log, QWidget* parent,
                                                     Viewer::Recorder::RecorderModel* model)
    : QWidget(parent),
      log_(std::move(log)),
      table_(new QTableWidget(0, 2, this)),
      addButton_(new QPushButton(tr("Add"), this)),
      editButton_(new QPushButton(tr("Edit"), this)),
      removeButton_(new QPushButton(tr("Remove"), this)) {
    if (!server || server->container() == nullptr) throw std::logic_error("zero server");
    if (model == nullptr) {
        ownModel_ = std::make_unique<Viewer::Recorder::RecorderModel>(std::move(server));
        model = ownModel_.get();
    }
    store_ = &model->schedules();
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
    connect(store_, &Viewer::Recorder::ResourceStore::listChanged, this, [this] {
        reload();
        enableEditRemoveButtons();
    });
    if (store_->isLoaded()) reload();
}

QVRecSchedulesListControl::~QVRecSchedulesListControl() = default;

void QVRecSchedulesListControl::refresh() {
    if (!store_) return;
    QPointer<QVRecSchedulesListControl> self(this);
    store_->refresh([self](const StoreOutcome& outcome) {
        if (!self) return;
        // The table keeps what it showed.
        if (!outcome.ok())
            Viewer::raiseAlert(self->log_.get(), __FILE__, __LINE__, nullptr, tr(kListFailedTitle),
                               outcome.text, {}, {});
        self->enableEditRemoveButtons();
    });
}

void QVRecSchedulesListControl::reload() {
    if (!store_) return;
    const int selected = table_->currentRow();
    const std::vector<ScheduleRecord>& schedules = store_->records();
    table_->setRowCount(static_cast<int>(schedules.size()));
    const QColor textColour = QVMacTheme::currentTheme().listViewTextColor();
    for (int row = 0; row < table_->rowCount(); ++row) {
        const ScheduleRecord& schedule = schedules[static_cast<std::size_t>(row)];
        for (int column = 0; column < 2; ++column) {
            const bool comment = column == 1;
            auto* item = new QTableWidgetItem(comment ? scheduleUsersText(schedule.comment.toStdString())
                                                      : schedule.name);
            item->setData(Qt::UserRole, QString::fromLatin1(kColumns[column]));
            // The recorder's own schedules read as titles.
            if (!schedule.userMade) {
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

const ScheduleRecord* QVRecSchedulesListControl::selectedSchedule(bool logMissing) const {
    const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
    if (ranges.isEmpty() || !store_) return nullptr;
    const int row = ranges.first().topRow();
    const int count = store_->count();
    if (row >= 0 && row < count) return &store_->records()[static_cast<std::size_t>(row)];
    if (logMissing)
        Viewer::Logger::logErrorInt(__FILE__, __LINE__, QString::number(count) + " schedules, row", row);
    return nullptr;
}

void QVRecSchedulesListControl::enableEditRemoveButtons() {
    editButton_->setEnabled(false);
    removeButton_->setEnabled(false);
    const ScheduleRecord* schedule = selectedSchedule(false);
    if (schedule == nullptr) return;
    editButton_->setEnabled(schedule->userMade);
    removeButton_->setEnabled(schedule->userMade && schedule->comment.isEmpty());
}

void QVRecSchedulesListControl::openScheduleSheet(const ScheduleRecord& schedule, bool adding) {
    if (sheet_ != nullptr || !store_) return;
    sheet_ = new QVRecEditScheduleSheet(*store_, log_, schedule, adding, this);
    Platform::openSheet(sheet_, [this](int code) {
        sheet_ = nullptr;
        // A saved schedule: the store reads the list again itself.
        if (code != QDialog::Accepted) refresh();
    });
}

void QVRecSchedulesListControl::onAdd() {
    ScheduleRecord schedule;
    schedule.name = QString::fromLatin1(kNewScheduleName);
    schedule.week = QString::fromStdString(alwaysSchedule());
    schedule.userMade = true;
    openScheduleSheet(schedule, true);
}

void QVRecSchedulesListControl::onEdit() {
    const ScheduleRecord* schedule = selectedSchedule(true);
    if (schedule == nullptr) {
        editButton_->setEnabled(false);
        removeButton_->setEnabled(false);
        return;
    }
    openScheduleSheet(*schedule, false);
}

void QVRecSchedulesListControl::onRemove() {
    const ScheduleRecord* schedule = selectedSchedule(true);
    if (schedule == nullptr) {
        editButton_->setEnabled(false);
        removeButton_->setEnabled(false);
        return;
    }
    const int scheduleId = schedule->id;
    const QString question = tr("Are you sure you want to remove schedule \"%1\"?").arg(schedule->name);
    QPointer<QVRecSchedulesListControl> self(this);
    Platform::showAlert(window(), question, QString(), {tr("Cancel"), tr("Remove")},
                        [self, scheduleId](int chosen) {
                            if (chosen != 1 || !self) return;
                            self->removeSchedule(scheduleId);
                        });
}

void QVRecSchedulesListControl::removeSchedule(int scheduleId) {
    if (!store_) return;
    QPointer<QVRecSchedulesListControl> self(this);
    store_->remove(scheduleId, [self](const StoreOutcome& outcome) {
        if (!self || outcome.ok()) return;
        // A removal the recorder took is read back by the store itself.
        Viewer::raiseAlert(self->log_.get(), __FILE__, __LINE__, nullptr, tr(kRemoveFailedTitle),
                           outcome.text, {}, {});
        self->refresh();
    });
}

}  // namespace Ui::Settings
