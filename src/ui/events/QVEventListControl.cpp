#include "ui/events/QVEventListControl.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/VideoSample.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "platform/core/Timers.h"
#include "viewer/log/Logger.h"
#include "QVLib/Util/LogLevel.h"

namespace Ui {

namespace {

constexpr const char* kSource = "QVEventListControl";
constexpr int kThumbWidth = 80;
constexpr int kThumbHeight = 60;
constexpr std::chrono::milliseconds kSelectDelay{10};
// Seconds from 1970-01-01 to 2001-01-01.
constexpr qint64 kReferenceEpoch = 978307200;
// The title carries no title line for these: their own texts stand instead.
constexpr int kCustomType = 103;
constexpr int kAlarmType = 105;
constexpr int kTitleRole = Qt::UserRole + 1;
// Seconds of rounding between an event's time and its stored duration.
constexpr double kClosingEndTolerance = 0.002;

// Whether the end event is the one that closed the start event, whose
// duration the recorder counts in whole seconds.
bool closes(const Bridge::QVEventRecord& start, const Bridge::QVEventRecord& end) {
    const double after = end.time() - (start.time() + start.duration());
    return after > -kClosingEndTolerance && after < 1 + kClosingEndTolerance;
}

bool isCustom(int type) {
    return type == kCustomType || type == kAlarmType;
}

// A local date in the short style and a time with seconds.
QString dateText(double time) {
    const QDateTime when =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround((time + kReferenceEpoch) * 1000.0)));
    const QLocale locale;
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // The long style names the zone; the medium one does not.
    timeFormat.remove(QStringLiteral(" t")).remove(QStringLiteral("t ")).remove(u't');
    return locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(when.time(), timeFormat.trimmed());
}

void paintAttributed(QPainter& painter, const AttributedString& text, const QRectF& area) {
    // Lines break at separators, not at newlines; both are one character, so
    // the format ranges still fit.
    QString lines = text.text;
    lines.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(lines, painter.font());
    layout.setFormats(QList<QTextLayout::FormatRange>(text.formats.begin(), text.formats.end()));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(area.width());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    const double top = area.top() + std::max(0.0, (area.height() - y) / 2);
    painter.save();
    painter.setClipRect(area);
    layout.draw(&painter, QPointF(area.left(), top));
    painter.restore();
}

}  // namespace

// ---- The table ----

void QVEventTableView::mousePressEvent(QMouseEvent* event) {
    clickedColumn_ = columnAt(static_cast<int>(event->position().x()));
    QTableView::mousePressEvent(event);
}

// The data source: rows newest first.
class QVEventListControl::Model final : public QAbstractTableModel {
  public:
    explicit Model(QVEventListControl& list) : QAbstractTableModel(&list), list_(list) {}

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(list_.events_.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return section == kImageColumn ? QStringLiteral("image") : QStringLiteral("desc");
    }

    QVariant data(const QModelIndex& index, int role) const override {
        try {
            const EventPtr event = list_.eventAtRow(index.row());
            if (!event) return {};
            if (index.column() == kImageColumn && role == Qt::DecorationRole) return thumbnail(event);
            if (index.column() == kDescColumn && role == Qt::DisplayRole)
                return list_.attributedTitleFromEvent(event).text;
            if (index.column() == kDescColumn && role == kTitleRole)
                return QVariant::fromValue(list_.attributedTitleFromEvent(event));
            // The column may be too narrow for the whole title.
            if (index.column() == kDescColumn && role == Qt::ToolTipRole)
                return richTextFromAttributed(list_.attributedTitleFromEvent(event));
            if (role == Qt::SizeHintRole)
                return QSize(index.column() == kImageColumn ? kThumbWidth : 200, kThumbHeight);
        } catch (const std::exception& e) {
            Viewer::Logger::logException(QVLib::LogTag::Events, kSource, __LINE__, e,
                                         QStringLiteral("table value"));
        }
        return {};
    }

    void reload() {
        beginResetModel();
        endResetModel();
    }

  private:
    QVariant thumbnail(const EventPtr& event) const {
        if (!event->sample()) {
            // An end event without a picture shows none; a start event shows
            // the placeholder until its own picture comes.
            if (event->type() % 2 != 0) return {};
            event->setSample(QVLib::VideoSample::createBuiltinJpeg80x60());
            list_.askForSample(event);
        }
        const QImage image = event->imageWithRects();
        if (image.isNull()) return {};
        return QPixmap::fromImage(
            image.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }

    QVEventListControl& list_;
};

// Paints a title with its fonts and colours.
class QVEventListControl::TitleDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant value = index.data(kTitleRole);
        if (!value.canConvert<AttributedString>()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The cell's background and selection without its plain text.
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        plain.text.clear();
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, view);
        AttributedString text = value.value<AttributedString>();
        // On the selection's colour the title takes the selected-text
        // colour: red or grey letters on it cannot be read.
        if (option.state & QStyle::State_Selected) {
            const QColor selected = option.palette.color(QPalette::HighlightedText);
            for (auto& range : text.formats) range.format.setForeground(selected);
        }
        paintAttributed(*painter, text, QRectF(option.rect).adjusted(4, 2, -4, -2));
    }
};

// ---- The list ----

QVEventListControl::QVEventListControl(QVEventListCallbacks callbacks, Platform::ITimerService& timers,
                                       QWidget* parent)
    : QWidget(parent),
      callbacks_(std::move(callbacks)),
      selectLater_(std::make_unique<Platform::DelayedCall>(timers)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tView_ = new QVEventTableView(this);
    model_ = new Model(*this);
    tView_->setModel(model_);
    tView_->setItemDelegateForColumn(kDescColumn, new TitleDelegate(tView_));
    tView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tView_->horizontalHeader()->hide();
    tView_->verticalHeader()->hide();
    tView_->verticalHeader()->setDefaultSectionSize(kThumbHeight + 4);
    tView_->horizontalHeader()->resizeSection(kImageColumn, kThumbWidth + 4);
    tView_->horizontalHeader()->setStretchLastSection(true);
    tView_->setIconSize(QSize(kThumbWidth, kThumbHeight));
    layout->addWidget(tView_);
    QVMacTheme::setListViewColors(*tView_);

    connect(tView_, &QAbstractItemView::clicked, this, [this] { action(); });
    connect(tView_, &QAbstractItemView::doubleClicked, this, [this] { doubleAction(); });
    connect(tView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // While the model resets, its rows already show the new events.
        if (isReloading_) return;
        selected_ = eventsOfSelectedRows();
        selectionChanged();
    });
}

QVEventListControl::~QVEventListControl() = default;

EventPtr QVEventListControl::eventAtRow(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= events_.size()) return nullptr;
    return events_[events_.size() - 1 - static_cast<std::size_t>(row)];
}

EventPtr QVEventListControl::appendEventBeginEvent(const EventPtr& event) {
    if (!event) return nullptr;
    const int type = event->type();
    if (type % 2 != 0) {
        // The newest start of this kind for the same camera; one of another
        // camera does not stop the search.
        for (auto it = allEvents_.rbegin(); it != allEvents_.rend(); ++it) {
            const EventPtr& candidate = *it;
            if (candidate->type() != type - 1 || candidate->deviceUUID() != event->deviceUUID()) continue;
            if (candidate->duration() < 0) {
                candidate->setDuration(event->time() - candidate->time());
                return candidate;
            }
            // A start the recorder reports closed already (its list after a
            // restart) was closed by this very end event: the recorder gives
            // whole seconds, so the end lies within a second of the start's
            // end. It is paired as the live list pairs it, and not listed.
            if (closes(*candidate, *event)) return candidate;
            break;
        }
        allEvents_.push_back(event);
    }
    if (allEvents_.size() >= kMaxEvents) allEvents_.erase(allEvents_.begin());
    if (std::find(allEvents_.begin(), allEvents_.end(), event) == allEvents_.end())
        allEvents_.push_back(event);
    return nullptr;
}

void QVEventListControl::appendEvent(const EventPtr& event) {
    try {
        appendEventBeginEvent(event);
        filterEvents();
        reloadTable();
    } catch (const std::exception& e) {
        Viewer::Logger::logException(QVLib::LogTag::Events, kSource, __LINE__, e,
                                     QStringLiteral("appendEvent"));
    }
}

void QVEventListControl::setEvents(const std::vector<EventPtr>& events) {
    if (events.empty()) {
        removeAllEvents();
        return;
    }
    if (!allEvents_.empty()) {
        const int newestId = allEvents_.back()->eventId();
        const auto known = std::find_if(events.begin(), events.end(),
                                        [&](const EventPtr& e) { return e && e->eventId() == newestId; });
        if (known != events.end()) {
            for (auto it = std::next(known); it != events.end(); ++it) appendEvent(*it);
            return;
        }
    }
    allEvents_.clear();
    for (const EventPtr& event : events) appendEventBeginEvent(event);
    applyFilter();
}

void QVEventListControl::removeSelectedEvent() {
    try {
        const EventPtr selected = getSelectedEvent();
        if (!selected) return;
        // The next older event takes the removed one's row and its selection.
        const EventPtr next = eventAtRow(rowOfEvent(selected) + 1);
        events_.erase(std::remove(events_.begin(), events_.end(), selected), events_.end());
        allEvents_.erase(std::remove(allEvents_.begin(), allEvents_.end(), selected), allEvents_.end());
        reloadTable(next ? std::vector<EventPtr>{next} : std::vector<EventPtr>{});
    } catch (const std::exception& e) {
        Viewer::Logger::logException(QVLib::LogTag::Events, kSource, __LINE__, e,
                                     QStringLiteral("removeSelectedEvent"));
    }
}

void QVEventListControl::removeAllEvents() {
    allEvents_.clear();
    applyFilter();
}

void QVEventListControl::setSelectedTime(double time) {
    selectedTime_ = time;
    if (events_.empty()) return;
    for (std::size_t i = 0; i < events_.size(); ++i) {
        const EventPtr& event = events_[i];
        const double duration = event->duration();
        if (duration == 0 || !(event->time() <= time && time < event->time() + duration)) continue;
        // The row is found when the delay ends: an event that arrives in
        // the meantime moves every row down by one.
        selectLater_->start(kSelectDelay, [this, weak = std::weak_ptr<Bridge::QVEventRecord>(event)] {
            if (const int row = rowOfEvent(weak.lock()); row >= 0) selectRowSet({row});
        });
        return;
    }
}

void QVEventListControl::selectRowSet(const std::vector<int>& rows) {
    isChangingSelectionProgrammatically_ = true;
    QItemSelection selection;
    for (const int row : rows)
        if (row >= 0 && row < model_->rowCount({}))
            selection.select(model_->index(row, 0), model_->index(row, 1));
    tView_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    isChangingSelectionProgrammatically_ = false;
}

void QVEventListControl::updateEvent(int /*eventId*/) {
    reloadTable();
}

EventPtr QVEventListControl::getSelectedEvent() const {
    return selected_.empty() ? nullptr : selected_.front();
}

std::vector<EventPtr> QVEventListControl::eventsOfSelectedRows() const {
    std::vector<EventPtr> selected;
    for (const QModelIndex& index : tView_->selectionModel()->selectedRows())
        if (EventPtr event = eventAtRow(index.row())) selected.push_back(std::move(event));
    return selected;
}

int QVEventListControl::rowOfEvent(const EventPtr& event) const {
    if (!event) return -1;
    const auto it = std::find(events_.rbegin(), events_.rend(), event);
    return it == events_.rend() ? -1 : static_cast<int>(it - events_.rbegin());
}

void QVEventListControl::setFilter(const QString& filter) {
    const std::optional<QString> lowered = filter.isEmpty() ? std::nullopt : std::optional(filter.toLower());
    if (lowered == filter_) return;
    filter_ = lowered;
    applyFilter();
}

void QVEventListControl::applyFilter() {
    if (filter_)
        filterEvents();
    else
        events_ = allEvents_;
    reloadTable();
}

void QVEventListControl::filterEvents() {
    events_.clear();
    for (const EventPtr& event : allEvents_)
        if (isInFilter(event)) events_.push_back(event);
}

bool QVEventListControl::isInFilter(const EventPtr& event) {
    if (!filter_) return true;
    return attributedTitleFromEvent(event).text.toLower().contains(*filter_);
}

AttributedString QVEventListControl::attributedTitleFromEvent(const EventPtr& event) {
    const int type = event->type();
    QStringList subtitles;
    if (callbacks_.findCamera) {
        if (QVLib::Container* camera = callbacks_.findCamera(event->deviceUUID()))
            subtitles << QString::fromStdString(camera->getParam(QVLib::ParamName::Name, false));
    }
    subtitles << dateText(event->time());
    if (isCustom(type)) {
        if (!event->customTitle().isEmpty()) subtitles << event->customTitle();
        if (!event->comment().isEmpty()) subtitles << event->comment();
    }
    if (event->duration() > 0)
        subtitles << QStringLiteral("%1 seconds").arg(static_cast<int>(event->duration() + 0.5));

    const std::optional<QString> title =
        isCustom(type) ? std::nullopt : std::optional(Bridge::QVEventFriendlyName::nameForEvent(type));
    AttributedString text = QVMacTools::attributedStringWithTitle(title, subtitles);

    const QColor listText = QVMacTheme::currentTheme().listViewTextColor();
    const bool openStart = event->duration() < 0 && type % 2 == 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(text.formats.size()); ++i) {
        QColor colour = listText;
        if (type == kAlarmType || (openStart && title && i == 0)) colour = Qt::red;
        text.formats[static_cast<qsizetype>(i)].format.setForeground(colour);
    }
    return text;
}

void QVEventListControl::action() {
    if (tView_->clickedColumn() == kImageColumn) doubleAction();
}

void QVEventListControl::doubleAction() {
    if (const EventPtr event = getSelectedEvent(); event && callbacks_.onActivated)
        callbacks_.onActivated(event);
}

void QVEventListControl::reloadTable() {
    const std::vector<EventPtr> selected = selected_;
    reloadTable(selected);
}

void QVEventListControl::reloadTable(const std::vector<EventPtr>& toSelect) {
    // The selection stays on its events, whichever rows they move to as
    // newer events arrive or a filter changes; the owner hears only of a
    // selection the reload changed (an event removed or filtered out).
    const std::vector<EventPtr> before = selected_;
    isChangingSelectionProgrammatically_ = true;
    isReloading_ = true;
    model_->reload();
    isReloading_ = false;
    isChangingSelectionProgrammatically_ = false;
    std::vector<int> rows;
    for (const EventPtr& event : toSelect)
        if (const int row = rowOfEvent(event); row >= 0) rows.push_back(row);
    selectRowSet(rows);
    // An empty selection set again emits nothing.
    selected_ = eventsOfSelectedRows();
    if (selected_ != before) selectionChanged();
}

void QVEventListControl::selectionChanged() {
    if (isChangingSelectionProgrammatically_ || !callbacks_.onSelected) return;
    callbacks_.onSelected(getSelectedEvent());
}

void QVEventListControl::askForSample(const EventPtr& event) {
    // Asked after the table's painting, so an answer that reloads the table
    // at once does not reset it under the painter.
    QMetaObject::invokeMethod(
        this,
        [this, weak = std::weak_ptr<Bridge::QVEventRecord>(event)] {
            if (const EventPtr e = weak.lock(); e && callbacks_.onPictureNeeded)
                callbacks_.onPictureNeeded(e);
        },
        Qt::QueuedConnection);
}

// ---- Rich text ----

QString richTextFromAttributed(const AttributedString& text) {
    // Characters outside every run keep the default look.
    std::vector<const QTextCharFormat*> formatAt(static_cast<std::size_t>(text.text.size()), nullptr);
    for (const QTextLayout::FormatRange& range : text.formats)
        for (qsizetype i = std::max<qsizetype>(0, range.start);
             i < std::min<qsizetype>(text.text.size(), range.start + range.length); ++i)
            formatAt[static_cast<std::size_t>(i)] = &range.format;

    QString html = QStringLiteral("<qt>");
    qsizetype start = 0;
    while (start < text.text.size()) {
        const QTextCharFormat* format = formatAt[static_cast<std::size_t>(start)];
        qsizetype end = start + 1;
        while (end < text.text.size() && formatAt[static_cast<std::size_t>(end)] == format &&
               text.text[end] != u'\n' && text.text[end - 1] != u'\n')
            ++end;
        const QString run = text.text.mid(start, end - start);
        if (run == QStringLiteral("\n")) {
            html += QStringLiteral("<br>");
        } else {
            QString style;
            if (format != nullptr && format->hasProperty(QTextFormat::ForegroundBrush))
                style += QStringLiteral("color:%1;").arg(format->foreground().color().name());
            if (format != nullptr && format->fontWeight() >= QFont::Bold)
                style += QStringLiteral("font-weight:bold;");
            const QString escaped = run.toHtmlEscaped();
            html += style.isEmpty() ? escaped
                                    : QStringLiteral("<span style=\"%1\">%2</span>").arg(style, escaped);
        }
        start = end;
    }
    return html + QStringLiteral("</qt>");
}

// ---- The search field ----

QVEventListFilter::QVEventListFilter(QLineEdit* searchField, QVEventListControl* list)
    : QObject(list), searchField_(searchField), eventListControl_(list) {
    searchField_->setClearButtonEnabled(true);
    connect(searchField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { eventListControl_->setFilter(text); });
}

}  // namespace Ui
