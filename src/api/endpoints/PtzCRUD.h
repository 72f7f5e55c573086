// Steering a camera's pan-tilt-zoom head through the recorder: one command
// (POST or PUT /qvnvr/ptz/<camera id>?cmd=<name>), the camera's presets
// (GET /qvnvr/presets/<camera id>) and a move to one of them (POST or PUT
// /qvnvr/presets/<camera id>?goto=<preset id>). The recorder sends the
// driver's request through the camera's running connection and returns at
// once; the reply says the request is queued, not that the camera moved.
//
// Moving a camera changes its state, so a GET never moves one: it is
// answered with an error that names the method to use. Every user who may
// see a camera may steer it; other cameras answer as ones that do not exist.
//
// Threads: the recorder service thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/BaseCrud.h"

namespace QVLib::Recorder::CRUD {
class IRecorderPTZ;
}

namespace QVLib::HttpServer::CRUD {

class PTZCRUD : public BaseCrud {
  public:
    static constexpr const char* kMissingCmd = "missing cmd";
    static constexpr const char* kMisspelledCmd = "misspelled cmd";
    static constexpr const char* kQueued = "ptz operation queued";
    static constexpr const char* kFailed = "ptz operation failed";
    static constexpr const char* kUsePost = "use POST to send a PTZ command";

    // The command code (1 to 22) of a "cmd" value, compared exactly.
    static std::optional<int> commandCode(std::string_view name);

    // The Recorder outlives the endpoint.
    explicit PTZCRUD(Recorder::CRUD::IRecorderPTZ* ptz) : ptz_(ptz) {}

    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;
    // Any user who may see the camera may steer it.
    bool updateOpenToRestrictedUsers() const override { return true; }

  private:
    Recorder::CRUD::IRecorderPTZ* ptz_;
};

class PTZPresets : public BaseCrud {
  public:
    static constexpr const char* kNotAvailable = "PTZ Presets are not available";
    static constexpr const char* kQueued = "PTZ Preset queued";
    static constexpr const char* kFailed = "failed to goto preset";
    static constexpr const char* kMissingGoto = "missing goto";
    static constexpr const char* kUsePost = "use POST to go to a preset";

    // The Recorder outlives the endpoint.
    explicit PTZPresets(Recorder::CRUD::IRecorderPTZ* ptz) : ptz_(ptz) {}

    // The preset list: "[" + each preset's "Id" and "Name" + "]".
    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    // The move to the preset named by the query value "goto".
    void update(Request& request, ResponderPtr responder, const std::string& id) override;
    // Any user who may see the camera may steer it.
    bool updateOpenToRestrictedUsers() const override { return true; }

  private:
    Recorder::CRUD::IRecorderPTZ* ptz_;
};

}  // namespace QVLib::HttpServer::CRUD
