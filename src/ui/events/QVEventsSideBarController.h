// The document window's events sidebar: it collects the events that every
// connected recorder reports, lists them (QVEventListControl) under a search
// field, asks each event's recorder for its picture once, and plays an
// event's recording through the document window's playback launcher.
//
// The viewer manager holds its event listeners as shared pointers while Qt
// owns this widget, so the manager is given eventListener(): a small
// forwarder that drops deliveries once the sidebar is gone.
//
// Threads: main thread only; the manager's deliveries and the clients'
// picture completions arrive there too.
#pragma once

#include <QWidget>

#include <memory>
#include <set>

#include "ui/events/QVEventListControl.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace Bridge {
class QVMIServer;
}
namespace Viewer {
class QVIClient;
class QVEventRecordListener;
}  // namespace Viewer

namespace Ui {

// What the sidebar needs of the document window.
class QVPlaybackLauncherProtocol {
  public:
    // Where a recording is played from; the cloud is never chosen here.
    enum class Source { Recorder, Cloud };

    virtual ~QVPlaybackLauncherProtocol() = default;
    // Opens playback of the camera's recording from `startTime` (seconds
    // since 2001-01-01 UTC) for `durationInSeconds`.
    virtual void playbackLaunchCamera(const QString& cameraUuid, Source source, double startTime,
                                      double durationInSeconds) = 0;
    // The camera with that unique id, or null when no connected client knows it.
    virtual QVLib::Container* deviceFinderFindByUUID(const QString& uuid) = 0;
    // The client that serves the camera, or null.
    virtual std::shared_ptr<Viewer::QVIClient> clientForCamera(QVLib::Container* camera) = 0;
    // Hides the events sidebar.
    virtual void closeEventsSidebar() = 0;
};

// A recorder connection that delivers events by itself.
class QVDONvrEventDelegate {
  public:
    virtual ~QVDONvrEventDelegate() = default;
    virtual void nvrOnEvent(Bridge::QVMIServer* source, const EventPtr& event) = 0;
};

class QVEventsSideBarController : public QWidget, public QVDONvrEventDelegate {
  public:
    // Seconds of recording played before an event's time.
    static constexpr double kPlaybackLeadSeconds = 1;
    // Seconds added to a measured event's duration.
    static constexpr double kPlaybackTailSeconds = 2;
    // Seconds played of an open or unmeasured event.
    static constexpr double kOpenEventPlaybackSeconds = 30;

    // The launcher (the document window) must outlive the sidebar.
    QVEventsSideBarController(QVPlaybackLauncherProtocol* launcher, Platform::ITimerService& timers,
                              QWidget* parent = nullptr);
    ~QVEventsSideBarController() override;

    // What the viewer manager's addEventListener takes; it forwards every
    // event record to onEventRecord while the sidebar exists.
    std::shared_ptr<Viewer::QVEventRecordListener> eventListener() const;

    // A client's event (through the manager) or a recorder connection's:
    // appended to the list.
    void onEventRecord(const EventPtr& event, Viewer::QVIClient* client);
    void nvrOnEvent(Bridge::QVMIServer* source, const EventPtr& event) override;

    // What the list reports and asks (its callbacks).
    void eventListOnEventSelected(QVEventListControl& list, const EventPtr& event);
    void eventListOnEventDoubleClick(QVEventListControl& list, const EventPtr& event);
    QVLib::Container* eventListFindDeviceByUUID(QVEventListControl& list, const QString& uuid);
    // 0 when the picture was asked for; -1 when it was asked for before or
    // the camera (or a recorder serving it) is unknown; otherwise the
    // client's code for a request it could not send.
    int eventListSampleForEvent(QVEventListControl& list, const EventPtr& event);

    // The start is 1 s before the event; a measured event plays its
    // duration and 2 s more, any other 30 s.
    void playEvent(const EventPtr& event);

    // The buttons' actions.
    void onRemove();
    void onRemoveAll();
    void onPlay();
    void onHide();

    bool canRemove() const { return canRemove_; }
    bool canRemoveAll() const { return canRemoveAll_; }
    bool canPlay() const { return canPlay_; }
    const EventPtr& selectedEvent() const { return selectedEvent_; }

    QVEventListControl* eventListControl() const { return eventListControl_; }
    QLineEdit* searchControl() const { return searchControl_; }
    QPushButton* playButton() const { return playButton_; }
    QPushButton* removeButton() const { return removeButton_; }
    QPushButton* removeAllButton() const { return removeAllButton_; }
    QPushButton* hideButton() const { return hideButton_; }

  private:
    class Listener;

    void setCanRemove(bool value);
    void setCanRemoveAll(bool value);
    void setCanPlay(bool value);
    void listEvent(const EventPtr& event);

    QVPlaybackLauncherProtocol* delegate_;
    QWidget* titleView_ = nullptr;
    QLineEdit* searchControl_ = nullptr;
    QVEventListControl* eventListControl_ = nullptr;
    QVEventListFilter* filter_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* removeAllButton_ = nullptr;
    QPushButton* hideButton_ = nullptr;
    EventPtr selectedEvent_;
    bool canRemove_ = false;
    bool canRemoveAll_ = false;
    bool canPlay_ = false;
    // One key per event whose picture was asked for: the device id, "_"
    // and the event id. Each event is asked for once, even when that failed.
    std::set<QString> requestedEvents_;
    std::shared_ptr<Listener> listener_;
};

}  // namespace Ui
