// What the camera sheets (edit, motion, status) are opened with besides a
// recorder client and a camera: the program's timers, its live tiles, the
// browser and the list of the viewer's clients.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QUrl>

#include "platform/core/Timers.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/display/ImageControlCallback.h"

namespace Viewer {
class Logger;
}

namespace Ui {
class QVImageStreamControl;
}

namespace Ui::Camera {

struct CameraSheetServices {
    // Required: every delay of the sheets (the status polls, the motion
    // sheet's placing of its drawing over the picture).
    std::shared_ptr<Platform::ITimerService> timers;
    // A live tile reporting to `owner` (the program's tiles); none, or a
    // null tile, leaves the sheets without video.
    std::function<std::shared_ptr<QVImageStreamControl>(Viewer::IQVImageControlCallback* owner)> makeTile;
    // Opens a page in the user's browser.
    std::function<void(const QUrl&)> openUrl;
    // The viewer's clients in the manager's order (the status sheet's camera
    // selector); none: only the sheet's own client.
    std::function<std::vector<std::shared_ptr<Viewer::QVIClient>>()> clients;
    // Where the sheets' failures are shown (the viewer context's log); none:
    // they are only logged.
    std::shared_ptr<Viewer::Logger> log;
};

// The recorder of a client: its requests go through the client's server,
// which lives as long as the client.
std::shared_ptr<Bridge::QVMIServer> serverOf(const std::shared_ptr<Viewer::QVIClient>& client);

// The camera with Id `cameraId` among the client's cameras, or null. These
// hold what the document needs (name, ids, PTZ), not the camera's settings.
QVLib::Container* findCamera(const Viewer::QVIClient& client, int cameraId);

// The camera with Id `cameraId` in the recorder's camera list as its last
// listing gave it, every setting included (the cameras page loads it), or
// null when the list is not loaded or lacks the camera.
QVLib::Container* findListedCamera(const Bridge::QVMIServer& server, int cameraId);

}  // namespace Ui::Camera
