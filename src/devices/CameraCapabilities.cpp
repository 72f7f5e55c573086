#include "devices/CameraCapabilities.h"

#include <string>

#include "QVLib/Container/Container.h"

namespace QVLib {

namespace {

Capability makeCapability(int32_t type) {
    Capability c;
    c.type = type;
    return c;
}

Capability makeString(const std::string& defaultText, bool optional) {
    Capability c = makeCapability(Capability::String);
    c.stringDefault = defaultText;
    c.setFlag0(optional);
    return c;
}

// "No" = "0", "Yes" = "1".
Capability makeNoYes(const char* defaultValue, bool optional) {
    Capability c = makeCapability(Capability::StringEnum);
    c.addValue("No", "0");
    c.addValue("Yes", "1");
    c.stringDefault = defaultValue;
    c.setFlag0(optional);
    return c;
}

// "n Images per Second" for n = 2 .. 30, stored as the interval 1000 / n ms
// (integer division, as the recorder's frame thinning reads it).
void addImagesPerSecond(Capability& c) {
    c.addValue("1 Image per Second", "1000");
    for (int n = 2; n <= 30; ++n) c.addValue(std::to_string(n) + " Images per Second", 1000 / n);
}

Capability makeCooldown() {
    Capability c = makeCapability(Capability::StringEnum);
    static const struct {
        const char* name;
        const char* seconds;
    } kChoices[] = {
        {"Do not wait", "0"},        {"Wait 1 minute", "60"},     {"Wait 2 minutes", "120"},
        {"Wait 3 minutes", "180"},   {"Wait 4 minutes", "240"},   {"Wait 5 minutes", "300"},
        {"Wait 10 minutes", "600"},  {"Wait 20 minutes", "1200"}, {"Wait 30 minutes", "1800"},
        {"Wait 40 minutes", "2400"}, {"Wait 1 hour", "3600"},     {"Wait 2 hours", "7200"},
    };
    for (const auto& choice : kChoices) c.addValue(choice.name, choice.seconds);
    c.stringDefault = "0";
    return c;
}

}  // namespace

void addNameCapability(CapabilityList& list) {
    list.setCapability(ParamName::Name, makeString("", false));
}

void addAddressCapability(CapabilityList& list) {
    list.setCapability(ParamName::Address, makeString("", false));
}

void addPortCapability(CapabilityList& list) {
    Capability c = makeCapability(Capability::Int);
    c.intDefault = 80;
    list.setCapability(ParamName::Port, c);
}

void addProtocolCapability(CapabilityList& list, const std::string& defaultText) {
    Capability c = makeCapability(Capability::StringEnum);
    c.addValue("http", "http");
    c.addValue("https", "https");
    c.stringDefault = defaultText;
    list.setCapability(ParamName::Protocol, c);
}

void addUserNameCapability(CapabilityList& list, const std::string& defaultText) {
    list.setCapability(ParamName::UserName, makeString(defaultText, true));
}

void addPasswordCapability(CapabilityList& list, const std::string& defaultText) {
    list.setCapability(ParamName::Password, makeString(defaultText, true));
}

void addIpCameraCapabilities(CapabilityList& list) {
    addNameCapability(list);
    addAddressCapability(list);
    addPortCapability(list);
    addProtocolCapability(list, "http");
    addUserNameCapability(list, "");
    addPasswordCapability(list, "");
}

const CapabilityList* ipCameraCapabilityList() {
    static const CapabilityList list = [] {
        CapabilityList l;
        addIpCameraCapabilities(l);
        return l;
    }();
    return &list;
}

Capability makeTextChoices(std::initializer_list<std::pair<const char*, const char*>> choices,
                           const char* defaultText) {
    Capability c = makeCapability(Capability::StringEnum);
    for (const auto& [name, value] : choices) c.addValue(name, value);
    c.stringDefault = defaultText;
    return c;
}

void addMotionDetectionCapabilities(CapabilityList& list) {
    list.setCapability(ParamName::ServerMotionDetection, makeNoYes("1", true));

    Capability threshold = makeCapability(Capability::StringEnum);
    for (int i = 0; i <= 10; ++i) threshold.addValue(std::to_string(i * 10) + "%", i);
    threshold.stringDefault = "2";
    threshold.setFlag0(true);
    list.setCapability(ParamName::ServerMotionDetectionThreshold, threshold);
}

void addBackgroundSubstractorCapability(CapabilityList& list) {
    Capability c = makeCapability(Capability::StringEnum);
    c.addValue("Disabled", "0");
    c.addValue("Enabled", "1");
    c.stringDefault = "0";
    c.setFlag0(true);
    list.setCapability(ParamName::BackgroundSubstractor, c);
}

void addFaceDetectionCapability(CapabilityList& list) {
    list.setCapability(ParamName::ServerFaceDetection, makeNoYes("0", true));
}

void addContinuousFramerateCapability(CapabilityList& list) {
    Capability c = makeCapability(Capability::StringEnum);
    c.addValue("1 Image per Minute", "60000");
    c.addValue("10 Seconds between Images", "10000");
    c.addValue("5 Seconds between Images", "5000");
    c.addValue("2 Seconds between Images", "2000");
    addImagesPerSecond(c);
    c.stringDefault = "2000";
    list.setCapability(ParamName::ContinuousRecordingFramerateMilliseconds, c);
}

void addEventFramerateCapability(CapabilityList& list) {
    Capability c = makeCapability(Capability::StringEnum);
    addImagesPerSecond(c);
    c.stringDefault = "200";
    list.setCapability(ParamName::EventRecordingFramerateMilliseconds, c);
}

void addFishEyeCapability(CapabilityList& list) {
    list.setCapability(ParamName::FishEye, makeNoYes("1", true));
}

void addPushCooldownCapability(CapabilityList& list) {
    list.setCapability(ParamName::iPhoneNotificationCooldown, makeCooldown());
}

void addMailCooldownCapability(CapabilityList& list) {
    list.setCapability(ParamName::EmailCooldown, makeCooldown());
}

void addFtpUploadCapability(CapabilityList& list) {
    Capability c = makeCapability(Capability::StringEnum);
    c.addValue("Upload Events only", "2");
    c.addValue("Upload Events and Continuous Video", "3");
    c.addValue("Do not upload video", "0");
    c.stringDefault = "0";
    list.setCapability(ParamName::FtpUpload, c);
}

void addScheduleCapabilities(CapabilityList& list, const Container* schedules) {
    Capability c = makeCapability(Capability::StringEnum);
    if (schedules) {
        for (const Container* schedule : schedules->getChildren()) {
            c.addValue(schedule->getParam(ParamName::Name, false), schedule->getParam(ParamName::Id, false));
        }
    }
    c.stringDefault = "1";
    list.setCapability(ParamName::Schedule, c);
    list.setCapability(ParamName::ScheduleInEvent, c);
    list.setCapability(ParamName::ScheduleNotifyiPhoneOnMotion, c);
    c.stringDefault = "2";
    list.setCapability(ParamName::ScheduleMailOnMotion, c);
}

void addRtspDriverCapability(CapabilityList& list) {
    // The labels name the three RTSP clients a camera may ask for; the
    // input-stream factory maps a client that is not available to one that is.
    Capability c = makeCapability(Capability::StringEnum);
    c.addValue("Live555", "0");
    c.addValue("ffmpeg", "1");
    c.addValue("Velmora", "2");
    c.stringDefault = "0";
    list.setCapability(ParamName::RtspDriver, c);
}

void addRetentionCapability(CapabilityList& list) {
    Capability c = makeCapability(Capability::StringEnum);
    for (int day = 1; day <= 365; ++day) c.addValue(std::to_string(day), day);
    c.addValue("18 Months", "547");
    c.addValue("Two Years", "730");
    c.addValue("Unlimited", "7300");
    c.stringDefault = "30";
    list.setCapability(ParamName::Duration, c);
}

void addNeedAudioCapability(CapabilityList& list) {
    Capability c = makeCapability(Capability::Bool);
    c.intDefault = 1;
    list.setCapability(ParamName::NeedAudio, c);
}

void addEnumCapability(CapabilityList& list, ParamName id, int first, int last, int defaultValue,
                       bool optional) {
    Capability c = makeCapability(Capability::StringEnum);
    for (int i = first; i <= last; ++i) {
        c.addValue(std::to_string(i), i);
        if (i == last) break;  // last may be INT_MAX
    }
    c.stringDefault = std::to_string(defaultValue);
    c.setFlag0(optional);
    list.setCapability(id, c);
}

}  // namespace QVLib
