#include "bridge/requests/QVMHServer.h"

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Log.h"

namespace Bridge {

using QVLib::Container;
using QVLib::ParamName;

namespace {

// The first child of `parent` whose Id (read with inheritance) is `id`'s.
Container* findById(const Container* parent, const Container* other) {
    return parent->findChild(ParamName::Id, other->getParam(ParamName::Id, true));
}

// The first child of each Id (read with inheritance), as findById finds it.
using ById = std::unordered_map<std::string, Container*>;
ById indexById(const Container* parent) {
    ById index;
    index.reserve(parent->getChildren().size());
    for (Container* child : parent->getChildren()) index.emplace(child->getParam(ParamName::Id, true), child);
    return index;
}

// Keeps the children of `parent` for which `keep` holds, in their order, in
// one pass (removeChild looks each one up from the start of the list).
template <typename Keep>
void keepChildren(Container* parent, Keep keep) {
    std::vector<QVLib::AutoContainer> kept;
    kept.reserve(parent->getChildren().size());
    for (Container* child : parent->getChildren())
        if (keep(child)) kept.emplace_back(child);
    if (kept.size() == parent->getChildren().size()) return;
    parent->clearChildren(false);
    for (const QVLib::AutoContainer& child : kept) parent->addChild(child.get());
}

// A viewer camera takes what the recorder says of it.
void updateCamera(Container* viewer, const Container* recorder) {
    for (const ParamName id : {ParamName::Id, ParamName::Name, ParamName::VideoCodec, ParamName::FishEye,
                               ParamName::UUID, ParamName::PtzCapabilities})
        viewer->copyParamFrom(recorder, id);
    viewer->setParam(ParamName::TransportProtocol, "TCP");
    viewer->setParamInt(ParamName::IsCamera, 1);
    viewer->setParamInt(ParamName::IsRecording, 1);
    viewer->clearChildren(true);
    for (const Container* child : recorder->getChildren()) {
        Container* copy = viewer->createChild();
        copy->copyParamFrom(child, ParamName::Id);
        copy->copyParamFrom(child, ParamName::Name);
    }
}

}  // namespace

QVMHServer::QVMHServer(Container* container, LoaderFactoryPtr loaders)
    : container_(container), loaders_(std::move(loaders)) {
    if (!container || !container->getApi()) throw std::logic_error("expected valid container");
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetSpaceUsedRequest() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 111);
}

std::shared_ptr<QVMHListCameraTypesRequest> QVMHServer::createListCameraTypesRequest(
    std::shared_ptr<QVMIListCameraTypesRequestDelegate> delegate) const {
    return QVMHListCameraTypesRequest::initWithServer(container_.get(), loaders_, std::move(delegate));
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createListCameraTypesRequest2() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 130);
}

std::shared_ptr<QVMHGetCameraTypeRequest> QVMHServer::createGetCameraTypeRequest(
    std::shared_ptr<QVMIGetCameraTypeRequestDelegate> delegate) const {
    return QVMHGetCameraTypeRequest::initWithServer(container_.get(), loaders_, std::move(delegate));
}

std::shared_ptr<QVMHGetCameraInstanceTypeRequest> QVMHServer::createGetCameraInstanceTypeRequest(
    std::shared_ptr<QVMIGetCameraInstanceTypeRequestDelegate> delegate) const {
    return QVMHGetCameraInstanceTypeRequest::initWithServer(container_.get(), loaders_, std::move(delegate));
}

std::shared_ptr<QVMHAddRequest> QVMHServer::createAddCameraRequest(
    std::shared_ptr<QVMIAddRequestDelegate> delegate) const {
    return QVMHAddRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 133);
}

std::shared_ptr<QVMHListRequest> QVMHServer::createListCamerasRequest(
    std::shared_ptr<QVMIListRequestDelegate> delegate) const {
    return QVMHListRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 134);
}

std::shared_ptr<QVMHRemoveRequest> QVMHServer::createRemoveCameraRequest(
    std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const {
    return QVMHRemoveRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 135);
}

std::shared_ptr<QVMHUpdateRequest> QVMHServer::createUpdateCameraRequest(
    std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const {
    return QVMHUpdateRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 136);
}

std::shared_ptr<QVMHListRequest> QVMHServer::createListStoragesRequest(
    std::shared_ptr<QVMIListRequestDelegate> delegate) const {
    return QVMHListRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 137);
}

std::shared_ptr<QVMHUpdateRequest> QVMHServer::createUpdateStorageRequest(
    std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const {
    return QVMHUpdateRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 138);
}

std::shared_ptr<QVMHAddRequest> QVMHServer::createAddScheduleRequest(
    std::shared_ptr<QVMIAddRequestDelegate> delegate) const {
    return QVMHAddRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 139);
}

std::shared_ptr<QVMHListRequest> QVMHServer::createListSchedulesRequest(
    std::shared_ptr<QVMIListRequestDelegate> delegate) const {
    return QVMHListRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 140);
}

std::shared_ptr<QVMHRemoveRequest> QVMHServer::createRemoveScheduleRequest(
    std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const {
    return QVMHRemoveRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 141);
}

std::shared_ptr<QVMHUpdateRequest> QVMHServer::createUpdateScheduleRequest(
    std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const {
    return QVMHUpdateRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 142);
}

std::shared_ptr<QVMHAddRequest> QVMHServer::createAddMapInfoRequest(
    std::shared_ptr<QVMIAddRequestDelegate> delegate) const {
    return QVMHAddRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 143);
}

std::shared_ptr<QVMHListRequest> QVMHServer::createListMapInfoRequest(
    std::shared_ptr<QVMIListRequestDelegate> delegate) const {
    return QVMHListRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 144);
}

std::shared_ptr<QVMHRemoveRequest> QVMHServer::createRemoveMapInfoRequest(
    std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const {
    return QVMHRemoveRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 145);
}

std::shared_ptr<QVMHUpdateRequest> QVMHServer::createUpdateMapInfoRequest(
    std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const {
    return QVMHUpdateRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 146);
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetMapImageRequest() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 147);
}

std::shared_ptr<QVMHUpdateRequest> QVMHServer::createUpdateMapImageRequest(
    std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const {
    return QVMHUpdateRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 148);
}

std::shared_ptr<QVMHAddRequest> QVMHServer::createAddUserRequest(
    std::shared_ptr<QVMIAddRequestDelegate> delegate) const {
    return QVMHAddRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 149);
}

std::shared_ptr<QVMHListRequest> QVMHServer::createListUsersRequest(
    std::shared_ptr<QVMIListRequestDelegate> delegate) const {
    return QVMHListRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 150);
}

std::shared_ptr<QVMHRemoveRequest> QVMHServer::createRemoveUserRequest(
    std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const {
    return QVMHRemoveRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 151);
}

std::shared_ptr<QVMHUpdateRequest> QVMHServer::createUpdateUserRequest(
    std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const {
    return QVMHUpdateRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 152);
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetSystemInfoRequest() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 157);
}

std::shared_ptr<QVMHUpdateRequest> QVMHServer::createUpdateSystemInfoRequest(
    std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const {
    return QVMHUpdateRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 158);
}

std::shared_ptr<QVMHUpdateRequest> QVMHServer::createUpdateSystemCloudRequest(
    std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const {
    return QVMHUpdateRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 159);
}

std::shared_ptr<QVMHUpdateRequest> QVMHServer::createImportSystemRequest(
    std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const {
    return QVMHUpdateRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 160);
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetSystemLogRequest() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 161);
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetCameraStatusRequest() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 162);
}

std::shared_ptr<QVMHUpdateRequest> QVMHServer::createMailTestRequest(
    std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const {
    return QVMHUpdateRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 163);
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetMailAccountRequest() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 164);
}

std::shared_ptr<QVMHUpdateRequest> QVMHServer::createUpdateMailAccountRequest(
    std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const {
    return QVMHUpdateRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 165);
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetFtpAccountRequest() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 166);
}

std::shared_ptr<QVMHUpdateRequest> QVMHServer::createUpdateFtpAccountRequest(
    std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const {
    return QVMHUpdateRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 167);
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetFtpHistoryRequest() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 168);
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetAutodetectedCamerasRequest() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 169);
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetMotionPolygonsRequest() const {
    auto request = QVMHGetRequest::initWithServer(container_.get(), loaders_, 170);
    // The recorder answers "{}" for a camera without motion areas.
    request->setEmptyObject(QVMHGetRequest::EmptyObject::Answer);
    return request;
}

std::shared_ptr<QVMHUpdateRequest> QVMHServer::createUpdateMotionPolygonsRequest(
    std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const {
    return QVMHUpdateRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 171);
}

std::shared_ptr<QVMHRemoveRequest> QVMHServer::createRemoveMotionPolygonsRequest(
    std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const {
    return QVMHRemoveRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 172);
}

std::shared_ptr<QVMHAddRequest> QVMHServer::createAddPairingCodeRequest(
    std::shared_ptr<QVMIAddRequestDelegate> delegate) const {
    return QVMHAddRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 173);
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetCloudTokenRequest() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 174);
}

std::shared_ptr<QVMHUpdateRequest> QVMHServer::createUpdateCloudTokenRequest(
    std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const {
    return QVMHUpdateRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 175);
}

std::shared_ptr<QVMHRemoveRequest> QVMHServer::createRemoveCloudTokenRequest(
    std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const {
    return QVMHRemoveRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 176);
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetCloudUploadHistoryRequest() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 179);
}

std::shared_ptr<QVMHUpdateRequest> QVMHServer::createUpdateLiveStreamRequest(
    std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const {
    return QVMHUpdateRequest::initWithServer(container_.get(), loaders_, std::move(delegate), 180);
}

std::shared_ptr<QVMHAddRequest> QVMHServer::createAddDriverDetectorRequest() const {
    return QVMHAddRequest::initWithServer(container_.get(), loaders_, nullptr, 226);
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetDriverDetectorRequest() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 227);
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetDriverDetectorImageRequest() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 228);
}

std::shared_ptr<QVMHRemoveRequest> QVMHServer::createDeleteDriverDetectorRequest() const {
    return QVMHRemoveRequest::initWithServer(container_.get(), loaders_, nullptr, 229);
}

std::shared_ptr<QVMHAddRequest> QVMHServer::createAddMotionSearchRequest() const {
    return QVMHAddRequest::initWithServer(container_.get(), loaders_, nullptr, 230);
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetMotionSearchRequest() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 231);
}

std::shared_ptr<QVMHGetRequest> QVMHServer::createGetMotionSearchImageRequest() const {
    return QVMHGetRequest::initWithServer(container_.get(), loaders_, 232);
}

std::shared_ptr<QVMHRemoveRequest> QVMHServer::createDeleteMotionSearchRequest() const {
    return QVMHRemoveRequest::initWithServer(container_.get(), loaders_, nullptr, 233);
}

void QVMHServer::mergeCameras(Container* list, const CameraTouched& touched) {
    if (!container_ || !list) return;
    Container* server = container_.get();
    if (list->getChildCount() > kMaxRecorderCameras) {
        QVLib::logError(__FILE__, __LINE__, "camera list cut to its first cameras", list->getChildCount());
        int index = 0;
        keepChildren(list, [&index](const Container*) { return index++ < kMaxRecorderCameras; });
    }
    server->setNamedChild(QVLib::ContainerType::Cameras, list);

    // Both lists indexed once: the recorder may list thousands of cameras,
    // and this runs on the main thread at every login and camera-list event.
    const ById recorderById = indexById(list);
    ById viewerById = indexById(server);
    const std::vector<Container*> viewerCameras = server->getChildren();
    std::unordered_set<const Container*> removed;
    for (Container* camera : viewerCameras) {
        const auto match = recorderById.find(camera->getParam(ParamName::Id, true));
        if (match != recorderById.end())
            updateCamera(camera, match->second);
        else
            removed.insert(camera);
    }
    for (const Container* recorderCamera : list->getChildren()) {
        // A camera the viewer holds, or one this merge added already.
        if (viewerById.count(recorderCamera->getParam(ParamName::Id, true)) != 0) continue;
        Container* added = server->createChild();
        updateCamera(added, recorderCamera);
        viewerById.emplace(added->getParam(ParamName::Id, true), added);
        if (touched) touched(added);
    }
    if (!removed.empty())
        keepChildren(server, [&removed](const Container* c) { return removed.count(c) == 0; });
    for (Container* camera : server->getChildren()) camera->setParamInt(ParamName::HasRecorded, 1);
}

void QVMHServer::mergeMapInfo(Container* list) {
    if (!container_ || !list) return;
    // Held while it is replaced: the old maps lend their pictures first.
    const QVLib::AutoContainer old(container_->getNamedChild(QVLib::ContainerType::Maps));
    for (Container* map : list->getChildren()) {
        Container* known = findById(old.get(), map);
        if (!known) continue;
        map->setSample(known->getSample());
        for (const ParamName id : {ParamName::X, ParamName::Y, ParamName::Z}) map->copyParamFrom(known, id);
    }
    container_->setNamedChild(QVLib::ContainerType::Maps, list);
}

}  // namespace Bridge
