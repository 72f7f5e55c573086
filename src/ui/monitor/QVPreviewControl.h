// A panel that shows one camera's live picture in a full tile without its
// toolbar, and a status text while there is no picture: connecting, or the
// failure. Meant for any window that needs a camera preview.
//
// Threads: main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "viewer/display/ImageControlCallback.h"

class QLabel;

namespace QVLib {
class Container;
}

namespace Viewer {
class QVIClient;
}

namespace Ui {
class QVImageStreamControl;
}

namespace Ui::Monitor {

class QVPreviewControl final : public QWidget, private Viewer::IQVImageControlCallback {
    Q_OBJECT
  public:
    // Makes a live tile reporting to the owner given (the program's tiles).
    using TileFactory =
        std::function<std::shared_ptr<QVImageStreamControl>(Viewer::IQVImageControlCallback*)>;
    enum class State { Connecting, Showing, Failed };

    static constexpr const char* kConnecting = "Connecting to the camera.\n\nPlease wait...";
    static constexpr const char* kFailedFormat = "Could not connect to the camera.\n\r%1";

    explicit QVPreviewControl(TileFactory makeTile, QWidget* parent = nullptr);
    ~QVPreviewControl() override;

    // Shows the camera of the client in a new tile; a tile shown before is
    // stopped and dropped first.
    void previewCamera(QVLib::Container* camera, const std::shared_ptr<Viewer::QVIClient>& client);
    // Stops and drops the tile and shows the connecting text.
    void removePreview();
    // Shows the failure text with the message.
    void clientFailed(const QString& message);
    // Whether the tile's camera can send sound (capability 51).
    bool hasAudio() const;

    State state() const { return state_; }
    QLabel* statusControl() const { return statusControl_; }
    const std::shared_ptr<QVImageStreamControl>& tile() const { return imageControl_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void showOnly(QWidget* view);

    TileFactory makeTile_;
    std::shared_ptr<QVImageStreamControl> imageControl_;
    QLabel* statusControl_ = nullptr;
    State state_ = State::Connecting;
};

// A plain window meant to hold a preview.
class QVPreviewCameraSheet final : public QDialog {
    Q_OBJECT
  public:
    explicit QVPreviewCameraSheet(QVPreviewControl::TileFactory makeTile, QWidget* parent = nullptr);
    QVPreviewControl* preview() const { return preview_; }

  private:
    QVPreviewControl* preview_ = nullptr;
};

}  // namespace Ui::Monitor
