#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Event/EventManager.h"
#include "QVLib/Util/Log.h"

namespace QVLib {
namespace {

struct InsertCall {
    int32_t device;
    uint64_t ticks;
    int32_t type;
    std::optional<std::string> overlay;
};

class FakeStore : public IEventStore {
  public:
    int insert(int32_t device, uint64_t startTicks, int32_t type, const std::optional<std::string>& overlay,
               int32_t& outId) override {
        inserts.push_back({device, startTicks, type, overlay});
        if (result != 0) return result;
        outId = nextId++;
        return 0;
    }
    int saveImage(int32_t eventId, const VideoSample* jpeg) override {
        images.emplace_back(eventId, jpeg);
        return 0;
    }
    int result = 0;
    int32_t nextId = 41;
    std::vector<InsertCall> inserts;
    std::vector<std::pair<int32_t, const VideoSample*>> images;
};

class FakeEncoder : public IThumbnailEncoder {
  public:
    int resizeToJpeg(const AutoVideoSample& in, AutoVideoSample& out, int width, int height,
                     double quality) override {
        ++calls;
        input = in.get();
        this->width = width;
        this->height = height;
        this->quality = quality;
        if (result != 0) return result;
        const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
        out = VideoSample::create(jpeg, sizeof jpeg, VideoSample::kJpeg, nullptr, width, height);
        produced = out.get();
        return 0;
    }
    int result = 0;
    int calls = 0;
    const VideoSample* input = nullptr;
    const VideoSample* produced = nullptr;
    int width = 0;
    int height = 0;
    double quality = 0;
};

class RecordingListener : public IEventDelegate {
  public:
    void onEvent(const EventRecord& record) override { received.push_back(record); }
    std::vector<EventRecord> received;
};

class NullSink : public ILogSink {
  public:
    void write(const char*, int, const char*, const char*) override {}
};

class SaveEventTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setLogSink(std::make_shared<NullSink>());
        manager.setEventStore(store);
        manager.setThumbnailEncoder(encoder);
        manager.addListener(listener);
    }
    void TearDown() override { setLogSink(nullptr); }

    static AutoVideoSample picture() { return VideoSample::createRgb24Sample(640, 480, nullptr); }

    Recorder::EventManager manager;
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    std::shared_ptr<FakeEncoder> encoder = std::make_shared<FakeEncoder>();
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

TEST_F(SaveEventTest, InsertsWithTheCompactRectangleText) {
    EventRecord record(4, 3000, *QVLib::makeSystemClock());
    record.addRect(Rect{0.1f, 0.2f, 0.3f, 0.4f});
    ASSERT_EQ(saveEvent(manager, record), 0);
    ASSERT_EQ(store->inserts.size(), 1u);
    EXPECT_EQ(store->inserts[0].device, 4);
    EXPECT_EQ(store->inserts[0].ticks, record.startTime);
    EXPECT_EQ(store->inserts[0].type, 3000);
    EXPECT_EQ(store->inserts[0].overlay, record.rectsToText());
    EXPECT_EQ(record.id, 41);

    EventRecord plain(4, 3001, *QVLib::makeSystemClock());
    ASSERT_EQ(saveEvent(manager, plain), 0);
    EXPECT_FALSE(store->inserts[1].overlay.has_value());
    ASSERT_EQ(listener->received.size(), 2u);
    EXPECT_EQ(listener->received[1].id, 42);
}

struct PictureCase {
    const char* name;
    int32_t type;
    int encoderResult;
    bool thumbnail;  // a thumbnail is stored, announced and kept
};

TEST_F(SaveEventTest, PictureTable) {
    const std::vector<PictureCase> cases = {
        {"an opening event gets a thumbnail", 2000, 0, true},
        {"a reconnection gets a thumbnail", 101, 0, true},
        {"a closing event keeps its picture for the listeners only", 2001, 0, false},
        {"a failed thumbnail leaves the picture for the listeners only", 3000, -1, false},
    };
    for (const PictureCase& c : cases) {
        *store = FakeStore();
        *encoder = FakeEncoder();
        encoder->result = c.encoderResult;
        listener->received.clear();

        EventRecord record(1, c.type, *QVLib::makeSystemClock());
        AutoVideoSample full = picture();
        record.image = full;
        ASSERT_EQ(saveEvent(manager, record), 0) << c.name;
        ASSERT_EQ(listener->received.size(), 1u) << c.name;
        const VideoSample* announced = listener->received[0].image.get();
        if (c.thumbnail) {
            EXPECT_EQ(encoder->input, full.get()) << c.name;
            EXPECT_EQ(encoder->width, 240) << c.name;
            EXPECT_EQ(encoder->height, 180) << c.name;
            EXPECT_DOUBLE_EQ(encoder->quality, 0.4) << c.name;
            ASSERT_EQ(store->images.size(), 1u) << c.name;
            EXPECT_EQ(store->images[0].first, record.id) << c.name;
            EXPECT_EQ(store->images[0].second, encoder->produced) << c.name;
            EXPECT_EQ(announced, encoder->produced) << c.name;
            EXPECT_EQ(record.image.get(), encoder->produced) << c.name;
        } else {
            EXPECT_TRUE(store->images.empty()) << c.name;
            EXPECT_EQ(announced, full.get()) << c.name;
            EXPECT_FALSE(record.image) << c.name;
        }
    }
}

TEST_F(SaveEventTest, WithoutEncoderTheListenersGetThePicture) {
    manager.setThumbnailEncoder(nullptr);
    EventRecord record(1, 2000, *QVLib::makeSystemClock());
    AutoVideoSample full = picture();
    record.image = full;
    ASSERT_EQ(saveEvent(manager, record), 0);
    EXPECT_TRUE(store->images.empty());
    ASSERT_EQ(listener->received.size(), 1u);
    EXPECT_EQ(listener->received[0].image.get(), full.get());
    EXPECT_FALSE(record.image);
}

// An event the catalogue cannot store still reaches the listeners (mail,
// push), with id 0 and its thumbnail, but no picture is stored for it.
TEST_F(SaveEventTest, FailedInsertStoresNoPictureButAnnounces) {
    store->result = 19;  // SQLITE_CONSTRAINT
    EventRecord record(1, 2000, *QVLib::makeSystemClock());
    record.id = 7;
    record.image = picture();
    EXPECT_EQ(saveEvent(manager, record), 19);
    EXPECT_EQ(record.id, 0);
    EXPECT_TRUE(store->images.empty());
    ASSERT_EQ(listener->received.size(), 1u);
    EXPECT_EQ(listener->received[0].id, 0);
    EXPECT_EQ(listener->received[0].image.get(), encoder->produced);

    manager.setEventStore(nullptr);
    EventRecord closing(1, 2001, *QVLib::makeSystemClock());
    EXPECT_EQ(saveEvent(manager, closing), -1);
    ASSERT_EQ(listener->received.size(), 2u);
    EXPECT_EQ(listener->received[1].type, 2001);
    EXPECT_EQ(listener->received[1].id, 0);
}

// Adds a listener and removes itself while being called.
class SelfRemovingListener : public IEventDelegate {
  public:
    SelfRemovingListener(Recorder::EventManager& manager, std::vector<int>& order,
                         std::shared_ptr<IEventDelegate> extra)
        : manager_(manager), order_(order), extra_(std::move(extra)) {}
    void onEvent(const EventRecord&) override {
        order_.push_back(1);
        manager_.removeListener(this);
        manager_.addListener(extra_);
    }

  private:
    Recorder::EventManager& manager_;
    std::vector<int>& order_;
    std::shared_ptr<IEventDelegate> extra_;
};

class OrderListener : public IEventDelegate {
  public:
    OrderListener(std::vector<int>& order, int mark) : order_(order), mark_(mark) {}
    void onEvent(const EventRecord&) override { order_.push_back(mark_); }

  private:
    std::vector<int>& order_;
    int mark_;
};

TEST(EventManager, ListenersInOrderOnACopyOfTheList) {
    Recorder::EventManager manager;
    std::vector<int> order;
    auto late = std::make_shared<OrderListener>(order, 3);
    auto self = std::make_shared<SelfRemovingListener>(manager, order, late);
    auto second = std::make_shared<OrderListener>(order, 2);
    manager.addListener(self);
    manager.addListener(second);
    manager.addListener(second);

    manager.announce(EventRecord(1, 3000, *QVLib::makeSystemClock()));
    // The list taken before the calls: the removed listener was still called
    // once, the added one not yet.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 2}));
    order.clear();
    manager.announce(EventRecord(1, 3000, *QVLib::makeSystemClock()));
    EXPECT_EQ(order, (std::vector<int>{2, 2, 3}));

    manager.removeListener(second.get());
    EXPECT_EQ(manager.getListeners().size(), 1u);
}

}  // namespace
}  // namespace QVLib
