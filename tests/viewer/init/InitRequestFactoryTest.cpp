// The recorder's picture time stamp and the choice of readers by device API.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVLib/Container/FakeApi.h"
#include "viewer/init/InitRequestFactory.h"

namespace Viewer {
namespace {

// A JPEG start with the stamp segment: FF D8, FF E1, length, "QVTI" + text.
std::vector<uint8_t> stamped(const std::string& text, int lengthByte, std::size_t markerShift = 0) {
    std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, static_cast<uint8_t>(lengthByte)};
    bytes.insert(bytes.end(), markerShift, 0x00);
    const std::string segment = "QVTI" + text;
    bytes.insert(bytes.end(), segment.begin(), segment.end());
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
}

TEST(VelmoraNvrTimeParser, ReadsTheStampOnlyWhereTheFormatPutsIt) {
    const std::string text = "2018-01-01T00:00:00.000Z";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
    } cases[] = {
        {"stamp at byte 6", stamped(text, 30), 0},
        {"stamp at byte 7", stamped(text, 30, 1), -1},
        {"length byte 5", stamped(text, 5), -1},
        {"length beyond the picture", stamped(text, 200), -1},
        {"unreadable time", stamped("2018-13-45T99:00:00.000Z", 30), -1},
        {"no stamp", std::vector<uint8_t>(64, 0xFF), -1},
    };
    VelmoraNvrTimeParser parser;
    for (const Case& c : cases) {
        double time = 42.0;
        EXPECT_EQ(parser.parseStreamTime(nullptr, 0, c.bytes.data(), c.bytes.size(), &time), c.result)
            << c.name;
        EXPECT_EQ(time, c.result == 0 ? 536457600.0 : 42.0) << c.name;
    }
}

TEST(QVInitRequestFactory, OnlyTheRecorderApiHasATimeParser) {
    QVLib::Testing::FakeApi recorder(2, "Recorder");
    QVLib::Testing::FakeApi camera(1, "Camera");
    QVInitRequestFactory factory(&recorder);
    auto first = factory.timeParserForApi(&recorder);
    auto second = factory.timeParserForApi(&recorder);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(factory.timeParserForApi(&camera), nullptr);
    EXPECT_EQ(factory.timeParserForApi(nullptr), nullptr);
    EXPECT_EQ(QVInitRequestFactory(nullptr).timeParserForApi(nullptr), nullptr);
}

}  // namespace
}  // namespace Viewer
