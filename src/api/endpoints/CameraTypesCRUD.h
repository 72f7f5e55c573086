// The camera types the recorder knows and the settings of a type or of one
// configured camera:
//   "/qvnvr/cameratypes/types"    list: the types, flat ("v" absent or at most
//                                  1) or as the brand catalogue ("v" 2 or
//                                  more); read: one type's connection settings
//   "/qvnvr/cameratypes/cameras"  read: every setting of a camera's type, for a user
//                                  who may see the camera
// The lists are property-tree JSON (every value a string, an empty array
// written as ""); a type is the compact camera-type answer of CapabilityJson.
//
// Threads: the recorder service thread only; the JSON writers any thread.
#pragma once

#include <map>
#include <string>

#include "api/BaseCrud.h"

namespace QVLib::Recorder::CRUD {
class IRecorderCameraTypes;
}

namespace QVLib::HttpServer {

// Form 1 (version at most 1): {"ver":"1","types":[{"id":..,"name":..}...]};
// form 2: {"ver":"2","brands":<the brand catalogue of the pairs>}.
// `types` maps type name to friendly name.
std::string writeCameraTypesJson(const std::map<std::string, std::string>& types, int version);

// "%" and two hexadecimal digits become the byte they denote; anything else,
// "+" included, stays as written.
std::string decodeTypeId(const std::string& id);

class CameraTypesCRUD : public BaseCrud {
  public:
    static constexpr const char* kNoTypes = "could not find types";
    static constexpr const char* kUnknownType = "unknown type";

    // The Recorder outlives the endpoint.
    explicit CameraTypesCRUD(Recorder::CRUD::IRecorderCameraTypes* types) : types_(types) {}

    void list(Request& request, ResponderPtr responder) override;
    void read(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    Recorder::CRUD::IRecorderCameraTypes* types_;
};

class CameraTypesCamerasCRUD : public BaseCrud {
  public:
    static constexpr const char* kUnexpectedCamera = "unexpected camera ";

    explicit CameraTypesCamerasCRUD(Recorder::CRUD::IRecorderCameraTypes* types) : types_(types) {}

    void read(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    Recorder::CRUD::IRecorderCameraTypes* types_;
};

}  // namespace QVLib::HttpServer
