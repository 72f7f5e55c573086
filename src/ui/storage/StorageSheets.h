// The two small sheets of recorded video: the time picker (a moment and a
// length of recording to play in a tile) and the remove-video sheet (the
// span of a camera's recordings to delete, which the user may edit).
//
// Each ends with a return code for its opener: the picker 0 for Search and
// -1 for Cancel (Escape too); the remove sheet 1 for Remove and 0 for
// Cancel. Dates are seconds since 2001-01-01, edited in local time.
//
// Threads: main thread only.
#pragma once

#include <QDialog>

#include <functional>

class QDateTimeEdit;
class QLabel;
class QPushButton;
class QSlider;

namespace Ui::Storage {

class QVRecTimePickerSheet final : public QDialog {
  public:
    static constexpr int kSearch = 0;
    static constexpr int kCancel = -1;

    // Offers the whole minute before the last one of `now`, for a minute.
    QVRecTimePickerSheet(double now, QWidget* parent = nullptr);

    double date() const;
    void setDate(double date);
    int sliderPos() const;
    void setSliderPos(int pos);
    int durationInMinutes() const;

    void onSearch() { done(kSearch); }
    void onCancel() { done(kCancel); }
    void reject() override { onCancel(); }

    QDateTimeEdit* dateEdit() const { return date_; }
    QSlider* slider() const { return slider_; }
    QPushButton* searchButton() const { return search_; }
    QPushButton* cancelButton() const { return cancel_; }

  private:
    void showDuration();

    QDateTimeEdit* date_;
    QSlider* slider_;
    QLabel* duration_;
    QPushButton* search_;
    QPushButton* cancel_;
};

class QVRemoveVideoSheet final : public QDialog {
  public:
    static constexpr int kRemove = 1;
    static constexpr int kCancel = 0;

    explicit QVRemoveVideoSheet(QWidget* parent = nullptr);

    QString cameraName() const;
    void setCameraName(const QString& name);
    double start() const;
    void setStart(double date);
    double end() const;
    void setEnd(double date);

    void onRemove() { done(kRemove); }
    void onCancel() { done(kCancel); }

    QDateTimeEdit* startEdit() const { return start_; }
    QDateTimeEdit* endEdit() const { return end_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* cancelButton() const { return cancel_; }

  private:
    QLabel* name_;
    QDateTimeEdit* start_;
    QDateTimeEdit* end_;
    QPushButton* remove_;
    QPushButton* cancel_;
};

// The tile's time button: shows the picker as a sheet of `window` and calls
// `done` with its date and minutes when the user chooses Play; Cancel calls
// nothing. For TileServices::openTimePicker.
void openRecTimePicker(QWidget* window, double now,
                       std::function<void(double date, int durationInMinutes)> done);

}  // namespace Ui::Storage
