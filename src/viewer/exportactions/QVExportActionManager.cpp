#include "viewer/exportactions/QVExportActionManager.h"

#include <QDir>
#include <QString>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Log.h"
#include "viewer/exportactions/ExportActionModel.h"
#include "viewer/exportactions/QVExportActionThread.h"

namespace Viewer {

namespace {

std::string uuidOf(const QVLib::Container* camera) {
    return camera->getParam(QVLib::ParamName::UUID, QVLib::Inherit::Yes);
}

}  // namespace

std::string uuidFolderName(const std::string& uuid) {
    std::string out = uuid;
    for (char& c : out) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
    return out;
}

QVExportActionManager::QVExportActionManager(QVExportActionThread& thread, IExportActionModel& model,
                                             std::string moviesFolder)
    : thread_(thread), model_(model), moviesFolder_(std::move(moviesFolder)) {
    if (!moviesFolder_.empty() && moviesFolder_.back() != '/') moviesFolder_ += '/';
    // A failure shows when a file is written.
    QDir().mkpath(QString::fromStdString(getDefaultFolder()));
}

void QVExportActionManager::addAction(const ExportActionPtr& action) {
    actions_.push_back(action);
    thread_.addAction(action);
}

void QVExportActionManager::removeAction(const ExportActionPtr& action) {
    thread_.removeAction(action);
    std::erase(actions_, action);
}

std::string QVExportActionManager::getDefaultFolder() const {
    return moviesFolder_ + "Export/Action/";
}

std::string QVExportActionManager::getDefaultFileName(const QVLib::Container* camera) const {
    const std::string folder = getDefaultFolder() + uuidFolderName(uuidOf(camera));
    QDir().mkpath(QString::fromStdString(folder));
    return folder + "/" + std::to_string(camera->getParamInt(QVLib::ParamName::Id, QVLib::Inherit::Yes)) +
           ".mov";
}

ExportActionPtr QVExportActionManager::getActionForCamera(const QVLib::Container* camera) const {
    const int index = getCameraIndex(camera);
    return index < 0 ? nullptr : actions_[static_cast<size_t>(index)];
}

int QVExportActionManager::getCameraIndex(const QVLib::Container* camera) const {
    if (!camera) return -1;
    const std::string uuid = uuidOf(camera);
    for (size_t i = 0; i < actions_.size(); ++i) {
        if (actions_[i]->cameraUuid == uuid) return static_cast<int>(i);
    }
    return -1;
}

QVLib::Container* QVExportActionManager::getCamera(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= actions_.size()) return nullptr;
    return model_.findCamera(actions_[static_cast<size_t>(index)]->cameraUuid);
}

std::shared_ptr<IQVStreamingClient> QVExportActionManager::getClient(QVLib::Container* camera) const {
    return camera ? model_.clientForCamera(camera) : nullptr;
}

std::vector<QVExportActionManager::CameraName> QVExportActionManager::listCameraNames() const {
    std::vector<CameraName> names;
    for (size_t i = 0; i < actions_.size(); ++i) {
        QVLib::Container* camera = model_.findCamera(actions_[i]->cameraUuid);
        if (!camera) {
            QVLib::logError(__FILE__, __LINE__, "missing camera", actions_[i]->cameraUuid);
            continue;
        }
        names.push_back({camera->getParam(QVLib::ParamName::Name, QVLib::Inherit::Yes), static_cast<int>(i)});
    }
    return names;
}

}  // namespace Viewer
