// Turns configuration into working objects for the Recorder: a new camera
// from a camera record, the camera types users can add, the settings of one
// type, and, when a camera starts, its scheduled output stream and its event
// processor. Schedule ids stored on a camera are resolved against the
// schedule group here; an id that names no schedule is replaced by the
// role's default id, which is written back to the camera.
//
// Stateless: the drivers come from the registry the caller passes (its
// runtime's). Threads: the recorder service thread (the camera and schedule
// Containers belong to it); listCameraTypes, getCameraType and
// isFaceDetectionSupported only read the driver registry and may run on any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Util/Time.h"

namespace QVLib {
class DriverRegistry;
class IHttpApi;
class ScheduleTester;
}  // namespace QVLib

namespace QVLib::Network::OutputStreams {
class IOutputStream;
class ScheduledOutputStream;
}  // namespace QVLib::Network::OutputStreams

namespace QVLib::Recorder {

class IMailSender;
class IPushNotifier;

class EventProcessor;

class RecorderFactory {
  public:
    RecorderFactory() = delete;

    // The schedules every configuration holds: 1 is on at every hour, 2 at none.
    static constexpr int kAlwaysOnScheduleId = 1;
    static constexpr int kNeverOnScheduleId = 2;

    // The id a camera's schedule setting falls back to when it names no schedule.
    static constexpr int kDefaultRecordingScheduleId = kNeverOnScheduleId;  // Schedule (64)
    static constexpr int kDefaultEventScheduleId = kAlwaysOnScheduleId;     // ScheduleInEvent (89)
    static constexpr int kDefaultMailScheduleId = kNeverOnScheduleId;       // ScheduleMailOnMotion (90)
    static constexpr int kDefaultPushScheduleId = kAlwaysOnScheduleId;  // ScheduleNotifyiPhoneOnMotion (92)

    // Recording frame intervals used when a camera's setting is missing, not
    // a number or not positive: the defaults its settings offer.
    static constexpr int kDefaultContinuousIntervalMs = 2000;  // parameter 72
    static constexpr int kDefaultEventIntervalMs = 200;        // parameter 73

    // Cool-down settings are whole seconds; events are compared in ticks.
    static constexpr uint64_t kTicksPerCooldownSecond = Time::kTicksPerSecond;

    // A new camera in `group` (the configuration's "Cameras") made from the
    // camera record `description`, whose DeviceType (16) names the driver.
    // The camera takes the driver's settings plus the recording settings
    // (schedule choices from `schedules`), their defaults, then every
    // parameter of the record; Category is the driver's kind, IsCamera and
    // IsRecording are 1. Its Id is one more than the largest Id of the group,
    // its cameras and the record; the group's own Id and the record's Id are
    // set to it too. The camera is a child of the group; the caller saves and
    // starts it.
    // Null, with a logged error and nothing created: no group or record
    // ("missing group"), no driver of that type ("missing api"), no camera id
    // left below the largest int.
    static Container* createCamera(const DriverRegistry& drivers, Container* group, Container* description,
                                   const Container* schedules);

    // The camera's scheduled output stream in front of `inner`: recording
    // schedule from Schedule (64, default 2), event schedule from
    // ScheduleInEvent (89, default 1), frame intervals in ms from 72 and 73.
    // Null, logged, without a camera or inner stream.
    static std::shared_ptr<Network::OutputStreams::ScheduledOutputStream> createScheduledOutputStream(
        Container* camera, const Container* schedules,
        std::shared_ptr<Network::OutputStreams::IOutputStream> inner);

    // The camera's event processor: e-mail schedule from ScheduleMailOnMotion
    // (90, default 2), push schedule from ScheduleNotifyiPhoneOnMotion (92,
    // default 1), cool-downs from EmailCooldown (98) and
    // iPhoneNotificationCooldown (97) in seconds. `mailAccount` is the
    // recorder's mail account (none: no e-mail); `appFriendlyName` is named in
    // the e-mail's body. Null, logged, without a camera.
    static std::shared_ptr<EventProcessor> createEventProcessor(Container* camera, const Container* schedules,
                                                                std::shared_ptr<IPushNotifier> push,
                                                                std::shared_ptr<IMailSender> mailSender,
                                                                AutoContainer mailAccount,
                                                                const std::string& appFriendlyName);

    // Type name -> friendly name of every listed IP-camera driver, added to `out`.
    static void listCameraTypes(const DriverRegistry& drivers, std::map<std::string, std::string>& out);

    // The settings of the listed IP-camera driver with that type name, in
    // `out`. When they include Name (2), its default becomes the friendly
    // name, " #" and the first n = 1, 2, ... that no camera of `group` is
    // called. 0, or -1 when no such driver is listed.
    static int getCameraType(const DriverRegistry& drivers, const Container* group,
                             const std::string& typeName, CapabilityList& out);

    static bool isFaceDetectionSupported();
};

}  // namespace QVLib::Recorder
