// The one place through which the user interface lists, finds, adds and
// removes export actions and learns the default file of a camera's action.
// Its list and the scheduler's hold the same action objects: every add and
// remove here reaches the scheduler (which saves); the scheduler reorders
// its own list, this one keeps the order of adding.
//
// Threads: main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "viewer/exportactions/ExportAction.h"

namespace QVLib {
class Container;
}

namespace Viewer {

class IExportActionModel;
class IQVStreamingClient;
class QVExportActionThread;

class QVExportActionManager {
  public:
    // `moviesFolder`: the user's movies folder; the actions' default files
    // go below it in "Export/Action/". The model and the scheduler outlive
    // the manager.
    QVExportActionManager(QVExportActionThread& thread, IExportActionModel& model, std::string moviesFolder);

    void addAction(const ExportActionPtr& action);
    void removeAction(const ExportActionPtr& action);
    const std::vector<ExportActionPtr>& actions() const { return actions_; }

    // The movies folder followed by "Export/Action/".
    std::string getDefaultFolder() const;
    // <default folder><camera UUID>/<camera id>.mov; makes the folder.
    std::string getDefaultFileName(const QVLib::Container* camera) const;
    ExportActionPtr getActionForCamera(const QVLib::Container* camera) const;
    // -1 when the camera has no action.
    int getCameraIndex(const QVLib::Container* camera) const;
    // The camera of the action at `index`; null for an index outside the
    // list or a camera that is gone.
    QVLib::Container* getCamera(int index) const;
    std::shared_ptr<IQVStreamingClient> getClient(QVLib::Container* camera) const;
    // One entry per action in list order: its camera's name, with the
    // action's index, so a chosen name maps back to its action even when a
    // camera before it is gone (such an action gives no entry).
    struct CameraName {
        std::string name;
        int actionIndex = -1;
    };
    std::vector<CameraName> listCameraNames() const;

  private:
    QVExportActionThread& thread_;
    IExportActionModel& model_;
    std::string moviesFolder_;
    std::vector<ExportActionPtr> actions_;
};

// A camera's UUID as one path component: what a folder name cannot hold
// ("/", a leading ".", control characters) becomes "_", so a recorder's
// text never leads the file out of the default folder.
std::string uuidFolderName(const std::string& uuid);

}  // namespace Viewer
