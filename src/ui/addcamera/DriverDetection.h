// Driver detection for one camera, without widgets: creates a driver
// detector on the recorder for the camera's address and credentials (request
// 226), asks for its progress 1.0 s after each reply (request 227) and keeps
// the drivers found so far with the user's selection. Ending it stops the
// polling and removes the detector from the recorder (request 229) — also
// when the detector's id arrives only after the end.
//
// Threads: main thread only; the replies and the poll timer arrive there.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QVariant>

#include "QVLib/Container/Container.h"
#include "bridge/requests/RecorderJob.h"
#include "platform/core/Timers.h"

namespace Bridge {
class QVMIServer;
}

namespace Ui::AddCamera {

// Sends a request whose reply nobody waits for; the job lives until the
// recorder has answered (or the transport gave up).
void sendAndForget(const std::shared_ptr<Bridge::QVMIServer>& server, Bridge::RecorderRequest request);

class DriverDetection {
  public:
    static constexpr std::chrono::milliseconds kPollDelay{1000};
    static constexpr int kInitialDriversCount = 100;
    static constexpr const char* kFailedTitle = "Driver Detection failed. Please try again later.";

    enum class Column { Driver, Codec, Resolution, Other };

    DriverDetection(QVLib::Container* camera, std::shared_ptr<Bridge::QVMIServer> server,
                    Platform::ITimerService& timers);
    // Ends the detection without telling `ended` when it is still running.
    ~DriverDetection();
    DriverDetection(const DriverDetection&) = delete;
    DriverDetection& operator=(const DriverDetection&) = delete;

    // Creates the detector; the sheet calls it once its window is up.
    void start();
    // Choose (0) or Cancel (-1): stops everything, tells `ended`, then
    // removes the detector.
    void onChoose() { closeWithCode(0); }
    void onCancel() { closeWithCode(-1); }
    void closeWithCode(int code);

    const QString& title() const { return title_; }
    const QString& chooseTitle() const { return chooseTitle_; }
    int progress() const { return progress_; }
    int driversCount() const { return driversCount_; }
    int detectorId() const { return detectorId_; }
    bool isClosed() const { return closed_->closed; }
    const QVariantList& foundDrivers() const { return foundDrivers_; }

    void setFoundDrivers(const QVariantList& drivers);
    void setSelectedDriver(std::optional<int> row);
    const std::optional<int>& selectedDriver() const { return selected_; }
    // The chosen driver's friendly type, unsimplified; none without a
    // selection or a friendly type.
    std::optional<QString> choosenDriverFriendlyName() const;

    // The table's cell; empty for a row out of range or another column.
    QString cellText(Column column, int row) const;

    // Called after every change the sheet shows, and once with the code when
    // the detection ends through closeWithCode().
    std::function<void()> changed;
    std::function<void(int code)> ended;

  private:
    struct Closed {
        bool closed = false;
        // The create request, kept after the end until its reply tells
        // which detector to remove.
        std::shared_ptr<Bridge::RecorderJob> lingering;
    };

    void scheduleCheckProgress();
    void onCheckProgress();
    void stop();
    void deleteDetector();
    void notify() const {
        if (changed) changed();
    }

    QVLib::AutoContainer camera_;
    std::shared_ptr<Bridge::QVMIServer> server_;
    Platform::DelayedCall poll_;
    std::shared_ptr<Closed> closed_ = std::make_shared<Closed>();
    std::unique_ptr<Bridge::RecorderJob> createJob_;
    std::unique_ptr<Bridge::RecorderJob> statusJob_;
    QVLib::AutoContainer statusContext_;
    QString title_;
    QString chooseTitle_;
    int progress_ = 0;
    int driversCount_ = kInitialDriversCount;
    int detectorId_ = 0;
    QVariantList foundDrivers_;
    std::optional<int> selected_;
};

}  // namespace Ui::AddCamera
