// What a camera has recorded: GET "<key>/<camera id>?start=..&duration=.."
// answers the recorded stretches of that range (files at most 30 s apart
// merged into one stretch), "?oldest=1" the start of the oldest recording.
//
// Threads: the recorder service thread only.
#pragma once

#include <string>
#include <vector>

#include "api/BaseCrud.h"
#include "recorder/Recorder/Interfaces/IRecInfo.h"

namespace QVLib::HttpServer {

class RecInfoCRUD : public BaseCrud {
  public:
    static constexpr const char* kUnexpectedDevice = "unexpected device ID.";
    static constexpr const char* kNoVideo = "could not find video";

    // `recInfo` is not owned and outlives the endpoint.
    explicit RecInfoCRUD(Recorder::CRUD::IRecInfo& recInfo) : recInfo_(recInfo) {}

    void read(Request& request, ResponderPtr responder, const std::string& id) override;

    // The stretches reply: "ver" "1" and the "segments" array of
    // {"start", "end"} objects, in the layout its readers expect.
    static std::string stretchesJson(const std::vector<Recorder::CRUD::RecordedInterval>& stretches);

  private:
    Recorder::CRUD::IRecInfo& recInfo_;
};

}  // namespace QVLib::HttpServer
