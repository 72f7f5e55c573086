// The recorder's events, their pictures and user events, as the events
// endpoints reach them.
//
// Every method runs on the service thread.
#pragma once

#include <string>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Time.h"

namespace QVLib {
class EventRecord;
}

namespace QVLib::Recorder::CRUD {

class IRecEvents {
  public:
    virtual ~IRecEvents() = default;

    // Fills `out` with the stored picture of the event: 0 (the holder stays
    // empty when the file holds no picture), or the file read's code.
    virtual int getEventImage(int eventId, AutoVideoSample& out) = 0;

    // Appends events from the catalogue, of cameras that are configured:
    // firstId below 0, the -firstId newest events (oldest first); otherwise
    // from firstId on, in id order, at most `count` of them. Both are limited
    // to a bounded number per request. With `withRects`, each event's stored
    // rectangles are read too. 0, or the catalogue's code.
    virtual int getEventsFromId(int firstId, int count, bool withRects, std::vector<EventRecord>& out) = 0;

    // Appends the camera's events with start <= time < end, in ascending
    // time: count > 0 the first count, count < 0 the newest -count, count 0
    // all (each at most a bounded number per request). A closing event ends
    // the opening event before it rather than being listed. 0, or the
    // catalogue's code.
    virtual int getCameraEvents(int cameraId, Time start, Time end, int count, bool withRects,
                                std::vector<EventRecord>& out) = 0;

    // Opens (even type) or closes (odd type) an event of the camera through
    // its graph. -1 when the camera has no graph, else 0.
    virtual int raiseCameraEvent(int cameraId, int type) = 0;

    // The camera's Name; "unknown" when no camera has that id.
    virtual std::string getCameraName(int cameraId) = 0;
};

}  // namespace QVLib::Recorder::CRUD
