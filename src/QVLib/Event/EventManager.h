#pragma once

// Saving and announcing events. The events table and the picture resizer
// belong to higher layers (the recording engine, media processing); the
// recorder registers them on its event manager at start through the two
// interfaces below.
//
// Threads: the recorder service thread only, as for every recorder object.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Event/EventRecord.h"

namespace QVLib {

// A listener of saved events (notifications, uploads, the viewer).
class IEventDelegate {
  public:
    virtual ~IEventDelegate() = default;
    virtual void onEvent(const EventRecord& record) = 0;
};

// The events table of the recorder's database.
class IEventStore {
  public:
    virtual ~IEventStore() = default;
    // Inserts one row (the overlay only when given) with the next event id,
    // written to outId. 0, or an error code (logged by the store).
    virtual int insert(int32_t device, uint64_t startTicks, int32_t type,
                       const std::optional<std::string>& overlay, int32_t& outId) = 0;
    // Stores a JPEG sample as the event's picture. 0 or a negative code.
    virtual int saveImage(int32_t eventId, const VideoSample* jpeg) = 0;
};

// Scales a picture and encodes it as JPEG.
class IThumbnailEncoder {
  public:
    virtual ~IThumbnailEncoder() = default;
    // quality 0.0 to 1.0. 0 with the JPEG sample in out, non-zero on failure.
    virtual int resizeToJpeg(const AutoVideoSample& in, AutoVideoSample& out, int width, int height,
                             double quality) = 0;
};

namespace Recorder {

class EventManager {
  public:
    void addListener(std::shared_ptr<IEventDelegate> listener);
    // Removes every entry holding the listener.
    void removeListener(const IEventDelegate* listener);
    // A copy of the list in the order listeners were added.
    std::vector<std::shared_ptr<IEventDelegate>> getListeners() const { return listeners_; }

    void setEventStore(std::shared_ptr<IEventStore> store) { store_ = std::move(store); }
    void setThumbnailEncoder(std::shared_ptr<IThumbnailEncoder> encoder) { encoder_ = std::move(encoder); }
    IEventStore* getEventStore() const { return store_.get(); }
    IThumbnailEncoder* getThumbnailEncoder() const { return encoder_.get(); }

    // Calls every listener (a copy of the list, so listeners may add or remove
    // listeners meanwhile), in list order.
    void announce(const EventRecord& record) const;

  private:
    std::vector<std::shared_ptr<IEventDelegate>> listeners_;
    std::shared_ptr<IEventStore> store_;
    std::shared_ptr<IThumbnailEncoder> encoder_;
};

}  // namespace Recorder

// Thumbnail of an event picture: 240 x 180, JPEG quality 0.4.
inline constexpr int kEventThumbnailWidth = 240;
inline constexpr int kEventThumbnailHeight = 180;
inline constexpr double kEventThumbnailQuality = 0.4;

// Stores a new event and announces it:
// 1. inserts it into the events table (the id goes into the record); when that
//    fails (or no table is registered) the error is logged, the id stays 0 and
//    no picture is stored, but the event is still announced;
// 2. an opening event (even type) or a reconnection (101) with a picture gets
//    a thumbnail, stored as the event's picture (when the row was stored) and
//    put in place of the picture before the listeners see the record;
// 3. otherwise (no picture, another closing type, or the thumbnail failed)
//    the listeners see the record as it is and the record drops its picture
//    afterwards.
// Returns 0 once the event is in the table, else the insert's error (-1
// without a table); the listeners are called in every case.
int saveEvent(Recorder::EventManager& manager, EventRecord& record);

}  // namespace QVLib
