// The recorder client's live side: live video (opened by the caller on the
// camera itself, so its operations answer -1), one current picture of each
// camera for the lists, and the PTZ moves, preset recalls and preset lists.
// The recorder drives the camera: every request here goes to the recorder's
// HTTP API, never to the camera's own PTZ interface.
//
// Threads: main thread only.
#pragma once

#include <memory>
#include <string>

#include "viewer/clients/RecorderClientHost.h"
#include "viewer/clients/StreamingClient.h"

namespace Viewer {

class Logger;
class QVIPtzClient;

class RecorderLivePtz final : public RecorderLoaderReplies {
  public:
    static constexpr const char* kNoPresetsText = "No PTZ Presets are available";

    // Serves the loader keys of the preset lists and the pictures; alerts
    // go to `log` (none: they are only logged).
    RecorderLivePtz(RecorderClientHost& host, std::shared_ptr<Logger> log);
    RecorderLivePtz(const RecorderLivePtz&) = delete;
    RecorderLivePtz& operator=(const RecorderLivePtz&) = delete;

    int startLiveVideo(int cameraId, const NvrVideoDelegatePtr& receiver);
    int stopLiveVideo(int cameraId, const NvrVideoDelegatePtr& receiver);
    // Asks once per camera Container for its current picture, which the
    // manager hears of (loadedThumbForCam).
    void requestThumbImage(QVLib::Container* camera);
    int startPTZ(int ptzRequestId, QVLib::Container* camera, QVIPtzClient* ptzClient);
    int stopPTZ(QVLib::Container* camera, int flags, QVIPtzClient* ptzClient);
    int selectPtzPreset(QVLib::Container* preset, QVIPtzClient* ptzClient);
    int downloadPtzPresetsForCamera(QVLib::Container* camera);

    void loaderComplete(Bridge::QVIObjCUrlLoader& loader) override;
    void loaderFailed(Bridge::QVIObjCUrlLoader& /*loader*/, const std::string& /*error*/) override {}

  private:
    void onRequestPtzPresetsComplete(Bridge::QVIObjCUrlLoader& loader);
    void onGetThumbnailComplete(Bridge::QVIObjCUrlLoader& loader);

    RecorderClientHost& host_;
    std::shared_ptr<Logger> log_;
};

}  // namespace Viewer
