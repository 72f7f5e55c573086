#include "recorder/Recorder/Factory/RecorderFactory.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Event/EventRecord.h"
#include "devices/CameraCapabilities.h"
#include "recorder/Recorder/Graph/EventProcessor.h"
#include "recorder/Recorder/Graph/GraphTestSupport.h"
#include "recorder/Recorder/OutputStreams/ScheduledOutputStream.h"
#include "recorder/Recorder/RecorderTestSupport.h"

namespace QVLib::Recorder {
namespace {

using Network::OutputStreams::IOutputStream;
using Network::OutputStreams::ScheduledOutputStream;
using Testing::FakeApi;

const std::string kAllOn(168, '1');
const std::string kAllOff(168, '0');

constexpr const char* kCamType = "Test.Factory.Cam";
constexpr const char* kCamFriendly = "Acme | Dome";
constexpr const char* kNamelessType = "Test.Factory.Nameless";
constexpr const char* kRecorderType = "Test.Factory.Recorder";
constexpr const char* kHiddenType = "Test.Factory.Hidden";

// The drivers of these tests and the registry that holds them.
struct Drivers {
    DriverRegistry registry;
    FakeApi cam{IpCameraKind, kCamType};
    FakeApi nameless{IpCameraKind, kNamelessType};
    FakeApi recorder{RecorderKind, kRecorderType};
    FakeApi hidden{IpCameraKind, kHiddenType};

    Drivers() {
        CapabilityList list;
        addIpCameraCapabilities(list);
        addUserNameCapability(list, "admin");
        addNeedAudioCapability(list);
        // The recorder's own retention setting replaces a driver's.
        addEnumCapability(list, ParamName::Duration, 1, 10, 7, false);
        cam.setCapabilities(list);
        cam.setFriendlyName(kCamFriendly);

        CapabilityList noName;
        addAddressCapability(noName);
        addPortCapability(noName);
        nameless.setCapabilities(noName);
        nameless.setFriendlyName("Plain | Box");

        recorder.setFriendlyName("Recorder");
        hidden.setFriendlyName("Hidden | Cam");

        registry.registerApi(kCamType, &cam);
        registry.registerApi(kNamelessType, &nameless);
        registry.registerApi(kRecorderType, &recorder);
        registry.registerHiddenApi(kHiddenType, &hidden);
    }
};

Drivers& drivers() {
    static Drivers instance;
    return instance;
}

Time at(const char* text) {
    return Time::fromCFAbsoluteTime(*cfAbsoluteTimeFrom3339(text));
}

AutoVideoSample jpegAt(double t) {
    const uint8_t bytes[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    AutoVideoSample s = VideoSample::create(bytes, sizeof bytes, VideoSample::kJpeg, nullptr, 16, 16);
    s->setTime(t);
    return s;
}

class KeepingSink : public IOutputStream {
  public:
    int32_t addSample(const AutoVideoSample& sample, bool) override {
        times.push_back(sample->getTime());
        return 0;
    }
    int32_t timeTick(double) override { return 0; }
    int32_t flush() override { return 0; }
    std::vector<double> times;
};

// A configuration root with the cameras and the schedules: 1 always on, 2
// never on, 5 a custom one that is off.
class RecorderFactoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        drivers();
        addSchedule(1, "Always", kAllOn);
        addSchedule(2, "Never", kAllOff);
        addSchedule(5, "Nights", kAllOff);
    }
    void TearDown() override { setLogSink(nullptr); }

    Container* addSchedule(int id, const std::string& name, const std::string& text) {
        Container* s = schedules_->createChild();
        s->setParamInt(ParamName::Id, id);
        s->setParam(ParamName::Name, name);
        s->setParam(ParamName::Schedule, text);
        return s;
    }
    Container* addCamera(int id, const std::string& name) {
        Container* c = cameras_->createChild();
        c->setParamInt(ParamName::Id, id);
        c->setParam(ParamName::Name, name);
        return c;
    }
    AutoContainer description(const std::string& type) {
        AutoContainer d = Container::create();
        d->setParam(ParamName::DeviceType, type);
        return d;
    }

    // The mean spacing of the pictures a stream passes on from 12 s of JPEG
    // pictures ten a second, with or without an event.
    static double meanSpacing(const std::shared_ptr<ScheduledOutputStream>& stream, const KeepingSink& sink,
                              bool event) {
        const double t0 = at("2026-03-11T10:00:00Z").getCFAbsoluteTime();
        if (event) stream->setEvent(true, Time::fromCFAbsoluteTime(t0));
        for (int i = 0; i < 120; ++i) stream->addSample(jpegAt(t0 + i * 0.1), false);
        if (sink.times.size() < 2) return 0;
        return (sink.times.back() - sink.times.front()) / static_cast<double>(sink.times.size() - 1);
    }

    Testing::ScopedZone zone_{"UTC", "C"};
    AutoContainer root_ = Container::create();
    Container* cameras_ = root_->getNamedChild(ContainerType::Cameras);
    Container* schedules_ = root_->getNamedChild(ContainerType::Schedules);
};

TEST_F(RecorderFactoryTest, NewCameraTakesDriverDefaultsThenTheRecord) {
    struct Case {
        const char* label;
        const char* type;
        std::vector<std::pair<ParamName, std::string>> record;
        std::vector<std::pair<ParamName, std::string>> expected;
    } cases[] = {
        {"driver and recorder defaults",
         kCamType,
         {},
         {{ParamName::DeviceType, kCamType},
          {ParamName::Port, "80"},
          {ParamName::Protocol, "http"},
          {ParamName::UserName, "admin"},
          {ParamName::NeedAudio, "1"},
          {ParamName::ServerMotionDetection, "1"},
          {ParamName::ServerMotionDetectionThreshold, "2"},
          {ParamName::BackgroundSubstractor, "0"},
          {ParamName::ContinuousRecordingFramerateMilliseconds, "2000"},
          {ParamName::EventRecordingFramerateMilliseconds, "200"},
          {ParamName::Schedule, "1"},
          {ParamName::ScheduleInEvent, "1"},
          {ParamName::ScheduleMailOnMotion, "2"},
          {ParamName::ScheduleNotifyiPhoneOnMotion, "1"},
          {ParamName::FtpUpload, "0"},
          {ParamName::iPhoneNotificationCooldown, "0"},
          {ParamName::EmailCooldown, "0"},
          {ParamName::Duration, "30"},
          {ParamName::Category, "1"},
          {ParamName::IsCamera, "1"},
          {ParamName::IsRecording, "1"}}},
        {"record values win, kind and flags are the factory's",
         kCamType,
         {{ParamName::Name, "Porch"},
          {ParamName::Port, "8080"},
          {ParamName::UserName, "root"},
          {ParamName::ContinuousRecordingFramerateMilliseconds, "1000"},
          {ParamName::Schedule, "5"},
          {ParamName::Category, "9"},
          {ParamName::IsCamera, "0"},
          {ParamName::IsRecording, "0"}},
         {{ParamName::Name, "Porch"},
          {ParamName::Port, "8080"},
          {ParamName::UserName, "root"},
          {ParamName::ContinuousRecordingFramerateMilliseconds, "1000"},
          {ParamName::Schedule, "5"},
          {ParamName::EventRecordingFramerateMilliseconds, "200"},
          {ParamName::Category, "1"},
          {ParamName::IsCamera, "1"},
          {ParamName::IsRecording, "1"}}},
        {"a recorder driver's kind is the category",
         kRecorderType,
         {},
         {{ParamName::DeviceType, kRecorderType},
          {ParamName::Port, "80"},
          {ParamName::Category, "2"},
          {ParamName::IsCamera, "1"},
          {ParamName::IsRecording, "1"}}},
        {"a driver found only by name",
         kHiddenType,
         {},
         {{ParamName::DeviceType, kHiddenType}, {ParamName::Category, "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        AutoContainer record = description(c.type);
        for (const auto& [id, value] : c.record) record->setParam(id, value);
        Container* camera =
            RecorderFactory::createCamera(drivers().registry, cameras_, record.get(), schedules_);
        ASSERT_NE(camera, nullptr);
        EXPECT_TRUE(cameras_->hasChild(camera));
        EXPECT_EQ(camera->getApi(), drivers().registry.findApi(c.type));
        for (const auto& [id, value] : c.expected) {
            EXPECT_EQ(camera->getParam(id, false), value) << static_cast<int>(id);
        }
    }
}

TEST_F(RecorderFactoryTest, NewCameraCarriesTheRecorderSettings) {
    AutoContainer record = description(kCamType);
    Container* camera = RecorderFactory::createCamera(drivers().registry, cameras_, record.get(), schedules_);
    ASSERT_NE(camera, nullptr);
    const CapabilityList& caps = camera->getCapabilities();
    for (ParamName id :
         {ParamName::Name, ParamName::UserName, ParamName::NeedAudio, ParamName::ServerMotionDetection,
          ParamName::ServerMotionDetectionThreshold, ParamName::BackgroundSubstractor,
          ParamName::ContinuousRecordingFramerateMilliseconds, ParamName::EventRecordingFramerateMilliseconds,
          ParamName::Schedule, ParamName::ScheduleInEvent, ParamName::ScheduleMailOnMotion,
          ParamName::ScheduleNotifyiPhoneOnMotion, ParamName::FtpUpload,
          ParamName::iPhoneNotificationCooldown, ParamName::EmailCooldown, ParamName::Duration}) {
        EXPECT_TRUE(caps.hasCapability(id)) << static_cast<int>(id);
    }
    // Face detection is offered only where it works.
    const bool faces = RecorderFactory::isFaceDetectionSupported();
    EXPECT_EQ(caps.hasCapability(ParamName::ServerFaceDetection), faces);
    EXPECT_EQ(camera->hasParam(ParamName::ServerFaceDetection, false), faces);

    // The schedule choices are the configuration's schedules.
    const Capability* schedule = nullptr;
    ASSERT_EQ(caps.getCapability(ParamName::ScheduleInEvent, schedule), 0);
    EXPECT_EQ(schedule->values, (std::vector<std::string>{"1", "2", "5"}));
    EXPECT_EQ(schedule->names, (std::vector<std::string>{"Always", "Never", "Nights"}));
    // The retention of the recorder replaced the driver's; the driver's own list is untouched.
    const Capability* retention = nullptr;
    ASSERT_EQ(caps.getCapability(ParamName::Duration, retention), 0);
    EXPECT_EQ(retention->stringDefault, "30");
    EXPECT_FALSE(drivers().cam.getCapabilities()->hasCapability(ParamName::Schedule));
}

TEST_F(RecorderFactoryTest, NewCameraIdFollowsTheLargestIdOfGroupCamerasAndRecord) {
    struct Case {
        const char* label;
        std::optional<std::string> groupId;
        std::vector<int> cameraIds;
        std::optional<std::string> recordId;
        int expected;
    } cases[] = {
        {"first camera", std::nullopt, {}, std::nullopt, 1},
        {"group remembers deleted cameras", "9", {3, 7}, std::nullopt, 10},
        {"a camera above the group's id", "4", {3, 7}, std::nullopt, 8},
        {"the record's own larger id", "9", {3, 7}, "25", 26},
        {"a smaller record id is replaced", "9", {3, 7}, "2", 10},
        {"a record id that is no number", "9", {3}, "front", 10},
        {"a record id that leaves no id after it", "9", {3}, "2147483647", 10},
        {"a record id beyond the int range", "9", {3}, "99999999999", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        AutoContainer root = Container::create();
        Container* group = root->getNamedChild(ContainerType::Cameras);
        if (c.groupId) group->setParam(ParamName::Id, *c.groupId);
        for (int id : c.cameraIds) group->createChild()->setParamInt(ParamName::Id, id);
        AutoContainer record = description(kCamType);
        if (c.recordId) record->setParam(ParamName::Id, *c.recordId);

        Container* camera =
            RecorderFactory::createCamera(drivers().registry, group, record.get(), schedules_);
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->getParamInt(ParamName::Id, false), c.expected);
        EXPECT_EQ(group->getParamInt(ParamName::Id, false), c.expected);
        EXPECT_EQ(record->getParamInt(ParamName::Id, false), c.expected);
        EXPECT_EQ(group->getChildCount(), static_cast<int>(c.cameraIds.size()) + 1);

        // The next camera never gets the same id.
        AutoContainer next = description(kCamType);
        Container* second = RecorderFactory::createCamera(drivers().registry, group, next.get(), schedules_);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->getParamInt(ParamName::Id, false), c.expected + 1);
    }
}

TEST_F(RecorderFactoryTest, RefusedCameraLeavesTheGroupAsItWas) {
    auto log = Testing::LogCapture::install();
    cameras_->setParamInt(ParamName::Id, 4);
    addCamera(4, "Gate");
    AutoContainer unknown = description("Test.Factory.Unknown");
    AutoContainer untyped = Container::create();
    AutoContainer record = description(kCamType);

    EXPECT_EQ(RecorderFactory::createCamera(drivers().registry, nullptr, record.get(), schedules_), nullptr);
    EXPECT_EQ(RecorderFactory::createCamera(drivers().registry, cameras_, nullptr, schedules_), nullptr);
    EXPECT_TRUE(log->contains("missing group"));
    EXPECT_EQ(RecorderFactory::createCamera(drivers().registry, cameras_, unknown.get(), schedules_),
              nullptr);
    EXPECT_TRUE(log->contains("Test.Factory.Unknown + missing api"));
    EXPECT_EQ(RecorderFactory::createCamera(drivers().registry, cameras_, untyped.get(), schedules_),
              nullptr);
    EXPECT_EQ(cameras_->getChildCount(), 1);
    EXPECT_EQ(cameras_->getParamInt(ParamName::Id, false), 4);
    EXPECT_FALSE(unknown->hasParam(ParamName::Id, false));

    // No id is left once the group's ids reached the top of the range.
    cameras_->setParamInt(ParamName::Id, INT_MAX);
    EXPECT_EQ(RecorderFactory::createCamera(drivers().registry, cameras_, record.get(), schedules_), nullptr);
    EXPECT_EQ(cameras_->getChildCount(), 1);
    EXPECT_TRUE(log->contains("no camera id left"));

    // Without a schedule group the camera is made with no schedule choices.
    cameras_->setParamInt(ParamName::Id, 4);
    Container* camera = RecorderFactory::createCamera(drivers().registry, cameras_, record.get(), nullptr);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->getParam(ParamName::ScheduleMailOnMotion, false), "2");
}

TEST_F(RecorderFactoryTest, CameraTypesListTheListedIpCameraDrivers) {
    std::map<std::string, std::string> types;
    RecorderFactory::listCameraTypes(drivers().registry, types);
    EXPECT_EQ(types,
              (std::map<std::string, std::string>{{kCamType, kCamFriendly}, {kNamelessType, "Plain | Box"}}));
}

TEST_F(RecorderFactoryTest, CameraTypeProposesTheFirstFreeNumberedName) {
    struct Case {
        std::vector<std::string> names;
        std::string expected;
    } cases[] = {
        {{}, "Acme | Dome #1"},
        {{"Acme | Dome #1", "Acme | Dome #2"}, "Acme | Dome #3"},
        {{"Acme | Dome #2", "Acme | Dome"}, "Acme | Dome #1"},
        {{"Acme | Dome #1", "Acme | Dome #3", "Porch"}, "Acme | Dome #2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        AutoContainer root = Container::create();
        Container* group = root->getNamedChild(ContainerType::Cameras);
        for (const auto& name : c.names) group->createChild()->setParam(ParamName::Name, name);
        CapabilityList out;
        ASSERT_EQ(RecorderFactory::getCameraType(drivers().registry, group, kCamType, out), 0);
        const Capability* name = nullptr;
        ASSERT_EQ(out.getCapability(ParamName::Name, name), 0);
        EXPECT_EQ(name->stringDefault, c.expected);
        EXPECT_EQ(out.getCount(), drivers().cam.getCapabilities()->getCount());
    }
    // The driver's own list keeps its empty default.
    const Capability* driverName = nullptr;
    ASSERT_EQ(drivers().cam.getCapabilities()->getCapability(ParamName::Name, driverName), 0);
    EXPECT_EQ(driverName->stringDefault, "");
}

TEST_F(RecorderFactoryTest, CameraTypeOfOtherDrivers) {
    CapabilityList out;
    ASSERT_EQ(RecorderFactory::getCameraType(drivers().registry, cameras_, kNamelessType, out), 0);
    EXPECT_EQ(out.getCount(), 2);
    EXPECT_FALSE(out.hasCapability(ParamName::Name));
    for (const char* type : {kRecorderType, kHiddenType, "Test.Factory.Unknown", ""}) {
        EXPECT_EQ(RecorderFactory::getCameraType(drivers().registry, cameras_, type, out), -1) << type;
    }
}

TEST_F(RecorderFactoryTest, OutputStreamSchedulesFallBackToTheirDefaults) {
    struct Case {
        const char* label;
        std::optional<std::string> recording;  // parameter 64
        std::optional<std::string> event;      // parameter 89
        std::string recordingAfter;
        std::string eventAfter;
    } cases[] = {
        {"both unset", std::nullopt, std::nullopt, "2", "1"},
        {"both name schedules", "5", "2", "5", "2"},
        {"deleted schedules", "7", "8", "2", "1"},
        {"empty and unreadable ids", "", "one", "2", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Container* camera = addCamera(3, "Gate");
        if (c.recording) camera->setParam(ParamName::Schedule, *c.recording);
        if (c.event) camera->setParam(ParamName::ScheduleInEvent, *c.event);
        auto stream =
            RecorderFactory::createScheduledOutputStream(camera, schedules_, std::make_shared<KeepingSink>());
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(camera->getParam(ParamName::Schedule, false), c.recordingAfter);
        EXPECT_EQ(camera->getParam(ParamName::ScheduleInEvent, false), c.eventAfter);
    }
}

// A camera whose event schedule was deleted records events always, and
// nothing outside them (schedule 2 is off).
TEST_F(RecorderFactoryTest, DeletedEventScheduleRecordsEventsAlways) {
    Container* camera = addCamera(3, "Gate");
    camera->setParam(ParamName::Schedule, "2");
    camera->setParam(ParamName::ScheduleInEvent, "12");
    for (bool event : {false, true}) {
        auto sink = std::make_shared<KeepingSink>();
        auto stream = RecorderFactory::createScheduledOutputStream(camera, schedules_, sink);
        ASSERT_NE(stream, nullptr);
        meanSpacing(stream, *sink, event);
        EXPECT_EQ(sink->times.empty(), !event);
    }
    EXPECT_EQ(camera->getParam(ParamName::ScheduleInEvent, false), "1");
}

TEST_F(RecorderFactoryTest, OutputStreamFrameIntervalsAreMilliseconds) {
    struct Case {
        std::optional<std::string> continuous;  // parameter 72
        std::optional<std::string> event;       // parameter 73
        double spacing;
        double eventSpacing;
    } cases[] = {
        {std::nullopt, std::nullopt, 2.0, 0.2},
        {"1000", "500", 1.0, 0.5},
        {"500", "1000", 0.5, 1.0},
        {"0", "-200", 2.0, 0.2},
        {"fast", "", 2.0, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.continuous.value_or("unset") + " / " + c.event.value_or("unset"));
        Container* camera = addCamera(3, "Gate");
        camera->setParam(ParamName::Schedule, "1");
        camera->setParam(ParamName::ScheduleInEvent, "1");
        if (c.continuous)
            camera->setParam(ParamName::ContinuousRecordingFramerateMilliseconds, *c.continuous);
        if (c.event) camera->setParam(ParamName::EventRecordingFramerateMilliseconds, *c.event);
        for (bool event : {false, true}) {
            auto sink = std::make_shared<KeepingSink>();
            auto stream = RecorderFactory::createScheduledOutputStream(camera, schedules_, sink);
            ASSERT_NE(stream, nullptr);
            EXPECT_NEAR(meanSpacing(stream, *sink, event), event ? c.eventSpacing : c.spacing, 0.02) << event;
        }
    }
}

TEST_F(RecorderFactoryTest, OutputStreamWithoutItsSchedulesOrParts) {
    auto log = Testing::LogCapture::install();
    // A configuration that lost schedules 1 and 2: their meaning still holds.
    AutoContainer root = Container::create();
    Container* onlyCustom = root->getNamedChild(ContainerType::Schedules);
    Container* custom = onlyCustom->createChild();
    custom->setParamInt(ParamName::Id, 5);
    custom->setParam(ParamName::Schedule, kAllOff);
    Container* camera = addCamera(3, "Gate");
    for (bool event : {false, true}) {
        auto sink = std::make_shared<KeepingSink>();
        auto stream = RecorderFactory::createScheduledOutputStream(camera, onlyCustom, sink);
        ASSERT_NE(stream, nullptr);
        meanSpacing(stream, *sink, event);
        EXPECT_EQ(sink->times.empty(), !event);
    }
    EXPECT_TRUE(log->contains("missing default schedule"));
    EXPECT_EQ(camera->getParam(ParamName::Schedule, false), "2");

    // A schedule whose text no tester takes: the default's schedule runs, the choice stays.
    custom->setParam(ParamName::Schedule, "broken");
    camera->setParam(ParamName::ScheduleInEvent, "5");
    auto sink = std::make_shared<KeepingSink>();
    auto stream = RecorderFactory::createScheduledOutputStream(camera, onlyCustom, sink);
    ASSERT_NE(stream, nullptr);
    meanSpacing(stream, *sink, true);
    EXPECT_FALSE(sink->times.empty());
    EXPECT_EQ(camera->getParam(ParamName::ScheduleInEvent, false), "5");

    // No schedule group at all: the camera's choices are kept.
    camera->setParam(ParamName::Schedule, "5");
    EXPECT_NE(RecorderFactory::createScheduledOutputStream(camera, nullptr, std::make_shared<KeepingSink>()),
              nullptr);
    EXPECT_EQ(camera->getParam(ParamName::Schedule, false), "5");

    EXPECT_EQ(
        RecorderFactory::createScheduledOutputStream(nullptr, schedules_, std::make_shared<KeepingSink>()),
        nullptr);
    EXPECT_EQ(RecorderFactory::createScheduledOutputStream(camera, schedules_, nullptr), nullptr);
}

class EventProcessorFactoryTest : public RecorderFactoryTest {
  protected:
    AutoContainer account() {
        AutoContainer a = Container::create();
        a->setParam(ParamName::Address, "smtp.example.net");
        a->setParam(ParamName::Recipient, "owner@example.net");
        return a;
    }
    std::shared_ptr<EventProcessor> make(Container* camera) {
        return RecorderFactory::createEventProcessor(camera, schedules_, senders_, senders_, account(),
                                                     "Trevalo");
    }
    std::shared_ptr<Testing::RecordingNotifiers> senders_ = std::make_shared<Testing::RecordingNotifiers>();
};

TEST_F(EventProcessorFactoryTest, NotificationSchedulesFallBackToTheirDefaults) {
    struct Case {
        const char* label;
        std::optional<std::string> mail;  // parameter 90
        std::optional<std::string> push;  // parameter 92
        std::string mailAfter;
        std::string pushAfter;
        size_t mails;
        size_t pushes;
    } cases[] = {
        {"both unset: no mail, push always", std::nullopt, std::nullopt, "2", "1", 0, 1},
        {"both name schedules", "1", "5", "1", "5", 1, 0},
        {"deleted schedules", "3", "4", "2", "1", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        senders_->pushes.clear();
        senders_->mails.clear();
        Container* camera = addCamera(3, "Gate");
        if (c.mail) camera->setParam(ParamName::ScheduleMailOnMotion, *c.mail);
        if (c.push) camera->setParam(ParamName::ScheduleNotifyiPhoneOnMotion, *c.push);
        auto processor = make(camera);
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(camera->getParam(ParamName::ScheduleMailOnMotion, false), c.mailAfter);
        EXPECT_EQ(camera->getParam(ParamName::ScheduleNotifyiPhoneOnMotion, false), c.pushAfter);
        processor->onEvent(kEventMotion, 1, at("2026-03-11T10:00:00Z"), AutoContainer(camera),
                           AutoVideoSample());
        EXPECT_EQ(senders_->mails.size(), c.mails);
        EXPECT_EQ(senders_->pushes.size(), c.pushes);
    }
}

// Cool-downs are seconds: a push needs a later tick than the last push plus
// the cool-down, an e-mail at least that tick.
TEST_F(EventProcessorFactoryTest, CooldownSecondsBecomeTicks) {
    struct Case {
        const char* push;  // parameter 97
        const char* mail;  // parameter 98
        uint64_t pushSeconds;
        uint64_t mailSeconds;
    } cases[] = {
        {"60", "120", 60, 120},
        {"7200", "0", 7200, 0},
        {"-60", "soon", 0, 0},
    };
    const Time t0 = at("2026-03-11T10:00:00Z");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.push) + " / " + c.mail);
        Container* camera = addCamera(3, "Gate");
        camera->setParam(ParamName::ScheduleMailOnMotion, "1");
        camera->setParam(ParamName::ScheduleNotifyiPhoneOnMotion, "1");
        camera->setParam(ParamName::iPhoneNotificationCooldown, c.push);
        camera->setParam(ParamName::EmailCooldown, c.mail);

        const uint64_t pushTicks = c.pushSeconds * 10'000'000ULL;
        const uint64_t mailTicks = c.mailSeconds * 10'000'000ULL;
        {
            senders_->pushes.clear();
            auto processor = make(camera);
            ASSERT_NE(processor, nullptr);
            processor->onEvent(kEventMotion, 1, t0, AutoContainer(camera), AutoVideoSample());
            processor->onEvent(kEventMotion, 2, Time(t0.getTicks() + pushTicks), AutoContainer(camera),
                               AutoVideoSample());
            processor->onEvent(kEventMotion, 3, Time(t0.getTicks() + pushTicks + 1), AutoContainer(camera),
                               AutoVideoSample());
            ASSERT_EQ(senders_->pushes.size(), 2u);
            EXPECT_EQ(senders_->pushes[1].eventId, 3);
        }
        if (mailTicks > 0) {
            senders_->mails.clear();
            auto processor = make(camera);
            processor->onEvent(kEventMotion, 1, t0, AutoContainer(camera), AutoVideoSample());
            processor->onEvent(kEventMotion, 2, Time(t0.getTicks() + mailTicks - 1), AutoContainer(camera),
                               AutoVideoSample());
            processor->onEvent(kEventMotion, 3, Time(t0.getTicks() + mailTicks), AutoContainer(camera),
                               AutoVideoSample());
            EXPECT_EQ(senders_->mails.size(), 2u);
        } else {
            senders_->mails.clear();
            auto processor = make(camera);
            processor->onEvent(kEventMotion, 1, t0, AutoContainer(camera), AutoVideoSample());
            processor->onEvent(kEventMotion, 2, Time(t0.getTicks() + 1), AutoContainer(camera),
                               AutoVideoSample());
            EXPECT_EQ(senders_->mails.size(), 2u);
        }
    }
}

TEST_F(EventProcessorFactoryTest, MissingCameraOrMailAccount) {
    EXPECT_EQ(make(nullptr), nullptr);
    // No mail account: pushes still go.
    Container* camera = addCamera(3, "Gate");
    camera->setParam(ParamName::ScheduleMailOnMotion, "1");
    auto processor = RecorderFactory::createEventProcessor(camera, schedules_, senders_, senders_,
                                                           AutoContainer(), "Trevalo");
    ASSERT_NE(processor, nullptr);
    processor->onEvent(kEventMotion, 1, at("2026-03-11T10:00:00Z"), AutoContainer(camera), AutoVideoSample());
    EXPECT_EQ(senders_->pushes.size(), 1u);
    EXPECT_TRUE(senders_->mails.empty());
}

}  // namespace
}  // namespace QVLib::Recorder
