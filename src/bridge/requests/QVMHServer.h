// The viewer's handle on the HTTP API of one recorder: the recorder service
// of the viewer's own process or a remote recorder of the same family. It
// holds the recorder's Container and knows which request number stands for
// which operation; each factory returns a new request bound to the Container
// and its number (nothing is looked up or sent before the caller starts it).
// It also merges the recorder's camera and map lists into the viewer's
// Containers.
//
// Threads: main thread only; no locks.
#pragma once

#include <functional>
#include <memory>

#include "QVLib/Container/Container.h"
#include "bridge/requests/CameraTypeRequests.h"
#include "bridge/requests/RecorderRequests.h"

namespace Bridge {

class QVMIServer {
  public:
    virtual ~QVMIServer() = default;

    // The most cameras taken from one recorder's list: far more than one
    // recorder service records, few enough that a hostile or broken reply
    // cannot fill the viewer's windows and memory.
    static constexpr int kMaxRecorderCameras = 4096;

    // The recorder Container (borrowed).
    virtual QVLib::Container* container() const = 0;

    // The factories, one per request number; the caller owns the request.
    // Those that take a delegate report to it unless the start is given a
    // completion callback; the others report only to that callback.
    virtual std::shared_ptr<QVMHGetRequest> createGetSpaceUsedRequest() const = 0;
    virtual std::shared_ptr<QVMHListCameraTypesRequest> createListCameraTypesRequest(
        std::shared_ptr<QVMIListCameraTypesRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createListCameraTypesRequest2() const = 0;
    virtual std::shared_ptr<QVMHGetCameraTypeRequest> createGetCameraTypeRequest(
        std::shared_ptr<QVMIGetCameraTypeRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHGetCameraInstanceTypeRequest> createGetCameraInstanceTypeRequest(
        std::shared_ptr<QVMIGetCameraInstanceTypeRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHAddRequest> createAddCameraRequest(
        std::shared_ptr<QVMIAddRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHListRequest> createListCamerasRequest(
        std::shared_ptr<QVMIListRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHRemoveRequest> createRemoveCameraRequest(
        std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHUpdateRequest> createUpdateCameraRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHListRequest> createListStoragesRequest(
        std::shared_ptr<QVMIListRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHUpdateRequest> createUpdateStorageRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHAddRequest> createAddScheduleRequest(
        std::shared_ptr<QVMIAddRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHListRequest> createListSchedulesRequest(
        std::shared_ptr<QVMIListRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHRemoveRequest> createRemoveScheduleRequest(
        std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHUpdateRequest> createUpdateScheduleRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHAddRequest> createAddMapInfoRequest(
        std::shared_ptr<QVMIAddRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHListRequest> createListMapInfoRequest(
        std::shared_ptr<QVMIListRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHRemoveRequest> createRemoveMapInfoRequest(
        std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHUpdateRequest> createUpdateMapInfoRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createGetMapImageRequest() const = 0;
    virtual std::shared_ptr<QVMHUpdateRequest> createUpdateMapImageRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHAddRequest> createAddUserRequest(
        std::shared_ptr<QVMIAddRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHListRequest> createListUsersRequest(
        std::shared_ptr<QVMIListRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHRemoveRequest> createRemoveUserRequest(
        std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHUpdateRequest> createUpdateUserRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createGetSystemInfoRequest() const = 0;
    virtual std::shared_ptr<QVMHUpdateRequest> createUpdateSystemInfoRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHUpdateRequest> createUpdateSystemCloudRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHUpdateRequest> createImportSystemRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createGetSystemLogRequest() const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createGetCameraStatusRequest() const = 0;
    virtual std::shared_ptr<QVMHUpdateRequest> createMailTestRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createGetMailAccountRequest() const = 0;
    virtual std::shared_ptr<QVMHUpdateRequest> createUpdateMailAccountRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createGetFtpAccountRequest() const = 0;
    virtual std::shared_ptr<QVMHUpdateRequest> createUpdateFtpAccountRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createGetFtpHistoryRequest() const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createGetAutodetectedCamerasRequest() const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createGetMotionPolygonsRequest() const = 0;
    virtual std::shared_ptr<QVMHUpdateRequest> createUpdateMotionPolygonsRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHRemoveRequest> createRemoveMotionPolygonsRequest(
        std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHAddRequest> createAddPairingCodeRequest(
        std::shared_ptr<QVMIAddRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createGetCloudTokenRequest() const = 0;
    virtual std::shared_ptr<QVMHUpdateRequest> createUpdateCloudTokenRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHRemoveRequest> createRemoveCloudTokenRequest(
        std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createGetCloudUploadHistoryRequest() const = 0;
    virtual std::shared_ptr<QVMHUpdateRequest> createUpdateLiveStreamRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const = 0;
    virtual std::shared_ptr<QVMHAddRequest> createAddDriverDetectorRequest() const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createGetDriverDetectorRequest() const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createGetDriverDetectorImageRequest() const = 0;
    virtual std::shared_ptr<QVMHRemoveRequest> createDeleteDriverDetectorRequest() const = 0;
    virtual std::shared_ptr<QVMHAddRequest> createAddMotionSearchRequest() const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createGetMotionSearchRequest() const = 0;
    virtual std::shared_ptr<QVMHGetRequest> createGetMotionSearchImageRequest() const = 0;
    virtual std::shared_ptr<QVMHRemoveRequest> createDeleteMotionSearchRequest() const = 0;

    // Told of each camera the merge appends to the recorder Container.
    using CameraTouched = std::function<void(QVLib::Container* camera)>;
    // Merges the camera list (request 134) into the recorder Container's
    // children, keeping each known camera's Container and place; cameras are
    // matched by Id, in time linear in the two lists. A list longer than
    // kMaxRecorderCameras is cut to its first kMaxRecorderCameras cameras
    // (logged).
    virtual void mergeCameras(QVLib::Container* list, const CameraTouched& touched) = 0;
    // Replaces the map list (request 144), keeping the picture and the
    // X, Y and Z of each map that was known before.
    virtual void mergeMapInfo(QVLib::Container* list) = 0;
};

class QVMHServer final : public QVMIServer {
  public:
    // Throws std::logic_error("expected valid container") unless the
    // Container or one of its ancestors has a device API.
    QVMHServer(QVLib::Container* container, LoaderFactoryPtr loaders);

    QVLib::Container* container() const override { return container_.get(); }
    const LoaderFactoryPtr& loaders() const { return loaders_; }

    std::shared_ptr<QVMHGetRequest> createGetSpaceUsedRequest() const override;
    std::shared_ptr<QVMHListCameraTypesRequest> createListCameraTypesRequest(
        std::shared_ptr<QVMIListCameraTypesRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHGetRequest> createListCameraTypesRequest2() const override;
    std::shared_ptr<QVMHGetCameraTypeRequest> createGetCameraTypeRequest(
        std::shared_ptr<QVMIGetCameraTypeRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHGetCameraInstanceTypeRequest> createGetCameraInstanceTypeRequest(
        std::shared_ptr<QVMIGetCameraInstanceTypeRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHAddRequest> createAddCameraRequest(
        std::shared_ptr<QVMIAddRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHListRequest> createListCamerasRequest(
        std::shared_ptr<QVMIListRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHRemoveRequest> createRemoveCameraRequest(
        std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHUpdateRequest> createUpdateCameraRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHListRequest> createListStoragesRequest(
        std::shared_ptr<QVMIListRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHUpdateRequest> createUpdateStorageRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHAddRequest> createAddScheduleRequest(
        std::shared_ptr<QVMIAddRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHListRequest> createListSchedulesRequest(
        std::shared_ptr<QVMIListRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHRemoveRequest> createRemoveScheduleRequest(
        std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHUpdateRequest> createUpdateScheduleRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHAddRequest> createAddMapInfoRequest(
        std::shared_ptr<QVMIAddRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHListRequest> createListMapInfoRequest(
        std::shared_ptr<QVMIListRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHRemoveRequest> createRemoveMapInfoRequest(
        std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHUpdateRequest> createUpdateMapInfoRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHGetRequest> createGetMapImageRequest() const override;
    std::shared_ptr<QVMHUpdateRequest> createUpdateMapImageRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHAddRequest> createAddUserRequest(
        std::shared_ptr<QVMIAddRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHListRequest> createListUsersRequest(
        std::shared_ptr<QVMIListRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHRemoveRequest> createRemoveUserRequest(
        std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHUpdateRequest> createUpdateUserRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHGetRequest> createGetSystemInfoRequest() const override;
    std::shared_ptr<QVMHUpdateRequest> createUpdateSystemInfoRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHUpdateRequest> createUpdateSystemCloudRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHUpdateRequest> createImportSystemRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHGetRequest> createGetSystemLogRequest() const override;
    std::shared_ptr<QVMHGetRequest> createGetCameraStatusRequest() const override;
    std::shared_ptr<QVMHUpdateRequest> createMailTestRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHGetRequest> createGetMailAccountRequest() const override;
    std::shared_ptr<QVMHUpdateRequest> createUpdateMailAccountRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHGetRequest> createGetFtpAccountRequest() const override;
    std::shared_ptr<QVMHUpdateRequest> createUpdateFtpAccountRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHGetRequest> createGetFtpHistoryRequest() const override;
    std::shared_ptr<QVMHGetRequest> createGetAutodetectedCamerasRequest() const override;
    std::shared_ptr<QVMHGetRequest> createGetMotionPolygonsRequest() const override;
    std::shared_ptr<QVMHUpdateRequest> createUpdateMotionPolygonsRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHRemoveRequest> createRemoveMotionPolygonsRequest(
        std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHAddRequest> createAddPairingCodeRequest(
        std::shared_ptr<QVMIAddRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHGetRequest> createGetCloudTokenRequest() const override;
    std::shared_ptr<QVMHUpdateRequest> createUpdateCloudTokenRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHRemoveRequest> createRemoveCloudTokenRequest(
        std::shared_ptr<QVMIRemoveRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHGetRequest> createGetCloudUploadHistoryRequest() const override;
    std::shared_ptr<QVMHUpdateRequest> createUpdateLiveStreamRequest(
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate) const override;
    std::shared_ptr<QVMHAddRequest> createAddDriverDetectorRequest() const override;
    std::shared_ptr<QVMHGetRequest> createGetDriverDetectorRequest() const override;
    std::shared_ptr<QVMHGetRequest> createGetDriverDetectorImageRequest() const override;
    std::shared_ptr<QVMHRemoveRequest> createDeleteDriverDetectorRequest() const override;
    std::shared_ptr<QVMHAddRequest> createAddMotionSearchRequest() const override;
    std::shared_ptr<QVMHGetRequest> createGetMotionSearchRequest() const override;
    std::shared_ptr<QVMHGetRequest> createGetMotionSearchImageRequest() const override;
    std::shared_ptr<QVMHRemoveRequest> createDeleteMotionSearchRequest() const override;

    void mergeCameras(QVLib::Container* list, const CameraTouched& touched) override;
    void mergeMapInfo(QVLib::Container* list) override;

  private:
    QVLib::AutoContainer container_;
    LoaderFactoryPtr loaders_;
};

}  // namespace Bridge
