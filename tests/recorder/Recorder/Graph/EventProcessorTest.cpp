#include <gtest/gtest.h>

#include "GraphTestSupport.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Event/EventRecord.h"
#include "recorder/Recorder/Graph/EventProcessor.h"
#include "recorder/Recorder/RecorderTestSupport.h"

namespace QVLib::Recorder {
namespace {

const std::string kAllOn(168, '1');

Time at(const char* text) {
    return Time::fromCFAbsoluteTime(*cfAbsoluteTimeFrom3339(text));
}

AutoContainer makeCamera() {
    AutoContainer camera = Container::create();
    camera->setParamInt(ParamName::Id, 4);
    camera->setParam(ParamName::Name, "Front door");
    return camera;
}

AutoContainer makeAccount() {
    AutoContainer account = Container::create();
    account->setParam(ParamName::Address, "smtp.example.net");
    account->setParamInt(ParamName::Port, 587);
    account->setParam(ParamName::UserName, "rec");
    account->setParam(ParamName::Password, "secret");
    account->setParam(ParamName::Recipient, "owner@example.net");
    return account;
}

class EventProcessorTest : public ::testing::Test {
  protected:
    std::shared_ptr<EventProcessor> make(uint64_t emailCooldownSeconds, uint64_t pushCooldownSeconds,
                                         const std::string& emailSchedule = kAllOn,
                                         const std::string& pushSchedule = kAllOn) {
        EventProcessor::Settings settings;
        settings.mailAccount = makeAccount();
        settings.emailSchedule = ScheduleTester::create(emailSchedule);
        settings.pushSchedule = ScheduleTester::create(pushSchedule);
        settings.emailCooldownTicks = emailCooldownSeconds * Time::kTicksPerSecond;
        settings.pushCooldownTicks = pushCooldownSeconds * Time::kTicksPerSecond;
        settings.appFriendlyName = "Trevalo";
        auto p = EventProcessor::create(senders_, senders_, settings);
        EXPECT_NE(p, nullptr);
        return p;
    }
    std::vector<Time> pushTimes() const {
        std::vector<Time> out;
        for (const auto& p : senders_->pushes) out.push_back(p.time);
        return out;
    }

    Testing::ScopedZone zone_{"UTC", "C"};
    std::shared_ptr<Testing::RecordingNotifiers> senders_ = std::make_shared<Testing::RecordingNotifiers>();
    AutoContainer camera_ = makeCamera();
};

TEST_F(EventProcessorTest, CoolDownsGateEachChannelOnItsOwn) {
    const Time t1 = at("2026-03-11T10:00:00Z"), t2 = at("2026-03-11T10:00:30Z"),
               t3 = at("2026-03-11T10:01:05Z");
    struct Case {
        uint64_t email, push;
        std::vector<Time> mails, pushes;
    } cases[] = {
        {60, 60, {t1, t3}, {t1, t3}},
        {60, 65, {t1, t3}, {t1}},  // a push needs a later tick than last + cool-down
        {0, 0, {t1, t2, t3}, {t1, t2, t3}},
        {65, 0, {t1, t3}, {t1, t2, t3}},  // 10:01:05 is not earlier than 10:00:00 + 65 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.email << "/" << c.push);
        senders_->pushes.clear();
        senders_->mails.clear();
        auto p = make(c.email, c.push);
        int id = 0;
        for (Time t : {t1, t2, t3}) p->onEvent(kEventMotion, ++id, t, camera_, AutoVideoSample());
        EXPECT_EQ(pushTimes(), c.pushes);
        ASSERT_EQ(senders_->mails.size(), c.mails.size());
    }
    // The same instant twice with no cool-down: e-mailed twice, pushed once.
    senders_->pushes.clear();
    senders_->mails.clear();
    auto p = make(0, 0);
    p->onEvent(kEventMotion, 1, t1, camera_, AutoVideoSample());
    p->onEvent(kEventMotion, 2, t1, camera_, AutoVideoSample());
    EXPECT_EQ(senders_->pushes.size(), 1u);
    EXPECT_EQ(senders_->mails.size(), 2u);
}

TEST_F(EventProcessorTest, OnlyMotionOpeningsInScheduledHoursNotify) {
    // Pushes off on Sundays; e-mail always.
    std::string noSunday = kAllOn;
    for (int h = 0; h < 24; ++h) noSunday[static_cast<size_t>(h)] = '0';
    auto p = make(0, 0, kAllOn, noSunday);
    for (int32_t type :
         {kEventMotionRestored, kEventFace, kEventFaceRestored, kEventDisconnected, kEventUser})
        p->onEvent(type, 1, at("2026-03-11T10:00:00Z"), camera_, AutoVideoSample());
    EXPECT_TRUE(senders_->pushes.empty());
    EXPECT_TRUE(senders_->mails.empty());

    p->onEvent(kEventMotion, 9, at("2026-03-15T10:00:00Z"), camera_, AutoVideoSample());  // a Sunday
    EXPECT_TRUE(senders_->pushes.empty());
    EXPECT_EQ(senders_->mails.size(), 1u);
    p->onEvent(kEventMotion, 10, at("2026-03-16T10:00:00Z"), camera_, AutoVideoSample());
    ASSERT_EQ(senders_->pushes.size(), 1u);
    EXPECT_EQ(senders_->pushes[0].eventId, 10);
    EXPECT_EQ(senders_->pushes[0].type, kEventMotion);
}

TEST_F(EventProcessorTest, MailCarriesTheAccountTheTextAndThePicture) {
    auto p = make(0, 0);
    const uint8_t jpeg[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    AutoVideoSample picture = VideoSample::create(jpeg, 4, VideoSample::kJpeg, nullptr, 8, 8);
    p->onEvent(kEventMotion, 3, at("2026-03-11T15:04:05Z"), camera_, picture);
    ASSERT_EQ(senders_->mails.size(), 1u);
    const Network::MailMessage& m = senders_->mails[0];
    EXPECT_EQ(m.server, "smtp.example.net");
    EXPECT_EQ(m.port, 587);
    EXPECT_EQ(m.userName, "rec");
    EXPECT_EQ(m.password, "secret");
    EXPECT_EQ(m.recipient, "owner@example.net");
    EXPECT_EQ(m.subject, "Motion Detected: Front door");
    EXPECT_EQ(
        m.body,
        "Hello,\r\n\r\nTrevalo has detected motion on camera: Front door.\r\nTime: 03/11/26 03:04:05 PM "
        "UTC\r\n");
    EXPECT_EQ(m.attachment.get(), picture.get());
    EXPECT_EQ(m.callback.lock(), p);
    EXPECT_TRUE(m.extra.empty());

    // The time text follows the zone.
    Testing::ScopedZone berlin("Europe/Berlin", "C");
    EXPECT_EQ(EventProcessor::mailBody("A", "B", at("2026-07-01T10:00:00Z")),
              "Hello,\r\n\r\nA has detected motion on camera: B.\r\nTime: 07/01/26 12:00:00 PM CEST\r\n");
}

TEST_F(EventProcessorTest, MissingPartsAreHandled) {
    EventProcessor::Settings settings;
    settings.emailSchedule = ScheduleTester::create(kAllOn);
    EXPECT_EQ(EventProcessor::create(senders_, senders_, settings), nullptr);
    // No mail account: pushes only.
    settings.pushSchedule = ScheduleTester::create(kAllOn);
    auto p = EventProcessor::create(senders_, senders_, settings);
    ASSERT_NE(p, nullptr);
    p->onEvent(kEventMotion, 1, at("2026-03-11T10:00:00Z"), camera_, AutoVideoSample());
    EXPECT_EQ(senders_->pushes.size(), 1u);
    EXPECT_TRUE(senders_->mails.empty());
}

}  // namespace
}  // namespace QVLib::Recorder
