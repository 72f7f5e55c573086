// A camera's motion areas, for the motion-area endpoints: its parameter 7000,
// the polygon form of the overlays JSON ({"polygons":[{"points":[{"x","y"},
// ...]}, ...]}, or {} for none), coordinates fractions of the picture.
//
// Every method runs on the service thread.
#pragma once

#include <string>

#include "QVLib/Container/Container.h"

namespace QVLib::Recorder::CRUD {

class IRecorderMotionPolygons {
  public:
    // The parameter that holds a camera's motion areas.
    static constexpr ParamName kMotionAreasParam = static_cast<ParamName>(7000);

    // Results of setMotionPolygons and removeMotionPolygons, besides the
    // camera restart's own result.
    static constexpr int kNoSuchCamera = -1;
    static constexpr int kBadPolygons = -2;  // setMotionPolygons: not the polygon form

    virtual ~IRecorderMotionPolygons() = default;

    // The camera's areas; empty when there is no such camera or it has none.
    virtual std::string getMotionPolygons(int cameraId) = 0;
    // Stores the areas and restarts the camera (which saves the
    // configuration). kNoSuchCamera or kBadPolygons (nothing changes), else
    // the restart's result; CRUD::kNotSaved when the configuration could not
    // be written, and the change is undone.
    virtual int setMotionPolygons(int cameraId, const std::string& polygons) = 0;
    // Removes the areas and restarts the camera. kNoSuchCamera, else the
    // restart's result (CRUD::kNotSaved as above).
    virtual int removeMotionPolygons(int cameraId) = 0;
};

}  // namespace QVLib::Recorder::CRUD
