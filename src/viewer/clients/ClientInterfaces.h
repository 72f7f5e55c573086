// The interfaces through which the viewer holds its clients: every server or
// camera the viewer knows is reached through a QVIClient, made and listened
// to by the manager (QVIClientManager).
//
// Threads: main thread only. Clients take no locks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QVariant>

#include "QVLib/Container/ParamName.h"

namespace QVLib {
class Container;
}

namespace Bridge {
class QVMIServer;
class QVEventRecord;
}  // namespace Bridge

namespace Viewer {

namespace Recorder {
class RecorderModel;
}

class QVIClient;

using EventRecordPtr = std::shared_ptr<Bridge::QVEventRecord>;
using EventRecordList = std::vector<EventRecordPtr>;

// Something the viewer saves in its user defaults as a dictionary.
class QVPersistentDict {
  public:
    virtual ~QVPersistentDict() = default;
    // 0 when done.
    virtual int loadFromDict(const QVariantMap& dict) = 0;
    virtual QVariantMap saveToDict() = 0;
};

// Receives the events of a live event source.
class QVILiveEventClientDelegate {
  public:
    virtual ~QVILiveEventClientDelegate() = default;
    virtual int onLiveEvent(const EventRecordPtr& event) = 0;
};

// The optional delegate of the PTZ operations.
class QVIPtzClient {
  public:
    virtual ~QVIPtzClient() = default;
    virtual bool ptzClientIsAvailable() = 0;
    virtual void ptzClientStart(int ptzRequestId, QVLib::Container* camera) = 0;
    virtual void ptzClientStop(QVLib::Container* camera, int flags) = 0;
    virtual void ptzClientSelectPreset(QVLib::Container* preset) = 0;
};

// What a client tells its manager, and the one thing it asks of it: the
// root Container under which every client Container hangs.
class QVIClientManager {
  public:
    virtual ~QVIClientManager() = default;
    virtual QVLib::Container* container() = 0;
    // A request to the device starts.
    virtual void clientConnecting(QVIClient& client) = 0;
    // The client's model changed.
    virtual void clientChanged(QVIClient& client) = 0;
    // The login failed; `message` is the text shown to the user.
    virtual void clientFailedWithError(QVIClient& client, const QString& message) = 0;
    // A recorder client went online or offline (its online state changed).
    virtual void clientOnlineStateChanged(QVIClient& /*client*/) {}
    // A recorder client summed its recorder's storages into `info` (the
    // client Container: Available and Capacity).
    virtual void loadedStorageInfo(QVIClient& /*client*/, QVLib::Container* /*info*/) {}
    // A camera's picture request ended; its sample is the picture when one came.
    virtual void loadedThumbForCam(QVIClient& /*client*/, QVLib::Container* /*camera*/) {}
    // A camera's PTZ preset list was asked for (its children are the presets).
    virtual void downloadedPtzPresets(QVIClient& /*client*/, QVLib::Container* /*camera*/) {}
    // A recorder of a server client learnt its session.
    virtual void clientRecorderChanged(QVIClient& /*client*/, QVLib::Container* /*recorder*/) {}
    // The recorder's tiles go; it is about to be listed again.
    virtual void removeRecorderFromDisplay(QVLib::Container* /*recorder*/) {}
    // A client made an event record (of a live event or a polled one);
    // `client` is null for a record of no client.
    virtual void onEventRec(const EventRecordPtr& /*record*/, QVIClient* /*client*/) {}
    // An event started (alarm) or ended (disAlarm) on a camera; none for an
    // event of no camera.
    virtual void alarmCamera(QVLib::Container* /*camera*/, QVIClient& /*client*/) {}
    virtual void disAlarmCamera(QVLib::Container* /*camera*/, QVIClient& /*client*/) {}
    // A camera list merge added `camera` to the client's cameras.
    virtual void cameraTouched(QVLib::Container* /*camera*/, QVIClient& /*client*/) {}
};

// The common interface of the recorder client and the device client.
class QVIClient : public QVPersistentDict {
  public:
    // The client Container (borrowed); null after deleteContainer().
    virtual QVLib::Container* container() const = 0;
    // The recorder request factory; null for clients of other device APIs.
    virtual Bridge::QVMIServer* server() const = 0;
    // The listener, held without ownership: callbacks are dropped while it is gone.
    virtual std::shared_ptr<QVIClientManager> manager() const = 0;
    virtual void setManager(std::weak_ptr<QVIClientManager> manager) = 0;
    // Called by the manager once it has detached the client Container from its root.
    virtual void deleteContainer() = 0;
    virtual void setParamValue(QVLib::ParamName id, const std::string& value) = 0;
    // The parameter's text, inherited from above when the client Container
    // lacks it; empty when unset.
    virtual std::string getParamValue(QVLib::ParamName id) const = 0;
    virtual QVLib::Container* getRecorderById(const std::string& id) const = 0;
    virtual int login() = 0;
    virtual int refresh() = 0;
    virtual void logConfiguration() = 0;
    virtual void requestThumbImage(QVLib::Container* camera) = 0;
    virtual int startPTZ(int ptzRequestId, QVLib::Container* camera, QVIPtzClient* ptzClient) = 0;
    virtual int stopPTZ(QVLib::Container* camera, int flags, QVIPtzClient* ptzClient) = 0;
    virtual int selectPtzPreset(QVLib::Container* preset, QVIPtzClient* ptzClient) = 0;
    virtual int downloadPtzPresetsForCamera(QVLib::Container* camera) = 0;
    virtual const EventRecordList& recentEvents() const = 0;
    // The recorder model (its stores) of a recorder client, which the
    // windows read its resources through; none for other clients or once
    // the client Container is gone.
    virtual Recorder::RecorderModel* recorderModel() const { return nullptr; }
};

}  // namespace Viewer
