#include "QVLib/Container/Capability.h"

#include <algorithm>
#include <iterator>

namespace QVLib {

namespace {

// The parameters that enumerate first, in ascending id, because they are
// their own keys: connection, analytics and recording settings.
constexpr ParamName kListedIds[] = {
    ParamName::Name,
    ParamName::Address,
    ParamName::Port,
    ParamName::Protocol,
    ParamName::UserName,
    ParamName::Password,
    ParamName::ServerMotionDetection,
    ParamName::ServerMotionDetectionThreshold,
    ParamName::BackgroundSubstractor,
    ParamName::ServerFaceDetection,
    ParamName::InputChannel,
    ParamName::FramesPerSecond,
    ParamName::Duration,
    ParamName::ContinuousRecordingFramerateMilliseconds,
    ParamName::EventRecordingFramerateMilliseconds,
    ParamName::Schedule,
    ParamName::ScheduleInEvent,
    ParamName::ScheduleMailOnMotion,
    ParamName::ScheduleNotifyiPhoneOnMotion,
};

bool isListed(ParamName id) {
    return std::find(std::begin(kListedIds), std::end(kListedIds), id) != std::end(kListedIds);
}

}  // namespace

void Capability::addValue(const std::string& name, const std::string& value) {
    names.push_back(name);
    values.push_back(value);
}

void Capability::addValue(const std::string& name, int value) {
    addValue(name, std::to_string(value));
}

int Capability::indexOfValue(const std::string& value) const {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] == value) return static_cast<int>(i);
    }
    return -1;
}

std::string Capability::getTypeName(int32_t type) {
    switch (type) {
        case Bool:
            return "Bool";
        case Int:
            return "Int";
        case String:
            return "String";
        case StringEnum:
            return "StringEnum";
        default:
            return {};
    }
}

int32_t Capability::parseTypeName(const std::string& text) {
    if (text == "Bool") return Bool;
    if (text == "Int") return Int;
    if (text == "StringEnum") return StringEnum;
    return String;
}

CapabilityList::CapabilityList(const CapabilityList& other) {
    for (const auto& [key, capability] : other.entries_) {
        entries_[static_cast<int32_t>(idOf(key))] = capability;
    }
}

int32_t CapabilityList::keyOf(ParamName id) {
    const auto raw = static_cast<int32_t>(id);
    return isListed(id) ? raw : raw + kUnlistedOffset;
}

ParamName CapabilityList::idOf(int32_t key) {
    return static_cast<ParamName>(key > kUnlistedOffset ? key - kUnlistedOffset : key);
}

std::span<const ParamName> CapabilityList::listedIds() {
    return kListedIds;
}

void CapabilityList::setCapability(ParamName id, const Capability& capability) {
    const int32_t key = keyOf(id);
    // A copied list keeps an id under the id itself; drop such an entry so that
    // one id never has two entries and later reads see the new fields.
    std::erase_if(entries_, [&](const auto& entry) { return entry.first != key && idOf(entry.first) == id; });
    entries_[key] = capability;
}

int CapabilityList::getAt(int index, ParamName& id, const Capability*& capability) const {
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return -1;
    auto it = std::next(entries_.begin(), index);
    id = idOf(it->first);
    capability = &it->second;
    return 0;
}

int CapabilityList::getCapability(ParamName id, const Capability*& capability) const {
    for (const auto& [key, entry] : entries_) {
        if (idOf(key) == id) {
            capability = &entry;
            return 0;
        }
    }
    return -1;
}

bool CapabilityList::hasCapability(ParamName id) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const auto& entry) { return idOf(entry.first) == id; });
}

void CapabilityList::removeCapability(ParamName id) {
    std::erase_if(entries_, [&](const auto& entry) { return idOf(entry.first) == id; });
}

void CapabilityList::addAll(const CapabilityList& other) {
    if (&other == this) return;
    for (const auto& [key, capability] : other.entries_) setCapability(idOf(key), capability);
}

Resolution::Resolution(int32_t w, int32_t h)
    : width(w), height(h), command(std::to_string(w) + "x" + std::to_string(h)) {}

}  // namespace QVLib
