// "/qvnvr/cameratypes/detect": camera-type detection jobs.
//   create (POST)   {"Address": .., "UserName": .., "Password": ..} starts a
//                   job and answers its id at once
//   read (GET id)   the job's status; with "image"=<index> the picture a
//                   found driver delivered
//   remove (DELETE) deletes the job
// At most kMaxJobs jobs exist; a new one evicts the oldest. A job makes the
// recorder connect where the user said, so only users of role 0 (and the
// local access token) may start, read or delete one.
//
// Threads: the recorder service thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "api/BaseCrud.h"
#include "api/detector/DetectorTypes.h"

namespace QVLib {
class DriverRegistry;
}
namespace QVLib::Network::InputStreams {
class InputStreamFactory;
}
namespace QVLib::CameraTypeDetector {
class Detector;
}

namespace QVLib::HttpServer {

class CameraTypesDetectTypeCRUD : public BaseCrud {
  public:
    static constexpr std::size_t kMaxJobs = 3;
    static constexpr const char* kStarted = "The detection started. Check the status in a few seconds.";
    static constexpr const char* kDeleted = "The detector is deleted.";
    static constexpr const char* kBadJson = "Could not parse JSON";
    static constexpr const char* kMissingAddress = "missing address";
    static constexpr const char* kInvalidDetector = "Invalid Detector ID";
    static constexpr const char* kInvalidRequest = "Invalid request ID";

    // Probes open their streams through `streams` (and its loaders).
    // and tries the drivers of `drivers` (the runtime's, outliving this).
    CameraTypesDetectTypeCRUD(std::shared_ptr<Network::InputStreams::InputStreamFactory> streams,
                              const DriverRegistry& drivers, CameraTypeDetector::DetectorLimits limits = {});
    ~CameraTypesDetectTypeCRUD() override;

    void create(Request& request, ResponderPtr responder) override;
    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void remove(Request& request, ResponderPtr responder, const std::string& id) override;

    // The status JSON of a job.
    static std::string statusJson(const CameraTypeDetector::Detector& detector);

  private:
    bool mayUse(Request& request, Responder& responder) const;

    std::shared_ptr<Network::InputStreams::InputStreamFactory> streams_;
    const DriverRegistry& drivers_;
    CameraTypeDetector::DetectorLimits limits_;
    std::map<int, std::shared_ptr<CameraTypeDetector::Detector>> detectors_;
    int lastDetectorId_ = 0;
};

}  // namespace QVLib::HttpServer
