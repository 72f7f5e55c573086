#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include "QVLib/Container/ParamName.h"
#include "viewer/support/AppInformation.h"
#include "viewer/support/CommonStrings.h"
#include "viewer/support/Segments.h"

namespace {

using Viewer::SegmentRecord;

SegmentRecord::List segments(std::initializer_list<std::pair<double, double>> spans) {
    SegmentRecord::List out;
    for (auto [s, e] : spans) out.push_back(std::make_shared<SegmentRecord>(s, e));
    return out;
}

std::vector<std::pair<double, double>> spans(const SegmentRecord::List& list) {
    std::vector<std::pair<double, double>> out;
    for (const auto& s : list) out.emplace_back(s->start(), s->end());
    return out;
}

TEST(Segments, MergingBridgesGapsOfTenSecondsAtMost) {
    using Spans = std::vector<std::pair<double, double>>;
    EXPECT_EQ(spans(SegmentRecord::mergeSegments(segments({{0, 5}, {12, 20}, {31, 40}}))),
              (Spans{{0, 20}, {31, 40}}));
    EXPECT_EQ(spans(SegmentRecord::mergeSegments(segments({{0, 5}, {15, 20}}))), (Spans{{0, 20}}))
        << "exactly ten seconds is bridged";
    EXPECT_EQ(spans(SegmentRecord::mergeSegments(segments({{0, 30}, {5, 10}}))), (Spans{{0, 10}}));
    EXPECT_TRUE(SegmentRecord::mergeSegments({}).empty());
    auto input = segments({{0, 5}});
    auto merged = SegmentRecord::mergeSegments(input);
    EXPECT_NE(merged[0], input[0]) << "new records; the input is not changed";
}

TEST(Segments, OrderingAndFindingTheSegmentOfATime) {
    auto input = segments({{31, 40}, {0, 20}});
    auto ordered = SegmentRecord::orderSegments(input);
    EXPECT_EQ(ordered[0], input[1]);
    EXPECT_EQ(ordered[1], input[0]);
    EXPECT_EQ(SegmentRecord::segmentForTime(25, ordered), input[0])
        << "a time in a gap gives the record after it";
    EXPECT_EQ(SegmentRecord::segmentForTime(20, ordered), input[1]);
    EXPECT_EQ(SegmentRecord::segmentForTime(45, ordered), nullptr);
    EXPECT_EQ(SegmentRecord::segmentForTime(1, {}), nullptr);
}

TEST(GetPair, SplitsAtTheFirstSeparator) {
    struct Case {
        const char* text;
        const char* separator;
        int status;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {" key = value\n", "=", 0, "key", "value"},
        {"a=b=c", "=", 0, "a", "b=c"},
        {"a::b", "::", 0, "a", "b"},
        {"=value", "=", -2, "?", "?"},
        {"=", "=", -2, "?", "?"},
        {"key=", "=", -3, "?", "?"},
        {"key", "=", -1, "?", "?"},
        {"key", "", -1, "?", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString first = "?", second = "?";
        EXPECT_EQ(Viewer::getPair(c.text, c.separator, first, second), c.status);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

class GermanButtons : public QTranslator {
  public:
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (QByteArray(context) == "CommonStrings" && QByteArray(source) == "Close") return "Schließen";
        return {};
    }
};

TEST(CommonStrings, KeysComeBackUntranslatedAndTranslationsWhereTheyExist) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    EXPECT_EQ(Viewer::CommonStrings::offline(), "offline");
    EXPECT_EQ(Viewer::CommonStrings::online(), "Online");
    EXPECT_EQ(Viewer::CommonStrings::closeButton(), "Close");
    GermanButtons german;
    QCoreApplication::installTranslator(&german);
    EXPECT_EQ(Viewer::CommonStrings::closeButton(), QString::fromUtf8("Schließen"));
    EXPECT_EQ(Viewer::CommonStrings::cancelButton(), "Cancel") << "a missing entry gives its key";
    QCoreApplication::removeTranslator(&german);
}

TEST(AppInformation, TheViewersRecord) {
    Viewer::BundleInfo bundle{"Demo", "2.1", "org.example.demo", "https://www.example.org",
                              "support@example.org"};
    QVLib::AutoContainer record = Viewer::buildAppInfo(bundle);
    Viewer::AppInformation info(record.get());
    EXPECT_EQ(info.getFriendlyName(), "Demo 2.1");
    EXPECT_EQ(info.getBundleName(), "Demo");
    EXPECT_EQ(info.getBundleVersion(), "2.1");
    EXPECT_EQ(info.getBundleIdentifier(), "org.example.demo");
    EXPECT_EQ(info.getAppUrl(), "https://www.example.org");
    EXPECT_EQ(info.getBuiltInHelpUrl(), "https://www.example.org");
    EXPECT_EQ(info.getTechSupportEmailUrl(), "support@example.org");
    EXPECT_TRUE(info.isPTZAvailable());
    EXPECT_FALSE(info.isApnSupported());
    EXPECT_FALSE(info.hasDiscovery());
    EXPECT_EQ(info.getFullAppUrl(), "");
    EXPECT_EQ(info.getWebServersString(), Viewer::CommonStrings::VideoRecorders());
    EXPECT_EQ(info.getAddWebServerString(), "Add Video Recorder");
    record->setParam(QVLib::ParamName::AppWebServersString, "My Recorders");
    EXPECT_EQ(info.getWebServersString(), "My Recorders");
}

TEST(ViewerSettings, TheDefaults) {
    Viewer::ViewerSettings settings;
    EXPECT_EQ(settings.getStreamQuality(), 1);
    EXPECT_FALSE(settings.getExtendedLayouts());
    EXPECT_EQ(settings.getAuxValue(), 160.0f);
    double w = 0, h = 0;
    settings.getThumbnailSize(w, h);
    EXPECT_EQ(w, 80.0);
    EXPECT_EQ(h, 60.0);
}

}  // namespace
