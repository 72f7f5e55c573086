#include "api/endpoints/CameraStatusCRUD.h"

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ptree.hpp>

#include "recorder/Recorder/Interfaces/IRecorderCameraStatus.h"
#include "recorder/Recorder/Graph/CameraStatus.h"

namespace QVLib::HttpServer::CRUD {

CameraStatusCRUD::CameraStatusCRUD(Recorder::CRUD::IRecorderCameraStatus& status) : status_(status) {}

void CameraStatusCRUD::read(Request& request, ResponderPtr responder, const std::string& id) {
    // An optional sign, then digits; anything else throws, and the front
    // answers "incorrect request".
    const int cameraId = boost::lexical_cast<int>(id);
    // A camera the user may not see is answered like a missing one.
    Recorder::CameraStatus status;
    if (!canAccessCamera(cameraId, request) || status_.getCameraStatus(cameraId, status) != 0) {
        responder->sendError(kUnknownCamera + id);
        return;
    }
    boost::property_tree::ptree tree;
    tree.put("addressState", status.addressState);
    if (status.addressState == kStateFailed) tree.put("addressError", status.addressError);
    tree.put("initState", status.initState);
    if (status.initState == kStateFailed) tree.put("initError", status.initError);
    tree.put("videoState", status.videoState);
    if (status.videoState == kStateFailed) tree.put("videoError", status.videoError);
    if (!status.codec.empty()) tree.put("codec", status.codec);
    if (!status.resolution.empty()) tree.put("resolution", status.resolution);
    if (status.videoState == kVideoReceiving) {
        tree.put("bitrate", status.bitrate);
        tree.put("framerate", status.framerate);
    }
    responder->sendJsonTree(tree);
}

}  // namespace QVLib::HttpServer::CRUD
