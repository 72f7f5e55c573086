// The PTZ buttons laid over a camera tile in PTZ mode: the directions and
// zoom the camera's capabilities allow, on a 4 x 4 grid over the picture,
// and a pop-up of its presets. Presses become start and stop calls with a
// command number, preset choices a preset index, all sent to the delegate
// (the tile). Main thread only.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <vector>

#include "QVLib/Container/Container.h"

class QComboBox;

namespace Ui {

class QVPtzImageView;

class QVPtzImageViewDelegate {
  public:
    virtual ~QVPtzImageViewDelegate() = default;
    virtual void onPtzStart(QVPtzImageView& view, int command) = 0;
    virtual void onPtzStop(QVPtzImageView& view, int command) = 0;
    virtual void onPtzSelectPreset(QVPtzImageView& view, int index) = 0;
};

// One button: its cell (columns from the left, rows from the top), span,
// command and picture.
struct QVPtzViewItem {
    int col;
    int row;
    int colSpan;
    int rowSpan;
    int command;
    QString imageName;
};

class QVPtzImageView : public QWidget {
  public:
    // Capability bits the drivers report.
    static constexpr int kContinuous = 0x01;
    static constexpr int kContinuousDiagonal = 0x02;
    static constexpr int kContinuousZoom = 0x04;
    static constexpr int kRelative = 0x08;
    static constexpr int kRelativeDiagonal = 0x10;
    static constexpr int kRelativeZoom = 0x20;
    static constexpr int kPresets = 0x40;
    // The state when no button is pressed.
    static constexpr int kNoCommand = 1000;

    explicit QVPtzImageView(QWidget* parent = nullptr);

    void setDelegate(QVPtzImageViewDelegate* delegate) { delegate_ = delegate; }
    // Builds the buttons and the presets pop-up for a camera; hidden
    // without capabilities.
    void setCaps(int caps, const std::vector<QVLib::Container*>& presets);
    void clearCamera();

    const std::vector<QVPtzViewItem>& items() const { return items_; }
    // An item's rectangle in bottom-left coordinates: one cell, centred on
    // its span.
    QRect itemRect(const QVPtzViewItem& item) const;
    // The same in the widget's own (top-left) coordinates.
    QRect widgetRect(const QVPtzViewItem& item) const;
    QComboBox* presetsPopup() const { return popupPresets_; }
    int state() const { return state_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void createButtons();
    void createPresets(const std::vector<QVLib::Container*>& presets);
    void placePresets();
    void mouseDownItem(const QVPtzViewItem& item);
    void mouseUpItem();
    void drawItem(QPainter& painter, const QVPtzViewItem& item) const;
    void onPtzPreset(int index);

    std::vector<QVPtzViewItem> items_;
    QComboBox* popupPresets_ = nullptr;
    int caps_ = 0;
    QVPtzImageViewDelegate* delegate_ = nullptr;
    int state_ = kNoCommand;
    bool tracking_ = false;
};

}  // namespace Ui
