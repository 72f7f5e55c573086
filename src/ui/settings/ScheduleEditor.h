// The weekly schedule editor: a 7 by 24 grid of hours painted with the
// mouse (QVScheduleView) inside a pane with a template menu and a legend
// (QVScheduleControl). It edits the recorder's 168-character schedule text
// and sends nothing itself; the schedule sheet loads and reads it.
//
// Threads: main thread only.
#pragma once

#include <string>

#include <QWidget>

#include "ui/settings/SettingsRules.h"

class QComboBox;
class QLabel;

namespace Ui::Settings {

class QVScheduleView final : public QWidget {
    Q_OBJECT
  public:
    explicit QVScheduleView(QWidget* parent = nullptr);

    void setTimeString(const std::string& text);
    const std::string& timeString() const { return grid_.text(); }
    // The grid of the view's current size (bottom-left coordinates).
    ScheduleGeometry geometry() const { return ScheduleGeometry(width(), height()); }
    // A rectangle of the grid in the widget's own (top-left) coordinates.
    QRectF toWidget(const GridRect& rect) const;
    // The widget point at the centre of a day's hour cell.
    QPoint cellCentre(int day, int hour) const;

  signals:
    void scheduleChanged();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    ScheduleGrid grid_;
};

class QVScheduleControl final : public QWidget {
    Q_OBJECT
  public:
    explicit QVScheduleControl(QWidget* parent = nullptr);

    // The text being edited.
    const std::string& schedule() const { return view_->timeString(); }
    // An empty text loads template 0 ("Always"); the template menu keeps
    // its selection.
    void setSchedule(const std::string& text);
    // Loads the template at `index` as choosing it in the menu does.
    void templatesBoxAction(int index);

    QVScheduleView* view() const { return view_; }
    QComboBox* templatesBox() const { return templatesBox_; }
    // Makes the grid and the menu read-only (a built-in schedule).
    void setReadOnly(bool readOnly);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QVScheduleView* view_;
    QComboBox* templatesBox_;
    QLabel* labelReset_;
    QLabel* labelClick_;
    QLabel* recordingColorView_;
    QLabel* labelRecord_;
    QLabel* nonRecordingColorView_;
    QLabel* labelDoNotRecord_;
};

}  // namespace Ui::Settings
