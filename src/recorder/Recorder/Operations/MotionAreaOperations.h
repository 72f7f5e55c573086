// The motion-area operations of the recorder: a camera's parameter 7000,
// which the analytics group builder reads when the camera's graph starts.
// A change restarts the camera, so its analysis uses the new areas at once;
// a change that cannot be saved is taken back.
//
// Service thread only.
#pragma once

#include <functional>
#include <string>

#include "recorder/Recorder/Interfaces/IRecorderMotionPolygons.h"
#include "recorder/Recorder/Operations/ConfigurationAccess.h"

namespace QVLib::Recorder {

namespace CRUD {
class ContainerUndo;
}

class MotionAreaOperations final : public CRUD::IRecorderMotionPolygons {
  public:
    // Restarts the camera with that Id from its configuration and saves the
    // configuration; its result is the operation's result.
    using RestartCamera = std::function<int(int cameraId)>;

    // Both are required (std::invalid_argument otherwise).
    MotionAreaOperations(ConfigurationRoot root, RestartCamera restartCamera);

    std::string getMotionPolygons(int cameraId) override;
    int setMotionPolygons(int cameraId, const std::string& polygons) override;
    int removeMotionPolygons(int cameraId) override;

    // Whether the text is the polygon form: a JSON object, within the
    // overlay text limits, whose "polygons" (when present) lists polygons of
    // at least three points, each with "x" and "y" numbers from 0 to 1.
    static bool isValidPolygonText(const std::string& text);

  private:
    Container* findCamera(int cameraId) const;
    // Restarts the camera; when the change could not be saved, puts the
    // camera's parameters back as `undo` holds them and restarts it again.
    int restartOrUndo(int cameraId, CRUD::ContainerUndo& undo);

    ConfigurationRoot root_;
    RestartCamera restartCamera_;
};

}  // namespace QVLib::Recorder
