// The recorder client's PTZ moves, preset recalls and preset lists.
// The recorder drives the camera: every request here goes to the recorder's
// HTTP API, never to the camera's own PTZ interface.
//
// Threads: main thread only.
#pragma once

#include <memory>
#include <string>

#include "viewer/clients/RecorderClientHost.h"

namespace Viewer {

class Logger;
class QVIPtzClient;

class RecorderLivePtz final : public RecorderLoaderReplies {
  public:
    static constexpr const char* kNoPresetsText = "No PTZ Presets are available";

    // Serves the loader key of the preset lists; alerts
    // go to `log` (none: they are only logged).
    RecorderLivePtz(RecorderClientHost& host, std::shared_ptr<Logger> log);
    RecorderLivePtz(const RecorderLivePtz&) = delete;
    RecorderLivePtz& operator=(const RecorderLivePtz&) = delete;

    int startPTZ(int ptzRequestId, QVLib::Container* camera, QVIPtzClient* ptzClient);
    int stopPTZ(QVLib::Container* camera, int flags, QVIPtzClient* ptzClient);
    int selectPtzPreset(QVLib::Container* preset, QVIPtzClient* ptzClient);
    int downloadPtzPresetsForCamera(QVLib::Container* camera);

    void loaderComplete(Bridge::QVIObjCUrlLoader& loader) override;
    void loaderFailed(Bridge::QVIObjCUrlLoader& /*loader*/, const std::string& /*error*/) override {}

  private:
    void onRequestPtzPresetsComplete(Bridge::QVIObjCUrlLoader& loader);

    RecorderClientHost& host_;
    std::shared_ptr<Logger> log_;
};

}  // namespace Viewer
