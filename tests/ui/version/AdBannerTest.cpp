// The banner offscreen on a manual clock: rotation, skipped entries, the
// space it takes from the view above and gives back, and its link.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "QVLib/Util/Clock.h"
#include "platform/core/Timers.h"
#include "ui/version/QVAdRecorder.h"

namespace Ui::Version {
namespace {

using namespace std::chrono_literals;

QVariantMap ad(const QString& text, const QString& button, const QString& url) {
    QVariantMap entry;
    if (!text.isNull()) entry.insert("text", text);
    if (!button.isNull()) entry.insert("button", button);
    if (!url.isNull()) entry.insert("url", url);
    return entry;
}

class AdBanner : public ::testing::Test {
  protected:
    AdBanner() {
        sidebar.resize(240, 600);
        tree = new QWidget(&sidebar);
        tree->setGeometry(0, 0, 240, 600);
        sidebar.show();
    }
    QVariantMap reply(QVariantList ads) { return {{"ads", ads}}; }

    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    Platform::ManualTimerService timers{clock};
    QWidget sidebar;
    QWidget* tree = nullptr;
    std::vector<QUrl> opened;
};

TEST_F(AdBanner, NoAdsNoBanner) {
    const QVariantMap replies[] = {
        {}, {{"ads", QVariantList{}}}, {{"ads", "text"}}, {{"ads", QVariantMap{}}}};
    for (const QVariantMap& r : replies) EXPECT_EQ(QVAdRecorder::create(tree, r, timers), nullptr);
    EXPECT_EQ(tree->height(), 600);
}

TEST_F(AdBanner, RotatesEveryTenMinutesAndSkipsIncompleteOrUnsafeEntries) {
    QVAdRecorder* banner = QVAdRecorder::create(
        tree,
        reply({ad("First", "Open", "https://a.example"), ad("No link", "Open", QString()),
               ad("Script", "Run", "javascript:alert(1)"), ad("Second", "More", "http://b.example/x")}),
        timers);
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->adText(), "First");
    EXPECT_EQ(banner->textLabel()->text(), "First");
    timers.advance(10min);  // no url: the first stays
    EXPECT_EQ(banner->adText(), "First");
    timers.advance(10min);  // not http(s): the first stays
    EXPECT_EQ(banner->adText(), "First");
    EXPECT_TRUE(banner->buttonView()->text().contains("https://a.example"));
    timers.advance(10min);
    EXPECT_EQ(banner->adText(), "Second");
    EXPECT_TRUE(banner->buttonView()->text().contains("http://b.example/x"));
    timers.advance(10min);  // around again
    EXPECT_EQ(banner->adText(), "First");
    timers.advance(9min);
    EXPECT_EQ(banner->adText(), "First");
}

TEST_F(AdBanner, TwoEntriesAlternateAndTheTextIsShownPlain) {
    QVAdRecorder* banner = QVAdRecorder::create(
        tree, reply({ad("<b>One</b>", "Open", "https://a.example"), ad("Two", "Open", "https://b.example")}),
        timers);
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->textLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(banner->adText(), "<b>One</b>");
    timers.advance(10min);
    EXPECT_EQ(banner->adText(), "Two");
    timers.advance(10min);
    EXPECT_EQ(banner->adText(), "<b>One</b>");
}

TEST_F(AdBanner, TakesSixtyPointsUnderTheViewAboveAndGivesThemBackExactly) {
    tree->setGeometry(0, 10, 240, 577);
    QVAdRecorder* banner =
        QVAdRecorder::create(tree, reply({ad("One", "Open", "https://a.example")}), timers);
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(tree->geometry(), QRect(0, 10, 240, 517));
    EXPECT_EQ(banner->geometry(), QRect(0, 527, 240, 60));
    QPointer<QVAdRecorder> alive(banner);
    banner->closeButton()->click();
    EXPECT_EQ(tree->geometry(), QRect(0, 10, 240, 577));
    QTRY_VERIFY(alive.isNull());
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(AdBanner, InABoxLayoutItSitsUnderTheViewAbove) {
    QWidget column;
    auto* box = new QVBoxLayout(&column);
    auto* top = new QWidget(&column);
    auto* below = new QWidget(&column);
    box->addWidget(top);
    box->addWidget(below);
    QVAdRecorder* banner = QVAdRecorder::create(top, reply({ad("One", "Open", "https://a.example")}), timers);
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(box->indexOf(banner), 1);
    EXPECT_EQ(banner->height(), QVAdRecorder::kBannerHeight);
    banner->onClose();
    EXPECT_EQ(box->indexOf(banner), -1);
}

TEST_F(AdBanner, TheLinkIsBlueUnderlinedAndOpensItsAddress) {
    QVAdRecorder* banner = QVAdRecorder::create(tree, reply({ad("One", "Open", "https://a.example/offer")}),
                                                timers, [this](const QUrl& url) { opened.push_back(url); });
    ASSERT_NE(banner, nullptr);
    QLabel* link = banner->buttonView();
    EXPECT_EQ(link->textFormat(), Qt::RichText);
    EXPECT_TRUE(link->text().contains("color:#0000ff"));
    EXPECT_TRUE(link->text().contains("underline"));
    EXPECT_TRUE(link->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    // The label reports the anchor's address when it is clicked.
    emit link->linkActivated("https://a.example/offer");
    emit link->linkActivated("javascript:alert(1)");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://a.example/offer"));
}

}  // namespace
}  // namespace Ui::Version
