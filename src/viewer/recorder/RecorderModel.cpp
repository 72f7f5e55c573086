#include "viewer/recorder/RecorderModel.h"

#include <algorithm>

namespace Viewer::Recorder {

namespace ops = Bridge::RecorderOps;

CameraStore::CameraStore(std::shared_ptr<Bridge::QVMIServer> server, QObject* parent)
    // Cameras are added and edited through their own sheets (the add-camera
    // wizard and the camera settings), which send the camera's whole form.
    : ListStore(std::move(server), {ops::ListCameras, std::nullopt, std::nullopt, ops::RemoveCamera},
                parent) {}

const CameraRecord* CameraStore::findByUuid(const QString& uuid) const {
    if (uuid.isEmpty()) return nullptr;
    const auto found = std::find_if(records().begin(), records().end(),
                                    [&uuid](const CameraRecord& camera) { return camera.uuid == uuid; });
    return found == records().end() ? nullptr : &*found;
}

RecorderModel::RecorderModel(std::shared_ptr<Bridge::QVMIServer> server, QObject* parent)
    : QObject(parent),
      cameras_(server, this),
      schedules_(server, {ops::ListSchedules, ops::AddSchedule, ops::UpdateSchedule, ops::RemoveSchedule},
                 this),
      users_(server,
             {ops::ListUsers, ops::AddUser, ops::UpdateUser, ops::RemoveUser,
              Bridge::RecorderRequest::Children::With},
             this),
      storages_(server, {ops::ListStorages, std::nullopt, ops::UpdateStorage, std::nullopt}, this),
      maps_(server, {ops::ListMapInfo, ops::AddMapInfo, ops::UpdateMapInfo, ops::RemoveMapInfo}, this) {}

RecorderModel::~RecorderModel() = default;

}  // namespace Viewer::Recorder
