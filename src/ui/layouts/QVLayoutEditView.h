// The layout editor's grid: every cell of the edited layout with arrows on
// the sides it can grow towards; a click on an arrow merges the cell with its
// neighbours that way (LayoutEditing.h holds the rules).
//
// Threads: main thread only.
#pragma once

#include <QWidget>

#include "viewer/display/Layout.h"

namespace Ui::Layouts {

class QVLayoutEditView final : public QWidget {
    Q_OBJECT
  public:
    // A 3 x 3 grid named "3x3".
    explicit QVLayoutEditView(QWidget* parent = nullptr);

    // A plain grid of single cells; merges are discarded.
    void setCols(int cols, int rows);
    void setCols(int cols) { setCols(cols, rows()); }
    void setRows(int rows) { setCols(cols(), rows); }
    int cols() const { return layout_.cols; }
    int rows() const { return layout_.rows; }
    QString name() const { return QString::fromStdString(layout_.name); }
    // Stored as UTF-8; a null text stores an empty name.
    void setName(const QString& name) { layout_.name = name.toStdString(); }
    const QVLib::Layout& layout() const { return layout_; }
    // Whether cells were merged since the grid was last set.
    bool canReset() const { return canReset_; }

    // The cell's rectangle in widget pixels (y down).
    QRectF widgetRectForItem(const QVLib::LayoutItem& item) const;

  signals:
    void canResetChanged(bool canReset);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void setCanReset(bool canReset);

    QVLib::Layout layout_;
    bool canReset_ = false;
};

}  // namespace Ui::Layouts
