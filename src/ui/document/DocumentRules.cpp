#include "ui/document/DocumentRules.h"

#include <cmath>

namespace Ui::DocumentRules {

namespace {

int whole(double width) {
    return static_cast<int>(std::trunc(width));
}

}  // namespace

std::vector<Pane> arrangement(bool camerasShown, bool eventsShown) {
    std::vector<Pane> panes;
    if (camerasShown) panes.push_back(Pane::Cameras);
    panes.push_back(Pane::Central);
    if (eventsShown) panes.push_back(Pane::Events);
    return panes;
}

int dividerAfterHidingCameras(double splitterWidth, double eventsWidth, double dividerThickness) {
    return (whole(splitterWidth) - whole(eventsWidth)) - whole(dividerThickness);
}

int dividerAfterShowingCameras(double splitterWidth, double eventsWidth, double camerasWidth,
                               double dividerThickness) {
    return (whole(splitterWidth) - whole(eventsWidth) - whole(camerasWidth)) - 2 * whole(dividerThickness);
}

const char* camerasMenuTitle(bool camerasShown) {
    return camerasShown ? "Hide Cameras" : "Show Cameras";
}

const char* eventsMenuTitle(bool eventsShown) {
    return eventsShown ? "Hide Events" : "Show Events";
}

ResizeLayout layoutOnResize(double splitterWidth, double dividerThickness, double firstWidth,
                            std::size_t subviewCount) {
    ResizeLayout out;
    out.centralRoom =
        static_cast<float>(splitterWidth - 2 * dividerThickness - kEventsSidebarWidth - firstWidth);
    if (subviewCount == 3) {
        if (out.centralRoom < kLeastCentralWidth) {
            out.hideEvents = true;
            out.forceHideEvents = true;
            return out;
        }
        out.placePanes = true;
        out.first = {0, firstWidth};
        const float centralX = static_cast<float>(firstWidth + dividerThickness);
        out.central = {centralX, out.centralRoom};
        out.events = {static_cast<float>(dividerThickness + out.centralRoom + centralX), kEventsSidebarWidth};
        return out;
    }
    out.forceHideEvents = out.centralRoom <= kLeastCentralWidth;
    return out;
}

Mode modeForSegmentTag(int tag) {
    if (tag == 1) return Mode::Recordings;
    if (tag == 0) return Mode::Live;
    return Mode::Settings;
}

ModeChange switchMode(Mode current, ToolbarItems items, Mode wanted) {
    ModeChange out{current, items, false};
    if (current == wanted) return out;
    out.mode = wanted;
    out.changed = true;
    if (wanted == Mode::Settings) {
        out.items.layout = false;
        out.items.add = true;
    } else {
        out.items.add = false;
        out.items.layout = true;
    }
    return out;
}

bool isActionEnabled(Action action, const ValidationState& state) {
    switch (action) {
        case Action::CameraEdit:
            return state.canEdit;
        case Action::CameraRemove:
            return state.canRemove;
        case Action::CameraSearch:
            return state.canSearch;
        case Action::CameraView:
            return state.canView;
        case Action::CameraExport:
            return state.canExport;
        case Action::ToggleEventsSidebar:
            return !state.forceHideEvents;
        case Action::Preferences:
            return state.clientCount > 0;
        case Action::PairDevice:
        case Action::RemoteAccess:
            return state.hasLocalClient;
        case Action::StorageInfo:
        case Action::HelpHelp:
        case Action::EmailComments:
        case Action::VisitKB:
        case Action::WindowPreferences:
        case Action::ConnectToRecorder:
        case Action::ImportFromRecorder3:
        case Action::Uninstall:
        case Action::ToolsMergeFiles:
        case Action::ImportCameras:
            return true;
        case Action::ToggleCamerasSidebar:
        case Action::Other:
            return false;
    }
    return false;
}

int camerasSidebarWidth(std::optional<int> saved) {
    if (!saved) return kDefaultCamerasWidth;
    return *saved < kLeastCamerasWidth + 1 ? kLeastCamerasWidth : *saved;
}

bool eventsHiddenBySaved(std::optional<int> saved) {
    return saved && *saved < 0;
}

int savedEventsWidth(double width, bool shown) {
    const int value = whole(width);
    return shown ? value : -value;
}

int restoredScreenIndex(int itemCount, int screenIndex) {
    return itemCount <= screenIndex + 2 ? 0 : screenIndex;
}

VersionPlan planForVersion(int savedVersion, std::size_t clientCount) {
    VersionPlan plan;
    if (savedVersion > 8) return plan;
    plan.upgradeCapabilities = savedVersion <= 7;
    plan.loginAll = true;
    plan.showWelcome = clientCount > 0;
    return plan;
}

}  // namespace Ui::DocumentRules
