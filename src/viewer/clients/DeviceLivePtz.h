// The device client's pictures and PTZ: one picture per camera for the
// lists (a short first picture asked for once more), the PTZ moves, preset
// recalls and preset lists. A PTZ client that is available takes the moves
// instead of the device API.
//
// Threads: main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/core/Timers.h"
#include "viewer/clients/DeviceClientHost.h"

namespace Viewer {

class QVIPtzClient;

class DeviceLivePtz final {
  public:
    explicit DeviceLivePtz(DeviceClientHost& host) : host_(host) {}
    DeviceLivePtz(const DeviceLivePtz&) = delete;
    DeviceLivePtz& operator=(const DeviceLivePtz&) = delete;

    void requestThumbImage(QVLib::Container* camera);
    void thumbImageComplete(Bridge::QVIObjCUrlLoader& loader);
    // A picture load failed: its place under the stream limit is free again.
    void thumbImageFailed();
    int startPTZ(int ptzRequestId, QVLib::Container* camera, QVIPtzClient* ptzClient);
    int stopPTZ(QVLib::Container* camera, int flags, QVIPtzClient* ptzClient);
    int selectPtzPreset(QVLib::Container* preset, QVIPtzClient* ptzClient);
    int downloadPtzPresetsForCamera(QVLib::Container* camera);
    void ptzPresetsComplete(Bridge::QVIObjCUrlLoader& loader);
    // Drops the picture retries waiting for their time.
    void cancelRetries();

  private:
    void sendThumb(QVLib::Container* camera, const std::string& text);
    // The picture stream limit of the device API applies (above 0).
    bool limitsStreams() const;
    // Adds `delta` to the client's count of open picture streams.
    void countOpenStreams(int delta);

    DeviceClientHost& host_;
    std::vector<Platform::TimerId> pictureRetries_;
};

}  // namespace Viewer
