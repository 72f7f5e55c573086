#include "recorder/Recorder/Operations/StorageOperations.h"

#include <stdexcept>
#include <string>

#include "QVLib/Util/Log.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"

namespace QVLib::Recorder {

StorageOperations::StorageOperations(Catalogue& catalogue, ConfigurationRoot root,
                                     std::function<VideoFolderManager*()> folders,
                                     std::shared_ptr<IClock> clock)
    : catalogue_(catalogue),
      root_(std::move(root)),
      folders_(std::move(folders)),
      clock_(QVLib::requireClock(std::move(clock), "StorageOperations")) {
    if (!root_) throw std::invalid_argument("root");
    if (!folders_) throw std::invalid_argument("folders");
}

void StorageOperations::listStorages(std::function<void(AutoContainer)> done) {
    if (!done) return;
    VideoFolderManager* folders = folders_();
    if (folders == nullptr) {
        logError(__FILE__, __LINE__, "listStorages", "no video folder manager");
        done(Container::create());
        return;
    }
    folders->listStorages([done = std::move(done)](int, AutoContainer list) {
        done(list ? std::move(list) : Container::create());
    });
}

std::error_code StorageOperations::setStorageEnabled(int pathId, bool enabled) {
    VideoFolderManager* folders = folders_();
    if (folders == nullptr) {
        logError(__FILE__, __LINE__, "setStorageEnabled", "no video folder manager");
        return catalogueError();
    }
    // Switching off leaves the location's folder and recordings in place: it
    // only stops new files from going there.
    return enabled ? folders->addStorageLocation(pathId) : folders->removeStorageLocation(pathId);
}

int StorageOperations::getSpaceUsed(Time since, std::vector<CRUD::SpaceUsedEntry>& out) {
    const Time now = clock_->now();
    if (since.getTicks() > now.getTicks()) {
        logError(__FILE__, __LINE__, "getSpaceUsed: start after now", since.to3339Z());
        return kBadInterval;
    }
    const Container* cameras = findCollection(root_, ContainerType::Cameras);
    if (cameras == nullptr) return 0;
    RecFileDB files(catalogue_);
    for (const Container* camera : cameras->getChildren()) {
        if (!camera->hasParam(ParamName::Id, Inherit::No)) continue;
        const int cameraId = camera->getParamInt(ParamName::Id, Inherit::No);
        RecordedFileList first;
        // The first file (by start) that ends after `since` and starts
        // before now; a `since` of 0 is no bound, which is the same.
        files.selectFiles(cameraId, since.getTicks(), now.getTicks(), 1, 0, first);
        if (first.empty()) continue;

        CRUD::SpaceUsedEntry entry;
        entry.cameraId = cameraId;
        entry.firstStart = Time(first.front().startTime);
        RecordedFile oldest;
        if (files.selectOldestFile(cameraId, oldest) == 0) entry.oldestStart = Time(oldest.startTime);
        files.getStatistics(cameraId, since.getTicks(), entry.images, entry.bytes, entry.durationSeconds);
        entry.totalBytes = files.getSizeSince(cameraId, Time::kOffset2001);
        out.push_back(entry);
    }
    return 0;
}

}  // namespace QVLib::Recorder
