#pragma once

// The EVENTS table, the process-wide cache of the newest events and the
// event pictures.
//
// Event ids are assigned here (one more than the last id handed out, read
// from MAX(ID) at the first insert after the catalogue was loaded). The cache
// keeps the newest 100000 events so that most event lists are served from
// memory. The picture of event N is the JPEG file
//   event image folder / (N / 100000) / N.jpg
//
// Threads: recorder service thread only. The cache and the id counter are
// guarded by the catalogue lock that every operation holds.

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "recorder/Database/Catalogue.h"

namespace QVLib {

class VideoSample;
class AutoVideoSample;

// One event in memory.
struct DBEventRecord {
    int32_t channelKey = 0;  // camera id
    double time = 0;         // QVLib::Time ticks of the event's start
    int32_t type = 0;        // event type code
    int32_t id = 0;
    std::string overlay;  // the event's rectangles as JSON; empty when none
};

using DBEventList = std::list<DBEventRecord>;

class DBEvent {
  public:
    static constexpr std::size_t kCacheLimit = 100000;
    static constexpr int kImagesPerFolder = 100000;
    static constexpr std::size_t kImageFoldersKept = 3;

    // Inserts an event with the next id, written to outId on success, and
    // caches it. 0 or the SQLite code (the id advances even on failure);
    // SQLITE_FULL once the 32-bit ids are used up.
    static int insertEvent(Catalogue& catalogue, int cameraId, uint64_t startTicks, int type,
                           const std::optional<std::string>& overlay, int& outId);

    // Events of a camera in [from, to) (seconds since 2001-01-01), in time
    // order: count < 0 the newest -count; count 0 all; count > 0 the first
    // count, from the cache when it covers the range. Appended to out; 0.
    static int selectEvents(Catalogue& catalogue, int cameraId, int count, DBEventList& out,
                            double fromSeconds, double toSeconds);
    // firstId < 0: the newest -firstId cached events, oldest first. Otherwise
    // up to count events from firstId on (count < 0: the newest -count cached
    // ones when the cache covers firstId, else up to -count from firstId on).
    // Appended to out; 0.
    static int selectEventsFromId(Catalogue& catalogue, int firstId, int count, DBEventList& out);
    // The cached event with the largest id: 0, or -1 when the cache is empty.
    static int getLastEvent(Catalogue& catalogue, DBEventRecord& out);
    // Refills the cache from the catalogue file and restarts the id counter;
    // called by Database::create.
    static void loadCache(Catalogue& catalogue);

    static int deleteEvents(Catalogue& catalogue, int cameraId, uint64_t fromTicks, uint64_t toTicks);
    static int deleteEventsBefore(Catalogue& catalogue, int cameraId, uint64_t ticks);
    // The same in steps: deletes at most `limit` of the events (the cache
    // loses them all at once) and tells whether any are left. 0 or the
    // SQLite code.
    static int deleteSomeEventsBefore(Catalogue& catalogue, int cameraId, uint64_t ticks, int limit,
                                      bool& outMoreLeft);
    // Drops cached events of cameras not in the list (the table is kept).
    static void keepCachedCameras(Catalogue& catalogue, const std::vector<int>& cameraIds);

    // Stores a JPEG sample as the picture of the event: 0; -10 for a missing,
    // non-JPEG or empty sample; -2 for the built-in placeholder picture (not
    // stored); the folder creation's error value; -20 or -30 when the file
    // cannot be opened or is written short.
    static int saveImage(Catalogue& catalogue, int eventId, const VideoSample* sample);
    // Reads the event's picture: 0 with the JPEG found in the file (the
    // holder may stay empty), or the file read's negative code.
    static int loadImage(Catalogue& catalogue, int eventId, AutoVideoSample& out);
    // Keeps the three newest numbered picture folders (numeric order).
    static void pruneImageFolders(Catalogue& catalogue);
    // The two halves of pruneImageFolders: the folders to remove (listed,
    // nothing removed), and their removal with everything in them.
    static std::vector<std::string> imageFoldersToPrune(Catalogue& catalogue);
    static void removeImageFolders(const std::vector<std::string>& folders);

    // The path of the picture of an event id.
    static std::string imagePath(Catalogue& catalogue, int eventId);
};

}  // namespace QVLib
