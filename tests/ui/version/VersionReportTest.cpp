// The version report's body and the addresses the check and the banner
// accept, from tables of cases.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "platform/core/Timers.h"
#include "platform/core/Settings.h"
#include "ui/version/QVAdRecorder.h"
#include "ui/version/VersionCheck.h"
#include "viewer/manager/QVManager.h"

namespace Ui::Version {
namespace {

TEST(VersionReport, TheVersionIsAHundredfoldRounded) {
    const std::pair<const char*, long long> cases[] = {
        {"3.12", 312}, {"2.5", 250}, {"1", 100}, {"3.125", 313},
        {"0.004", 0},  {"abc", 0},   {"", 0},    {"1e300", 0},
    };
    for (const auto& [text, number] : cases) EXPECT_EQ(versionNumber(text), number) << text;
}

TEST(VersionReport, TheBodyCarriesTheFourFieldsEncoded) {
    VersionReport report{"net.example.viewer", "3.12", 7, "5E0C-11"};
    EXPECT_EQ(reportBody(report), "bundle=net.example.viewer&v=312&cam_count=7&uuid=5E0C-11");
    // A value cannot add fields of its own.
    report.bundle = "a&v=999";
    report.uuid = "x y=z";
    EXPECT_EQ(reportBody(report), "bundle=a%26v%3D999&v=312&cam_count=7&uuid=x%20y%3Dz");
}

TEST(VersionReport, CountsEveryClientsCamerasAndNamesTheRoot) {
    // Clients poll on the manager's timers.
    Viewer::ManagerContext context;
    auto clock = std::make_shared<QVLib::ManualClock>();
    auto timers = std::make_shared<Platform::ManualTimerService>(clock);
    context.clock = clock;
    context.recorders.timers = timers;
    context.devices.timers = timers;
    auto manager = Viewer::QVManager::create(context);
    auto first = manager->createClientForApi(nullptr);
    auto second = manager->createClientForApi(nullptr);
    for (int i = 0; i < 3; ++i) first->container()->createChild();
    second->container()->createChild();
    manager->container()->setParam(QVLib::ParamName::UUID, "root-uuid");
    const VersionReport report = reportFor(*manager, "bundle", "1.0");
    EXPECT_EQ(report.cameraCount, 4);
    EXPECT_EQ(report.uuid, "root-uuid");
}

TEST(VersionReport, OnlyAnHttpsSiteIsCheckedAndNoneIsConfiguredAtFirst) {
    const std::pair<const char*, const char*> cases[] = {
        {"", nullptr},
        {"   ", nullptr},
        {"http://updates.example", nullptr},
        {"ftp://updates.example", nullptr},
        {"https://", nullptr},
        {"https://user:pw@updates.example", nullptr},
        {"updates.example", nullptr},
        {"https://updates.example", "https://updates.example/store/index.php/analytics/checkversion"},
        {"https://updates.example:8443/",
         "https://updates.example:8443/store/index.php/analytics/checkversion"},
        {" HTTPS://Updates.example/base?x=1#f",
         "https://updates.example/base/store/index.php/analytics/checkversion"},
    };
    for (const auto& [site, expected] : cases) {
        const std::optional<QUrl> url = checkUrl(site);
        if (expected == nullptr)
            EXPECT_FALSE(url.has_value()) << site;
        else
            EXPECT_EQ(url.value_or(QUrl()).toString(), expected) << site;
    }

    QTemporaryDir dir;
    Platform::Settings settings(dir.filePath("viewer.conf"));
    EXPECT_TRUE(configuredSiteAddress(settings).isEmpty());
    EXPECT_EQ(QVCheckForNewVersionControl::check({}, {"bundle", "1.0", 0, "u"}, nullptr, {}), nullptr);
    // Nor without a bundle identifier.
    QVCheckForNewVersionControl::Options configured;
    configured.siteAddress = "https://updates.example";
    EXPECT_EQ(QVCheckForNewVersionControl::check(configured, {"", "1.0", 0, "u"}, nullptr, {}), nullptr);
}

TEST(VersionReport, BannerLinksAreHttpOrHttpsOnlyAndTheirTextsEscaped) {
    const std::pair<const char*, bool> cases[] = {
        {"https://shop.example/offer", true}, {"http://shop.example", true}, {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},        {"ftp://shop.example", false}, {"", false},
        {"mailto:a@shop.example", false},     {"https:///nohost", false},
    };
    for (const auto& [address, accepted] : cases)
        EXPECT_EQ(linkUrl(address).has_value(), accepted) << address;

    const QString html = hyperlinkFromString("<b>Buy</b>", QUrl("https://shop.example/?a=1&b=\"2\""));
    EXPECT_TRUE(html.contains("&lt;b&gt;Buy&lt;/b&gt;"));
    EXPECT_FALSE(html.contains("\"2\""));
    EXPECT_TRUE(html.contains("color:#0000ff"));
    EXPECT_TRUE(html.contains("text-decoration:underline"));
}

}  // namespace
}  // namespace Ui::Version
