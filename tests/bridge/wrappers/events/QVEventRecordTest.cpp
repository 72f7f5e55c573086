#include "bridge/wrappers/events/QVEventRecord.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <thread>
#include <vector>

#include "bridge/wrappers/Dates.h"
#include "bridge/wrappers/JsonParser.h"
#include "support/LogCapture.h"

namespace {

using Bridge::QVEventRecord;

QVariantMap objectOf(const char* json) {
    const std::optional<QVariant> parsed = Bridge::JsonParser::parse(QByteArray(json));
    EXPECT_TRUE(parsed.has_value()) << json;
    return parsed ? parsed->toMap() : QVariantMap();
}

TEST(ViewerEventRecord, ReadsAnEventAndWritesTheSameJsonBack) {
    QVLib::Testing::ScopedLogCapture log;
    const char* text =
        R"({"time":"2019-03-05T10:00:00.250Z","type":"3000","id":"17","device":"4","duration":"12.5",)"
        R"("overlay":{"rects":[{"x":"0.1","y":"0.2","w":"0.3","h":"0.4"},{"x":"0.1","y":"0.2","w":"0.3","h":"0.4"}]}})";
    const auto record = QVEventRecord::fromJson(objectOf(text));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->type(), 3000);
    EXPECT_EQ(record->eventId(), 17);
    EXPECT_EQ(record->deviceId(), 4);
    EXPECT_DOUBLE_EQ(record->time(), *Bridge::dateFrom3339ZWithMilliseconds("2019-03-05T10:00:00.250Z"));
    EXPECT_DOUBLE_EQ(record->duration(), 12.5);
    ASSERT_TRUE(record->rects().has_value());
    EXPECT_EQ(record->rects()->size(), 2u);

    const QString written = record->toJSONString();
    EXPECT_EQ(
        written,
        R"({"time":"2019-03-05T10:00:00.250Z","type":"3000","id":"17","device":"4","duration":"12.500000",)"
        R"("overlay":{"rects":[{"x":"0.1000","y":"0.2000","w":"0.3000","h":"0.4000"},)"
        R"({"x":"0.1000","y":"0.2000","w":"0.3000","h":"0.4000"}]}})");
    EXPECT_EQ(record->description(), written);
    const auto again = QVEventRecord::fromJson(objectOf(written.toUtf8().constData()));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->toJSONString(), written);

    // Numbers as JSON numbers; missing device and duration; no rectangles.
    const auto bare = QVEventRecord::fromJson(
        objectOf(R"({"time":"2019-03-05T10:00:00.000","type":100,"id":2,"overlay":{"rects":[]}})"));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->deviceId(), 0);
    EXPECT_EQ(bare->duration(), -1);
    EXPECT_FALSE(bare->rects().has_value());
    EXPECT_FALSE(bare->overlayString().has_value());
    EXPECT_EQ(bare->toJSONString(),
              R"({"time":"2019-03-05T10:00:00.000Z","type":"100","id":"2","device":"0"})");
    bare->setDuration(0);
    EXPECT_EQ(bare->toJSONString().indexOf("duration"), -1);
    EXPECT_TRUE(log.calls().empty());
}

TEST(ViewerEventRecord, EventsWithoutTheirKeysAreRejectedAndLogged) {
    const struct {
        const char* json;
        const char* logged;
    } cases[] = {
        {R"({"type":"3000","id":"1"})", "missing event key"},
        {R"({"time":"2019-03-05T10:00:00.250Z","type":"3000"})", "missing event key"},
        {R"({"time":"2019-03-05T10:00:00Z","type":"3000","id":"1"})", "invalid event key"},
        {R"({"time":"2019-03-05T10:00:00.250Z","type":"0","id":"1"})", "invalid event key"},
        {R"({"time":"2019-03-05T10:00:00.250Z","type":"3000","id":"none"})", "invalid event key"},
        {R"({"time":"yesterday","type":"3000","id":"1"})", "invalid event key"},
    };
    for (const auto& one : cases) {
        QVLib::Testing::ScopedLogCapture log;
        EXPECT_EQ(QVEventRecord::fromJson(objectOf(one.json)), nullptr) << one.json;
        EXPECT_TRUE(log.logged(one.logged)) << one.json;
    }
}

TEST(ViewerEventRecord, OverlayTextsAndTheirFailures) {
    QVEventRecord record(3000, 1, 10, 5);
    record.setOverlayString(R"({"rects":[{"x":0.5,"y":"0.25","w":1}]})");
    ASSERT_TRUE(record.rects().has_value());
    EXPECT_EQ(record.rects()->front(), QRectF(0.5, 0.25, 1, 0));
    EXPECT_EQ(*record.overlayString(),
              R"({"rects":[{"x":"0.5000","y":"0.2500","w":"1.0000","h":"0.0000"}]})");
    for (const char* bad : {"not json", "[1,2]", R"({"other":1})", R"({"rects":""})"}) {
        record.setOverlayString(R"({"rects":[{"x":1}]})");
        record.setOverlayString(bad);
        EXPECT_FALSE(record.rects().has_value()) << bad;
    }
}

TEST(ViewerEventRecord, ClosingEventsMergeIntoTheirOpeningOnTheSameCamera) {
    std::vector<std::shared_ptr<QVEventRecord>> list{std::make_shared<QVEventRecord>(3000, 1, 10, 1),
                                                     std::make_shared<QVEventRecord>(3000, 2, 12, 2)};
    list[0]->setDuration(99);
    QVEventRecord::mergeToArray(std::make_shared<QVEventRecord>(3001, 1, 15, 3), list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_DOUBLE_EQ(list[0]->duration(), 5);
    EXPECT_DOUBLE_EQ(list[1]->duration(), -1);
    QVEventRecord::mergeToArray(std::make_shared<QVEventRecord>(3001, 3, 16, 4), list);
    QVEventRecord::mergeToArray(std::make_shared<QVEventRecord>(3000, 2, 17, 5), list);
    EXPECT_EQ(list.size(), 4u);
    // The newest open event of the camera is the one closed.
    QVEventRecord::mergeToArray(std::make_shared<QVEventRecord>(3001, 2, 20, 6), list);
    EXPECT_DOUBLE_EQ(list[3]->duration(), 3);
    EXPECT_DOUBLE_EQ(list[1]->duration(), -1);

    EXPECT_EQ(Bridge::QVEventFriendlyName::nameForEvent(3000), "Motion Detected");
    EXPECT_EQ(Bridge::QVEventFriendlyName::nameForEvent(4003), "Camera Updated");
    EXPECT_EQ(Bridge::QVEventFriendlyName::nameForEvent(5), "Unknown Event");
}

bool isRed(QRgb p) {
    return qRed(p) > 240 && qGreen(p) < 15 && qBlue(p) < 15;
}

TEST(ViewerEventRecord, ThePictureHasItsRectanglesFramedInRedAndAPlayButton) {
    QVEventRecord record(3000, 1, 10, 5);
    EXPECT_TRUE(record.imageWithRects().isNull());
    std::vector<uint8_t> gray(640 * 480 * 3, 128);
    record.setSample(QVLib::VideoSample::createRgb24Sample(640, 480, gray.data()));
    record.setOverlayString(R"({"rects":[{"x":"0.5","y":"0.5","w":"0.25","h":"0.25"}]})");
    const QImage image = record.imageWithRects();
    ASSERT_EQ(image.size(), QSize(640, 480));
    const QString folder = QString(QV_BINARY_DIR) + "/screenshots";
    QDir().mkpath(folder);
    image.save(folder + "/event_record.png", "PNG");

    // The rectangle covers x 320..480 and, counted from the bottom, y
    // 240..360: rows 120..240 from the top. Its frame is 640 / 80 = 8 wide.
    for (QPoint p : {QPoint(317, 128), QPoint(322, 128), QPoint(450, 117), QPoint(450, 122), QPoint(478, 200),
                     QPoint(460, 238)})
        EXPECT_TRUE(isRed(image.pixel(p))) << p.x() << "," << p.y();
    for (QPoint p :
         {QPoint(312, 128), QPoint(328, 128), QPoint(450, 180), QPoint(450, 112), QPoint(600, 400)})
        EXPECT_EQ(qGray(image.pixel(p)), 128) << p.x() << "," << p.y();
    // The play button: a white triangle in the middle, a darkened disc around.
    EXPECT_GT(qGray(image.pixel(300, 240)), 240);
    EXPECT_LT(qGray(image.pixel(250, 200)), 110);
    EXPECT_GT(qGray(image.pixel(250, 200)), 60);
}

TEST(ViewerEventRecord, TextsAndPicturesReadWholeWhileAnotherThreadSetsThem) {
    QVEventRecord record(3000, 1, 10, 5);
    const QString a(200, 'a');
    const QString b(300, 'b');
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            record.setComment(i % 2 ? a : b);
            record.setRects(QVEventRecord::Rects(static_cast<std::size_t>(i % 5 + 1), QRectF(0, 0, 1, 1)));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const QString c = record.comment();
        EXPECT_TRUE(c.isEmpty() || c == a || c == b);
        const auto rects = record.rects();
        if (rects) {
            EXPECT_FALSE(rects->empty());
        }
    }
    writer.join();
}

}  // namespace
