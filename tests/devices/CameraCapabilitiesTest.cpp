#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/Container.h"
#include "devices/CameraCapabilities.h"
#include "devices/DriverTestUtil.h"

namespace QVLib {
namespace {

using Testing::capabilityOf;
using Testing::expectCapability;
using Testing::ExpectedCapability;
using Testing::idsOf;

constexpr int32_t kBool = Capability::Bool;
constexpr int32_t kInt = Capability::Int;
constexpr int32_t kString = Capability::String;
constexpr int32_t kEnum = Capability::StringEnum;
constexpr int32_t kOptional = 1;

using Strings = std::vector<std::string>;

TEST(CameraCapabilitiesTest, IpCameraSet) {
    CapabilityList list;
    addIpCameraCapabilities(list);
    EXPECT_EQ(idsOf(list),
              (std::vector<ParamName>{ParamName::Name, ParamName::Address, ParamName::Port,
                                      ParamName::UserName, ParamName::Password, ParamName::Protocol}));
    const ExpectedCapability expected[] = {
        {ParamName::Name, kString, "", 0, 0, {}, {}},
        {ParamName::Address, kString, "", 0, 0, {}, {}},
        {ParamName::Port, kInt, "", 80, 0, {}, {}},
        {ParamName::UserName, kString, "", 0, kOptional, {}, {}},
        {ParamName::Password, kString, "", 0, kOptional, {}, {}},
        {ParamName::Protocol, kEnum, "http", 0, 0, {"http", "https"}, {"http", "https"}},
    };
    for (const auto& e : expected) expectCapability(list, e);
}

// Each simple builder, with every choice, default and flag.
TEST(CameraCapabilitiesTest, SimpleBuilders) {
    const struct {
        std::function<void(CapabilityList&)> build;
        ExpectedCapability expected;
    } cases[] = {
        {addNameCapability, {ParamName::Name, kString, "", 0, 0, {}, {}}},
        {addAddressCapability, {ParamName::Address, kString, "", 0, 0, {}, {}}},
        {addPortCapability, {ParamName::Port, kInt, "", 80, 0, {}, {}}},
        {[](CapabilityList& l) { addProtocolCapability(l, "https"); },
         {ParamName::Protocol, kEnum, "https", 0, 0, {"http", "https"}, {"http", "https"}}},
        {[](CapabilityList& l) { addUserNameCapability(l, "admin"); },
         {ParamName::UserName, kString, "admin", 0, kOptional, {}, {}}},
        {[](CapabilityList& l) { addPasswordCapability(l, "1234"); },
         {ParamName::Password, kString, "1234", 0, kOptional, {}, {}}},
        {addBackgroundSubstractorCapability,
         {ParamName::BackgroundSubstractor, kEnum, "0", 0, kOptional, {"Disabled", "Enabled"}, {"0", "1"}}},
        {addFaceDetectionCapability,
         {ParamName::ServerFaceDetection, kEnum, "0", 0, kOptional, {"No", "Yes"}, {"0", "1"}}},
        {addFishEyeCapability, {ParamName::FishEye, kEnum, "1", 0, kOptional, {"No", "Yes"}, {"0", "1"}}},
        {addFtpUploadCapability,
         {ParamName::FtpUpload,
          kEnum,
          "0",
          0,
          0,
          {"Upload Events only", "Upload Events and Continuous Video", "Do not upload video"},
          {"2", "3", "0"}}},
        {addRtspDriverCapability,
         {ParamName::RtspDriver, kEnum, "0", 0, 0, {"Live555", "ffmpeg", "Velmora"}, {"0", "1", "2"}}},
        {addNeedAudioCapability, {ParamName::NeedAudio, kBool, "", 1, 0, {}, {}}},
    };
    for (const auto& c : cases) {
        CapabilityList list;
        c.build(list);
        EXPECT_EQ(list.getCount(), 1);
        expectCapability(list, c.expected);
    }
}

TEST(CameraCapabilitiesTest, MotionDetection) {
    CapabilityList list;
    addMotionDetectionCapabilities(list);
    EXPECT_EQ(list.getCount(), 2);
    expectCapability(list,
                     {ParamName::ServerMotionDetection, kEnum, "1", 0, kOptional, {"No", "Yes"}, {"0", "1"}});
    expectCapability(list, {ParamName::ServerMotionDetectionThreshold,
                            kEnum,
                            "2",
                            0,
                            kOptional,
                            {"0%", "10%", "20%", "30%", "40%", "50%", "60%", "70%", "80%", "90%", "100%"},
                            {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}});
    // The default is one of the stored values, shown as 20%.
    const Capability& threshold = capabilityOf(list, ParamName::ServerMotionDetectionThreshold);
    EXPECT_EQ(threshold.getValueName(threshold.indexOfValue(threshold.stringDefault)), "20%");
}

TEST(CameraCapabilitiesTest, RecordingFrameRates) {
    const Strings perSecondNames = {
        "1 Image per Second",   "2 Images per Second",  "3 Images per Second",  "4 Images per Second",
        "5 Images per Second",  "6 Images per Second",  "7 Images per Second",  "8 Images per Second",
        "9 Images per Second",  "10 Images per Second", "11 Images per Second", "12 Images per Second",
        "13 Images per Second", "14 Images per Second", "15 Images per Second", "16 Images per Second",
        "17 Images per Second", "18 Images per Second", "19 Images per Second", "20 Images per Second",
        "21 Images per Second", "22 Images per Second", "23 Images per Second", "24 Images per Second",
        "25 Images per Second", "26 Images per Second", "27 Images per Second", "28 Images per Second",
        "29 Images per Second", "30 Images per Second"};
    const Strings perSecondValues = {"1000", "500", "333", "250", "200", "166", "142", "125", "111", "100",
                                     "90",   "83",  "76",  "71",  "66",  "62",  "58",  "55",  "52",  "50",
                                     "47",   "45",  "43",  "41",  "40",  "38",  "37",  "35",  "34",  "33"};

    CapabilityList list;
    addContinuousFramerateCapability(list);
    addEventFramerateCapability(list);
    EXPECT_EQ(list.getCount(), 2);

    Strings continuousNames = {"1 Image per Minute", "10 Seconds between Images", "5 Seconds between Images",
                               "2 Seconds between Images"};
    Strings continuousValues = {"60000", "10000", "5000", "2000"};
    continuousNames.insert(continuousNames.end(), perSecondNames.begin(), perSecondNames.end());
    continuousValues.insert(continuousValues.end(), perSecondValues.begin(), perSecondValues.end());
    expectCapability(list, {ParamName::ContinuousRecordingFramerateMilliseconds, kEnum, "2000", 0, 0,
                            continuousNames, continuousValues});
    expectCapability(list, {ParamName::EventRecordingFramerateMilliseconds, kEnum, "200", 0, 0,
                            perSecondNames, perSecondValues});

    // Both defaults are stored values: "2 Seconds between Images" and 5 pictures a second.
    const Capability& continuous = capabilityOf(list, ParamName::ContinuousRecordingFramerateMilliseconds);
    EXPECT_EQ(continuous.getValueName(continuous.indexOfValue("2000")), "2 Seconds between Images");
    const Capability& event = capabilityOf(list, ParamName::EventRecordingFramerateMilliseconds);
    EXPECT_EQ(event.getValueName(event.indexOfValue("200")), "5 Images per Second");
}

TEST(CameraCapabilitiesTest, Cooldowns) {
    const Strings names = {"Do not wait",     "Wait 1 minute",   "Wait 2 minutes",  "Wait 3 minutes",
                           "Wait 4 minutes",  "Wait 5 minutes",  "Wait 10 minutes", "Wait 20 minutes",
                           "Wait 30 minutes", "Wait 40 minutes", "Wait 1 hour",     "Wait 2 hours"};
    const Strings values = {"0",   "60",   "120",  "180",  "240",  "300",
                            "600", "1200", "1800", "2400", "3600", "7200"};
    CapabilityList list;
    addPushCooldownCapability(list);
    addMailCooldownCapability(list);
    EXPECT_EQ(list.getCount(), 2);
    expectCapability(list, {ParamName::iPhoneNotificationCooldown, kEnum, "0", 0, 0, names, values});
    expectCapability(list, {ParamName::EmailCooldown, kEnum, "0", 0, 0, names, values});
}

TEST(CameraCapabilitiesTest, SchedulesFromTheChildrenInOrder) {
    AutoContainer schedules = Container::create();
    const std::pair<const char*, const char*> children[] = {{"3", "Nights"}, {"1", "Always"}, {"2", "Never"}};
    for (const auto& [id, name] : children) {
        Container* child = schedules->createChild();
        child->setParam(ParamName::Id, id);
        child->setParam(ParamName::Name, name);
    }
    CapabilityList list;
    addScheduleCapabilities(list, schedules.get());
    EXPECT_EQ(list.getCount(), 4);
    const Strings names = {"Nights", "Always", "Never"};
    const Strings values = {"3", "1", "2"};
    expectCapability(list, {ParamName::Schedule, kEnum, "1", 0, 0, names, values});
    expectCapability(list, {ParamName::ScheduleInEvent, kEnum, "1", 0, 0, names, values});
    expectCapability(list, {ParamName::ScheduleNotifyiPhoneOnMotion, kEnum, "1", 0, 0, names, values});
    expectCapability(list, {ParamName::ScheduleMailOnMotion, kEnum, "2", 0, 0, names, values});

    // Without children (or without a Container): four StringEnums without choices.
    AutoContainer empty = Container::create();
    for (const Container* source :
         {static_cast<const Container*>(empty.get()), static_cast<const Container*>(nullptr)}) {
        CapabilityList none;
        addScheduleCapabilities(none, source);
        expectCapability(none, {ParamName::Schedule, kEnum, "1", 0, 0, {}, {}});
        expectCapability(none, {ParamName::ScheduleInEvent, kEnum, "1", 0, 0, {}, {}});
        expectCapability(none, {ParamName::ScheduleNotifyiPhoneOnMotion, kEnum, "1", 0, 0, {}, {}});
        expectCapability(none, {ParamName::ScheduleMailOnMotion, kEnum, "2", 0, 0, {}, {}});
    }
}

TEST(CameraCapabilitiesTest, RetentionAndEnumerations) {
    CapabilityList list;
    addRetentionCapability(list);
    const Capability& retention = capabilityOf(list, ParamName::Duration);
    EXPECT_EQ(retention.type, kEnum);
    EXPECT_EQ(retention.stringDefault, "30");
    EXPECT_EQ(retention.flags, 0);
    ASSERT_EQ(retention.getValueCount(), 368);
    for (int day = 1; day <= 365; ++day) {
        EXPECT_EQ(retention.getValue(day - 1), std::to_string(day));
        EXPECT_EQ(retention.getValueName(day - 1), std::to_string(day));
    }
    EXPECT_EQ(Strings(retention.names.end() - 3, retention.names.end()),
              (Strings{"18 Months", "Two Years", "Unlimited"}));
    EXPECT_EQ(Strings(retention.values.end() - 3, retention.values.end()), (Strings{"547", "730", "7300"}));

    // The recorder's own retention choice: 1 to 365, default 30, required.
    CapabilityList recorder;
    addEnumCapability(recorder, ParamName::Duration, 1, 365, 30, false);
    const Capability& days = capabilityOf(recorder, ParamName::Duration);
    EXPECT_EQ(days.getValueCount(), 365);
    EXPECT_EQ(days.values, Strings(retention.values.begin(), retention.values.begin() + 365));
    EXPECT_EQ(days.names, days.values);
    EXPECT_EQ(days.stringDefault, "30");
    EXPECT_EQ(days.flags, 0);

    const struct {
        int first, last, defaultValue;
        bool optional;
        ExpectedCapability expected;
    } cases[] = {
        {5, 4, 5, false, {ParamName::Quality, kEnum, "5", 0, 0, {}, {}}},
        {-1, 1, 0, true, {ParamName::Quality, kEnum, "0", 0, kOptional, {"-1", "0", "1"}, {"-1", "0", "1"}}},
        {7, 7, 9, true, {ParamName::Quality, kEnum, "9", 0, kOptional, {"7"}, {"7"}}},
    };
    for (const auto& c : cases) {
        CapabilityList l;
        addEnumCapability(l, ParamName::Quality, c.first, c.last, c.defaultValue, c.optional);
        expectCapability(l, c.expected);
    }
}

// A builder stores a copy under its id: calling it again replaces, and
// changing the list afterwards does not reach another list.
TEST(CameraCapabilitiesTest, BuildersReplaceAndCopy) {
    CapabilityList list;
    addUserNameCapability(list, "first");
    addUserNameCapability(list, "second");
    EXPECT_EQ(list.getCount(), 1);
    EXPECT_EQ(capabilityOf(list, ParamName::UserName).stringDefault, "second");

    CapabilityList a;
    CapabilityList b;
    addProtocolCapability(a, "https");
    addProtocolCapability(b, "http");
    EXPECT_EQ(capabilityOf(a, ParamName::Protocol).stringDefault, "https");
    EXPECT_EQ(capabilityOf(b, ParamName::Protocol).stringDefault, "http");
}

}  // namespace
}  // namespace QVLib
