// The layout list sheet: the display's layouts by name, Delete for the
// user's own ones (the presets stay) and Close. Works on the display
// directly: a deletion takes effect at once.
//
// Threads: main thread only.
#pragma once

#include <QDialog>

class QPushButton;
class QTableWidget;

namespace Viewer {
class QVDisplay;
}

namespace Ui::Layouts {

class QVLayoutListWindow final : public QDialog {
    Q_OBJECT
  public:
    // The display outlives the sheet.
    explicit QVLayoutListWindow(Viewer::QVDisplay& display, QWidget* parent = nullptr);

    // The number of preset layouts the display always starts with.
    int defaultLayoutCount() const { return defaultLayoutCount_; }
    // Whether the selection is a user layout that Delete may remove.
    bool canRemove() const { return canRemove_; }
    // Removes the selected user layout from the display; nothing for a preset.
    void onDelete();
    void onClose() { accept(); }

    QTableWidget* table() const { return table_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* closeButton() const { return close_; }

  private:
    void reload();
    void selectionChanged();

    Viewer::QVDisplay& display_;
    int defaultLayoutCount_ = 0;
    bool canRemove_ = false;
    QTableWidget* table_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace Ui::Layouts
