// Driver detection against a recorder that answers from a table: what the
// detector is created with, polling one second after each reply, the list
// and its selection across refreshes, and that ending it in any state
// leaves no detector behind on the recorder.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/Timers.h"
#include "ui/addcamera/DriverDetection.h"
#include "ui/addcamera/FakeRecorder.h"

namespace Ui::AddCamera {
namespace {

using QVLib::ParamName;
using namespace std::chrono_literals;

std::string status(const std::string& found, bool completed) {
    return R"({"max":"10","current":"4","completed":")" + std::string(completed ? "true" : "false") + "\"" +
           (found.empty() ? "" : ",\"found\":" + found) + "}";
}

const char* const kTwo =
    R"j([{"type":"Axis.M1011","friendlyType":"Axis | M1011 (MJPEG)","codec":"MJPEG","width":"640","height":"480"},
        {"type":"Rtsp","friendlyType":"Generic | RTSP","codec":"H264","width":"1280","height":"720"}])j";
const char* const kTwoReordered =
    R"j([{"type":"Rtsp","friendlyType":"Generic | RTSP","codec":"H264","width":"1280","height":"720"},
        {"type":"Axis.M1011","friendlyType":"Axis | M1011 (MJPEG)","codec":"MJPEG","width":"640","height":"480"}])j";

class Detection : public ::testing::Test {
  protected:
    Detection() {
        camera->setParam(ParamName::Protocol, "http");
        camera->setParam(ParamName::Address, "10.0.0.9");
        camera->setParam(ParamName::Port, "8080");
        camera->setParam(ParamName::UserName, "admin");
        camera->setParam(ParamName::Password, "pw");
        recorder->table[226] = {R"({"success":"1","id":"5"})"};
        recorder->table[227] = {status("", false)};
        recorder->table[229] = {R"({"success":"1"})"};
    }
    void make() {
        detection = std::make_unique<DriverDetection>(camera.get(), recorder, timers);
        detection->ended = [this](int code) { codes.push_back(code); };
        detection->start();
    }
    std::size_t count(int number) const { return recorder->sentWith(number).size(); }

    QVLib::AutoContainer camera = QVLib::Container::create();
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    Platform::ManualTimerService timers{clock};
    std::shared_ptr<QVTest::FakeRecorder> recorder = std::make_shared<QVTest::FakeRecorder>();
    std::unique_ptr<DriverDetection> detection;
    std::vector<int> codes;
};

TEST_F(Detection, PollsOneSecondAfterEachReplyUntilComplete) {
    make();
    EXPECT_EQ(detection->title(), QStringLiteral("Detecting compatible drivers for camera: 10.0.0.9"));
    EXPECT_EQ(detection->driversCount(), 100);
    ASSERT_EQ(count(226), 1U);
    EXPECT_EQ(recorder->sentWith(226)[0]->field("Address"), "http://10.0.0.9:8080");
    EXPECT_EQ(recorder->sentWith(226)[0]->field("UserName"), "admin");
    EXPECT_EQ(recorder->sentWith(226)[0]->field("Password"), "pw");

    recorder->answer();
    EXPECT_EQ(detection->detectorId(), 5);
    timers.advance(999ms);
    EXPECT_EQ(count(227), 0U);
    timers.advance(1ms);
    ASSERT_EQ(count(227), 1U);
    EXPECT_TRUE(recorder->sentWith(227)[0]->urlEndsWith("/cameratypes/detect/5"));
    // One request at a time: the next goes a second after the reply.
    timers.advance(5s);
    EXPECT_EQ(count(227), 1U);
    recorder->table[227] = {status(kTwo, false)};
    recorder->answer();
    EXPECT_EQ(detection->title(), QStringLiteral("Choose a compatible driver:"));
    EXPECT_EQ(detection->progress(), 4);
    EXPECT_EQ(detection->driversCount(), 10);
    EXPECT_EQ(detection->cellText(DriverDetection::Column::Driver, 0), QStringLiteral("Axis | M1011"));
    EXPECT_EQ(detection->cellText(DriverDetection::Column::Resolution, 1), QStringLiteral("1280 x 720"));
    EXPECT_EQ(detection->cellText(DriverDetection::Column::Codec, 2), QString());
    timers.advance(1s);
    ASSERT_EQ(count(227), 2U);

    // A reply without "found" keeps the list; completion stops the polling.
    recorder->table[227] = {status("", true)};
    recorder->answer();
    EXPECT_EQ(detection->title(), QStringLiteral("Driver detection complete."));
    EXPECT_EQ(detection->foundDrivers().size(), 2);
    timers.advance(10s);
    EXPECT_EQ(count(227), 2U);
}

TEST_F(Detection, SelectionFollowsTheDriverTypeAcrossRefreshes) {
    make();
    detection->setFoundDrivers(QVariant::fromValue(QVariantList()).toList());
    EXPECT_EQ(detection->choosenDriverFriendlyName(), std::nullopt);

    recorder->answer();
    timers.advance(1s);
    recorder->table[227] = {status(kTwo, false)};
    recorder->answer();
    detection->setSelectedDriver(1);
    EXPECT_EQ(detection->chooseTitle(), QStringLiteral("Choose Driver: Generic | RTSP"));
    timers.advance(1s);
    recorder->table[227] = {status(kTwoReordered, false)};
    recorder->answer();
    EXPECT_EQ(detection->selectedDriver(), 0);
    EXPECT_EQ(detection->choosenDriverFriendlyName(), QStringLiteral("Generic | RTSP"));
    timers.advance(1s);
    recorder->table[227] = {status(R"j([{"type":"Other","friendlyType":"Other | X"}])j", false)};
    recorder->answer();
    EXPECT_EQ(detection->selectedDriver(), std::nullopt);
    EXPECT_EQ(detection->choosenDriverFriendlyName(), std::nullopt);
}

TEST_F(Detection, FailuresStopPollingButKeepTheList) {
    // Create refused: no polling.
    recorder->table[226] = {R"({"success":"0","message":"busy"})"};
    make();
    recorder->answer();
    EXPECT_EQ(detection->title(), QString::fromLatin1(DriverDetection::kFailedTitle));
    timers.advance(5s);
    EXPECT_EQ(count(227), 0U);
    detection->onCancel();
    EXPECT_EQ(count(229), 0U);

    // A status request fails after drivers were found.
    recorder = std::make_shared<QVTest::FakeRecorder>();
    recorder->table[226] = {R"({"success":"1","id":"6"})"};
    recorder->table[227] = {status(kTwo, false)};
    make();
    recorder->answer();
    timers.advance(1s);
    recorder->answer();
    timers.advance(1s);
    recorder->table[227] = {"", Bridge::LoaderError{"posix", 1, "reset"}};
    recorder->answer();
    EXPECT_EQ(detection->title(), QString::fromLatin1(DriverDetection::kFailedTitle));
    EXPECT_EQ(detection->foundDrivers().size(), 2);
    timers.advance(5s);
    EXPECT_EQ(count(227), 2U);
}

TEST_F(Detection, EndingInAnyStateRemovesTheDetectorAndIgnoresLateReplies) {
    // Cancel with a status request under way.
    make();
    recorder->answer();
    timers.advance(1s);
    ASSERT_EQ(count(227), 1U);
    detection->onCancel();
    EXPECT_EQ(codes, std::vector<int>{-1});
    ASSERT_EQ(count(229), 1U);
    EXPECT_EQ(recorder->sentWith(229)[0]->method, "DELETE");
    EXPECT_TRUE(recorder->sentWith(229)[0]->urlEndsWith("/cameratypes/detect/5"));
    recorder->table[227] = {status(kTwo, true)};
    recorder->answer();
    EXPECT_EQ(detection->foundDrivers().size(), 0);
    EXPECT_NE(detection->title(), QStringLiteral("Driver detection complete."));
    timers.advance(5s);
    EXPECT_EQ(count(227), 1U);
    EXPECT_EQ(codes, std::vector<int>{-1});

    // Ended before the recorder said which detector it made: removed once
    // the id arrives, also when the sheet is gone by then.
    recorder = std::make_shared<QVTest::FakeRecorder>();
    recorder->table[229] = {R"({"success":"1"})"};
    make();
    detection->onChoose();
    EXPECT_EQ(codes.back(), 0);
    detection.reset();
    recorder->table[226] = {R"({"success":"1","id":"9"})"};
    recorder->answer();
    ASSERT_EQ(count(229), 1U);
    EXPECT_NE(recorder->sentWith(229)[0]->url().find("/cameratypes/detect/9"), std::string::npos);
    EXPECT_EQ(timers.pendingCount(), 0U);

    // Destroyed while polling (the wizard closed): removed too.
    recorder = std::make_shared<QVTest::FakeRecorder>();
    recorder->table[226] = {R"({"success":"1","id":"11"})"};
    make();
    recorder->answer();
    codes.clear();
    detection.reset();
    EXPECT_TRUE(codes.empty());
    ASSERT_EQ(count(229), 1U);
    EXPECT_EQ(timers.pendingCount(), 0U);
    EXPECT_EQ(recorder->openCount(), 1);  // the removal itself
}

}  // namespace
}  // namespace Ui::AddCamera
