// The pairing sheet against a recorder answering from a table: the code's
// three groups, a code of another length, a failure reported as an alert,
// and a sheet closed while its request is in flight.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include "support/StubClient.h"
#include "ui/addcamera/FakeRecorder.h"
#include "ui/pairing/QVCloudPairDeviceSheet.h"
#include "viewer/log/Logger.h"

namespace Ui::Pairing {
namespace {

constexpr int kPair = 173;

TEST(PairingCode, NineCharactersMakeThreeGroupsAndAnyOtherLengthNone) {
    struct Case {
        int code;
        std::optional<QString> shown;
    };
    const Case cases[] = {
        {123456789, QString("123 456 789")},
        {100000000, QString("100 000 000")},
        {12345678, std::nullopt},
        {1234567890, std::nullopt},
        {0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(formatPairingCode(c.code), c.shown) << c.code;
}

class RecorderClient final : public QVTest::StubClient {
  public:
    explicit RecorderClient(Bridge::QVMIServer* server) : server_(server) {}
    Bridge::QVMIServer* server() const override { return server_; }

  private:
    Bridge::QVMIServer* server_;
};

class AlertCatcher final : public Viewer::LoggerDelegate {
  public:
    bool loggerAlert(QVLib::Container* container, const QString& title, const QString& message,
                     const QString&, const QString&) override {
        alerts.push_back({container, title, message});
        return true;
    }
    struct Alert {
        QVLib::Container* container;
        QString title;
        QString message;
    };
    std::vector<Alert> alerts;
};

class PairDeviceSheet : public ::testing::Test {
  protected:
    void SetUp() override { log->setDelegate(catcher); }

    QVTest::FakeRecorder recorder;
    std::shared_ptr<RecorderClient> client = std::make_shared<RecorderClient>(&recorder);
    std::shared_ptr<AlertCatcher> catcher = std::make_shared<AlertCatcher>();
    std::shared_ptr<Viewer::Logger> log = Viewer::Logger::create();
};

TEST_F(PairDeviceSheet, ShowsTheRecordersCodeInGroupsOfThree) {
    recorder.table[kPair] = R"({"success": true, "id": "482913705", "message": ""})";
    QVCloudPairDeviceSheet sheet(client, log);
    ASSERT_EQ(recorder.sentWith(kPair).size(), 1u);
    const auto* sent = recorder.sentWith(kPair).front();
    EXPECT_TRUE(sent->urlEndsWith("/qvnvr/cloud/pairdevice"));
    EXPECT_EQ(sheet.pairingCode(), QVCloudPairDeviceSheet::kGenerating);
    EXPECT_EQ(sheet.codeLabel()->text(), QVCloudPairDeviceSheet::kGenerating);

    recorder.answer();
    EXPECT_EQ(sheet.pairingCode(), "482 913 705");
    EXPECT_EQ(sheet.codeLabel()->text(), "482 913 705");
    EXPECT_TRUE(sheet.progressIndicator()->isHidden());
    EXPECT_FALSE(sheet.isRequestInFlight());
    EXPECT_TRUE(catcher->alerts.empty());
}

TEST_F(PairDeviceSheet, AShortCodeLeavesTheWaitingText) {
    recorder.table[kPair] = R"({"success": true, "id": "4829137", "message": ""})";
    QVCloudPairDeviceSheet sheet(client, log);
    recorder.answer();
    EXPECT_EQ(sheet.pairingCode(), QVCloudPairDeviceSheet::kGenerating);
    EXPECT_TRUE(sheet.progressIndicator()->isHidden());
    EXPECT_TRUE(catcher->alerts.empty());
}

TEST_F(PairDeviceSheet, ARefusalIsAlertedWithTheRecordersText) {
    // As the recorder answers a route it does not serve.
    recorder.table[kPair] =
        QVTest::FakeRecorder::Answer(R"({"success": false, "message": "Not found"})", std::nullopt, 404);
    QVCloudPairDeviceSheet sheet(client, log);
    recorder.answer();
    ASSERT_EQ(catcher->alerts.size(), 1u);
    EXPECT_EQ(catcher->alerts[0].title, "Error");
    EXPECT_FALSE(catcher->alerts[0].message.isEmpty());
    EXPECT_EQ(catcher->alerts[0].container, recorder.container());
    EXPECT_EQ(sheet.pairingCode(), QVCloudPairDeviceSheet::kGenerating);
    EXPECT_TRUE(sheet.progressIndicator()->isHidden());
    EXPECT_FALSE(sheet.isRequestInFlight());
}

TEST_F(PairDeviceSheet, ClosingWhileWaitingCancelsTheRequestWithoutAnAlert) {
    {
        QVCloudPairDeviceSheet sheet(client, log);
        ASSERT_TRUE(sheet.isRequestInFlight());
        EXPECT_EQ(recorder.openCount(), 1);
    }
    EXPECT_EQ(recorder.openCount(), 0);
    recorder.hangUp();
    EXPECT_TRUE(catcher->alerts.empty());
}

}  // namespace
}  // namespace Ui::Pairing
