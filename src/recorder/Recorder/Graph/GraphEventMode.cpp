#include "recorder/Recorder/Graph/GraphEventMode.h"

#include <stdexcept>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "media/Codecs/VideoCodecFactory.h"

namespace QVLib::Recorder {

AutoVideoSample GraphEventMode::keptPicture(const AutoVideoSample& picture) {
    if (!picture || !VideoSample::isPixelType(picture->getType())) return picture;
    // An event stays open for as long as its scene keeps moving, hours for
    // some cameras, and a decoded picture is large (1.5 MB at 960 x 540):
    // the entry keeps the picture compressed. Should that fail it keeps the
    // picture as it came.
    const std::shared_ptr<Codecs::Video::IEncoder> encoder =
        Codecs::Video::VideoCodecFactory::createJpegEncoder(0);
    AutoVideoSample jpeg;
    if (encoder && encoder->encode(picture.get(), &jpeg, kKeptPictureQuality) == 0 && jpeg) return jpeg;
    return picture;
}

bool GraphEventMode::isRecordingType(int32_t type) {
    return type == kEventUser || type == kEventCameraMotion || type == kEventMotion || type == kEventFace;
}

GraphEventMode::GraphEventMode(std::shared_ptr<EventManager> eventManager,
                               std::shared_ptr<EventProcessor> eventProcessor, AutoContainer camera,
                               std::shared_ptr<Network::OutputStreams::ScheduledOutputStream> output,
                               std::shared_ptr<IClock> clock)
    : cameraId_(camera ? camera->getParamInt(ParamName::Id, Inherit::No) : 0),
      camera_(std::move(camera)),
      eventManager_(std::move(eventManager)),
      eventProcessor_(std::move(eventProcessor)),
      output_(std::move(output)),
      clock_(std::move(clock)) {
    if (!clock_) throw std::invalid_argument("clock");
}

void GraphEventMode::registerEventType(int32_t type, bool notify) {
    EventTypeEntry entry;
    entry.type = type;
    entry.notify = notify;
    entry.holdTime = kHoldSeconds;
    entries_.push_back(std::move(entry));
}

void GraphEventMode::registerGraphTypes() {
    for (int32_t type : {kEventUser, kEventMotion, kEventFace, kEventDisconnected, kEventAccessDenied})
        registerEventType(type, true);
}

EventTypeEntry* GraphEventMode::find(int32_t type) {
    for (auto& e : entries_)
        if (e.type == type) return &e;
    logError(__FILE__, __LINE__, "unregistered event type", type);
    return nullptr;
}

const EventTypeEntry* GraphEventMode::find(int32_t type) const {
    for (const auto& e : entries_)
        if (e.type == type) return &e;
    logError(__FILE__, __LINE__, "unregistered event type", type);
    return nullptr;
}

bool GraphEventMode::anyRecordingTypeOpen() const {
    for (const auto& e : entries_)
        if (e.open && isRecordingType(e.type)) return true;
    return false;
}

void GraphEventMode::raise(int32_t type, const AutoVideoSample& picture, const Analytics::Overlay& overlay) {
    EventTypeEntry* entry = find(type);
    if (entry == nullptr) return;
    entry->last = picture ? Time::fromCFAbsoluteTime(picture->getTime()) : clock_->now();
    if (entry->open) return;
    entry->sample = keptPicture(picture);
    const EventRecord record = sendEventToManager(*entry, type, picture, entry->last, overlay);
    if (record.id != 0 && eventProcessor_)
        eventProcessor_->onEvent(type, record.id, entry->last, camera_, picture);
    if (isRecordingType(type) && !anyRecordingTypeOpen() && output_) output_->setEvent(true, entry->last);
    entry->open = true;
}

void GraphEventMode::restore(int32_t restoreType, Time t) {
    EventTypeEntry* entry = find(restoreType - 1);
    if (entry == nullptr) return;
    if (!entry->open) {
        entry->sample.release();
        return;
    }
    const EventRecord record = sendEventToManager(*entry, restoreType, AutoVideoSample(), t, {});
    if (record.id != 0 && eventProcessor_)
        eventProcessor_->onEvent(restoreType, record.id, t, camera_, entry->sample);
    entry->open = false;
    entry->sample.release();
    if (isRecordingType(entry->type) && !anyRecordingTypeOpen() && output_)
        output_->setEvent(false, clock_->now());
}

void GraphEventMode::raiseOrRestore(int32_t type, const AutoVideoSample& picture,
                                    const Analytics::Overlay& overlay) {
    if (type % 2 != 0) {
        restore(type, clock_->now());
    } else {
        raise(type, picture, overlay);
    }
}

void GraphEventMode::endAfterHold(int32_t restoreType, Time t) {
    EventTypeEntry* entry = find(restoreType - 1);
    if (entry == nullptr || !entry->open) return;
    if (entry->last.getCFAbsoluteTime() + entry->holdTime < t.getCFAbsoluteTime()) restore(restoreType, t);
}

bool GraphEventMode::isOpen(int32_t type) const {
    const EventTypeEntry* entry = find(type);
    return entry != nullptr && entry->open;
}

void GraphEventMode::closeAll(Time t) {
    for (size_t k = 0; k < entries_.size(); ++k)
        if (entries_[k].open) restore(entries_[k].type + 1, t);
    if (output_) {
        output_->setEvent(false, clock_->now());
        output_->flush();
    }
}

EventRecord GraphEventMode::sendEventToManager(EventTypeEntry& entry, int32_t type,
                                               const AutoVideoSample& picture, Time t,
                                               const Analytics::Overlay& overlay) {
    EventRecord record;
    if (!entry.notify || !eventManager_) return record;
    if (t.getTicks() <= kFiletimeOf2012) {
        // Sample and clock times are later; such a time is a fault upstream.
        logError(__FILE__, __LINE__, "event time before 2012", std::to_string(t.getTicks()));
        return record;
    }
    record.startTime = t.getTicks();
    record.device = cameraId_;
    record.type = type;
    record.image = picture;
    if (!overlay.rects.empty()) record.setRects(overlay.rects);
    if (saveEvent(*eventManager_, record) != 0) record.id = 0;
    return record;
}

}  // namespace QVLib::Recorder
