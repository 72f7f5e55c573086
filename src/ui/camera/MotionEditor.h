// The motion sheet without widgets: the camera's motion settings, its areas
// and the request that loads them (170). Nothing else is sent: the
// edit-camera sheet saves what this holds when the sheet ends with Save.
//
// Threads: main thread only; the reply arrives there.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "QVLib/Container/Container.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/requests/RecorderJob.h"
#include "ui/camera/MotionAreas.h"
#include "ui/camera/MotionSettings.h"

namespace Ui::Camera {

class MotionEditor {
  public:
    // The motion sheet and the camera settings' motion page differ in a few
    // rules: the page takes an empty reply as the whole picture, follows the
    // table with the polygon being drawn, moves the current index down on a
    // removal and edits background subtraction.
    enum class Kind { Sheet, Page };

    struct Hooks {
        // The areas, the mode or the buttons changed.
        std::function<void()> changed;
        // The reply came: show the mode choice (areas: the reply held some).
        std::function<void(bool areas)> loaded;
    };

    // `camera` is the camera being edited (the edit sheet's); the areas are
    // asked for with the recorder's own copy of it when the list holds one.
    MotionEditor(std::shared_ptr<Bridge::QVMIServer> server, QVLib::AutoContainer camera, Hooks hooks,
                 Kind kind = Kind::Sheet);
    ~MotionEditor();
    MotionEditor(const MotionEditor&) = delete;
    MotionEditor& operator=(const MotionEditor&) = delete;

    // Reads the settings and asks for the areas.
    void load();

    MotionSettings& settings() { return settings_; }
    const MotionSettings& settings() const { return settings_; }
    MotionPolygons& areas() { return areas_; }
    const MotionPolygons& areas() const { return areas_; }

    bool useWholeScreen() const { return useWholeScreen_; }
    void setUseWholeScreen(bool whole);
    bool canAddPolygon() const { return canAdd_; }
    bool canRemovePolygon() const { return selectedRow_.has_value(); }
    std::optional<int> selectedRow() const { return selectedRow_; }
    // The table's selection: the current polygon follows it (-1 without one).
    void setSelectedRow(std::optional<int> row);

    void onAdd();
    // Removes the selected polygon; the current index stays as it was (a
    // click past the end goes to the last polygon).
    void onRemove();
    // A click on the picture at a normalised point.
    void addPoint(const Point& point);

    // The areas the opener stores: none for the whole picture.
    Polygons savedPolygons() const { return useWholeScreen_ ? Polygons{} : areas_.polygons(); }
    bool isLoading() const { return request_ != nullptr; }

  private:
    void notify() const {
        if (hooks_.changed) hooks_.changed();
    }

    std::shared_ptr<Bridge::QVMIServer> server_;
    QVLib::AutoContainer camera_;
    Hooks hooks_;
    Kind kind_;
    MotionSettings settings_;
    MotionPolygons areas_;
    bool useWholeScreen_ = true;
    bool canAdd_ = true;
    std::optional<int> selectedRow_;
    std::unique_ptr<Bridge::RecorderJob> request_;
};

}  // namespace Ui::Camera
