// The camera status sheet: the state of the recorder's three connection
// stages for one camera (its address, the driver's start-up, the video),
// the stream's codec, resolution, bit rate and frame rate, and the live
// picture as the recorder relays it. The status is asked for every 2 s
// while the pane is shown, and no longer once it is hidden or closed.
//
// Opening: QVRecCameraStatusSheet::open(client, cameraId, adding, services,
// window) makes the sheet over `window` for the camera with that Id among
// the client's cameras. It ends with 0 (done) or 1 (remove the camera that
// camera() names at that moment, which the selector may have changed).
// Remove Camera is offered only while the camera shown is one of the
// client's the sheet was opened with: its owner removes through that
// client's recorder.
//
// Threads: main thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QDialog>
#include <QUrl>
#include <QWidget>

#include "ui/camera/StatusPoller.h"
#include "ui/camera/sheets/CameraSheetServices.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace Ui::Camera {

class QVRecCameraStatusControl final : public QWidget {
    Q_OBJECT
  public:
    QVRecCameraStatusControl(CameraSheetServices services, Viewer::IQVImageControlCallback* tileOwner,
                             QWidget* parent);
    ~QVRecCameraStatusControl() override;

    // Switches the pane to another camera (none: the tile is cleared). What
    // the pane showed of the previous camera goes at once; a camera that is
    // not on a recorder has no status to show.
    void setClient(std::shared_ptr<Viewer::QVIClient> client, QVLib::AutoContainer camera);
    // Stops the tile and the polls; drops client and camera.
    void closeControl();

    QLabel* addressState() const { return stages_[0]; }
    QLabel* initState() const { return stages_[1]; }
    QLabel* videoState() const { return stages_[2]; }
    QLabel* codec() const { return codec_; }
    QLabel* resolution() const { return resolution_; }
    QComboBox* bitrates() const { return bitrates_; }
    QLabel* framerate() const { return framerate_; }
    QPushButton* browserButton() const { return browser_; }
    const std::shared_ptr<QVImageStreamControl>& tile() const { return tile_; }
    bool isPolling() const { return poller_.isRunning(); }

    // The camera's own web page from its settings (Protocol, Address, Port,
    // none inherited): http and https only, else an empty URL.
    static QUrl cameraWebPage(const QVLib::Container* settings);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void startPolling();
    void answered(const std::optional<QVariantMap>& reply);
    void showStage(QLabel* label, const StageText& stage);
    void clearStatus();
    void onViewInBrowser();
    void openWebPage(const QVLib::Container* settings);

    CameraSheetServices services_;
    std::shared_ptr<Viewer::QVIClient> client_;
    QVLib::AutoContainer camera_;
    StatusPoller poller_;
    std::shared_ptr<QVImageStreamControl> tile_;
    QWidget* picture_ = nullptr;
    std::array<QLabel*, 3> stages_{};
    QLabel* codec_ = nullptr;
    QLabel* resolution_ = nullptr;
    QComboBox* bitrates_ = nullptr;
    QLabel* framerate_ = nullptr;
    QPushButton* browser_ = nullptr;
    // The recorder's camera list, asked for the camera's own address.
    std::unique_ptr<Bridge::RecorderJob> listCamerasRequest_;
};

class QVRecCameraStatusSheet final : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kDone = 0;
    static constexpr int kRemove = 1;

    QVRecCameraStatusSheet(std::shared_ptr<Viewer::QVIClient> client, QVLib::AutoContainer camera,
                           bool isAddingCamera, CameraSheetServices services, QWidget* parent);
    ~QVRecCameraStatusSheet() override;

    // How the sheet ended: its return code and the Id of the camera it
    // showed at that moment.
    using Ended = std::function<void(int code, int shownCameraId)>;

    // Opens the sheet over `window`; `done` gets the return code and the
    // camera shown. Null when the client lists no such camera.
    static QVRecCameraStatusSheet* open(const std::shared_ptr<Viewer::QVIClient>& client, int cameraId,
                                        bool isAddingCamera, CameraSheetServices services, QWidget* window,
                                        Ended done = {});

    QVLib::Container* camera() const { return camera_.get(); }
    const std::shared_ptr<Viewer::QVIClient>& client() const { return client_; }
    bool isAddingCamera() const { return isAddingCamera_; }
    QVRecCameraStatusControl* control() const { return control_; }
    QComboBox* cameraSelector() const { return selector_; }
    QPushButton* closeButton() const { return close_; }
    QPushButton* removeButton() const { return remove_; }

    // The selector lists the cameras of every client, in the manager's
    // order: a recorder's cameras, and a camera reached directly itself.
    // The selector's choice: switches to the camera at `index` of the list
    // (an index past the list changes nothing).
    void setSelectedCameraIndex(int index);

    void reject() override { closeSheet(kDone); }

  private:
    using Entry = std::pair<std::shared_ptr<Viewer::QVIClient>, QVLib::Container*>;
    std::vector<Entry> entries() const;
    void setCameraNames();
    void closeSheet(int code);

    CameraSheetServices services_;
    // The client the sheet was opened with; client_ is that of the camera shown.
    const std::shared_ptr<Viewer::QVIClient> ownClient_;
    std::shared_ptr<Viewer::QVIClient> client_;
    QVLib::AutoContainer camera_;
    bool isAddingCamera_ = false;
    QVRecCameraStatusControl* control_ = nullptr;
    QComboBox* selector_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* remove_ = nullptr;
    bool filling_ = false;
    bool closed_ = false;
};

}  // namespace Ui::Camera
