#pragma once

// Builders of the camera settings that drivers and the recorder offer. Each
// adds one or a few capabilities to a list, stored under the parameter id
// they describe (replacing one already there). They keep no state: every call
// makes new records. Any thread.

#include <initializer_list>
#include <string>
#include <utility>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/ParamName.h"

namespace QVLib {

class Container;

// Name (2): String, default empty.
void addNameCapability(CapabilityList& list);
// Address (3): String, default empty.
void addAddressCapability(CapabilityList& list);
// Port (9): Int, default 80.
void addPortCapability(CapabilityList& list);
// Protocol (15): "http" or "https", default `defaultText`.
void addProtocolCapability(CapabilityList& list, const std::string& defaultText);
// UserName (11): String, optional, default `defaultText`.
void addUserNameCapability(CapabilityList& list, const std::string& defaultText);
// Password (12): String, optional, default `defaultText`.
void addPasswordCapability(CapabilityList& list, const std::string& defaultText);
// Name, Address, Port, Protocol ("http"), UserName and Password (empty).
void addIpCameraCapabilities(CapabilityList& list);
// A list of the IP-camera set alone, built once (thread-safe) and shared by
// the drivers that offer nothing more.
const CapabilityList* ipCameraCapabilityList();
// A StringEnum of the choices (display name, stored value) in order, with
// the default text.
Capability makeTextChoices(std::initializer_list<std::pair<const char*, const char*>> choices,
                           const char* defaultText);

// ServerMotionDetection (6000), No/Yes default Yes, and
// ServerMotionDetectionThreshold (6001), 0% to 100% in steps of 10, default "2" (20%).
void addMotionDetectionCapabilities(CapabilityList& list);
// BackgroundSubstractor (6002): Disabled/Enabled, default "0", optional.
void addBackgroundSubstractorCapability(CapabilityList& list);
// ServerFaceDetection (6010): No/Yes, default "0", optional.
void addFaceDetectionCapability(CapabilityList& list);
// ContinuousRecordingFramerateMilliseconds (72): interval between recorded
// pictures in milliseconds, 1 a minute to 30 a second, default "2000".
void addContinuousFramerateCapability(CapabilityList& list);
// EventRecordingFramerateMilliseconds (73): 1 to 30 a second, default "200".
void addEventFramerateCapability(CapabilityList& list);
// FishEye (93): No/Yes, default "1", optional.
void addFishEyeCapability(CapabilityList& list);
// iPhoneNotificationCooldown (97): seconds to wait between notifications, default "0".
void addPushCooldownCapability(CapabilityList& list);
// EmailCooldown (98): the same choices, default "0".
void addMailCooldownCapability(CapabilityList& list);
// FtpUpload (91): events only "2", events and continuous "3", none "0"; default "0".
void addFtpUploadCapability(CapabilityList& list);
// Schedule (64), ScheduleInEvent (89) and ScheduleNotifyiPhoneOnMotion (92)
// with default "1", ScheduleMailOnMotion (90) with default "2": one choice per
// child of `schedules` (its Name shown, its Id stored), in child order.
void addScheduleCapabilities(CapabilityList& list, const Container* schedules);
// RtspDriver (300): "Live555" "0", "ffmpeg" "1", "Velmora" "2"; default "0".
void addRtspDriverCapability(CapabilityList& list);
// Duration (65), days of retention: 1 to 365, 18 months, two years, unlimited; default "30".
void addRetentionCapability(CapabilityList& list);
// NeedAudio (51): Bool, default 1.
void addNeedAudioCapability(CapabilityList& list);
// A StringEnum of the integers first..last (each shown as itself; none when
// last < first), default the decimal `defaultValue`, optional when asked.
void addEnumCapability(CapabilityList& list, ParamName id, int first, int last, int defaultValue,
                       bool optional);

}  // namespace QVLib
