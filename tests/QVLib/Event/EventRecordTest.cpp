#include "QVLib/Event/EventRecord.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"

namespace QVLib {
namespace {

constexpr uint64_t kRecordSecond = Time::kTicksPerSecond;
constexpr uint64_t kBase = Time::kOffset2001 + 1000 * kRecordSecond;

TEST(EventRecord, TypeNames) {
    const std::vector<std::pair<int32_t, std::string>> table = {
        {100, "Disconnected"},
        {101, "Connected"},
        {106, "Access is Denied"},
        {107, "Access is Restored"},
        {200, "User Event"},
        {201, "User Event Restored"},
        {2000, "Camera Motion Detected"},
        {2001, "Camera Motion Restored"},
        {3000, "Motion Detected"},
        {3001, "Motion Restored"},
        {3002, "Face Detected"},
        {3003, "Face Detection Restored"},
        {4001, "Camera Added"},
        {4003, "Camera Updated"},
        {4005, "Camera Removed"},
        {102, "Unknown Event"},
        {0, "Unknown Event"},
        {-1, "Unknown Event"},
    };
    for (const auto& [code, name] : table) EXPECT_EQ(getEventTypeName(code), name) << code;
}

EventRecord makeRecord(int32_t device, int32_t type, uint64_t start) {
    EventRecord r;
    r.device = device;
    r.type = type;
    r.startTime = start;
    return r;
}

struct Expected {
    int32_t device;
    int32_t type;
    uint64_t start;
    uint64_t end;
};

struct MergeCase {
    const char* name;
    std::vector<EventRecord> rows;
    std::vector<Expected> expected;
};

TEST(EventRecord, MergingTable) {
    const std::vector<MergeCase> cases = {
        {"a close 30 s after the open ends it there",
         {makeRecord(5, 3000, kBase), makeRecord(5, 3001, kBase + 30 * kRecordSecond)},
         {{5, 3000, kBase, kBase + 30 * kRecordSecond}}},
        {"a close exactly 600 s after still ends it there",
         {makeRecord(5, 3000, kBase), makeRecord(5, 3001, kBase + 600 * kRecordSecond)},
         {{5, 3000, kBase, kBase + 600 * kRecordSecond}}},
        {"a close 700 s after caps the span at 600 s",
         {makeRecord(5, 3000, kBase), makeRecord(5, 3001, kBase + 700 * kRecordSecond)},
         {{5, 3000, kBase, kBase + 600 * kRecordSecond}}},
        {"a close before its open also gets the cap",
         {makeRecord(5, 3000, kBase), makeRecord(5, 3001, kBase - kRecordSecond)},
         {{5, 3000, kBase, kBase + 600 * kRecordSecond}}},
        {"a close of another device is a record of its own",
         {makeRecord(5, 3000, kBase), makeRecord(6, 3001, kBase + kRecordSecond)},
         {{5, 3000, kBase, 0}, {6, 3001, kBase + kRecordSecond, 0}}},
        {"101 closes 100",
         {makeRecord(1, 100, kBase), makeRecord(1, 101, kBase + 5 * kRecordSecond)},
         {{1, 100, kBase, kBase + 5 * kRecordSecond}}},
        {"4001 has no opening event and is always appended",
         {makeRecord(1, 4001, kBase), makeRecord(1, 4001, kBase + kRecordSecond)},
         {{1, 4001, kBase, 0}, {1, 4001, kBase + kRecordSecond, 0}}},
        {"the latest open of the device is closed",
         {makeRecord(5, 3000, kBase), makeRecord(5, 3000, kBase + 10 * kRecordSecond),
          makeRecord(5, 3001, kBase + 12 * kRecordSecond)},
         {{5, 3000, kBase, 0}, {5, 3000, kBase + 10 * kRecordSecond, kBase + 12 * kRecordSecond}}},
        {"another type's close does not match",
         {makeRecord(5, 3000, kBase), makeRecord(5, 3003, kBase + kRecordSecond)},
         {{5, 3000, kBase, 0}, {5, 3003, kBase + kRecordSecond, 0}}},
    };
    for (const MergeCase& c : cases) {
        EventList list;
        for (const EventRecord& row : c.rows) appendEvent(row, list);
        ASSERT_EQ(list.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].device, c.expected[i].device) << c.name;
            EXPECT_EQ(list[i].type, c.expected[i].type) << c.name;
            EXPECT_EQ(list[i].startTime, c.expected[i].start) << c.name;
            EXPECT_EQ(list[i].endTime, c.expected[i].end) << c.name;
        }
    }
}

TEST(EventRecord, CompactRectangleText) {
    EventRecord r;
    EXPECT_EQ(r.rectsToText(), "");
    r.addRect(Rect{0.1f, 0.2f, 0.3f, 0.4f});
    EXPECT_EQ(r.rectsToText(), R"({"rects":[{"x":"0.1000","y":"0.2000","w":"0.3000","h":"0.4000"}]})");
    r.addRect(makeRect(Point{0.0f, 1.0f}, Size{0.55556f, 0.00004f}));
    EXPECT_EQ(r.rectsToText(), R"({"rects":[{"x":"0.1000","y":"0.2000","w":"0.3000","h":"0.4000"},)"
                               R"({"x":"0.0000","y":"1.0000","w":"0.5556","h":"0.0000"}]})");
    EXPECT_TRUE(r.hasRects());
    r.clearRects();
    EXPECT_FALSE(r.hasRects());
    EXPECT_EQ(r.rectsToText(), "");
}

struct Row {
    int32_t channelKey;
    double time;
    int32_t type;
    int32_t id;
    std::string overlay;
};

TEST(EventRecord, FromTableRow) {
    const EventRecord r(Row{7, 1.5e17 + 0.9, 3000, 42, "ignored"});
    EXPECT_EQ(r.device, 7);
    EXPECT_EQ(r.type, 3000);
    EXPECT_EQ(r.id, 42);
    EXPECT_EQ(r.startTime, static_cast<uint64_t>(1.5e17));
    EXPECT_EQ(r.endTime, 0u);
    EXPECT_FALSE(r.image);
    EXPECT_FALSE(r.hasRects());
    // A damaged time cannot make the conversion undefined.
    EXPECT_EQ(EventRecord(Row{1, -5.0, 1, 1, ""}).startTime, 0u);
    EXPECT_EQ(EventRecord(Row{1, std::nan(""), 1, 1, ""}).startTime, 0u);
    EXPECT_EQ(EventRecord(Row{1, 1e30, 1, 1, ""}).startTime, std::numeric_limits<uint64_t>::max());
}

TEST(EventRecord, NewRecordStartsAtItsClocksNow) {
    const ManualClock clock(Time(Time::kOffset1970 + 1'700'000'000ull * Time::kTicksPerSecond));
    const EventRecord r(3, 2000, clock);
    EXPECT_EQ(r.startTime, clock.now().getTicks());
    EXPECT_EQ(r.device, 3);
    EXPECT_EQ(r.type, 2000);
    EXPECT_EQ(r.id, 0);
}

}  // namespace
}  // namespace QVLib
