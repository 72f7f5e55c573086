// The weekly schedules over REST: list, add, read, change and remove them
// through the Recorder's schedules. The week text itself (168 characters,
// one per hour) is the Recorder's to judge.
//
// Each schedule's "Comment" names the cameras that use it. A user who may
// not see every camera gets only the names of the cameras it may see.
//
// Threads: the recorder service thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "api/BaseCrud.h"

namespace QVLib::Recorder::CRUD {
class IRecorderCameras;
class ISchedule;
}  // namespace QVLib::Recorder::CRUD

namespace QVLib::HttpServer::CRUD {

class Schedule : public BaseCrud {
  public:
    // Replies.
    static constexpr const char* kNotJson = "could not parse JSON";
    static constexpr const char* kUnknownSchedule = "unexpected schedule ID";
    static constexpr const char* kAddFailed = "could not add schedule";
    static constexpr const char* kUpdateFailed = "could not update schedule";
    static constexpr const char* kRemoveFailed = "could not delete schedule";
    static constexpr const char* kNameTooLong = "Schedule name is too long.";
    static constexpr const char* kAdded = "schedule is added";
    static constexpr const char* kUpdated = "schedule is updated";
    static constexpr const char* kRemoved = "schedule is deleted";

    // The changes this endpoint asks the recorder for.
    enum class Change { Add, Update, Remove };
    // The reply text for a recorder result of a change that failed. Every
    // code the recorder answers is turned into client text here and nowhere
    // else: no code of the operating system and no other text reaches a
    // client.
    static std::string failureText(Change change, int result);
    // The configuration could not be written; nothing changed.
    static constexpr const char* kNotSaved = "the change could not be saved";

    // A bound on what a body may store in the configuration.
    static constexpr std::size_t kMaxNameBytes = 128;

    static const std::vector<ParamName> kTakenParams;
    static const std::vector<ParamName> kShownParams;

    // `cameras` tells which cameras use a schedule for the users who may not
    // see every camera; without it such users get an empty "Comment". The
    // Recorder outlives the endpoint.
    explicit Schedule(Recorder::CRUD::ISchedule* schedules,
                      Recorder::CRUD::IRecorderCameras* cameras = nullptr);

    void list(Request& request, ResponderPtr responder) override;
    void create(Request& request, ResponderPtr responder) override;
    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;
    void remove(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    // The JSON of one schedule as the request's user may see it.
    std::string toJson(const Container* schedule,
                       const std::optional<std::vector<const Container*>>& visibleCameras) const;
    // The cameras the request's user may see; nothing when it sees them all.
    std::optional<std::vector<const Container*>> visibleCameras(const Request& request) const;

    Recorder::CRUD::ISchedule* schedules_;
    Recorder::CRUD::IRecorderCameras* cameras_;
};

}  // namespace QVLib::HttpServer::CRUD
