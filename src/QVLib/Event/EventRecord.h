#pragma once

// One event at one camera: a detection, a lost or restored connection, a
// refused login, a user event, a change of the camera list. Opening events
// have even type codes; the event that closes a span has the code plus one.

#include <concepts>
#include <cstdint>
#include <string>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Event/Rect.h"
#include "QVLib/Util/Clock.h"

namespace QVLib {

// Event type codes.
enum EventType : int32_t {
    kEventDisconnected = 100,
    kEventConnected = 101,
    kEventAccessDenied = 106,
    kEventAccessRestored = 107,
    kEventUser = 200,
    kEventUserRestored = 201,
    kEventCameraMotion = 2000,
    kEventCameraMotionRestored = 2001,
    kEventMotion = 3000,
    kEventMotionRestored = 3001,
    kEventFace = 3002,
    kEventFaceRestored = 3003,
    kEventCameraAdded = 4001,
    kEventCameraUpdated = 4003,
    kEventCameraRemoved = 4005,
};

// The display name of a type code; "Unknown Event" for codes not in the table.
std::string getEventTypeName(int32_t type);

// A row of the events table as the recording engine reads it: the camera id,
// the start as a tick count held in a double, the type and the id.
template <class Row>
concept EventTableRow = requires(const Row& row) {
    { row.channelKey } -> std::convertible_to<int32_t>;
    { row.time } -> std::convertible_to<double>;
    { row.type } -> std::convertible_to<int32_t>;
    { row.id } -> std::convertible_to<int32_t>;
};

// Ticks from a tick count held in a double: truncated; NaN and negative
// values give 0, values beyond the range the largest count.
uint64_t ticksFromDouble(double ticks);

class EventRecord {
  public:
    uint64_t startTime = 0;  // QVLib::Time ticks
    uint64_t endTime = 0;    // ticks; 0 while open or without a span
    int32_t device = 0;      // camera id
    int32_t id = 0;          // filled when saved
    int32_t type = 0;
    AutoVideoSample image;
    std::vector<Rect> rects;

    EventRecord() = default;
    // Starts now on the owner's clock.
    EventRecord(int32_t device, int32_t type, const IClock& clock);
    // From a row of the events table.
    template <EventTableRow Row>
    explicit EventRecord(const Row& row)
        : startTime(ticksFromDouble(static_cast<double>(row.time))),
          device(static_cast<int32_t>(row.channelKey)),
          id(static_cast<int32_t>(row.id)),
          type(static_cast<int32_t>(row.type)) {}

    void addRect(const Rect& rect) { rects.push_back(rect); }
    void clearRects() { rects.clear(); }
    void setRects(const std::vector<Rect>& other) { rects = other; }
    bool hasRects() const { return !rects.empty(); }
    const std::vector<Rect>& getRects() const { return rects; }

    // {"rects":[{"x":"0.1000","y":"0.2000","w":"0.3000","h":"0.4000"},...]}
    // (the OVERLAY column of the events table); empty text for no rectangles.
    std::string rectsToText() const;
};

using EventList = std::vector<EventRecord>;

// The longest span a closing event can give an opening one: 600 s.
inline constexpr uint64_t kMaxEventSpanTicks = 6'000'000'000ull;

// Adds a record read from the events table to a list, merging spans: a
// closing event (odd type) ends the latest opening event (type - 1) of the
// same device in the list, at most kMaxEventSpanTicks after its start, and is
// not added itself; any other record is appended.
void appendEvent(const EventRecord& record, EventList& list);

}  // namespace QVLib
