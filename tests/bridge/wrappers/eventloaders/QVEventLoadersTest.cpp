#include "bridge/wrappers/eventloaders/QVEventLoaders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVLib/Container/FakeApi.h"
#include "bridge/streams/FakeLoaders.h"
#include "support/LogCapture.h"

namespace {

using Bridge::LoaderError;
using Bridge::QVEventLoader;
using Bridge::QVEventRecord;
using Bridge::Testing::FakeLoaderFactory;

std::vector<uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

struct Delegate : Bridge::QVEventLoaderDelegate {
    void eventLoaderLoadedEvents(QVEventLoader&,
                                 const std::vector<std::shared_ptr<QVEventRecord>>& list) override {
        loads.push_back(list);
    }
    void eventLoaderFailedWithError(QVEventLoader&, const LoaderError& error) override {
        errors.push_back(error);
    }
    std::vector<std::vector<std::shared_ptr<QVEventRecord>>> loads;
    std::vector<LoaderError> errors;
};

struct Recorder {
    QVLib::Testing::FakeApi api{QVLib::RecorderKind, "Recorder"};
    QVLib::AutoContainer server = QVLib::Container::create();
    Recorder() {
        api.putRequest(QVEventLoader::kEventsRequest,
                       QVLib::Request("http://{3}:{9}/qvnvr/events?start={23}&duration={24}", "", nullptr, 0,
                                      QVLib::Request::ModeOne, QVLib::Request::MethodGet));
        server->setApi(&api);
        server->setParam(QVLib::ParamName::Address, "10.0.0.5");
        server->setParam(QVLib::ParamName::Port, "8080");
    }
};

const Bridge::Date kFrom = *Bridge::dateFrom3339Z("2026-12-14T10:00:00Z");

TEST(ViewerEventLoader, AWindowIsAskedInWholeSecondsAndItsEventsHandedOver) {
    Recorder recorder;
    FakeLoaderFactory factory;
    Delegate delegate;
    QVLib::Testing::ScopedLogCapture log;
    auto loader = QVEventLoader::create(factory, recorder.server.get(), &delegate);
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(QVEventLoader::create(factory, nullptr, &delegate), nullptr);
    EXPECT_EQ(QVEventLoader::count(), 9);

    ASSERT_EQ(loader->loadEventsFrom(kFrom, 90.7), 0);
    ASSERT_EQ(factory.made.size(), 1u);
    EXPECT_EQ(factory.last()->stringRequest(),
              "http://10.0.0.5:8080/qvnvr/events?start=2026-12-14T10:00:00Z&duration=90");
    EXPECT_EQ(factory.last()->connects, 1);

    factory.last()->completeWith(
        bytes(R"([{"time":"2026-12-14T10:00:01.000Z","type":"3000","id":"1","device":"2"},)"
              R"({"time":"2026-12-14T10:00:02.000Z","type":"3000","device":"2"},)"
              R"({"time":"2026-12-14T10:00:03.500Z","type":"3001","id":"3","device":"2"}])"));
    ASSERT_EQ(delegate.loads.size(), 1u);
    ASSERT_EQ(delegate.loads[0].size(), 2u);
    EXPECT_EQ(delegate.loads[0][0]->eventId(), 1);
    EXPECT_EQ(delegate.loads[0][1]->type(), 3001);
    EXPECT_TRUE(log.logged("failed to parse event"));

    ASSERT_EQ(loader->loadEventsFrom(kFrom, 60), 0);
    factory.last()->completeWith(bytes("[]"));
    ASSERT_EQ(delegate.loads.size(), 2u);
    EXPECT_TRUE(delegate.loads[1].empty());
    EXPECT_TRUE(delegate.errors.empty());
}

TEST(ViewerEventLoader, RepliesThatAreNotListsAndFailuresReachTheDelegateAsErrors) {
    Recorder recorder;
    FakeLoaderFactory factory;
    Delegate delegate;
    QVLib::Testing::ScopedLogCapture log;
    auto loader = QVEventLoader::create(factory, recorder.server.get(), &delegate);
    for (const char* reply : {R"({"time":"x"})", "not json", "\"text\"", "{}"}) {
        ASSERT_EQ(loader->loadEventsFrom(kFrom, 10), 0);
        factory.last()->completeWith(bytes(reply));
    }
    EXPECT_EQ(delegate.errors.size(), 4u);
    EXPECT_EQ(log.calls().size(), 4u);
    EXPECT_TRUE(log.logged("response is not JSON"));

    ASSERT_EQ(loader->loadEventsFrom(kFrom, 10), 0);
    factory.last()->fail();
    EXPECT_EQ(delegate.errors.size(), 5u);
    EXPECT_TRUE(delegate.loads.empty());
}

TEST(ViewerEventLoader, ANewWindowOrACloseSilencesTheRequestBefore) {
    Recorder recorder;
    FakeLoaderFactory factory;
    Delegate delegate;
    auto loader = QVEventLoader::create(factory, recorder.server.get(), &delegate);
    ASSERT_EQ(loader->loadEventsFrom(kFrom, 10), 0);
    auto first = factory.last();
    ASSERT_EQ(loader->loadEventsFrom(kFrom, 20), 0);
    EXPECT_EQ(first->cancels, 1);
    EXPECT_FALSE(first->hasDelegate());
    first->completeWith(bytes("[]"));
    first->fail();
    EXPECT_TRUE(delegate.loads.empty());
    EXPECT_TRUE(delegate.errors.empty());

    auto second = factory.last();
    loader->close();
    EXPECT_EQ(second->cancels, 1);
    second->completeWith(bytes("[]"));
    EXPECT_TRUE(delegate.loads.empty());
    EXPECT_EQ(loader->delegate(), nullptr);
    EXPECT_EQ(loader->loadEventsFrom(kFrom, 10), -1) << "a closed loader has no server";

    // A server whose API has no events request.
    QVLib::Testing::FakeApi camera(QVLib::IpCameraKind, "Camera");
    QVLib::AutoContainer plain = QVLib::Container::create();
    plain->setApi(&camera);
    QVLib::Testing::ScopedLogCapture log;
    auto other = QVEventLoader::create(factory, plain.get(), &delegate);
    EXPECT_EQ(other->loadEventsFrom(kFrom, 10), -1);
    EXPECT_TRUE(log.logged("could not find GetEvents api"));
    EXPECT_EQ(Bridge::QVLiveEventsFactory::createLiveEventClient(plain.get(), nullptr), nullptr);
}

struct Reports : Bridge::QVIEventDelegate {
    void eventStarted(void* sender, int type, QVLib::VideoSample*,
                      const std::vector<QRectF>& rects) override {
        log.push_back("start " + std::to_string(type) + " at " + std::to_string(now()) + " rects " +
                      std::to_string(rects.size()) + (sender == this ? "" : " wrong sender"));
    }
    void eventEnded(void* sender, int type) override {
        log.push_back("end " + std::to_string(type) + " at " + std::to_string(now()) +
                      (sender == this ? "" : " wrong sender"));
    }
    long now() const { return static_cast<long>(elapsed); }
    std::vector<std::string> log;
    long elapsed = 0;  // ms, kept by the test
};

class DebounceFilter : public ::testing::Test {
  protected:
    void advance(long ms) {
        for (long i = 0; i < ms; i += 100) {
            reports.elapsed += 100;
            timers.advance(std::chrono::milliseconds(100));
        }
    }
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    Platform::ManualTimerService timers{clock};
    Reports reports;
};

TEST_F(DebounceFilter, ABurstGivesOneStartAndOneEndAtTheFirstTickAfterTheQuietTime) {
    Bridge::QVEventDebounceFilter filter(timers, 3000, 3.0, &reports);
    filter.setDelegate(&reports);
    filter.startEventWithRects({QRectF(0, 0, 1, 1)}, nullptr);
    advance(500);
    filter.startEventWithRects({}, nullptr);
    advance(1500);
    filter.startEventWithRects({}, nullptr);
    EXPECT_TRUE(filter.isInEvent());
    advance(6000);
    EXPECT_EQ(reports.log, (std::vector<std::string>{"start 3000 at 0 rects 1", "end 3001 at 5000"}));
    EXPECT_FALSE(filter.isInEvent());
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(DebounceFilter, ForcedEndsAndResets) {
    Bridge::QVEventDebounceFilter filter(timers, 2000, 3.0, &reports);
    filter.setDelegate(&reports);
    filter.forceEndEvent();
    EXPECT_TRUE(reports.log.empty());
    filter.startEventWithRects({}, nullptr);
    advance(1000);
    filter.forceEndEvent();
    advance(10000);
    EXPECT_EQ(reports.log, (std::vector<std::string>{"start 2000 at 0 rects 0", "end 2001 at 1000"}));

    reports.log.clear();
    filter.startEventWithRects({}, nullptr);
    filter.reset();
    advance(10000);
    EXPECT_EQ(reports.log, (std::vector<std::string>{"start 2000 at 11000 rects 0"}));
    EXPECT_FALSE(filter.isInEvent());
    {
        Bridge::QVEventDebounceFilter gone(timers, 2000, 3.0, &reports);
        gone.startEventWithRects({}, nullptr);
    }
    EXPECT_EQ(timers.pendingCount(), 0u) << "a filter destroyed leaves no tick behind";
}

}  // namespace
