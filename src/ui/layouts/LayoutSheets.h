// Opening the layout sheets over a window, as the document window's layout
// menu does: the editor adds its layout to the display only when the user
// chose Add; the list removes layouts at once. `done` runs once the sheet
// has ended (the layout menu is rebuilt then).
//
// Threads: main thread only.
#pragma once

#include <functional>

class QWidget;

namespace Viewer {
class QVDisplay;
}

namespace Ui::Layouts {

class QVLayoutEditWindow;
class QVLayoutListWindow;

// `added` is the new layout's index in the display, or -1 after Cancel.
// The display outlives the sheet.
QVLayoutEditWindow* openLayoutEditor(QWidget* window, Viewer::QVDisplay& display,
                                     std::function<void(int added)> done = {});
QVLayoutListWindow* openLayoutList(QWidget* window, Viewer::QVDisplay& display,
                                   std::function<void()> done = {});

}  // namespace Ui::Layouts
