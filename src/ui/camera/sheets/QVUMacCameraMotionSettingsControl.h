// The camera settings' motion page: the same settings and areas as the
// motion sheet, drawn into the analytics overlay of a live tile that another
// pane owns; the tile's clicks reach the page as its owner. Nothing is sent
// until the owning page saves (saveToCamera and savedPolygons).
//
// Threads: main thread only.
#pragma once

#include <array>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "ui/camera/MotionEditor.h"
#include "ui/camera/sheets/CameraSheetServices.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace Ui::Camera {

class QVUMacCameraMotionSettingsControl final : public QWidget, public Viewer::IQVImageControlCallback {
    Q_OBJECT
  public:
    static constexpr int kCurrentWidth = 3;

    explicit QVUMacCameraMotionSettingsControl(QWidget* parent = nullptr);
    ~QVUMacCameraMotionSettingsControl() override;

    // Loads the camera's settings and asks for its areas.
    void setClient(std::shared_ptr<Bridge::QVMIServer> server, QVLib::AutoContainer camera);
    // The live tile whose overlay shows the areas (owned elsewhere).
    void setImageControl(QVImageStreamControl* tile);

    void saveToCamera(QVLib::Container& target) const;
    Polygons getPolygons() const;
    Polygons savedPolygons() const;

    MotionEditor* editor() const { return editor_.get(); }
    QCheckBox* detectBox() const { return detect_; }
    QCheckBox* backgroundBox() const { return background_; }
    QRadioButton* wholeButton() const { return whole_; }
    QRadioButton* areasButton() const { return areas_; }
    QTableWidget* table() const { return table_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* removeButton() const { return remove_; }
    // The overlay image last given to the tile (null for none).
    const QImage& overlay() const { return overlay_; }

    // IQVImageControlCallback: a click on the tile's picture adds a point.
    void imageControlTouched(Viewer::QVIImageStreamControl* tile, int count,
                             Viewer::GridPoint point) override;
    bool imageControlIsFullscreen(Viewer::QVIImageStreamControl*) override { return true; }

  private:
    void showData();
    void showPolygonsOnVideo();

    std::unique_ptr<MotionEditor> editor_;
    QPointer<QVImageStreamControl> tile_;
    QImage overlay_;
    QCheckBox* detect_ = nullptr;
    QCheckBox* background_ = nullptr;
    std::array<QComboBox*, 7> combos_{};
    QLabel* framerateLabel_ = nullptr;
    QWidget* modeBox_ = nullptr;
    QButtonGroup* mode_ = nullptr;
    QRadioButton* whole_ = nullptr;
    QRadioButton* areas_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    bool filling_ = false;
};

}  // namespace Ui::Camera
