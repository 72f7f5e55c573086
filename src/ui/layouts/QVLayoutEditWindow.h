// The layout editor sheet: a grid of 1 to 10 columns and rows chosen from two
// menus, a name, the editor view, and Reset, Add and Cancel. It edits a
// private layout: nothing reaches the display before Add (result kAdd).
//
// Threads: main thread only.
#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace Ui::Layouts {

class QVLayoutEditView;

class QVLayoutEditWindow final : public QDialog {
    Q_OBJECT
  public:
    // The result of Add; Cancel ends with QDialog::Rejected.
    static constexpr int kAdd = 1;

    explicit QVLayoutEditWindow(QWidget* parent = nullptr);

    QVLayoutEditView* view() const { return view_; }
    // The view's columns and rows less 1, as the menus show them.
    int colsIndex() const;
    int rowsIndex() const;
    void setColsIndex(int index);
    void setRowsIndex(int index);
    QString name() const;
    void setName(const QString& name);
    // "1" to "10".
    static QStringList colValues();

    QComboBox* colsMenu() const { return colsMenu_; }
    QComboBox* rowsMenu() const { return rowsMenu_; }
    QLineEdit* nameField() const { return nameField_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* cancelButton() const { return cancel_; }

    void onAdd() { done(kAdd); }
    void onCancel() { reject(); }
    // Rebuilds the plain grid of the current size.
    void onReset();

  private:
    QVLayoutEditView* view_ = nullptr;
    QComboBox* colsMenu_ = nullptr;
    QComboBox* rowsMenu_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QPushButton* reset_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace Ui::Layouts
