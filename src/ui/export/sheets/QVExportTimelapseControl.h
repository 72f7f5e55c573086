// The time-lapse options both export sheets embed: whether the export is a
// time-lapse, one frame per interval (a count of 1 to 60 seconds, minutes,
// hours or days), the frame rate of the resulting movie, and one of the
// recorder's schedules (its time zones), listed once the client answers.
//
// Threads: main thread only.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "QVLib/Container/Container.h"
#include "viewer/export/ExportRules.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace Viewer {
class IQVStreamingClient;
}

namespace Ui::Export {

class QVExportTimelapseControl : public QWidget {
    Q_OBJECT

  public:
    // `client` is borrowed and outlives the control, or null (no schedules).
    QVExportTimelapseControl(QVLib::Container* camera, Viewer::IQVStreamingClient* client,
                             QWidget* parent = nullptr);
    ~QVExportTimelapseControl() override;

    // Replaces the camera; a different client's schedules are asked for anew.
    void setCamera(QVLib::Container* camera, Viewer::IQVStreamingClient* client);

    // 0 when the time-lapse is off.
    int timelapseInSeconds() const;
    // The nearest interval (0 switches the time-lapse off, keeping the choice).
    void setTimelapseInSeconds(int seconds);
    int framerate() const;
    // Selects the rate when it is listed; otherwise nothing changes.
    void setFramerate(int framesPerSecond);
    // The chosen schedule's id; 0 without a list or a choice.
    int tz() const;
    // Selects the schedule with that id once the list is there.
    void setTz(int id);

    bool isTimelapse() const;
    void setIsTimelapse(bool on);
    int timelapseUnits() const;
    void setTimelapseUnits(int index);
    int timelapseFrequency() const;
    void setTimelapseFrequency(int index);
    int exportFps() const;
    void setExportFps(int index);

    void loadTimezones();
    // The schedule pair shows (for tests and the layout).
    bool timezonesShown() const;
    QComboBox* timezoneControl() const { return tzControl_; }

  private:
    struct Token {};

    QVLib::AutoContainer camera_;
    Viewer::IQVStreamingClient* client_;
    // The schedules last received: id per pop-up item.
    std::optional<std::vector<int>> timezones_;
    int initialTz_ = 0;
    std::shared_ptr<Token> token_ = std::make_shared<Token>();

    QCheckBox* timelapseCheckbox_;
    QLabel* frequencyLabel_;
    QComboBox* frequencyControl_;
    QComboBox* unitsControl_;
    QLabel* framerateLabel_;
    QComboBox* fpsControl_;
    QLabel* tzLabel_;
    QComboBox* tzControl_;
};

}  // namespace Ui::Export
