// The storage and space-used operations of the recorder: the storage list
// and the switching of recording locations come from the video folder
// manager, the space each camera uses from the catalogue's files table.
//
// Service thread only.
#pragma once

#include <functional>
#include <memory>

#include "QVLib/Util/Clock.h"
#include "recorder/Recorder/Interfaces/IRecSpaceUsed.h"
#include "recorder/Recorder/Interfaces/IStorage.h"
#include "recorder/Recorder/Operations/ConfigurationAccess.h"
#include "recorder/Database/Catalogue.h"

namespace QVLib::Recorder {

class VideoFolderManager;

class StorageOperations final : public CRUD::IStorage, public CRUD::IRecSpaceUsed {
  public:
    // `root` returns the configuration root (for the cameras); `folders`
    // the video folder manager, null before the recorder has made it; the
    // clock gives "now". `root`, `folders` and `clock` are required
    // (std::invalid_argument otherwise).
    StorageOperations(Catalogue& catalogue, ConfigurationRoot root,
                      std::function<VideoFolderManager*()> folders, std::shared_ptr<IClock> clock);

    // Empty without a folder manager (or when it went before the disks
    // were measured).
    void listStorages(std::function<void(AutoContainer)> done) override;
    // Without a folder manager: the catalogue category's error.
    std::error_code setStorageEnabled(int pathId, bool enabled) override;

    int getSpaceUsed(Time since, std::vector<CRUD::SpaceUsedEntry>& out) override;

  private:
    Catalogue& catalogue_;
    ConfigurationRoot root_;
    std::function<VideoFolderManager*()> folders_;
    std::shared_ptr<IClock> clock_;
};

}  // namespace QVLib::Recorder
