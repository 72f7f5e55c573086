// The recorder model: one per recorder client, handed to the windows, which
// read a recorder's resources only through its stores. Two windows reading
// the same store cannot disagree about the recorder.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>

#include "viewer/recorder/Records.h"
#include "viewer/recorder/ResourceStore.h"

namespace Viewer::Recorder {

// A store whose lists the recorder client also keeps in its own Container.
template <typename Record>
class ReceivedListStore : public ListStore<Record> {
  public:
    using ListStore<Record>::ListStore;

    // Told of each list this store asked for, before the store reads it:
    // the recorder client merges it into its own resources, so the client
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

// The recorder client merges the camera lists into its own cameras.
class CameraStore final : public ReceivedListStore<CameraRecord> {
  public:
    explicit CameraStore(std::shared_ptr<Bridge::QVMIServer> server, QObject* parent = nullptr);
    // The camera the catalogue or a drag names by its UUID; none when the
    // list has no such camera.
    const CameraRecord* findByUuid(const QString& uuid) const;
};

using ScheduleStore = ListStore<ScheduleRecord>;
using UserStore = ListStore<UserRecord>;
using StorageStore = ListStore<StorageRecord>;
// The recorder's maps; the recorder client merges the lists into its own
// maps (the ones the Maps menu and the map windows show), keeping their
// pictures. A new map takes two requests, its name and then its picture,
// and the store owns both: a window that closes between them loses neither.
class MapStore final : public ReceivedListStore<MapRecord> {
  public:
    explicit MapStore(std::shared_ptr<Bridge::QVMIServer> server, QObject* parent = nullptr);

    // Adds the map named in `record` (its Id and placements are not sent),
    // then sends `pictureBody` (the picture upload's form body) for the Id
    // the recorder gave it. Told as Added, with the new Id once there is
    // one: the add's failure, or the upload's outcome. The list is read
    // again once the map exists, whether its picture was taken or not.
    void add(const MapRecord& record, std::vector<uint8_t> pictureBody, Done done = {});

  private:
    void uploadPicture(int mapId, std::vector<uint8_t> pictureBody, const Done& done);
};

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
