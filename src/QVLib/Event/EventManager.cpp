#include "QVLib/Event/EventManager.h"

#include <algorithm>
#include <string>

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
    // An event that cannot be stored is still announced (with id 0), so that
    // notifications go out; it only gets no row and no stored picture.
    IEventStore* store = manager.getEventStore();
    int stored = -1;
    int32_t id = 0;
    if (store) {
        std::optional<std::string> overlay;
        if (record.hasRects()) overlay = record.rectsToText();
        stored = store->insert(record.device, record.startTime, record.type, overlay, id);
    }
    if (stored != 0) {
        logError(__FILE__, __LINE__, "saveEvent", store ? std::to_string(stored) : "no event store");
        id = 0;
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
            // Without a row the picture would land under another event's id.
            if (stored == 0) store->saveImage(record.id, thumbnail.get());
            record.image = thumbnail;
            manager.announce(record);
            return stored;
        }
    }
    manager.announce(record);
    record.image.release();
    return stored;
}

}  // namespace QVLib
