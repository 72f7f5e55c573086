#include "viewer/recorder/RecorderModel.h"

#include <algorithm>
#include <string>
#include <utility>

namespace Viewer::Recorder {

namespace ops = Bridge::RecorderOps;

CameraStore::CameraStore(std::shared_ptr<Bridge::QVMIServer> server, QObject* parent)
    // Cameras are added and edited through their own sheets (the add-camera
    // wizard and the camera settings), which send the camera's whole form.
    : ReceivedListStore(std::move(server), {ops::ListCameras, std::nullopt, std::nullopt, ops::RemoveCamera},
                        parent) {}

const CameraRecord* CameraStore::findByUuid(const QString& uuid) const {
    if (uuid.isEmpty()) return nullptr;
    const auto found = std::find_if(records().begin(), records().end(),
                                    [&uuid](const CameraRecord& camera) { return camera.uuid == uuid; });
    return found == records().end() ? nullptr : &*found;
}

MapStore::MapStore(std::shared_ptr<Bridge::QVMIServer> server, QObject* parent)
    // A change's body carries the map's placements as its children.
    : ReceivedListStore(std::move(server),
                        {ops::ListMapInfo, ops::AddMapInfo, ops::UpdateMapInfo, ops::RemoveMapInfo,
                         Bridge::RecorderRequest::Children::With},
                        parent) {}

void MapStore::add(const MapRecord& record, std::vector<uint8_t> pictureBody, Done done) {
    MapRecord named;
    named.name = record.name;
    QVLib::AutoContainer item = QVLib::Container::create();
    named.writeTo(*item);
    start(
        Bridge::RecorderRequest(*operations().add, Bridge::RecorderRequest::containerBody(item.get())),
        [this, picture = std::move(pictureBody), done = std::move(done)](const Bridge::RecorderReply& reply) {
            StoreOutcome outcome = StoreOutcome::of(reply);
            if (outcome.ok() && reply.id <= 0) {
                outcome.error = StoreError::InvalidReply;
                outcome.text = QString::fromLatin1(Bridge::ReplyFields::kInvalidResponse);
            }
            if (!outcome.ok()) {
                report(Change::Added, 0, outcome, done);
                return;
            }
            uploadPicture(reply.id, picture, done);
        });
}

void MapStore::uploadPicture(int mapId, std::vector<uint8_t> pictureBody, const Done& done) {
    Bridge::RecorderRequest upload(ops::UpdateMapImage);
    upload.resourceId = std::to_string(mapId);
    upload.rawBody = std::move(pictureBody);
    start(std::move(upload), [this, mapId, done](const Bridge::RecorderReply& reply) {
        report(Change::Added, mapId, StoreOutcome::of(reply), done);
        // The map is the recorder's now, with its picture or without.
        refresh();
    });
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
      maps_(server, this) {}

RecorderModel::~RecorderModel() = default;

}  // namespace Viewer::Recorder
