// The recorder client's recorded playback, recordings, events, pictures and
// deletions against loaders the test answers: what each request asks for,
// how each reply reaches the caller, and that every completion runs once.
// RecorderClientMediaPeer sends the same requests to a real qvrecorder.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "bridge/streams/FakeLoaders.h"
#include "bridge/wrappers/Dates.h"
#include "bridge/wrappers/events/QVEventRecord.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Timers.h"
#include "support/LogCapture.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/clients/RecorderClientSupport.h"
#include "viewer/log/Logger.h"

namespace {

using Bridge::Testing::FakeLoader;
using Bridge::Testing::FakeLoaderFactory;
using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using Viewer::QVMHClient;
using OptText = std::optional<std::string>;

std::vector<uint8_t> mediaBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

class MediaAlerts final : public Viewer::LoggerDelegate {
  public:
    bool loggerAlert(Container*, const QString& title, const QString& message, const QString&,
                     const QString&) override {
        shown.push_back((title + ": " + message).toStdString());
        return true;
    }
    std::vector<std::string> shown;
};

// Receives a playback; counts what it hears.
class MediaReceiver final : public Viewer::QVDONvrLiveVideoDelegate {
  public:
    void nvrSample(QVLib::VideoSample* sample) override { sizes.push_back(sample ? sample->getSize() : 0); }
    void nvrReachedEOSWithError(int error) override { ends.push_back(error); }
    std::vector<uint64_t> sizes;
    std::vector<int> ends;
};

class RecorderClientMedia : public ::testing::Test {
  protected:
    void SetUp() override {
        Viewer::RecorderClientContext context{loaders, timers, {}, viewerLog};
        client = QVMHClient::initWithManager(context, manager, 7, QVLib::VelmoraNvrApi::getInstance());
        client->setParamValue(ParamName::Protocol, "http");
        client->setParamValue(ParamName::Address, "10.0.0.9");
        client->setParamValue(ParamName::Port, "47127");
        for (const int id : {3, 5}) client->container()->createChild()->setParamInt(ParamName::Id, id);
        viewerLog->setDelegate(alerts);
    }

    std::shared_ptr<FakeLoader> last() const { return loaders->last(); }
    void reply(const std::string& body) { last()->completeWith(mediaBytes(body)); }
    int logged(const std::string& text) const {
        int n = 0;
        for (const QVLib::Testing::LoggedCall& c : log.calls())
            n += (c.message + " " + c.comment).find(text) != std::string::npos;
        return n;
    }

    // 2019-03-05T10:00:00Z in seconds since 2001-01-01.
    const double kMarch5 = *Bridge::dateFrom3339Z("2019-03-05T10:00:00Z");
    static constexpr const char* kBase = "http://10.0.0.9:47127/qvnvr/";

    QVLib::Testing::ScopedLogCapture log;
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    std::shared_ptr<FakeLoaderFactory> loaders = std::make_shared<FakeLoaderFactory>();
    std::shared_ptr<QVTest::Manager> manager = std::make_shared<QVTest::Manager>();
    std::shared_ptr<MediaAlerts> alerts = std::make_shared<MediaAlerts>();
    std::shared_ptr<Viewer::Logger> viewerLog = Viewer::Logger::create();
    std::shared_ptr<QVMHClient> client;
};

// ---- Playback ----

TEST_F(RecorderClientMedia, PlaybacksRunPerReceiverAndStopInStartOrder) {
    auto a = std::make_shared<MediaReceiver>();
    auto b = std::make_shared<MediaReceiver>();
    ASSERT_EQ(client->startPlaybackVideo(3, a, Bridge::RecordedSpan::ofReferenceSeconds(kMarch5, 60), 2.0,
                                         std::chrono::seconds{0}, 0),
              0);
    const auto aLoader = last();
    ASSERT_TRUE(aLoader);
    EXPECT_EQ(aLoader->kind, "stream");
    EXPECT_EQ(aLoader->stringRequest(),
              std::string(kBase) +
                  "video/rec/video/3?start=2019-03-05T10:00:00Z&duration=60&speed=2.000000&h264=1&audio=1");
    ASSERT_EQ(client->startPlaybackVideo(3, b, Bridge::RecordedSpan::ofReferenceSeconds(kMarch5 + 30, 60),
                                         1.0, std::chrono::seconds{0}, 0),
              0);
    const auto bLoader = last();
    ASSERT_EQ(client->startPlaybackVideo(3, a, Bridge::RecordedSpan::ofReferenceSeconds(kMarch5 + 90, 60),
                                         1.0, std::chrono::seconds{0}, 0),
              0);
    const auto aSecond = last();
    EXPECT_EQ(client->playbackCount(), 3u);

    const QVLib::AutoVideoSample picture = QVLib::VideoSample::createBuiltinJpeg80x60();
    aLoader->sample(picture.get());
    bLoader->sample(picture.get());
    bLoader->sample(picture.get());
    EXPECT_EQ(a->sizes.size(), 1u);
    EXPECT_EQ(b->sizes.size(), 2u);
    EXPECT_EQ(b->sizes[0], picture->getSize());

    // The receiver's first playback stops first; the others run on.
    EXPECT_EQ(client->stopPlaybackVideo(99, a), 0);
    EXPECT_FALSE(aLoader->hasDelegate());
    EXPECT_TRUE(aSecond->hasDelegate());
    EXPECT_TRUE(bLoader->hasDelegate());
    bLoader->sample(picture.get());
    EXPECT_EQ(b->sizes.size(), 3u);
    EXPECT_EQ(client->stopPlaybackVideo(3, a), 0);
    EXPECT_FALSE(aSecond->hasDelegate());
    EXPECT_EQ(client->stopPlaybackVideo(3, a), -1) << "no playback left for the receiver";
    EXPECT_EQ(client->playbackCount(), 1u);
    EXPECT_TRUE(a->ends.empty());
}

TEST_F(RecorderClientMedia, AnEndedStreamIsReportedOnceAndItsReaderWaitsForTheStop) {
    auto receiver = std::make_shared<MediaReceiver>();
    ASSERT_EQ(client->startPlaybackVideo(5, receiver, Bridge::RecordedSpan::ofReferenceSeconds(kMarch5, 10),
                                         1.0, std::chrono::seconds{0}, 0),
              0);
    last()->complete();
    EXPECT_EQ(receiver->ends, std::vector<int>{-1});
    EXPECT_EQ(client->playbackCount(), 1u);
    EXPECT_EQ(client->stopPlaybackVideo(5, receiver), 0);
    EXPECT_EQ(client->playbackCount(), 0u);
}

TEST_F(RecorderClientMedia, AReceiverThatWentAwayHearsNothingAndTheClientDoesNotKeepIt) {
    auto receiver = std::make_shared<MediaReceiver>();
    std::weak_ptr<MediaReceiver> weak = receiver;
    ASSERT_EQ(client->startPlaybackVideo(5, receiver, Bridge::RecordedSpan::ofReferenceSeconds(kMarch5, 10),
                                         1.0, std::chrono::seconds{0}, 0),
              0);
    receiver.reset();
    EXPECT_TRUE(weak.expired());
    const QVLib::AutoVideoSample picture = QVLib::VideoSample::createBuiltinJpeg80x60();
    last()->sample(picture.get());
    last()->complete();
}

TEST_F(RecorderClientMedia, UnknownCamerasLiveVideoAndSpeedChangesAnswerMinusOne) {
    auto receiver = std::make_shared<MediaReceiver>();
    const std::size_t before = loaders->made.size();
    EXPECT_EQ(client->startPlaybackVideo(9, receiver, Bridge::RecordedSpan::ofReferenceSeconds(kMarch5, 10),
                                         1.0, std::chrono::seconds{0}, 0),
              -1);
    EXPECT_EQ(logged("unknown camera 9"), 1);
    for (const int id : {3, 5, 9}) {
        EXPECT_EQ(client->startLiveVideo(id, receiver), -1);
        EXPECT_EQ(client->stopLiveVideo(id, receiver), -1);
        EXPECT_EQ(client->setPlaybackSpeed(2.0f, id, receiver), -1);
    }
    EXPECT_EQ(client->stopPlaybackVideo(3, receiver), -1);
    EXPECT_EQ(loaders->made.size(), before);
}

// ---- Segments and the oldest recording ----

TEST_F(RecorderClientMedia, SegmentsAskForTheSpanAndReadEveryCompleteElement) {
    struct Case {
        const char* reply;
        std::vector<std::pair<const char*, const char*>> want;  // none: "Error"
        bool error;
    } cases[] = {
        {R"({"segments": [{"start": "2019-03-05T10:00:00.000Z", "end": "2019-03-05T10:01:00.500Z"},
                          {"start": "2019-03-05T10:02:00.000Z"},
                          {"start": "2019-03-05T10:03:00Z", "end": "2019-03-05T10:04:00Z"}]})",
         {{"2019-03-05T10:00:00Z", "2019-03-05T10:01:00.500Z"},
          {"2019-03-05T10:03:00Z", "2019-03-05T10:04:00Z"}},
         false},
        {R"({"segments": []})", {}, false},
        {R"({"other": 1})", {}, false},
        {R"([{"start": "2019-03-05T10:00:00Z", "end": "2019-03-05T10:01:00Z"}])", {}, true},
        {"not json", {}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reply);
        int calls = 0;
        OptText error;
        std::vector<std::pair<double, double>> got;
        ASSERT_EQ(client->listSegmentsWithBlock(
                      3, Bridge::RecordedSpan{Bridge::fromReferenceSeconds(kMarch5), std::chrono::minutes{2}},
                      [&](const OptText& e, const Viewer::SegmentRecord::List* list) {
                          ++calls;
                          error = e;
                          EXPECT_EQ(list == nullptr, e.has_value());
                          if (list)
                              for (const auto& s : *list) got.emplace_back(s->start(), s->end());
                      }),
                  0);
        EXPECT_EQ(last()->stringRequest(),
                  std::string(kBase) + "video/rec/info/3?start=2019-03-05T10:00:00Z&duration=120");
        const std::size_t alertsBefore = alerts->shown.size();
        reply(k.reply);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(error, k.error ? OptText("Error") : std::nullopt);
        EXPECT_EQ(alerts->shown.size(), alertsBefore + (k.error ? 1 : 0));
        if (k.error) {
            EXPECT_EQ(alerts->shown.back(), std::string("Error: ") + k.reply);
        }
        ASSERT_EQ(got.size(), k.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_DOUBLE_EQ(got[i].first, *Bridge::dateFrom3339Z(k.want[i].first));
            EXPECT_DOUBLE_EQ(got[i].second, *Bridge::dateFrom3339Z(k.want[i].second));
        }
    }
    EXPECT_EQ(client->loaderCount(), 0u);
}

TEST_F(RecorderClientMedia, SegmentsAskForTheWholeSecondsThatCoverTheSpan) {
    using namespace std::chrono_literals;
    struct Case {
        double start;  // after kMarch5
        Bridge::SpanLength length;
        const char* query;
    } cases[] = {
        {0, 2min, "start=2019-03-05T10:00:00Z&duration=120"},
        // A part-minute stays the seconds it is.
        {0, 90s, "start=2019-03-05T10:00:00Z&duration=90"},
        // A span that starts inside a second, ending on one or inside one.
        {0.7, 89300ms, "start=2019-03-05T10:00:00Z&duration=90"},
        {59.5, 1s, "start=2019-03-05T10:00:59Z&duration=2"},
    };
    for (const Case& c : cases) {
        const Bridge::RecordedSpan span{Bridge::fromReferenceSeconds(kMarch5 + c.start), c.length};
        ASSERT_EQ(client->listSegmentsWithBlock(3, span, nullptr), 0);
        EXPECT_EQ(last()->stringRequest(), std::string(kBase) + "video/rec/info/3?" + c.query) << c.start;
    }
}

TEST_F(RecorderClientMedia, AHugeUnexpectedReplyIsShownAndLoggedAsAnExcerpt) {
    // 4 MiB that is no JSON, and the same in a JSON form other than expected.
    const std::string junk(4u << 20, 'x');
    for (const std::string& body : {junk, "[\"" + junk + "\"]"}) {
        bool done = false;
        ASSERT_EQ(client->listSegmentsWithBlock(
                      3, Bridge::RecordedSpan{Bridge::fromReferenceSeconds(kMarch5), std::chrono::minutes{2}},
                      [&](const OptText&, const Viewer::SegmentRecord::List*) { done = true; }),
                  0);
        const std::size_t alertsBefore = alerts->shown.size();
        const std::size_t logBefore = log.calls().size();
        reply(body);
        ASSERT_TRUE(done);
        ASSERT_EQ(alerts->shown.size(), alertsBefore + 1);
        const std::string& shown = alerts->shown.back();
        EXPECT_LT(shown.size(), 2u * Viewer::Logger::kMaxAlertTextChars);
        EXPECT_EQ(shown.substr(0, 17), "Error: " + body.substr(0, 10));
        EXPECT_NE(shown.find("more characters"), std::string::npos) << "the cut is not said";
        ASSERT_GT(log.calls().size(), logBefore);
        for (std::size_t i = logBefore; i < log.calls().size(); ++i)
            EXPECT_LT(log.calls()[i].message.size() + log.calls()[i].comment.size(),
                      3u * Viewer::Logger::kMaxAlertTextChars);
    }
}

TEST_F(RecorderClientMedia, EveryOperationsFailuresReachItsCompletionOnce) {
    // The transport's error text goes to the completion; a second outcome of
    // the same loader finds no completion.
    int calls = 0;
    OptText error;
    const auto count = [&](const OptText& e) {
        ++calls;
        error = e;
    };
    const Bridge::LoaderError failure{Bridge::LoaderError::kPosixDomain, 1, "connection refused"};
    ASSERT_EQ(client->listSegmentsWithBlock(
                  3, Bridge::RecordedSpan{Bridge::fromReferenceSeconds(kMarch5), std::chrono::minutes{1}},
                  [&](const OptText& e, const auto*) { count(e); }),
              0);
    auto loader = last();
    loader->failWith(failure);
    loader->failWith(failure);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error, OptText("connection refused"));
    ASSERT_EQ(client->listEventsWithBlock(3, Bridge::RecordedSpan::ofReferenceSeconds(kMarch5, 60), 5,
                                          [&](const OptText& e, const auto*) { count(e); }),
              0);
    last()->failWith(failure);
    ASSERT_EQ(client->getEventSampleWithBlock(12, [&](const OptText& e, const auto&) { count(e); }), 0);
    last()->failWith(failure);
    ASSERT_EQ(
        client->removeRecordedVideo(3, kMarch5, kMarch5 + 60, [&](const OptText& e, auto) { count(e); }), 0);
    last()->failWith(failure);
    ASSERT_EQ(client->getOldestSegmentWithBlock(3, [&](const OptText& e, const auto*) { count(e); }), 0);
    last()->failWith(failure);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(error, OptText("error")) << "the oldest recording reports any failure as \"error\"";
    EXPECT_EQ(client->loaderCount(), 0u);
}

TEST_F(RecorderClientMedia, TheOldestRecordingIsOneRecordThatStartsAndEndsAtItsStart) {
    struct Case {
        const char* reply;
        bool found;
    } cases[] = {
        {R"({"start": "2019-03-05T10:00:00.000Z"})", true},
        {R"({"end": "2019-03-05T10:00:00.000Z"})", false},
        {R"({"start": "yesterday"})", false},
        {R"(["2019-03-05T10:00:00.000Z"])", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reply);
        OptText error;
        std::vector<std::pair<double, double>> got;
        ASSERT_EQ(
            client->getOldestSegmentWithBlock(5,
                                              [&](const OptText& e, const Viewer::SegmentRecord::List* list) {
                                                  error = e;
                                                  if (list)
                                                      for (const auto& s : *list)
                                                          got.emplace_back(s->start(), s->end());
                                              }),
            0);
        EXPECT_EQ(last()->stringRequest(), std::string(kBase) + "video/rec/info/5?oldest=1");
        reply(k.reply);
        if (k.found) {
            EXPECT_EQ(error, std::nullopt);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_DOUBLE_EQ(got[0].first, kMarch5);
            EXPECT_DOUBLE_EQ(got[0].second, kMarch5);
        } else {
            EXPECT_EQ(error, OptText("error"));
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST_F(RecorderClientMedia, OperationsOnAnUnknownCameraSendNothing) {
    int calls = 0;
    OptText error;
    const std::size_t before = loaders->made.size();
    EXPECT_EQ(client->listSegmentsWithBlock(
                  9, Bridge::RecordedSpan{Bridge::fromReferenceSeconds(kMarch5), std::chrono::minutes{1}},
                  [&](const OptText& e, const auto*) {
                      ++calls;
                      error = e;
                  }),
              -1);
    EXPECT_EQ(error, OptText("unknown camera"));
    EXPECT_EQ(client->getOldestSegmentWithBlock(9,
                                                [&](const OptText& e, const auto*) {
                                                    ++calls;
                                                    error = e;
                                                }),
              -1);
    EXPECT_EQ(calls, 2);
    // The events' completion is not called at all.
    EXPECT_EQ(client->listEventsWithBlock(9, Bridge::RecordedSpan::ofReferenceSeconds(kMarch5, 1), 1,
                                          [&](const OptText&, const auto*) { ++calls; }),
              -1);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(logged("unknown camera 9"), 3);
    EXPECT_EQ(loaders->made.size(), before);
}

// ---- Events and their pictures ----

TEST_F(RecorderClientMedia, EventsAskForTheWholeSecondsThatCoverTheSpanWhateverTheCount) {
    struct Case {
        double start;  // after kMarch5
        double span;
        int count;
        const char* duration;
    } cases[] = {{0, 3600, 10, "3600"}, {0, 3600.4, 10, "3601"}, {0, 3600.5, 1, "3601"},
                 {0, 0.2, 0, "1"},      {0.6, 59.4, 5, "60"},    {0.6, 60, 5, "61"}};
    for (const Case& k : cases) {
        ASSERT_EQ(
            client->listEventsWithBlock(
                3, Bridge::RecordedSpan::ofReferenceSeconds(kMarch5 + k.start, k.span), k.count, nullptr),
            0);
        EXPECT_EQ(last()->stringRequest(), std::string(kBase) +
                                               "deviceevents/3?starttime=2019-03-05T10:00:00Z&duration=" +
                                               k.duration + "&count=200000&overlay=1")
            << k.start << " + " << k.span;
        last()->fail();
    }
}

TEST_F(RecorderClientMedia, EventRepliesGiveTheRecordsTheyHoldInOrder) {
    OptText error;
    std::vector<int> ids;
    const auto block = [&](const OptText& e, const Viewer::EventRecordList* events) {
        error = e;
        ids.clear();
        if (events)
            for (const auto& event : *events) ids.push_back(event->eventId());
    };
    ASSERT_EQ(
        client->listEventsWithBlock(3, Bridge::RecordedSpan::ofReferenceSeconds(kMarch5, 60), 10, block), 0);
    reply(R"([{"id": "41", "type": "1", "time": "2019-03-05T10:00:01.250Z", "device": "3"},
              {"id": "42", "type": "1"},
              {"id": "43", "type": "2", "time": "2019-03-05T10:00:09.000Z", "duration": "4"}])");
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(ids, (std::vector<int>{41, 43}));

    ASSERT_EQ(
        client->listEventsWithBlock(3, Bridge::RecordedSpan::ofReferenceSeconds(kMarch5, 60), 10, block), 0);
    reply("[]");
    EXPECT_EQ(error, std::nullopt);
    EXPECT_TRUE(ids.empty());

    ASSERT_EQ(
        client->listEventsWithBlock(3, Bridge::RecordedSpan::ofReferenceSeconds(kMarch5, 60), 10, block), 0);
    reply(R"({"error": "busy"})");
    EXPECT_EQ(error, OptText("Error"));
    ASSERT_FALSE(alerts->shown.empty());
    EXPECT_EQ(alerts->shown.back(), R"(Error: {"error": "busy"})");
}

TEST_F(RecorderClientMedia, AnEventPictureIsTheJpegInTheReply) {
    const std::vector<uint8_t> jpeg = Bridge::Testing::jpegBytes();
    std::vector<uint8_t> wrapped = mediaBytes("--head--");
    wrapped.insert(wrapped.end(), jpeg.begin(), jpeg.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        bool found;
    } cases[] = {
        {"a picture", jpeg, true},
        {"a picture after other mediaBytes", wrapped, true},
        {"fewer than 50 mediaBytes", {0xFF, 0xD8, 0x00, 0x01, 0xFF, 0xD9}, false},
        {"no picture", std::vector<uint8_t>(200, 'x'), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OptText error;
        uint64_t size = 0;
        ASSERT_EQ(
            client->getEventSampleWithBlock(4711,
                                            [&](const OptText& e, const QVLib::AutoVideoSample& sample) {
                                                error = e;
                                                size = sample ? sample->getSize() : 0;
                                            }),
            0);
        EXPECT_EQ(last()->stringRequest(), std::string(kBase) + "eventthumbnail/4711");
        last()->completeWith(k.body);
        EXPECT_EQ(error, k.found ? std::nullopt : OptText("error"));
        EXPECT_EQ(size, k.found ? jpeg.size() : 0u);
    }
}

// ---- Deleting recordings ----

TEST_F(RecorderClientMedia, DeletingAStretchSendsItsBoundsAndReadsSuccessAndTheCount) {
    // The count of removed files comes with success only, when the recorder
    // gives one.
    struct Case {
        const char* reply;
        OptText error;
        bool alert;
        std::optional<int> removed;
    } cases[] = {
        {R"({"success": true})", std::nullopt, false, std::nullopt},
        {R"({"success": "true", "message": "Requested video is removed.", "removed": "0"})", std::nullopt,
         false, 0},
        {R"({"success": "true", "removed": "3"})", std::nullopt, false, 3},
        {R"({"success": true, "removed": 2})", std::nullopt, false, 2},
        {R"({"success": "true", "removed": "many"})", std::nullopt, false, std::nullopt},
        {R"({"success": "true", "removed": "-1"})", std::nullopt, false, std::nullopt},
        {R"({"success": false, "removed": "0"})", "Error", false, std::nullopt},
        {R"({"removed": 3})", "Error", false, std::nullopt},
        {"<html>", "Error", true, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reply);
        int calls = 0;
        OptText error;
        std::optional<int> removed = -100;
        // A camera the client does not list is still asked for.
        ASSERT_EQ(client->removeRecordedVideo(8, kMarch5, kMarch5 + 3600.7,
                                              [&](const OptText& e, std::optional<int> files) {
                                                  ++calls;
                                                  error = e;
                                                  removed = files;
                                              }),
                  0);
        EXPECT_EQ(last()->httpMethod(), "DELETE");
        EXPECT_EQ(
            last()->stringRequest(),
            std::string(kBase) + "video/rec/video/8?start=2019-03-05T10:00:00Z&end=2019-03-05T11:00:00Z");
        const std::size_t alertsBefore = alerts->shown.size();
        reply(k.reply);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(error, k.error);
        EXPECT_EQ(removed, k.removed);
        EXPECT_EQ(alerts->shown.size(), alertsBefore + (k.alert ? 1 : 0));
    }
}

// ---- Time zones ----

TEST_F(RecorderClientMedia, TimeZonesAreTheRecordersSchedules) {
    std::vector<std::string> names;
    int calls = 0;
    ASSERT_EQ(client->listTimezones([&](const Bridge::RecorderReply& reply) {
        ++calls;
        if (reply.list)
            for (const Container* c : reply.list->getChildren())
                names.push_back(c->getParam(ParamName::Name, false));
    }),
              0);
    EXPECT_EQ(last()->stringRequest(), std::string(kBase) + "schedule");
    last()->setAllResponseHeaderFields({{"Content-Type", "application/json"}});
    reply(R"([{"id": "1", "Name": "Europe/Berlin"}, {"id": "2", "Name": "UTC"}])");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(names, (std::vector<std::string>{"Europe/Berlin", "UTC"}));
}

// ---- Camera pictures ----

TEST_F(RecorderClientMedia, EachCamerasPictureIsAskedForOnceAndReported) {
    Container* camera = client->container()->getChild(0);
    client->requestThumbImage(camera);
    client->requestThumbImage(camera);
    ASSERT_EQ(loaders->made.size(), 1u);
    EXPECT_EQ(last()->stringRequest(), std::string(kBase) + "video/live/image/3?a=a");
    EXPECT_EQ(camera->getParamInt(ParamName::IsThumbRequested, false), 1);
    last()->completeWith(Bridge::Testing::jpegBytes());
    ASSERT_EQ(manager->thumbs, std::vector<Container*>{camera});
    ASSERT_TRUE(camera->getSample());
    EXPECT_EQ(camera->getSample()->getSize(), Bridge::Testing::jpegBytes().size());

    // A reply without a picture is still reported; an empty one is not.
    Container* other = client->container()->getChild(1);
    client->requestThumbImage(other);
    last()->completeWith(mediaBytes("no picture here"));
    EXPECT_EQ(manager->thumbs.size(), 2u);
    EXPECT_FALSE(other->getSample());
    other->setParamInt(ParamName::IsThumbRequested, 0);
    client->requestThumbImage(other);
    last()->completeWith({});
    EXPECT_EQ(manager->thumbs.size(), 2u);
    EXPECT_EQ(logged("CLIC: zero sample"), 1);
}

TEST_F(RecorderClientMedia, NoPictureIsAskedForOfflineOrKeptForACameraThatLeft) {
    client->setParamValue(ParamName::IsOffline, "1");
    client->requestThumbImage(client->container()->getChild(0));
    client->requestThumbImage(nullptr);
    EXPECT_TRUE(loaders->made.empty());

    client->setParamValue(ParamName::IsOffline, "0");
    AutoContainer camera(client->container()->getChild(1));
    client->requestThumbImage(camera.get());
    ASSERT_EQ(loaders->made.size(), 1u);
    client->container()->removeChild(camera.get());
    last()->completeWith(Bridge::Testing::jpegBytes());
    EXPECT_TRUE(manager->thumbs.empty());
    EXPECT_FALSE(camera->getSample());
    // A failed request has no handler: the mark stays.
    client->container()->getChild(0)->setParamInt(ParamName::IsThumbRequested, 0);
    client->requestThumbImage(client->container()->getChild(0));
    last()->fail();
    EXPECT_TRUE(manager->thumbs.empty());
    EXPECT_EQ(client->container()->getChild(0)->getParamInt(ParamName::IsThumbRequested, false), 1);
    EXPECT_EQ(client->loaderCount(), 0u);
}

}  // namespace
