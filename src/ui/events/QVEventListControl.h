// A list of recorder events: at most 200, each end event paired with the open
// event it closes, shown newest first as a thumbnail and a title of several
// lines, filtered by a search text. It reports selections, double clicks and
// the thumbnails it needs through the callbacks its owner gives it. Main
// thread only.
#pragma once

#include <QLineEdit>
#include <QTableView>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/theme/Theme.h"

namespace Bridge {
class QVEventRecord;
}
namespace QVLib {
class Container;
}
namespace Platform {
class DelayedCall;
class ITimerService;
}  // namespace Platform

namespace Ui {

using EventPtr = std::shared_ptr<Bridge::QVEventRecord>;
class QVEventListControl;

// What the list tells its owner and asks of it. The owner sets them when it
// makes the list; an unset one is skipped (a camera is then not found).
struct QVEventListCallbacks {
    // The user changed the selection; null without one.
    std::function<void(const EventPtr& event)> onSelected;
    // A double click on a row, or a single click in the thumbnail column.
    std::function<void(const EventPtr& event)> onActivated;
    // The camera of a device id, or null.
    std::function<QVLib::Container*(const QString& uuid)> findCamera;
    // A start event without a picture is shown.
    std::function<void(const EventPtr& event)> onPictureNeeded;
};

// The table: remembers the column of the last press.
class QVEventTableView : public QTableView {
  public:
    using QTableView::QTableView;
    int clickedColumn() const { return clickedColumn_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    int clickedColumn_ = -1;
};

class QVEventListControl : public QWidget {
  public:
    static constexpr std::size_t kMaxEvents = 200;
    static constexpr int kImageColumn = 0;
    static constexpr int kDescColumn = 1;

    QVEventListControl(QVEventListCallbacks callbacks, Platform::ITimerService& timers,
                       QWidget* parent = nullptr);
    ~QVEventListControl() override;

    // Pairs, limits and adds the event, then filters and reloads.
    void appendEvent(const EventPtr& event);
    // The pairing and limit step alone; returns the open event that this
    // end event closed, or null.
    EventPtr appendEventBeginEvent(const EventPtr& event);
    // Replaces the events, or appends only those newer than the newest held.
    void setEvents(const std::vector<EventPtr>& events);
    void removeSelectedEvent();
    void removeAllEvents();
    // Selects, a moment later and without telling the owner, the first
    // shown event whose span holds the time (seconds since 2001-01-01).
    void setSelectedTime(double time);
    double selectedTime() const { return selectedTime_; }
    // Selects exactly these rows; the owner hears nothing of it.
    void selectRowSet(const std::vector<int>& rows);
    void updateEvent(int eventId);
    bool isEmpty() const { return events_.empty(); }
    EventPtr getSelectedEvent() const;
    // The row that shows the event, or -1 when none does.
    int rowOfEvent(const EventPtr& event) const;

    // Empty counts as none; compared in lower case.
    void setFilter(const QString& filter);
    const std::optional<QString>& filter() const { return filter_; }
    void applyFilter();
    void filterEvents();
    bool isInFilter(const EventPtr& event);
    AttributedString attributedTitleFromEvent(const EventPtr& event);

    const std::vector<EventPtr>& allEvents() const { return allEvents_; }
    const std::vector<EventPtr>& events() const { return events_; }
    QVEventTableView* tableView() const { return tView_; }
    // The event a table row shows (rows run newest first), or null.
    EventPtr eventAtRow(int row) const;

    // The table's click and double-click actions.
    void action();
    void doubleAction();

  private:
    class Model;
    class TitleDelegate;
    friend class Model;

    void reloadTable();
    // Reloads, then selects the rows of these events.
    void reloadTable(const std::vector<EventPtr>& toSelect);
    std::vector<EventPtr> eventsOfSelectedRows() const;
    void selectionChanged();
    void askForSample(const EventPtr& event);

    QVEventListCallbacks callbacks_;
    std::vector<EventPtr> allEvents_;
    std::vector<EventPtr> events_;
    std::optional<QString> filter_;
    double selectedTime_ = 0;
    bool isChangingSelectionProgrammatically_ = false;
    bool isReloading_ = false;
    // The selected events, kept apart from the rows: the rows' events change
    // before the table reloads.
    std::vector<EventPtr> selected_;
    QVEventTableView* tView_ = nullptr;
    Model* model_ = nullptr;
    std::unique_ptr<Platform::DelayedCall> selectLater_;
};

// The text as rich text for a tooltip or a label: every run escaped, so a
// camera name or an event comment is shown as written and never read as
// markup; each run keeps its colour and weight, and lines break where the
// text does.
QString richTextFromAttributed(const AttributedString& text);

// Hands a search field's text to a list as its filter.
class QVEventListFilter : public QObject {
  public:
    QVEventListFilter(QLineEdit* searchField, QVEventListControl* list);

  private:
    QLineEdit* searchField_;
    QVEventListControl* eventListControl_;
};

}  // namespace Ui
