#include "app/service/DetectionRoutes.h"

#include "api/HttpRecorderApi.h"
#include "api/endpoints/AutodetectCamerasCRUD.h"
#include "api/endpoints/CameraTypesDetectCRUD.h"
#include "recorder/Recorder/Recorder.h"

namespace QVLib {

void addDetectionRoutes(HttpRecorderApi& api, Recorder::Recorder& recorder, boost::asio::io_context& io,
                        std::shared_ptr<Network::InputStreams::InputStreamFactory> streams) {
    api.addCrud("/qvnvr/cameratypes/detect", std::make_shared<HttpServer::CameraTypesDetectTypeCRUD>(
                                                 std::move(streams), recorder.drivers()));
    api.addCrud("/qvnvr/autodetect/cameras/",
                std::make_shared<HttpServer::CRUD::AutodetectCameras>(&recorder.autodetectCameras(), io));
}

}  // namespace QVLib
