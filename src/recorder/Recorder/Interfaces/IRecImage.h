// Recorded video and the camera's recent samples, as the recorded-picture,
// export and playback endpoints reach them.
//
// Every method runs on the service thread; the readers returned are used
// there too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Time.h"

namespace QVLib {
class ScheduleTester;
}

namespace QVLib::Recorder {
class ILiveVideoDelegate;
}

namespace QVLib::Recorder::Storage {
class IPullFileReader;
class RecordedPictures;
}  // namespace QVLib::Recorder::Storage

namespace QVLib::Recorder::CRUD {

// One catalogued movie file of a camera.
struct RecordedFileRef {
    std::string path;
    // 100-ns ticks since 1601-01-01 UTC; a picture's time is the start plus
    // its time in the movie.
    uint64_t startTicks = 0;
    uint64_t endTicks = 0;
};

class IRecImage {
  public:
    virtual ~IRecImage() = default;

    // Hands the camera's recorded samples between the two times to the
    // listener (onLiveSample), pictures and sound in time order, then its
    // end (onEOS), before returning.
    virtual void readRecordedVideo(std::shared_ptr<ILiveVideoDelegate> sink, int cameraId, Time start,
                                   Time end) = 0;

    // Brings the set of the camera's recorded pictures between the two
    // times up to date with the catalogue, reading only the movie files the
    // set does not hold yet (Storage::RecordedPictures::update). 0, or the
    // catalogue's code.
    virtual int readRecordedPictures(Storage::RecordedPictures& pictures, int cameraId, Time start,
                                     Time end) = 0;

    // The camera's movie files that overlap the two times, oldest first:
    // what a reader opens itself, off the service thread (the export). 0, or
    // the catalogue's code with `out` empty. A recorder without files of its
    // own answers -1.
    virtual int listRecordedFiles(int cameraId, Time start, Time end, std::vector<RecordedFileRef>& out) {
        (void)cameraId;
        (void)start;
        (void)end;
        out.clear();
        return -1;
    }

    // Deletes, from the disk and from the catalogue, every file of the
    // camera lying wholly between the two times, and the camera's events of
    // the range. 0, or the catalogue's code.
    virtual int deleteRecordings(int cameraId, Time start, Time end) = 0;

    // A new tester of the schedule's week text; null when no schedule has
    // that id (or its text is malformed, which is logged).
    virtual std::shared_ptr<ScheduleTester> getScheduleTester(int scheduleId) = 0;

    // A reader of the samples the camera's graph still holds in memory
    // (about the last 30 s), from the last one at or before `start`; null
    // when the camera has no graph or holds no such sample.
    virtual std::shared_ptr<Storage::IPullFileReader> getLiveOutputReader(int cameraId, Time start) = 0;
};

}  // namespace QVLib::Recorder::CRUD
