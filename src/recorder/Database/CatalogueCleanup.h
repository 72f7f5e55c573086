#pragma once

// The catalogue clean-up, run every 13 hours and after a camera is removed.
//
// Threads: recorder service thread (it holds the catalogue lock throughout,
// except for the removal of picture folders).

#include <functional>
#include <string>
#include <vector>

#include "recorder/Database/Catalogue.h"

namespace QVLib {

// Keeps the event cache to the given cameras, drops each camera's events
// older than its oldest recording, empties EVENT_IMAGE, vacuums once per
// process and prunes the event image folders. Never deletes recordings.
void cleanupCatalogue(Catalogue& catalogue, const std::vector<int>& existingCameraIds);
// The same, handing the picture folders to prune to `removeFolders` (after
// the catalogue lock is released) instead of removing them on the caller's
// thread.
void cleanupCatalogue(Catalogue& catalogue, const std::vector<int>& existingCameraIds,
                      const std::function<void(std::vector<std::string> folders)>& removeFolders);

}  // namespace QVLib
