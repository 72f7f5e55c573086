// The recorder model: one per recorder client, handed to the windows, which
// read a recorder's resources only through its stores. Two windows reading
// the same store cannot disagree about the recorder.
//
// Threads: main thread only.
#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "viewer/recorder/Records.h"
#include "viewer/recorder/ResourceStore.h"

namespace Viewer::Recorder {

class CameraStore final : public ListStore<CameraRecord> {
  public:
    explicit CameraStore(std::shared_ptr<Bridge::QVMIServer> server, QObject* parent = nullptr);
    // The camera the catalogue or a drag names by its UUID; none when the
    // list has no such camera.
    const CameraRecord* findByUuid(const QString& uuid) const;

    // Told of each camera list this store asked for, before the store reads
    // it: the recorder client merges it into its own cameras, so the client
    // and the store hold the same list.
    using ListReceiver = std::function<void(QVLib::Container& list)>;
    void setListReceiver(ListReceiver receiver) { receiver_ = std::move(receiver); }

  protected:
    void received(QVLib::Container& list) override {
        if (receiver_) receiver_(list);
    }

  private:
    ListReceiver receiver_;
};

using ScheduleStore = ListStore<ScheduleRecord>;
using UserStore = ListStore<UserRecord>;
using StorageStore = ListStore<StorageRecord>;
using MapStore = ListStore<MapRecord>;

class RecorderModel final : public QObject {
    Q_OBJECT
  public:
    explicit RecorderModel(std::shared_ptr<Bridge::QVMIServer> server, QObject* parent = nullptr);
    ~RecorderModel() override;

    CameraStore& cameras() { return cameras_; }
    ScheduleStore& schedules() { return schedules_; }
    UserStore& users() { return users_; }
    StorageStore& storages() { return storages_; }
    MapStore& maps() { return maps_; }

  private:
    CameraStore cameras_;
    ScheduleStore schedules_;
    UserStore users_;
    StorageStore storages_;
    MapStore maps_;
};

}  // namespace Viewer::Recorder
