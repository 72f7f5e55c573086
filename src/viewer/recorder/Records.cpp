#include "viewer/recorder/Records.h"

#include <charconv>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"

namespace Viewer::Recorder {

namespace {

using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

QString textOf(const Container& item, ParamName id) {
    return QString::fromStdString(item.getParam(id, Inherit::No));
}

void setText(Container& item, ParamName id, const QString& value) {
    item.setParam(id, value.toStdString());
}

// The whole text as a decimal integer; none for anything else (an Id of
// "12abc" names no resource).
std::optional<int> exactInt(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || last != end) return std::nullopt;
    return value;
}

std::optional<int> idOf(const Container& item) {
    const std::optional<int> id = exactInt(item.getParam(ParamName::Id, Inherit::No));
    if (!id || *id <= 0) return std::nullopt;
    return id;
}

int intOf(const Container& item, ParamName id) {
    return exactInt(item.getParam(id, Inherit::No)).value_or(0);
}

std::optional<double> numberOf(const Container& item, ParamName id) {
    const std::string text = item.getParam(id, Inherit::No);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || last != end) return std::nullopt;
    return value;
}

std::string numberText(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace

std::optional<CameraRecord> CameraRecord::read(const Container& item) {
    const std::optional<int> id = idOf(item);
    if (!id) return std::nullopt;
    CameraRecord record;
    record.id = *id;
    record.uuid = textOf(item, ParamName::UUID);
    record.name = textOf(item, ParamName::Name);
    record.schedule = intOf(item, ParamName::Schedule);
    record.scheduleInEvent = intOf(item, ParamName::ScheduleInEvent);
    record.motionDetection = intOf(item, ParamName::ServerMotionDetection) != 0;
    return record;
}

void CameraRecord::writeTo(Container& item) const {
    item.setParamInt(ParamName::Id, id);
    setText(item, ParamName::UUID, uuid);
    setText(item, ParamName::Name, name);
    item.setParamInt(ParamName::Schedule, schedule);
    item.setParamInt(ParamName::ScheduleInEvent, scheduleInEvent);
    item.setParamInt(ParamName::ServerMotionDetection, motionDetection ? 1 : 0);
}

std::optional<ScheduleRecord> ScheduleRecord::read(const Container& item) {
    const std::optional<int> id = idOf(item);
    if (!id) return std::nullopt;
    ScheduleRecord record;
    record.id = *id;
    record.name = textOf(item, ParamName::Name);
    record.week = textOf(item, ParamName::Schedule);
    record.userMade = intOf(item, ParamName::Optional) != 0;
    record.comment = textOf(item, ParamName::Comment);
    return record;
}

void ScheduleRecord::writeTo(Container& item) const {
    if (id > 0) item.setParamInt(ParamName::Id, id);
    setText(item, ParamName::Name, name);
    setText(item, ParamName::Schedule, week);
}

std::optional<UserRecord> UserRecord::read(const Container& item) {
    const std::optional<int> id = idOf(item);
    if (!id) return std::nullopt;
    UserRecord record;
    record.id = *id;
    record.name = textOf(item, ParamName::Name);
    record.role = intOf(item, ParamName::Role);
    for (const Container* child : item.getChildren()) {
        const std::optional<int> camera = exactInt(child->getParam(ParamName::Id, Inherit::No));
        if (!camera) continue;
        if (*camera == 0)
            record.allCameras = true;
        else
            record.cameraIds.push_back(*camera);
    }
    return record;
}

void UserRecord::writeTo(Container& item) const {
    if (id > 0) item.setParamInt(ParamName::Id, id);
    setText(item, ParamName::Name, name);
    item.setParamInt(ParamName::Role, role);
    if (newPassword && !newPassword->isEmpty()) setText(item, ParamName::Password, *newPassword);
    item.clearChildren(true);
    // An administrator reaches every camera whatever the list says.
    if (role == 0) return;
    // A user without cameras is sent without entries: the Id 0 entry would
    // give every camera.
    if (allCameras) {
        item.createChild()->setParamInt(ParamName::Id, 0);
        return;
    }
    for (const int camera : cameraIds) item.createChild()->setParamInt(ParamName::Id, camera);
}

std::optional<StorageRecord> StorageRecord::read(const Container& item) {
    const std::optional<int> id = idOf(item);
    if (!id) return std::nullopt;
    StorageRecord record;
    record.id = *id;
    record.name = textOf(item, ParamName::Name);
    record.path = textOf(item, ParamName::Address);
    record.capacity = numberOf(item, ParamName::Capacity);
    record.available = numberOf(item, ParamName::Available);
    record.recording = intOf(item, ParamName::IsRecording) != 0;
    return record;
}

void StorageRecord::writeTo(Container& item) const {
    item.setParamInt(ParamName::Id, id);
    setText(item, ParamName::Name, name);
    setText(item, ParamName::Address, path);
    if (capacity) item.setParam(ParamName::Capacity, numberText(*capacity));
    if (available) item.setParam(ParamName::Available, numberText(*available));
    item.setParamInt(ParamName::IsRecording, recording ? 1 : 0);
}

std::optional<MapRecord> MapRecord::read(const Container& item) {
    const std::optional<int> id = idOf(item);
    if (!id) return std::nullopt;
    MapRecord record;
    record.id = *id;
    record.name = textOf(item, ParamName::Name);
    // Read as the map view reads them: a number's leading part counts.
    for (const Container* point : item.getChildren()) {
        MapPlacement placement;
        placement.camera = textOf(*point, ParamName::Reference);
        placement.x = point->getParamDouble(ParamName::X, Inherit::No);
        placement.y = point->getParamDouble(ParamName::Y, Inherit::No);
        placement.angle = point->getParamInt(ParamName::Angle, Inherit::No);
        placement.halfWidth = point->getParamInt(ParamName::Width, Inherit::No);
        placement.range = point->getParamDouble(ParamName::Height, Inherit::No);
        record.placements.push_back(placement);
    }
    return record;
}

void MapRecord::writeTo(Container& item) const {
    if (id > 0) item.setParamInt(ParamName::Id, id);
    setText(item, ParamName::Name, name);
    // Written in the forms the map edit sheet gives them: positions and the
    // range with six decimals, the angles as whole degrees.
    item.clearChildren(true);
    for (const MapPlacement& placement : placements) {
        Container* point = item.createChild();
        setText(*point, ParamName::Reference, placement.camera);
        point->setParamDouble(ParamName::X, placement.x);
        point->setParamDouble(ParamName::Y, placement.y);
        point->setParamInt(ParamName::Angle, placement.angle);
        point->setParamInt(ParamName::Width, placement.halfWidth);
        point->setParamDouble(ParamName::Height, placement.range);
    }
}

}  // namespace Viewer::Recorder
