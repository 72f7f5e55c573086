// Motion analytics over REST.
//
// MotionPolygons: a camera's motion areas (GET, POST or PUT, DELETE
// /qvnvr/analytics/motion/<camera id>), the text that limits the recorder's
// own motion detection to parts of the picture.
//
// MotionSearchCRUD: searches through a camera's recordings for motion. A
// POST to /qvnvr/analytics/search starts a job on a thread of its own; GET
// /qvnvr/analytics/search/<job id> polls its status and pages through the
// events found ("event", "count"), or with "image" = N sends the picture of
// the N-th event; DELETE stops the job and forgets it. At most kMaxJobs jobs
// are kept: a new search when all are taken stops the oldest to make room.
//
// Threads: the recorder service thread only; each job runs its own search
// thread and copies its results under its own lock.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "QVLib/Container/Overlay.h"
#include "QVLib/Util/Time.h"
#include "api/BaseCrud.h"

namespace QVLib {
class Catalogue;
}

namespace QVLib::Analytics {
class MotionSearch;
}
namespace QVLib::Recorder::CRUD {
class IMotionSearch;
class IRecorderMotionPolygons;
}  // namespace QVLib::Recorder::CRUD

namespace QVLib::HttpServer {

namespace CRUD {

class MotionPolygons : public BaseCrud {
  public:
    static constexpr const char* kUpdated = "The Polygons are updated.";
    static constexpr const char* kRemoved = "The Polygons are removed.";
    static constexpr const char* kUpdateFailed = "error updating the polygons";
    static constexpr const char* kRemoveFailed = "error removing the polygons";
    static constexpr const char* kNotSaved = "the change could not be saved";
    // An update whose body is not the polygon form (stored areas are read
    // back by the analysis and the viewer, which take only that form).
    static constexpr const char* kNotPolygonForm =
        "the polygons must be JSON of the form {\"polygons\":[{\"points\":[{\"x\":..,\"y\":..},...]},...]}";

    // The Recorder outlives the endpoint.
    explicit MotionPolygons(Recorder::CRUD::IRecorderMotionPolygons* polygons) : polygons_(polygons) {}

    // The stored text, or "{}" for a camera without areas (or one the user
    // may not see).
    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;
    void remove(Request& request, ResponderPtr responder, const std::string& id) override;

    // The reply text of an update or removal the recorder refused with
    // `result`.
    static const char* failureText(bool removal, int result);

  private:
    Recorder::CRUD::IRecorderMotionPolygons* polygons_;
};

}  // namespace CRUD

class MotionSearchCRUD : public BaseCrud {
  public:
    static constexpr std::size_t kMaxJobs = 4;
    static constexpr int kDefaultSchedule = 1;
    static constexpr const char* kStarted = "The search has started.";
    static constexpr const char* kStopped = "The search is stopped.";
    static constexpr const char* kInvalidSearchId = "Invalid Search ID";
    static constexpr const char* kInvalidRequestId = "Invalid request ID";
    static constexpr const char* kStartFailed = "could not start the search";

    // What a job is made from.
    struct SearchRequest {
        int cameraId = 0;
        Time start;
        Time end;
        int scheduleId = kDefaultSchedule;
        Analytics::Polygons areas;
        int sensitivity = 0;
        // Empty: every hour is searched.
        std::function<bool(Time)> schedule;
    };
    // Makes and starts a job; the default makes an Analytics::MotionSearch
    // over the camera's catalogued recordings. Throws when the search
    // thread cannot start.
    using JobFactory = std::function<std::shared_ptr<Analytics::MotionSearch>(const SearchRequest&)>;

    // The Recorder and its catalogue outlive the endpoint; the default jobs
    // search the catalogue's recordings.
    MotionSearchCRUD(Catalogue& catalogue, Recorder::CRUD::IMotionSearch* motionSearch,
                     JobFactory factory = {});
    // Stops and waits for every job.
    ~MotionSearchCRUD() override;

    void create(Request& request, ResponderPtr responder) override;
    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void remove(Request& request, ResponderPtr responder, const std::string& id) override;

    // The job id of a path id: its leading digits, 0 (no job) for any other
    // text.
    static int jobIdOf(const std::string& id);

  private:
    struct Job {
        int cameraId = 0;
        std::shared_ptr<Analytics::MotionSearch> search;
    };
    // The job the user may see; null when there is none.
    Job* findJob(const Request& request, const std::string& id);

    Recorder::CRUD::IMotionSearch* motionSearch_;
    JobFactory factory_;
    std::map<int, Job> jobs_;
    int lastJobId_ = 0;
};

}  // namespace QVLib::HttpServer
