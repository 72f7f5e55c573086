// The export actions of the program: the scheduler, the manager and the
// viewer model they see, made once at start after the settings are loaded.
// The program keeps the returned object for its run and hands sheet()
// services to the recorded-video window's Actions item:
//
//   exportActions_ = Ui::ExportActions::startExportActions(manager_, *settings_, timers_, moviesFolder);
//   window->setActionsAction([this](auto& w) { exportActions_->openSheet(w.camera(), w.client()); });
//
// Threads: main thread only.
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "platform/core/Timers.h"
#include "viewer/exportactions/ExportActionModel.h"

namespace Platform {
class Settings;
}

namespace Viewer {
class QVExportActionManager;
class QVExportActionThread;
class QVIClient;
class QVManager;
}  // namespace Viewer

namespace Ui::ExportActions {

class QVActionExportSheet;

// The viewer manager as the export actions see it: cameras in its root
// Container, the client that holds each, online by the client's state.
class ManagerExportActionModel final : public Viewer::IExportActionModel {
  public:
    explicit ManagerExportActionModel(std::weak_ptr<Viewer::QVManager> manager)
        : manager_(std::move(manager)) {}
    QVLib::Container* findCamera(const std::string& uuid) override;
    std::shared_ptr<Viewer::IQVStreamingClient> clientForCamera(QVLib::Container* camera) override;
    bool isOnline(QVLib::Container* camera) override;

  private:
    std::weak_ptr<Viewer::QVManager> manager_;
};

class ExportActions {
  public:
    ExportActions(std::unique_ptr<Viewer::IExportActionModel> model, Platform::Settings& settings,
                  std::shared_ptr<Platform::ITimerService> timers, const std::string& moviesFolder);
    ~ExportActions();

    // Opens the action window of a camera of `client`; null when the client
    // streams no recordings or there is no camera.
    QVActionExportSheet* openSheet(QVLib::Container* camera,
                                   const std::shared_ptr<Viewer::QVIClient>& client);

    Viewer::QVExportActionThread& thread() { return *thread_; }
    Viewer::QVExportActionManager& manager() { return *manager_; }

  private:
    std::unique_ptr<Viewer::IExportActionModel> model_;
    std::shared_ptr<Platform::ITimerService> timers_;
    std::shared_ptr<Viewer::QVExportActionThread> thread_;
    std::unique_ptr<Viewer::QVExportActionManager> manager_;
};

// Loads the stored actions (giving them the viewer manager's clients) and
// arms the first tick. `moviesFolder` is the user's Movies folder.
std::unique_ptr<ExportActions> startExportActions(const std::shared_ptr<Viewer::QVManager>& manager,
                                                  Platform::Settings& settings,
                                                  std::shared_ptr<Platform::ITimerService> timers,
                                                  const QString& moviesFolder);

}  // namespace Ui::ExportActions
