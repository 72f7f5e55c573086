#include "QVLib/Event/EventJson.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"

namespace QVLib {
namespace {

namespace pt = boost::property_tree;

constexpr uint64_t kSecond = Time::kTicksPerSecond;
// 2001-01-01T00:00:10.250Z
constexpr uint64_t kStart = Time::kOffset2001 + 10 * kSecond + 2'500'000;

class CountingSink : public ILogSink {
  public:
    void write(const char*, int, const char*, const char*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count;
    }
    int count = 0;

  private:
    std::mutex mutex_;
};

EventRecord makeRecord() {
    EventRecord r;
    r.startTime = kStart;
    r.endTime = kStart + 30 * kSecond + 9'999'999;
    r.device = 5;
    r.type = 3000;
    r.id = 7;
    r.addRect(Rect{0.25f, 0.5f, 0.125f, 0.0625f});
    r.addRect(Rect{0.1f, 0.2f, 0.3f, 0.4f});
    return r;
}

std::vector<std::string> memberNames(const pt::ptree& tree) {
    std::vector<std::string> names;
    for (const auto& [name, value] : tree) names.push_back(name);
    return names;
}

TEST(EventJson, WritesOnlyWhatIsSet) {
    EventRecord bare;
    bare.startTime = kStart;
    EXPECT_EQ(memberNames(EventJson::toJson(bare, true)), (std::vector<std::string>{"time", "id"}));
    EXPECT_EQ(EventJson::toJsonString(bare, true), "{\"time\":\"2001-01-01T00:00:10.250Z\",\"id\":\"0\"}\n");

    const EventRecord full = makeRecord();
    EXPECT_EQ(memberNames(EventJson::toJson(full, false)),
              (std::vector<std::string>{"time", "id", "duration", "device", "type"}));
    const pt::ptree tree = EventJson::toJson(full, true);
    EXPECT_EQ(memberNames(tree),
              (std::vector<std::string>{"time", "id", "duration", "device", "type", "overlay"}));
    EXPECT_EQ(tree.get<std::string>("duration"), "30");  // whole seconds
    EXPECT_EQ(tree.get_child("overlay.rects").size(), 2u);
    // Each coordinate in its shortest form that reads back as the same float.
    std::vector<std::string> coordinates;
    for (const auto& [unused, rect] : tree.get_child("overlay.rects")) {
        for (const char* key : {"x", "y", "w", "h"}) coordinates.push_back(rect.get<std::string>(key));
    }
    EXPECT_EQ(coordinates,
              (std::vector<std::string>{"0.25", "0.5", "0.125", "0.0625", "0.1", "0.2", "0.3", "0.4"}));

    EventRecord backwards = full;
    backwards.endTime = kStart - kSecond;
    EXPECT_EQ(EventJson::toJson(backwards, false).get<std::string>("duration"), "0");
}

TEST(EventJson, ReadsBackWhatItWrites) {
    const EventRecord written = makeRecord();
    const EventRecord read = EventJson::fromJsonString(EventJson::toJsonString(written, true));
    EXPECT_EQ(read.startTime, kStart);
    EXPECT_EQ(read.endTime, kStart + 30 * kSecond);
    EXPECT_EQ(read.device, 5);
    EXPECT_EQ(read.type, 3000);
    EXPECT_EQ(read.id, 7);
    ASSERT_EQ(read.rects.size(), 2u);
    EXPECT_EQ(read.rects[1].x, 0.1f);
    EXPECT_EQ(read.rects[1].h, 0.4f);

    // Coordinates read back as the very same floats.
    EventRecord awkward = makeRecord();
    awkward.clearRects();
    awkward.addRect(Rect{1.0f / 3, 1e-7f, 0.99999994f, 0});
    const EventRecord exact = EventJson::fromJsonString(EventJson::toJsonString(awkward, true));
    ASSERT_EQ(exact.rects.size(), 1u);
    EXPECT_EQ(exact.rects[0].x, 1.0f / 3);
    EXPECT_EQ(exact.rects[0].y, 1e-7f);
    EXPECT_EQ(exact.rects[0].w, 0.99999994f);
    EXPECT_EQ(exact.rects[0].h, 0.0f);

    // Device and type 0 are not written, and read back as 0.
    EventRecord zero;
    zero.startTime = kStart;
    zero.id = 3;
    const EventRecord again = EventJson::fromJsonString(EventJson::toJsonString(zero, true));
    EXPECT_EQ(again.device, 0);
    EXPECT_EQ(again.type, 0);
    EXPECT_EQ(again.id, 3);
    EXPECT_EQ(again.endTime, 0u);
}

TEST(EventJson, ReadingTable) {
    struct Case {
        const char* name;
        const char* text;
        uint64_t end;
        int32_t device;
        int32_t type;
    };
    const std::vector<Case> cases = {
        {"numbers may be JSON numbers", R"({"time":"2001-01-01T00:00:10.250Z","id":1,"device":9,"type":100})",
         0, 9, 100},
        {"a fractional duration", R"({"time":"2001-01-01T00:00:10.250Z","id":"1","duration":"2.5"})",
         kStart + 25'000'000, 0, 0},
        {"a time with an offset", R"({"time":"2001-01-01T01:00:10.250+01:00","id":"1","type":"3001"})", 0, 0,
         3001},
    };
    for (const Case& c : cases) {
        const EventRecord r = EventJson::fromJsonString(c.text);
        EXPECT_EQ(r.startTime, kStart) << c.name;
        EXPECT_EQ(r.endTime, c.end) << c.name;
        EXPECT_EQ(r.device, c.device) << c.name;
        EXPECT_EQ(r.type, c.type) << c.name;
    }

    const std::vector<const char*> unreadable = {
        R"({"id":"1","device":"1","type":"1"})",                                        // no time
        R"({"time":"2001-01-01T00:00:10Z","device":"1","type":"1"})",                   // no id
        R"({"time":"yesterday","id":"1"})",                                             // not a time
        R"({"time":"2001-01-01T00:00:10Z","id":"1","type":"motion"})",                  // type not a number
        R"({"time":"2001-01-01T00:00:10Z","id":"99999999999"})",                        // id out of range
        R"({"time":"2001-01-01T00:00:10Z","id":"1","overlay":{"rects":[{"x":"1"}]}})",  // incomplete
                                                                                        // rectangle
        R"({"time":"2001-01-01T00:00:10Z","id":"1")",                                   // not JSON
    };
    for (const char* text : unreadable)
        EXPECT_THROW(EventJson::fromJsonString(text), pt::ptree_error) << text;
}

TEST(EventJson, ListFromJson) {
    auto sink = std::make_shared<CountingSink>();
    setLogSink(sink);
    EXPECT_TRUE(EventJson::listFromJson("").empty());
    const EventList list = EventJson::listFromJson(
        R"([{"time":"2001-01-01T00:00:10.250Z","id":"1"},{"time":"2001-01-01T00:00:10.250Z","id":"2","type":"3000"}])");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, 1);
    EXPECT_EQ(list[1].id, 2);
    EXPECT_EQ(list[1].type, 3000);
    EXPECT_EQ(sink->count, 0);

    EXPECT_TRUE(EventJson::listFromJson(R"([{"time":"2001-01-01T00:00:10Z"}])").empty());
    EXPECT_EQ(sink->count, 1);
    EXPECT_TRUE(EventJson::listFromJson("[{").empty());
    EXPECT_EQ(sink->count, 2);
    setLogSink(nullptr);
}

TEST(EventJson, CompactRectangleTextReadsBack) {
    const EventRecord written = makeRecord();
    EventRecord read;
    read.addRect(Rect{9, 9, 9, 9});
    EventJson::readRects(written.rectsToText(), read);
    ASSERT_EQ(read.rects.size(), 2u);
    EXPECT_FLOAT_EQ(read.rects[0].x, 0.25f);
    EXPECT_FLOAT_EQ(read.rects[0].h, 0.0625f);
    EXPECT_FLOAT_EQ(read.rects[1].w, 0.3f);

    EXPECT_THROW(EventJson::readRects("{\"rects\":[{\"x\":", read), pt::ptree_error);
    EXPECT_FALSE(read.hasRects());
    EXPECT_THROW(EventJson::readRects("{}", read), pt::ptree_error);
}

TEST(EventJson, RectsToJsonRepeatsTheKey) {
    EventRecord r;
    EXPECT_EQ(EventJson::rectsToJson(r), "{}");
    r.addRect(Rect{0.5f, 0.25f, 1, 0});
    r.addRect(Rect{0, 0, 0.5f, 0.5f});
    EXPECT_EQ(EventJson::rectsToJson(r),
              "{\"rects\":{\"x\":\"0.5\",\"y\":\"0.25\",\"w\":\"1\",\"h\":\"0\"},"
              "\"rects\":{\"x\":\"0\",\"y\":\"0\",\"w\":\"0.5\",\"h\":\"0.5\"}}\n");
}

}  // namespace
}  // namespace QVLib
