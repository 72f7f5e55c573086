#include "recorder/Recorder/Operations/MotionAreaOperations.h"

#include <cmath>
#include <exception>
#include <stdexcept>

#include <boost/property_tree/ptree.hpp>

#include "QVLib/Util/Log.h"
#include "media/Analytics/JSON/OverlaysJson.h"
#include "recorder/Recorder/Interfaces/SaveResult.h"

namespace QVLib::Recorder {

namespace {

namespace pt = boost::property_tree;

// A JSON array read into a tree: children without keys.
bool isArray(const pt::ptree& node) {
    for (const auto& child : node)
        if (!child.first.empty()) return false;
    return node.data().empty();
}

bool isFraction(const pt::ptree& point, const char* key) {
    const auto value = point.get_optional<float>(key);
    return value && std::isfinite(*value) && *value >= 0.0f && *value <= 1.0f;
}

}  // namespace

MotionAreaOperations::MotionAreaOperations(ConfigurationRoot root, RestartCamera restartCamera)
    : root_(std::move(root)), restartCamera_(std::move(restartCamera)) {
    if (!root_) throw std::invalid_argument("root");
    if (!restartCamera_) throw std::invalid_argument("restartCamera");
}

bool MotionAreaOperations::isValidPolygonText(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] != '{') return false;
    try {
        const pt::ptree tree = Analytics::OverlaysJson::parseTree(text);
        const auto polygons = tree.get_child_optional("polygons");
        if (!polygons) return true;
        if (!isArray(*polygons) || polygons->size() > Analytics::OverlaysJson::kMaxPolygons) return false;
        for (const auto& polygon : *polygons) {
            const auto points = polygon.second.get_child_optional("points");
            if (!points || !isArray(*points) || points->size() < 3 ||
                points->size() > Analytics::OverlaysJson::kMaxPoints)
                return false;
            for (const auto& point : *points)
                if (!isFraction(point.second, "x") || !isFraction(point.second, "y")) return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

Container* MotionAreaOperations::findCamera(int cameraId) const {
    return findChildById(findCollection(root_, ContainerType::Cameras), cameraId);
}

std::string MotionAreaOperations::getMotionPolygons(int cameraId) {
    const Container* camera = findCamera(cameraId);
    return camera != nullptr ? camera->getParam(kMotionAreasParam, Inherit::Yes) : std::string();
}

int MotionAreaOperations::setMotionPolygons(int cameraId, const std::string& polygons) {
    Container* camera = findCamera(cameraId);
    if (camera == nullptr) return kNoSuchCamera;
    if (!isValidPolygonText(polygons)) {
        logError(__FILE__, __LINE__, "setMotionPolygons: not the polygon form", cameraId);
        return kBadPolygons;
    }
    CRUD::ContainerUndo undo(camera);
    camera->setParam(kMotionAreasParam, polygons);
    return restartOrUndo(cameraId, undo);
}

int MotionAreaOperations::removeMotionPolygons(int cameraId) {
    Container* camera = findCamera(cameraId);
    if (camera == nullptr) return kNoSuchCamera;
    CRUD::ContainerUndo undo(camera);
    camera->removeParam(kMotionAreasParam);
    return restartOrUndo(cameraId, undo);
}

int MotionAreaOperations::restartOrUndo(int cameraId, CRUD::ContainerUndo& undo) {
    const int rc = restartCamera_(cameraId);
    if (rc == CRUD::kNotSaved) {
        // The file still holds the old areas: so does the camera again, and
        // its analysis runs with them.
        undo.restore();
        restartCamera_(cameraId);
    }
    return rc;
}

}  // namespace QVLib::Recorder
