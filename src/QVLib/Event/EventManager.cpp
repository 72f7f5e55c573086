#include "QVLib/Event/EventManager.h"

#include <algorithm>

#include "QVLib/Util/Log.h"

namespace QVLib {

namespace Recorder {

void EventManager::addListener(std::shared_ptr<IEventDelegate> listener) {
    if (listener) listeners_.push_back(std::move(listener));
}

void EventManager::removeListener(const IEventDelegate* listener) {
    std::erase_if(listeners_, [listener](const std::shared_ptr<IEventDelegate>& entry) {
        return entry.get() == listener;
    });
}

void EventManager::announce(const EventRecord& record) const {
    const std::vector<std::shared_ptr<IEventDelegate>> listeners = listeners_;
    for (const auto& listener : listeners) listener->onEvent(record);
}

}  // namespace Recorder

int saveEvent(Recorder::EventManager& manager, EventRecord& record) {
    IEventStore* store = manager.getEventStore();
    if (!store) {
        logError(__FILE__, __LINE__, "saveEvent", "no event store");
        return -1;
    }
    std::optional<std::string> overlay;
    if (record.hasRects()) overlay = record.rectsToText();
    int32_t id = 0;
    const int inserted = store->insert(record.device, record.startTime, record.type, overlay, id);
    if (inserted != 0) {
        // Without a row there is no id: a picture would land under another
        // event's number and listeners would announce an event that does not exist.
        logError(__FILE__, __LINE__, "saveEvent", inserted);
        return inserted;
    }
    record.id = id;

    const bool wantsThumbnail = record.image && (record.type % 2 == 0 || record.type == kEventConnected);
    if (wantsThumbnail) {
        AutoVideoSample thumbnail;
        IThumbnailEncoder* encoder = manager.getThumbnailEncoder();
        const int resized = encoder ? encoder->resizeToJpeg(record.image, thumbnail, kEventThumbnailWidth,
                                                            kEventThumbnailHeight, kEventThumbnailQuality)
                                    : -1;
        if (resized == 0 && thumbnail) {
            store->saveImage(record.id, thumbnail.get());
            record.image = thumbnail;
            manager.announce(record);
            return 0;
        }
    }
    manager.announce(record);
    record.image.release();
    return 0;
}

}  // namespace QVLib
