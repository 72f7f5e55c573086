#pragma once

// The EVENTS table of one catalogue, its cache of the newest events and the
// event pictures. The catalogue (Catalogue.h) owns its DBEvent.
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
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "recorder/Database/CatalogueStore.h"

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

    // The events of the catalogue kept in `store`; made by the catalogue that
    // owns both.
    explicit DBEvent(CatalogueStore& store) : store_(store) {}
    DBEvent(const DBEvent&) = delete;
    DBEvent& operator=(const DBEvent&) = delete;

    // Inserts an event with the next id, written to outId on success, and
    // caches it. 0 or the SQLite code (the id advances even on failure);
    // SQLITE_FULL once the 32-bit ids are used up.
    int insertEvent(int cameraId, uint64_t startTicks, int type, const std::optional<std::string>& overlay,
                    int& outId);

    // Events of a camera in [from, to) (seconds since 2001-01-01), in time
    // order: count < 0 the newest -count; count 0 all; count > 0 the first
    // count, from the cache when it covers the range. Appended to out; 0.
    int selectEvents(int cameraId, int count, DBEventList& out, double fromSeconds, double toSeconds);
    // firstId < 0: the newest -firstId cached events, oldest first. Otherwise
    // up to count events from firstId on (count < 0: the newest -count cached
    // ones when the cache covers firstId, else up to -count from firstId on).
    // Appended to out; 0.
    int selectEventsFromId(int firstId, int count, DBEventList& out);
    // The cached event with the largest id: 0, or -1 when the cache is empty.
    int getLastEvent(DBEventRecord& out);
    // Refills the cache from the catalogue file and restarts the id counter;
    // called when Database::create has built the catalogue.
    void loadCache();

    int deleteEvents(int cameraId, uint64_t fromTicks, uint64_t toTicks);
    int deleteEventsBefore(int cameraId, uint64_t ticks);
    // The same in steps: deletes at most `limit` of the events (the cache
    // loses them all at once) and tells whether any are left. 0 or the
    // SQLite code.
    int deleteSomeEventsBefore(int cameraId, uint64_t ticks, int limit, bool& outMoreLeft);
    // Drops cached events of cameras not in the list (the table is kept).
    void keepCachedCameras(const std::vector<int>& cameraIds);
    // True the first time only: the catalogue clean-up vacuums once per
    // process. Called with the catalogue lock held.
    bool takeVacuumTurn();

    // Stores a JPEG sample as the picture of the event: 0; -10 for a missing,
    // non-JPEG or empty sample; -2 for the built-in placeholder picture (not
    // stored); the folder creation's error value; -20 or -30 when the file
    // cannot be opened or is written short.
    int saveImage(int eventId, const VideoSample* sample);
    // Reads the event's picture: 0 with the JPEG found in the file (the
    // holder may stay empty), or the file read's negative code.
    int loadImage(int eventId, AutoVideoSample& out);
    // Keeps the three newest numbered picture folders (numeric order).
    void pruneImageFolders();
    // The two halves of pruneImageFolders: the folders to remove (listed,
    // nothing removed), and their removal with everything in them.
    std::vector<std::string> imageFoldersToPrune();
    static void removeImageFolders(const std::vector<std::string>& folders);

    // The path of the picture of an event id.
    std::string imagePath(int eventId);

  private:
    CatalogueStore& store_;
    // The cache and the id counter are touched with the catalogue lock held.
    int nextEventId_ = 0;  // the last id handed out; 0 until read from the table
    std::map<int, DBEventRecord> cache_;
    bool vacuumDone_ = false;
};

}  // namespace QVLib
