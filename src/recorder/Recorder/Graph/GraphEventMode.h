// The events of one camera inside its recording graph: which event types the
// camera raises and whether each is open. A raise opens one event, a restore
// closes it; both are stored through the event manager, handed to the
// camera's event processor, and switch the camera's event recording.
//
// Event recording is on while at least one recording type (user events,
// camera motion, motion, faces) is open: it goes on when the first of them
// opens and off when the last of them closes. Other types (lost connection,
// refused login) never switch it.
//
// Threads: the recorder service thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/Overlay.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Event/EventManager.h"
#include "QVLib/Event/EventRecord.h"
#include "QVLib/Util/Clock.h"
#include "recorder/Recorder/Graph/EventProcessor.h"
#include "recorder/Recorder/OutputStreams/ScheduledOutputStream.h"

namespace QVLib::Recorder {

struct EventTypeEntry {
    int32_t type = 0;  // the opening (even) code
    bool notify = true;
    double holdTime = 4.0;  // seconds
    bool open = false;
    Time last;               // the latest raise, open or not
    AutoVideoSample sample;  // the opening picture, kept while open (decoded ones as JPEG)
};

class GraphEventMode {
  public:
    // An event lasts at least this long after its last raise.
    static constexpr double kHoldSeconds = 4.0;
    // Events must start after 2012-01-01 00:00:00 UTC.
    static constexpr uint64_t kFiletimeOf2012 = 129'698'496'000'000'000ull;

    // The quality of the JPEG an open event keeps of a decoded opening picture.
    static constexpr double kKeptPictureQuality = 0.7;

    // What an entry keeps of its opening picture: a decoded picture
    // compressed as JPEG (the picture itself if that fails), any other as it
    // is.
    static AutoVideoSample keptPicture(const AutoVideoSample& picture);

    // Whether opening the type switches event recording on.
    static bool isRecordingType(int32_t type);

    // The clock gives "now" to raises without a picture and to closes; it is
    // required (std::invalid_argument "clock").
    GraphEventMode(std::shared_ptr<EventManager> eventManager, std::shared_ptr<EventProcessor> eventProcessor,
                   AutoContainer camera,
                   std::shared_ptr<Network::OutputStreams::ScheduledOutputStream> output,
                   std::shared_ptr<IClock> clock);

    void registerEventType(int32_t type, bool notify);
    // The types the graph registers: 200, 3000, 3002, 100 and 106.
    void registerGraphTypes();

    // Opens the type (an open type only has its last raise refreshed).
    void raise(int32_t type, const AutoVideoSample& picture, const Analytics::Overlay& overlay);
    // Closes the type restoreType - 1 at t.
    void restore(int32_t restoreType, Time t);
    // An odd type restores now; an even one raises.
    void raiseOrRestore(int32_t type, const AutoVideoSample& picture, const Analytics::Overlay& overlay);
    // Closes restoreType - 1 when its hold time has passed since its last
    // raise.
    void endAfterHold(int32_t restoreType, Time t);
    bool isOpen(int32_t type) const;
    // Closes every open type, switches event recording off and flushes the
    // output.
    void closeAll(Time t);

    // Stores the record through the event manager (when the entry notifies):
    // the record with the id it was given, or an empty one (id 0).
    EventRecord sendEventToManager(EventTypeEntry& entry, int32_t type, const AutoVideoSample& picture,
                                   Time t, const Analytics::Overlay& overlay);

    const std::vector<EventTypeEntry>& getEntries() const { return entries_; }

  private:
    EventTypeEntry* find(int32_t type);
    const EventTypeEntry* find(int32_t type) const;
    bool anyRecordingTypeOpen() const;

    std::vector<EventTypeEntry> entries_;
    int32_t cameraId_;
    AutoContainer camera_;
    std::shared_ptr<EventManager> eventManager_;
    std::shared_ptr<EventProcessor> eventProcessor_;
    std::shared_ptr<Network::OutputStreams::ScheduledOutputStream> output_;
    std::shared_ptr<IClock> clock_;
};

}  // namespace QVLib::Recorder
