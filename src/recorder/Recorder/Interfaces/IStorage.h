// The places the recorder can record to, as the storage endpoint sees them.
//
// Every method runs on the service thread.
#pragma once

#include <functional>
#include <system_error>

#include "QVLib/Container/Container.h"

namespace QVLib::Recorder::CRUD {

class IStorage {
  public:
    virtual ~IStorage() = default;

    // Hands `done` a new Container with one child per place: the storage
    // folder, every mounted volume and every recording location, each with
    // Id (its catalogue path id), Name, Address (the folder, or
    // "!UNAVAILABLE!"), Capacity and Available (bytes) and, where it
    // applies, IsRecording. `done` runs on the service thread, at once or
    // once the disks not measured yet have been measured off that thread.
    virtual void listStorages(std::function<void(AutoContainer)> done) = 0;

    // Turns recording to the place with that path id on (its folder is made
    // when missing) or off. Turning it off only takes the place out of the
    // rotation: its folder, movie files and catalogue rows stay. The error
    // (value 0: success); the catalogue's category for an unknown place or a
    // failed statement, the system's for a folder that cannot be made.
    virtual std::error_code setStorageEnabled(int pathId, bool enabled) = 0;
};

}  // namespace QVLib::Recorder::CRUD
