#include "api/endpoints/CameraTypesCRUD.h"

#include <array>

#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/Forms/CapabilityJson.h"
#include "api/endpoints/WholeNumber.h"
#include "devices/Catalogue/CameraTypeCatalogue.h"
#include "recorder/Recorder/Interfaces/IRecorderCameraTypes.h"

namespace QVLib::HttpServer {

namespace pt = boost::property_tree;

namespace {

// The only settings a type read shows: those a new camera is added with.
constexpr std::array<ParamName, 9> kTypeReadParams = {
    ParamName::Name,     ParamName::Address,  ParamName::Port,         ParamName::PortRTSP,  ParamName::Protocol,
    ParamName::UserName, ParamName::Password, ParamName::InputChannel, ParamName::StreamUri,
};

bool shownInTypeRead(ParamName id) {
    for (const ParamName shown : kTypeReadParams)
        if (shown == id) return true;
    return false;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string writeCameraTypesJson(const std::map<std::string, std::string>& types, int version) {
    pt::ptree root;
    if (version > 1) {
        CameraTypeCatalogue catalogue;
        for (const auto& [typeName, friendlyName] : types) catalogue.addCameraType(typeName, friendlyName);
        root.put("ver", "2");
        root.add_child("brands", catalogue.toJson());
    } else {
        root.put("ver", "1");
        pt::ptree list;
        for (const auto& [typeName, friendlyName] : types) {
            pt::ptree type;
            type.put("id", typeName);
            type.put("name", friendlyName);
            list.push_back({"", type});
        }
        root.add_child("types", list);
    }
    return writeJsonTree(root);
}

std::string decodeTypeId(const std::string& id) {
    std::string decoded;
    decoded.reserve(id.size());
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (id[i] == '%' && i + 2 < id.size()) {
            const int high = hexValue(id[i + 1]);
            const int low = hexValue(id[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(id[i]);
    }
    return decoded;
}

void CameraTypesCRUD::list(Request& request, ResponderPtr responder) {
    // A "v" that is not a whole number throws; the front answers "incorrect request".
    const auto v = request.query.find("v");
    const int version = v == request.query.end() ? 1 : wholeNumberId(v->second);
    std::map<std::string, std::string> types;
    // The Recorder lists what the device-API registry holds; it cannot fail.
    types_->listCameraTypes(types);
    responder->sendJson(writeCameraTypesJson(types, version));
}

void CameraTypesCRUD::read(Request&, ResponderPtr responder, const std::string& id) {
    const std::string typeName = decodeTypeId(id);
    CapabilityList capabilities;
    if (types_->getCameraType(typeName, capabilities) != 0) {
        responder->sendError(kUnknownType);
        return;
    }
    CapabilityList shown;
    for (int i = 0; i < capabilities.getCount(); ++i) {
        ParamName param{};
        const Capability* capability = nullptr;
        if (capabilities.getAt(i, param, capability) == 0 && shownInTypeRead(param))
            shown.setCapability(param, *capability);
    }
    responder->sendJson(writeCameraTypeJson(typeName, shown));
}

void CameraTypesCamerasCRUD::read(Request&, ResponderPtr responder, const std::string& id) {
    // A non-integer id throws; the front answers "incorrect request".
    const int cameraId = wholeNumberId(id);
    CapabilityList capabilities;
    std::string typeName;
    if (types_->getCameraCapabilities(cameraId, capabilities, typeName) != 0) {
        responder->sendError(kUnexpectedCamera + id);
        return;
    }
    responder->sendJson(writeCameraTypeJson(typeName, capabilities));
}

}  // namespace QVLib::HttpServer
