#include "recorder/Recorder/Factory/RecorderFactory.h"

#include <algorithm>
#include <climits>
#include <set>
#include <utility>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "devices/CameraCapabilities.h"
#include "media/Analytics/OpenCV/FaceDetector.h"
#include "recorder/Recorder/Graph/EventProcessor.h"
#include "recorder/Recorder/OutputStreams/IOutputStream.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Recorder/OutputStreams/ScheduledOutputStream.h"
#include "recorder/Recorder/Senders/Senders.h"

namespace QVLib::Recorder {

namespace {

// The schedule child whose own Id is exactly `id`. An empty id names none:
// a schedule without an Id of its own would otherwise match it.
const Container* findSchedule(const Container* schedules, const std::string& id) {
    if (!schedules || id.empty()) return nullptr;
    for (const Container* schedule : schedules->getChildren()) {
        if (schedule->getParam(ParamName::Id, Inherit::No) == id) return schedule;
    }
    return nullptr;
}

// What the two built-in schedule ids mean when the configuration has lost
// their schedule: on at every hour, or at none.
std::shared_ptr<ScheduleTester> builtInSchedule(int id) {
    const char hour = id == RecorderFactory::kAlwaysOnScheduleId ? '1' : '0';
    return ScheduleTester::create(std::string(ScheduleTester::kHoursPerWeek, hour));
}

// The tester of the schedule the camera's setting names. A setting that names
// no schedule is set to the default id, so the camera shows what it runs
// with. Should the configuration lack the default schedule, or a schedule
// hold a text no tester accepts, the default id's meaning is used for this
// run and logged; the camera's setting stays as it is.
std::shared_ptr<ScheduleTester> resolveSchedule(Container* camera, const Container* schedules,
                                                ParamName setting, int defaultId) {
    const std::string defaultText = std::to_string(defaultId);
    if (!schedules) {
        logError(__FILE__, __LINE__, "missing schedules", static_cast<int>(setting));
        return builtInSchedule(defaultId);
    }
    const Container* schedule = findSchedule(schedules, camera->getParam(setting, Inherit::No));
    if (!schedule) {
        camera->setParam(setting, defaultText);
        schedule = findSchedule(schedules, defaultText);
    }
    if (schedule) {
        if (auto tester = ScheduleTester::create(schedule->getParam(ParamName::Schedule, Inherit::No)))
            return tester;
        logError(__FILE__, __LINE__, "unusable schedule", schedule->getParam(ParamName::Id, Inherit::No));
        if (schedule->getParam(ParamName::Id, Inherit::No) != defaultText) {
            if (const Container* fallback = findSchedule(schedules, defaultText)) {
                if (auto tester =
                        ScheduleTester::create(fallback->getParam(ParamName::Schedule, Inherit::No))) {
                    return tester;
                }
            }
        }
    } else {
        logError(__FILE__, __LINE__, "missing default schedule", defaultId);
    }
    return builtInSchedule(defaultId);
}

// A frame interval setting in ms; a missing, unreadable or non-positive one
// would leave the camera without recording, so it gets the default.
int frameIntervalMs(const Container* camera, ParamName setting, int defaultMs) {
    const int value = camera->getParamInt(setting, Inherit::No);
    if (value > 0) return value;
    if (camera->hasParam(setting, Inherit::No)) {
        logError(__FILE__, __LINE__, "frame interval replaced by default",
                 camera->getParam(setting, Inherit::No));
    }
    return defaultMs;
}

// A cool-down setting in seconds as ticks. A negative value would wrap to a
// cool-down that never ends; it counts as no cool-down, the setting's default.
uint64_t cooldownTicks(const Container* camera, ParamName setting) {
    const int seconds = camera->getParamInt(setting, Inherit::No);
    if (seconds < 0) {
        logError(__FILE__, __LINE__, "cool-down replaced by default", camera->getParam(setting, Inherit::No));
        return 0;
    }
    return static_cast<uint64_t>(seconds) * RecorderFactory::kTicksPerCooldownSecond;
}

// The driver's settings plus those the recorder adds to every camera.
CapabilityList cameraCapabilities(const IHttpApi& api, const Container* schedules) {
    CapabilityList list;
    if (const CapabilityList* own = api.getCapabilities()) list = CapabilityList(*own);
    if (RecorderFactory::isFaceDetectionSupported()) addFaceDetectionCapability(list);
    addMotionDetectionCapabilities(list);
    addBackgroundSubstractorCapability(list);
    addContinuousFramerateCapability(list);
    addEventFramerateCapability(list);
    addScheduleCapabilities(list, schedules);
    addFtpUploadCapability(list);
    addPushCooldownCapability(list);
    addMailCooldownCapability(list);
    addRetentionCapability(list);
    return list;
}

int largestChildId(const Container* group, const Container* except) {
    int largest = group->getParamInt(ParamName::Id, Inherit::No);
    for (const Container* child : group->getChildren()) {
        if (child != except) largest = std::max(largest, child->getParamInt(ParamName::Id, Inherit::No));
    }
    return largest;
}

}  // namespace

Container* RecorderFactory::createCamera(const DriverRegistry& drivers, Container* group,
                                         Container* description, const Container* schedules) {
    if (!group || !description) {
        logError(__FILE__, __LINE__, "missing group", "");
        return nullptr;
    }
    const std::string typeName = description->getParam(ParamName::DeviceType, Inherit::No);
    SlowOperationTimer timer(__FILE__, __LINE__, typeName.c_str());

    IHttpApi* api = drivers.findApi(typeName);
    if (!api) {
        logError(__FILE__, __LINE__, typeName, "missing api");
        return nullptr;
    }
    // Ids are never handed out twice, so a group whose ids reached the top
    // of the range takes no more cameras.
    const int largestExisting = largestChildId(group, nullptr);
    if (largestExisting == INT_MAX) {
        logError(__FILE__, __LINE__, "no camera id left", typeName);
        return nullptr;
    }

    Container* camera = group->createChild();
    camera->setApi(api);
    CapabilityList capabilities = cameraCapabilities(*api, schedules);
    camera->setCapabilities(capabilities);
    camera->applyCapabilityDefaults(camera->getCapabilities());
    camera->copyParams(description);
    camera->setParamInt(ParamName::Category, api->getKind());
    camera->setParamInt(ParamName::IsCamera, 1);
    camera->setParamInt(ParamName::IsRecording, 1);

    int largest = std::max(largestExisting, camera->getParamInt(ParamName::Id, Inherit::No));
    if (largest == INT_MAX) {
        // The record's own Id leaves no id after it; the record does not get
        // to choose ids, so it is passed over.
        logError(__FILE__, __LINE__, "camera record id ignored",
                 camera->getParam(ParamName::Id, Inherit::No));
        largest = largestExisting;
    }
    const int id = largest + 1;
    group->setParamInt(ParamName::Id, id);
    description->setParamInt(ParamName::Id, id);
    camera->setParamInt(ParamName::Id, id);
    return camera;
}

std::shared_ptr<Network::OutputStreams::ScheduledOutputStream> RecorderFactory::createScheduledOutputStream(
    Container* camera, const Container* schedules,
    std::shared_ptr<Network::OutputStreams::IOutputStream> inner) {
    if (!camera) {
        logError(__FILE__, __LINE__, "scheduled output without camera", "");
        return nullptr;
    }
    auto recording = resolveSchedule(camera, schedules, ParamName::Schedule, kDefaultRecordingScheduleId);
    auto event = resolveSchedule(camera, schedules, ParamName::ScheduleInEvent, kDefaultEventScheduleId);
    const int intervalMs = frameIntervalMs(camera, ParamName::ContinuousRecordingFramerateMilliseconds,
                                           kDefaultContinuousIntervalMs);
    const int eventIntervalMs =
        frameIntervalMs(camera, ParamName::EventRecordingFramerateMilliseconds, kDefaultEventIntervalMs);
    return Network::OutputStreams::ScheduledOutputStream::create(
        intervalMs, eventIntervalMs, std::move(recording), std::move(event), std::move(inner));
}

std::shared_ptr<EventProcessor> RecorderFactory::createEventProcessor(
    Container* camera, const Container* schedules, std::shared_ptr<IPushNotifier> push,
    std::shared_ptr<IMailSender> mailSender, AutoContainer mailAccount, const std::string& appFriendlyName) {
    if (!camera) {
        logError(__FILE__, __LINE__, "event processor without camera", "");
        return nullptr;
    }
    EventProcessor::Settings settings;
    settings.mailAccount = std::move(mailAccount);
    settings.emailSchedule =
        resolveSchedule(camera, schedules, ParamName::ScheduleMailOnMotion, kDefaultMailScheduleId);
    settings.pushSchedule =
        resolveSchedule(camera, schedules, ParamName::ScheduleNotifyiPhoneOnMotion, kDefaultPushScheduleId);
    settings.emailCooldownTicks = cooldownTicks(camera, ParamName::EmailCooldown);
    settings.pushCooldownTicks = cooldownTicks(camera, ParamName::iPhoneNotificationCooldown);
    settings.appFriendlyName = appFriendlyName;
    return EventProcessor::create(std::move(push), std::move(mailSender), std::move(settings));
}

void RecorderFactory::listCameraTypes(const DriverRegistry& drivers,
                                      std::map<std::string, std::string>& out) {
    const int count = drivers.countApisOfKind(IpCameraKind);
    for (int i = 0; i < count; ++i) {
        // A driver registered meanwhile may shift the list; a missing entry ends it.
        const IHttpApi* api = drivers.getApiOfKind(IpCameraKind, i);
        if (!api) break;
        out[api->getTypeName()] = api->getFriendlyName();
    }
}

int RecorderFactory::getCameraType(const DriverRegistry& drivers, const Container* group,
                                   const std::string& typeName, CapabilityList& out) {
    const IHttpApi* found = nullptr;
    const int count = drivers.countApisOfKind(IpCameraKind);
    for (int i = 0; i < count && !found; ++i) {
        const IHttpApi* api = drivers.getApiOfKind(IpCameraKind, i);
        if (!api) break;
        if (api->getTypeName() == typeName) found = api;
    }
    if (!found) return -1;

    out = CapabilityList();
    if (const CapabilityList* own = found->getCapabilities()) out = CapabilityList(*own);
    auto& entries = out.entries();
    auto nameEntry = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
        return CapabilityList::idOf(entry.first) == ParamName::Name;
    });
    if (nameEntry == entries.end()) return 0;

    std::set<std::string> taken;
    if (group) {
        for (const Container* camera : group->getChildren())
            taken.insert(camera->getParam(ParamName::Name, Inherit::No));
    }
    const std::string friendlyName = found->getFriendlyName();
    // At most one candidate per camera is taken, so this ends.
    for (int n = 1;; ++n) {
        std::string candidate = friendlyName + " #" + std::to_string(n);
        if (!taken.count(candidate)) {
            nameEntry->second.stringDefault = std::move(candidate);
            return 0;
        }
    }
}

bool RecorderFactory::isFaceDetectionSupported() {
    return Analytics::isFaceDetectionSupported();
}

}  // namespace QVLib::Recorder
