#include "api/endpoints/CameraTypesDetectCRUD.h"

#include <cstdlib>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "QVLib/Container/IHttpApi.h"
#include "api/HttpRecorderApi.h"
#include "api/detector/Detector.h"

namespace QVLib::HttpServer {

using CameraTypeDetector::Detector;

CameraTypesDetectTypeCRUD::CameraTypesDetectTypeCRUD(
    std::shared_ptr<Network::InputStreams::InputStreamFactory> streams, const DriverRegistry& drivers,
    CameraTypeDetector::DetectorLimits limits)
    : streams_(std::move(streams)), drivers_(drivers), limits_(limits) {}

CameraTypesDetectTypeCRUD::~CameraTypesDetectTypeCRUD() = default;

bool CameraTypesDetectTypeCRUD::mayUse(Request& request, Responder& responder) const {
    if (request.role == 0) return true;
    responder.sendAccessDenied(request, HttpRecorderApi::kRealm);
    return false;
}

void CameraTypesDetectTypeCRUD::create(Request& request, ResponderPtr responder) {
    if (!mayUse(request, *responder)) return;
    // Only an object names the camera.
    const std::size_t first = request.body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || request.body[first] != '{') {
        responder->sendError(kBadJson);
        return;
    }
    AutoContainer camera = ContainerJson::fromJson(
        request.body, {ParamName::Address, ParamName::UserName, ParamName::Password}, false);
    if (!camera) {
        responder->sendError(kBadJson);
        return;
    }
    if (!camera->hasParam(ParamName::Address, true)) {
        responder->sendError(kMissingAddress);
        return;
    }
    if (detectors_.size() >= kMaxJobs) detectors_.erase(detectors_.begin());
    auto detector = std::make_shared<Detector>(streams_, drivers_, camera, limits_);
    const int id = ++lastDetectorId_;
    detectors_[id] = detector;
    responder->sendSuccess(kStarted, {{"id", std::to_string(id)}});
    detector->start();
}

std::string CameraTypesDetectTypeCRUD::statusJson(const Detector& detector) {
    boost::property_tree::ptree tree;
    tree.put("current", std::to_string(detector.getCurrent()));
    tree.put("max", std::to_string(detector.getMax()));
    tree.put("httpState", std::to_string(static_cast<int>(detector.getHttpState())));
    tree.put("completed", detector.isCompleted() ? "true" : "false");
    const std::vector<CameraTypeDetector::Found> found = detector.getFound();
    if (!found.empty()) {
        boost::property_tree::ptree list;
        for (const CameraTypeDetector::Found& item : found) {
            boost::property_tree::ptree entry;
            entry.put("index", std::to_string(item.index));
            entry.put("type", item.api->getTypeName());
            entry.put("friendlyType", item.api->getFriendlyName());
            entry.put("codec", item.jpeg ? "JPEG" : "H264");
            entry.put("width", std::to_string(item.width));
            entry.put("height", std::to_string(item.height));
            list.push_back({"", entry});
        }
        tree.add_child("found", list);
    }
    return writeJsonTree(tree);
}

void CameraTypesDetectTypeCRUD::read(Request& request, ResponderPtr responder, const std::string& id) {
    if (!mayUse(request, *responder)) return;
    const auto it = detectors_.find(std::atoi(id.c_str()));
    if (it == detectors_.end()) {
        responder->sendError(kInvalidDetector);
        return;
    }
    if (request.query.count("image") == 0) {
        responder->sendJson(statusJson(*it->second));
        return;
    }
    const int index = request.getQueryValue<int>("image");
    for (const CameraTypeDetector::Found& item : it->second->getFound()) {
        if (static_cast<int>(item.index) != index) continue;
        // A picture dropped for the job's budget is answered like none.
        if (item.sample) {
            responder->sendImage(item.sample.get(), "");
        } else {
            responder->sendNoImage();
        }
        return;
    }
    responder->sendNoImage();
}

void CameraTypesDetectTypeCRUD::remove(Request& request, ResponderPtr responder, const std::string& id) {
    if (!mayUse(request, *responder)) return;
    const auto it = detectors_.find(std::atoi(id.c_str()));
    if (it == detectors_.end()) {
        responder->sendError(kInvalidRequest);
        return;
    }
    detectors_.erase(it);
    responder->sendSuccess(kDeleted);
}

}  // namespace QVLib::HttpServer
