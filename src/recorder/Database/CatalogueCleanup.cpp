#include "recorder/Database/CatalogueCleanup.h"

#include "QVLib/Util/Log.h"
#include "recorder/Database/Database.h"
#include "recorder/Database/RecFileDB.h"

namespace QVLib {

namespace {

constexpr const char* kClearEventImages = "delete from EVENT_IMAGE;";
constexpr const char* kVacuum = "vacuum;";

}  // namespace

void cleanupCatalogue(Catalogue& catalogue, const std::vector<int>& existingCameraIds) {
    cleanupCatalogue(catalogue, existingCameraIds,
                     [](std::vector<std::string> folders) { DBEvent::removeImageFolders(folders); });
}

void cleanupCatalogue(Catalogue& catalogue, const std::vector<int>& existingCameraIds,
                      const std::function<void(std::vector<std::string> folders)>& removeFolders) {
    DBEvent& events = catalogue.events();
    std::vector<std::string> pictureFolders;
    {
        Database db(catalogue, __FILE__, __LINE__);
        events.keepCachedCameras(existingCameraIds);
        for (int cameraId : existingCameraIds) {
            RecFileDB files(catalogue);
            RecordedFile oldest;
            int rc = files.selectOldestFile(cameraId, oldest);
            if (rc != 0) {
                // No recordings: the camera's events are kept.
                logError(__FILE__, __LINE__, cameraId, rc);
                continue;
            }
            events.deleteEventsBefore(cameraId, oldest.startTime);
        }
        db.exec(kClearEventImages);
        if (events.takeVacuumTurn()) db.exec(kVacuum);
        pictureFolders = events.imageFoldersToPrune();
    }
    // A folder holds up to 100000 pictures: they are deleted after the
    // catalogue lock is released, so no catalogue call waits for the disk.
    if (!pictureFolders.empty()) removeFolders(std::move(pictureFolders));
}

}  // namespace QVLib
