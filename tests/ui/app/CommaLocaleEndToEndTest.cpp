// The viewer and its embedded recorder in a locale whose decimal mark is a
// comma (German, French), as a user starts them: the toolkit sets the C
// library's locale from the environment, and both share the process. An
// MJPEG camera with a moving box records on the embedded recorder; the local
// client plays back its last seconds at a speed with a fraction (the speed
// goes into the request), reads the storage sizes the recorder writes into
// its JSON reply, and lists motion events whose rectangles the recorder
// stores and sends as decimal numbers. Each number must keep its full stop.

#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <clocale>
#include <ctime>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/VideoSample.h"
#include "bridge/wrappers/Dates.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/ViewerWithRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "viewer/clients/QVMHClient.h"

namespace {

using QVLib::ParamName;

constexpr int kReplyWaitMs = 30000;
constexpr int kMotionEvent = 3000;

double nowSince2001() {
    return static_cast<double>(std::time(nullptr)) - Bridge::kReferenceEpochUnixSeconds;
}

// Counts the pictures of one played-back span and hears its end.
class Receiver final : public Viewer::QVDONvrLiveVideoDelegate {
  public:
    void nvrSample(QVLib::VideoSample* sample) override {
        if (sample && sample->getSize() > 0) ++pictures;
    }
    void nvrReachedEOSWithError(int) override { ended = true; }
    int pictures = 0;
    bool ended = false;
};

class ViewerInCommaLocale : public ViewerTesting::ViewerWithRecorder,
                            public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        ViewerWithRecorder::SetUp();
        // What the toolkit does at start with LANG or LC_ALL set so.
        localeMade_ = std::setlocale(LC_ALL, GetParam()) != nullptr;
    }
    void TearDown() override {
        if (app_) app_->quit();
        app_.reset();
        std::setlocale(LC_ALL, "C");
        ViewerWithRecorder::TearDown();
    }

    bool localeMade_ = false;
};

TEST_P(ViewerInCommaLocale, PlaybackStorageAndEventNumbersKeepTheirFullStop) {
    QV_REQUIRE_PROGRAMS("curl", "ffmpeg");
    QV_REQUIRE_PEER(localeMade_, "the locale " << GetParam() << " is missing; scripts/setup.sh generates it");
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    const auto camera = startMjpegCamera(
        "color=c=gray:s=320x240:r=10[bg];color=c=white:s=48x48:r=10[box];"
        "[bg][box]overlay=x=mod(t*120\\,272):y=96[out0]");
    ASSERT_TRUE(camera) << "the MJPEG camera did not start";

    ASSERT_TRUE(startApp()) << log_->all();
    Viewer::QVMHClient& client = *app_->localClient();

    ASSERT_TRUE(postCamera(
        mjpegCamera("Box", camera->port(),
                    R"(, "Schedule": 1, "ServerMotionDetection": 1, "ServerMotionDetectionThreshold": 2)")));
    const QVLib::Container* box = waitForCamera("Box", kStartWaitMs);
    ASSERT_NE(box, nullptr) << log_->all();
    const int cameraId = std::stoi(box->getParam(ParamName::Id, false));

    // The last seconds played back at one and a half times: the recorder
    // refuses a speed written "1,500000".
    int pictures = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto receiver = std::make_shared<Receiver>();
            if (client.startPlaybackVideo(cameraId, receiver,
                                          Bridge::RecordedSpan::ofReferenceSeconds(nowSince2001() - 4, 2),
                                          1.5, std::chrono::seconds{0}, 0) != 0)
                return false;
            const bool ended = QTest::qWaitFor([&] { return receiver->ended; }, kReplyWaitMs);
            client.stopPlaybackVideo(cameraId, receiver);
            pictures = receiver->pictures;
            if (pictures == 0) QTest::qWait(1000);
            return ended && pictures > 0;
        },
        kStartWaitMs))
        << "no picture played back\n"
        << log_->all();

    // The storage sizes in the recorder's reply.
    const std::string storage = api("GET", "/qvnvr/storage").body;
    EXPECT_TRUE(std::regex_search(storage, std::regex(R"("Capacity"\s*:\s*"[0-9]+\.[0-9]{6}")"))) << storage;
    EXPECT_FALSE(std::regex_search(storage, std::regex(R"("[0-9]+,[0-9]+")"))) << storage;

    // A motion event of the moving box, with its rectangles read back.
    std::optional<Bridge::QVEventRecord::Rects> rects;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            bool done = false;
            client.listEventsWithBlock(
                cameraId, Bridge::RecordedSpan::ofReferenceSeconds(nowSince2001() - 600, 605), 20,
                [&](const std::optional<std::string>&, const Viewer::EventRecordList* events) {
                    done = true;
                    if (!events) return;
                    for (const auto& event : *events)
                        if (event->type() == kMotionEvent && event->rects()) rects = event->rects();
                });
            if (!QTest::qWaitFor([&] { return done; }, kReplyWaitMs) || !rects) {
                QTest::qWait(1000);
                return false;
            }
            return true;
        },
        kStartWaitMs))
        << log_->all();
    ASSERT_FALSE(rects->empty());
    for (const QRectF& r : *rects) {
        EXPECT_GT(r.width(), 0) << "a rectangle's size lost its fraction";
        EXPECT_GT(r.height(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, ViewerInCommaLocale, ::testing::Values("de_DE.UTF-8", "fr_FR.UTF-8"));

}  // namespace
