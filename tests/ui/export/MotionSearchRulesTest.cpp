#include "ui/export/MotionSearchRules.h"

#include <QJsonDocument>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <string>

#include "QVLib/Util/Time.h"

namespace {

using Ui::Export::MotionSearchQuery;

QVariantMap parsed(const std::string& body) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).toVariant().toMap();
}

double at(const char* text) {
    return QVLib::Time::from3339(text)->getCFAbsoluteTime();
}

MotionSearchQuery query() {
    MotionSearchQuery q;
    q.cameraId = "7";
    q.startTime = at("2026-12-15T10:00:00.250Z");
    q.endTime = at("2026-12-16T10:00:00Z");
    q.sensitivityIndex = 3;
    return q;
}

TEST(MotionSearchBodyTest, FieldsAsTheRecorderReadsThem) {
    const QVariantMap body = parsed(Ui::Export::motionSearchBody(query()));
    EXPECT_EQ(body.value("camera").typeId(), QMetaType::QString);
    EXPECT_EQ(body.value("camera").toString(), "7");
    EXPECT_EQ(body.value("start").toString(), "2026-12-15T10:00:00.250Z");
    EXPECT_EQ(body.value("end").toString(), "2026-12-16T10:00:00.000Z");
    EXPECT_EQ(body.value("sensitivity").toInt(), 3);
    EXPECT_FALSE(body.value("sensitivity").typeId() == QMetaType::QString);
}

TEST(MotionSearchBodyTest, ScheduleAndPolygonsOnlyWhenChosen) {
    const Ui::Export::Polygons square{{{0.1F, 0.2F}, {0.5F, 0.2F}, {0.5F, 0.6F}}};
    struct Case {
        const char* name;
        std::optional<int> schedule;
        bool whole;
        Ui::Export::Polygons polygons;
        bool hasSchedule;
        bool hasPolygons;
    };
    const Case cases[] = {
        {"whole picture, polygons drawn", std::nullopt, true, square, false, false},
        {"regions, none drawn", std::nullopt, false, {}, false, false},
        {"regions drawn", std::nullopt, false, square, false, true},
        {"schedule chosen", 4, true, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionSearchQuery q = query();
        q.scheduleId = c.schedule;
        q.useWholeScreen = c.whole;
        q.polygons = c.polygons;
        const QVariantMap body = parsed(Ui::Export::motionSearchBody(q));
        EXPECT_EQ(body.contains("schedule"), c.hasSchedule);
        EXPECT_EQ(body.contains("polygons"), c.hasPolygons);
        if (c.hasSchedule) {
            EXPECT_EQ(body.value("schedule").toInt(), *c.schedule);
        }
        if (c.hasPolygons) {
            const QVariantList polygons = body.value("polygons").toList();
            ASSERT_EQ(polygons.size(), 1);
            const QVariantList points = polygons[0].toMap().value("points").toList();
            ASSERT_EQ(points.size(), 3);
            EXPECT_FLOAT_EQ(points[2].toMap().value("x").toFloat(), 0.5F);
            EXPECT_FLOAT_EQ(points[2].toMap().value("y").toFloat(), 0.6F);
        }
    }
}

TEST(MotionSearchPollTest, ProgressCompletionAndEvents) {
    QVariantMap reply{{"first", "2026-12-16T10:00:00.000Z"},
                      {"last", "2026-12-16T11:00:00.000Z"},
                      {"current", "2026-12-16T10:15:00.000Z"},
                      {"completed", "false"},
                      {"eventCount", "2"},
                      {"events", QVariantList{QVariantMap{{"id", "1"}}, QVariantMap{{"id", "2"}}}}};
    std::optional<Ui::Export::MotionSearchPoll> poll = Ui::Export::readMotionSearchPoll(reply);
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->progress, 250);
    EXPECT_FALSE(poll->completed);
    EXPECT_EQ(poll->events.size(), 2);
    EXPECT_DOUBLE_EQ(poll->currentTime, at("2026-12-16T10:15:00Z"));

    reply["completed"] = "true";
    reply.remove("events");
    poll = Ui::Export::readMotionSearchPoll(reply);
    ASSERT_TRUE(poll);
    EXPECT_TRUE(poll->completed);
    EXPECT_TRUE(poll->events.isEmpty());

    // Each of the four members is needed; a time that does not read counts
    // as missing.
    for (const char* key : {"first", "last", "current", "eventCount"}) {
        SCOPED_TRACE(key);
        QVariantMap partial = reply;
        partial.remove(key);
        EXPECT_FALSE(Ui::Export::readMotionSearchPoll(partial));
    }
    QVariantMap badTime = reply;
    badTime["current"] = "soon";
    EXPECT_FALSE(Ui::Export::readMotionSearchPoll(badTime));
    EXPECT_FALSE(Ui::Export::readMotionSearchPoll(QVariantList{}));
}

TEST(MotionSearchPollTest, ProgressInThousandths) {
    struct Case {
        double first, last, current;
        int progress;
    };
    const Case cases[] = {
        {0, 3, 1, 333},                                                              // truncated
        {0, 3, 2, 666}, {10, 20, 10, 0},    {10, 20, 20, 1000}, {10, 20, 25, 1000},  // kept within 0 to 1000
        {10, 20, 5, 0}, {10, 10, 10, 1000},  // a span without length: done once reached
        {10, 10, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(Ui::Export::searchProgress(c.first, c.last, c.current), c.progress);
    }
}

TEST(MotionSearchPollTest, Texts) {
    EXPECT_STREQ(Ui::Export::kTitleIdle, "Scan Recorded Video for Motion");
    EXPECT_STREQ(Ui::Export::kButtonStart, "Scan for Motion");
    EXPECT_STREQ(Ui::Export::kButtonStop, "Stop Scanning");
    EXPECT_STREQ(Ui::Export::kTitleFailed, "Motion Search failed. Please try again later.");
    EXPECT_STREQ(Ui::Export::kTitleComplete, "Scan complete.");
    const double t = at("2026-12-16T10:15:00Z");
    EXPECT_EQ(
        Ui::Export::scanningTitle(t),
        QString("Scanning: ") + QString::fromStdString(QVLib::Time::fromCFAbsoluteTime(t).toLocalString()));
}

}  // namespace
