// The sheet in which cameras are placed on a map: the viewer's device tree
// on the left, the map on the right. A camera dragged from the tree onto the
// map becomes a point; a clicked point is selected, and its viewing
// direction, half-angle and range are set with three controls. The sheet
// edits a copy of the map; its opener sends the copy when it ends with
// Save (1). Cancel ends it with 0.
//
// Threads: main thread only.
#pragma once

#include <memory>

#include <QDialog>

#include "QVLib/Container/Container.h"
#include "platform/core/Timers.h"
#include "ui/maps/MapView.h"

class QPushButton;
class QSpinBox;

namespace Ui {
class QVDeviceTreeControl;
}

namespace Ui::Maps {

class QVRecMapEditControl final : public QDialog, public QVMapViewDelegate {
    Q_OBJECT

  public:
    static constexpr int kNewPointWidth = 30;
    static constexpr double kNewPointRange = 0.2;

    // `map` is a map of the recorder whose Container is `recorder`; the
    // device tree shows the whole tree above it.
    QVRecMapEditControl(QVLib::Container* recorder, QVLib::Container* map, Platform::ITimerService& timers,
                        QWidget* parent = nullptr);
    ~QVRecMapEditControl() override;

    // The working copy: the map's parameters, picture and points.
    QVLib::Container* editingMap() const { return editingMap_.get(); }

    // The selected point's direction and half-angle in degrees and its
    // range in per cent of the picture height; 0 without a selection, and
    // setting them without one changes nothing.
    int angle() const;
    int width() const;
    int length() const;
    void setAngle(int degrees);
    void setWidth(int degrees);
    void setLength(int percent);

    void onRemove();
    QVMapView* mapView() const { return mapView_; }
    QSpinBox* angleField() const { return angle_; }
    QSpinBox* widthField() const { return width_; }
    QSpinBox* lengthField() const { return length_; }
    QPushButton* removeButton() const { return removeButton_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    void mapViewOnCameraClicked(QVMapView* view, QVLib::Container* point) override;
    void mapViewOnCameraDropped(QVMapView* view, const QString& camera, QPointF location) override;

  private:
    void showSelection();

    QVLib::AutoContainer root_;
    QVLib::AutoContainer editingMap_;
    std::unique_ptr<QVDeviceTreeControl> tree_;
    QVMapView* mapView_;
    QSpinBox* angle_;
    QSpinBox* width_;
    QSpinBox* length_;
    QPushButton* removeButton_;
    QPushButton* saveButton_;
    QPushButton* cancelButton_;
};

}  // namespace Ui::Maps
