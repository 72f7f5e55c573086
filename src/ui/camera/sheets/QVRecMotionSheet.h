// The motion sheet: a camera's motion settings and areas over its live
// picture. It ends with 1 (Save) or 0 (Cancel); its opener then reads
// settings() and savedPolygons() and sends them itself: the sheet sends
// nothing but the request that loads the areas.
//
// Threads: main thread only.
#pragma once

#include <array>
#include <memory>

#include <QDialog>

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

class QVRecMotionPolygonView;

class QVRecMotionSheet final : public QDialog, private Viewer::IQVImageControlCallback {
    Q_OBJECT
  public:
    // How much taller the sheet is while areas are drawn.
    static constexpr int kAreasExtraHeight = 100;
    // How often the drawing is laid again over the picture.
    static constexpr std::chrono::milliseconds kPlaceDelay{100};

    // `camera` lies in the tree of the server's Container; `client` (may be
    // null) streams the live picture.
    QVRecMotionSheet(std::shared_ptr<Bridge::QVMIServer> server, std::shared_ptr<Viewer::QVIClient> client,
                     QVLib::AutoContainer camera, CameraSheetServices services, QWidget* parent);
    ~QVRecMotionSheet() override;

    MotionEditor& editor() { return *editor_; }
    const MotionSettings& settings() const { return editor_->settings(); }
    // Writes the settings into `target` (the opener's Containers).
    void saveToCamera(QVLib::Container& target) const { editor_->settings().saveTo(target); }
    // The areas to store: none while the whole picture is chosen.
    Polygons savedPolygons() const { return editor_->savedPolygons(); }

    QVRecMotionPolygonView* polygonView() const { return polygonView_; }
    QWidget* picture() const { return picture_; }
    QCheckBox* detectBox() const { return detect_; }
    QComboBox* combo(int index) const { return combos_.at(static_cast<std::size_t>(index)); }
    QRadioButton* wholeButton() const { return whole_; }
    QRadioButton* areasButton() const { return areas_; }
    QTableWidget* table() const { return table_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    const std::shared_ptr<QVImageStreamControl>& tile() const { return tile_; }

    // Lays the drawing exactly over the picture.
    void adjustPolygonViewSize();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    bool imageControlIsFullscreen(Viewer::QVIImageStreamControl*) override { return true; }
    void refresh();
    void reloadTable();
    void showMode(bool animateHeight);
    void onTimer();
    void closeWithReturnCode(int code);

    CameraSheetServices services_;
    std::shared_ptr<Viewer::QVIClient> client_;
    QVLib::AutoContainer camera_;
    std::unique_ptr<MotionEditor> editor_;
    std::shared_ptr<QVImageStreamControl> tile_;
    Platform::DelayedCall placeTimer_;
    QWidget* picture_ = nullptr;
    QVRecMotionPolygonView* polygonView_ = nullptr;
    QCheckBox* detect_ = nullptr;
    std::array<QComboBox*, 7> combos_{};
    QLabel* framerateLabel_ = nullptr;
    QWidget* modeBox_ = nullptr;
    QButtonGroup* mode_ = nullptr;
    QRadioButton* whole_ = nullptr;
    QRadioButton* areas_ = nullptr;
    QWidget* areasBox_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool shownAreas_ = false;
    bool filling_ = false;
    bool closed_ = false;
};

}  // namespace Ui::Camera
