// The document window's arithmetic and decisions, apart from any widget:
// which panes the splitter holds, where dividers go when a sidebar comes or
// goes, the layout after a resize, the live / recordings / settings modes
// and the toolbar items they swap, which actions are enabled, and how the
// saved window keys and the saved model's version are read.
//
// Widths are in points along the splitter, left to right.
//
// Threads: any (pure functions).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace Ui::DocumentRules {

// --- Splitter panes ---
enum class Pane { Cameras, Central, Events };

// The splitter's subviews, left to right, for the two sidebar flags.
std::vector<Pane> arrangement(bool camerasShown, bool eventsShown);

// Where the divider before the events sidebar goes when the cameras
// sidebar is hidden while the events sidebar shows: (W - E) - d, from whole
// widths. It is the central view's new width, so the events sidebar keeps
// its own.
int dividerAfterHidingCameras(double splitterWidth, double eventsWidth, double dividerThickness);
// The same when the cameras sidebar comes back: (W - E - C) - 2d, the
// central view's width beside both sidebars at their widths.
int dividerAfterShowingCameras(double splitterWidth, double eventsWidth, double camerasWidth,
                               double dividerThickness);

const char* camerasMenuTitle(bool camerasShown);  // "Hide Cameras" / "Show Cameras"
const char* eventsMenuTitle(bool eventsShown);    // "Hide Events" / "Show Events"

// --- Layout on resize ---
inline constexpr double kEventsSidebarWidth = 320;
// Below this much room for the central view the events sidebar goes.
inline constexpr float kLeastCentralWidth = 100;

struct PaneFrame {
    double x = 0;
    double width = 0;
};

struct ResizeLayout {
    // The room for the central view beside a full events sidebar.
    float centralRoom = 0;
    // Hide the events sidebar now (three panes and too little room).
    bool hideEvents = false;
    bool forceHideEvents = false;
    // Three panes with room: the panes' frames (height: the splitter's).
    bool placePanes = false;
    PaneFrame first, central, events;
};

// splitterWidth W, divider d, firstWidth F (the first subview's width) and
// how many subviews the splitter holds. With two (or one) the splitter's own
// resizing places the panes; only forceHideEvents is decided.
ResizeLayout layoutOnResize(double splitterWidth, double dividerThickness, double firstWidth,
                            std::size_t subviewCount);

// --- Modes and toolbar ---
enum class Mode { Live = 0, Recordings = 1, Settings = 2 };

// The mode a segment's tag selects: 0 live, 1 recordings, any other settings.
Mode modeForSegmentTag(int tag);

struct ToolbarItems {
    bool add = false;     // tbItemAdd shows
    bool layout = false;  // tbItemLayout shows
};

struct ModeChange {
    Mode mode = Mode::Live;
    ToolbarItems items;
    bool changed = false;  // false: the toolbar was left as it was
};

// Switching from `current` (with the toolbar showing `items`) to `wanted`.
ModeChange switchMode(Mode current, ToolbarItems items, Mode wanted);

// --- Menu and toolbar validation ---
enum class Action {
    CameraEdit,
    CameraRemove,
    CameraSearch,
    CameraView,
    CameraExport,
    ToggleEventsSidebar,
    ToggleCamerasSidebar,
    Preferences,
    PairDevice,
    RemoteAccess,
    StorageInfo,
    HelpHelp,
    EmailComments,
    VisitKB,
    WindowPreferences,
    ConnectToRecorder,
    ImportFromRecorder3,
    Uninstall,
    ToolsMergeFiles,
    ImportCameras,
    Other,  // any action of no entry: the base document's save and print
};

struct ValidationState {
    // What the device control allows for its selected Container.
    bool canEdit = false;
    bool canRemove = false;
    bool canSearch = false;
    bool canView = false;
    bool canExport = false;
    bool forceHideEvents = false;
    std::size_t clientCount = 0;
    // The root has a direct child tagged "local".
    bool hasLocalClient = false;
};

bool isActionEnabled(Action action, const ValidationState& state);

// --- Saved window keys ---
inline constexpr int kDefaultCamerasWidth = 180;
inline constexpr int kLeastCamerasWidth = 30;
struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Frame&) const = default;
};
// The frame of a window without a saved one (origin bottom left).
inline constexpr Frame kDefaultWindowFrame{20, 100, 1000, 800};

// The cameras sidebar's width from the saved value: 180 when absent, at
// least 30.
int camerasSidebarWidth(std::optional<int> saved);
// Whether the saved events width hides the events sidebar (negative).
bool eventsHiddenBySaved(std::optional<int> saved);
// The value to save: the width, negated while the sidebar is hidden.
int savedEventsWidth(double width, bool shown);

// --- Tab strip and screens ---
// The screen index kept after restoring: 0 when the strip's item count is
// not larger than the index plus 2 (start page, screens, "+").
int restoredScreenIndex(int itemCount, int screenIndex);
// The strip's active cell for a screen: the index plus 1.
inline int activeCellForScreen(int screenIndex) {
    return screenIndex + 1;
}

// --- The saved model's version ---
inline constexpr int kModelVersion = 9;
struct VersionPlan {
    bool upgradeCapabilities = false;
    // Every client logs in; else only the clients not tagged "local".
    bool loginAll = false;
    bool showWelcome = false;
};
VersionPlan planForVersion(int savedVersion, std::size_t clientCount);

}  // namespace Ui::DocumentRules
