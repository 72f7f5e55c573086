// What the main window offers the controllers it holds. A controller asks
// the window through this interface only; the window wires the controllers
// to one another when it makes them.
//
// Threads: main thread only.
#pragma once

class QString;
class QWidget;

namespace Ui {

class DocumentHost {
  public:
    virtual ~DocumentHost() = default;
    // The window: the parent of the alerts and sheets a controller opens.
    virtual QWidget* hostWidget() = 0;
    // Stores the viewer model in the user defaults.
    virtual void saveSettings() = 0;
    // Tells the user that the function comes in a later version.
    virtual void later(const QString& what) = 0;
    // The wall clock of saved entries and alert events, in seconds since
    // 2001-01-01.
    virtual double nowReferenceSeconds() const = 0;
    // The events sidebar.
    virtual bool isEventsSidebarShown() const = 0;
    virtual void showEventsSidebar() = 0;
    virtual void onToggleEventsSidebar() = 0;
};

}  // namespace Ui
