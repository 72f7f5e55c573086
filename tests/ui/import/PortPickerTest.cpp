#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include "QVLib/Util/Clock.h"
#include "platform/core/Timers.h"
#include "LocalResponders.h"
#include "ui/import/QVImportPortPicker.h"

using QVTest::LocalResponders;
using Ui::Import::QVImportPortPicker;

namespace {

QVImportPortPicker::Options narrow(int first, int last) {
    QVImportPortPicker::Options o;
    o.firstPort = first;
    o.lastPort = last;
    o.spacing = std::chrono::milliseconds(1);
    o.probeTimeout = std::chrono::milliseconds(10000);
    return o;
}

class PortScan : public ::testing::Test {
  protected:
    Platform::QtTimerService timers_{QVLib::makeSystemClock()};
};

TEST_F(PortScan, ListsOnlyPortsThatAnswerLikeARecorder) {
    LocalResponders ports(8);
    ASSERT_TRUE(ports.ok());
    const int b = ports.base();
    ports.answer(0, 200, "application/json",
                 R"({"id":"rec-1","friendlyVersion":"6.2","modelName":"Brevanto","cameras":"4"})");
    ports.answer(1, 200, "text/html", "<html><body>It works</body></html>");
    ports.answer(2, 200, "application/json", R"({"id":"rec-2","friendlyVersion":"5.0"})");
    ports.answer(3, 200, "application/json", R"({"id":"rec-3","modelName":"No version"})");
    ports.answer(4, 401, "text/html", "<html>denied</html>", QVTest::kRecorderChallenge);
    ports.answer(5, 401, "text/html", "<html>denied</html>", "WWW-Authenticate: Basic realm=\"router\"");
    ports.answer(6, 200, "application/json", R"(["id","friendlyVersion"])");
    ports.close(7);  // refuses

    // The scan covers base+1 .. base+7: the recorder at base is below it.
    QVImportPortPicker picker(timers_, narrow(b + 1, b + 7));
    QSignalSpy finished(&picker, &QVImportPortPicker::scanFinished);
    picker.findViewers();
    EXPECT_EQ(picker.status(), "Scanning for Trevalo Port...");
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(picker.status(), "Scanning is complete.");
    EXPECT_EQ(picker.scanProgress(), 1000);

    std::vector<int> found;
    for (const auto& [port, reply] : picker.results()) found.push_back(port);
    EXPECT_EQ(found, (std::vector<int>{b + 2, b + 4}));
    QTableWidget* table = picker.table();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), "5.0");
    EXPECT_EQ(table->item(0, 1)->text(), QString::number(b + 2));
    EXPECT_EQ(table->item(1, 0)->text(), QVImportPortPicker::kSignInNeeded);
    EXPECT_EQ(QVImportPortPicker::applicationText(
                  {{"id", "x"}, {"friendlyVersion", "6.2"}, {"modelName", "Brevanto"}}),
              "Brevanto 6.2");

    EXPECT_EQ(picker.getCurrentPort(), 0);
    table->selectRow(1);
    EXPECT_EQ(picker.getCurrentPort(), b + 4);

    // Coming back to the page starts nothing new and keeps the results.
    picker.findViewers();
    EXPECT_FALSE(picker.isScanning());
    EXPECT_EQ(picker.results().size(), 2u);
    EXPECT_EQ(picker.status(), "Scanning is complete.");
}

TEST_F(PortScan, StoppedScanEndsWithTheProbesInFlight) {
    // A hundred ports of the test's own, so the scan knocks on no other
    // test's server.
    LocalResponders ports(100);
    ASSERT_TRUE(ports.ok());
    QVImportPortPicker picker(timers_, narrow(ports.base(), ports.base() + 99));
    picker.findViewers();
    EXPECT_TRUE(picker.isScanning());
    picker.setStopped(true);
    // The 40 probes in flight answer; no other starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker.scanProgress() == 400; }, 30000));
    QTest::qWait(50);
    EXPECT_EQ(picker.scanProgress(), 400);
    EXPECT_NE(picker.status(), "Scanning is complete.");
}

}  // namespace
