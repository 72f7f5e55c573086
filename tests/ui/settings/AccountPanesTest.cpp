// The e-mail and FTP account panes offscreen, driven by clicks and typing
// against a recorder answering from a table.
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>

#include "ui/settings/AccountPanes.h"
#include "ui/settings/SettingsFixture.h"
#include "ui/settings/SettingsRules.h"

namespace Ui::Settings {
namespace {

class MailAccountPane : public QVTest::SettingsPaneTest {
  protected:
    void open(const QVTest::FakeRecorder::Answer& account) {
        recorder->fake.table[164] = account;
        pane = std::make_unique<QVEmailAccountControl>(recorder,
                                                       [this](const QUrl& url) { opened.push_back(url); });
        pane->show();
        recorder->fake.answer();
    }
    // A click on the provider's button, where its circle is.
    void choose(int type) {
        QRadioButton* button = pane->providerButton(type);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }
    const QVTest::FakeRecorder::Sent* last(int number) const {
        const auto sent = recorder->fake.sentWith(number);
        return sent.empty() ? nullptr : sent.back();
    }

    std::shared_ptr<QVTest::MergingRecorder> recorder = std::make_shared<QVTest::MergingRecorder>();
    std::unique_ptr<QVEmailAccountControl> pane;
    std::vector<QUrl> opened;
};

TEST_F(MailAccountPane, AccountsLoadAsTheirProvider) {
    struct Case {
        int port;
        int type;
    };
    for (const Case& c : {Case{587, 1}, Case{465, 4}}) {
        open(R"({"Address": "smtp.gmail.com", "Port": ")" + std::to_string(c.port) +
             R"(", "UserName": "me@gmail.com", "Recipient": "owner@example.org"})");
        EXPECT_EQ(pane->serverType(), c.type) << c.port;
        EXPECT_TRUE(pane->providerButton(c.type)->isChecked());
        EXPECT_EQ(pane->hostField()->isReadOnly(), c.type != 4);
        EXPECT_EQ(pane->hostField()->text(), "smtp.gmail.com");
        EXPECT_EQ(pane->portField()->value(), c.port);
        EXPECT_EQ(pane->recipientField()->text(), "owner@example.org");
        EXPECT_TRUE(pane->passwordField()->text().isEmpty());
    }
}

TEST_F(MailAccountPane, ProviderChoiceFillsHostAndPortOnlyWhenItChanges) {
    open(R"({"Address": "smtp.gmail.com", "Port": "587"})");
    // Other keeps the host and port, now editable.
    choose(4);
    EXPECT_EQ(pane->serverType(), 4);
    EXPECT_FALSE(pane->hostField()->isReadOnly());
    EXPECT_EQ(pane->hostField()->text(), "smtp.gmail.com");
    EXPECT_EQ(pane->portField()->value(), 587);
    // Choosing the provider again fills in its host; the same one again
    // after editing the port changes nothing.
    choose(0);
    EXPECT_EQ(pane->hostField()->text(), providerHost(0));
    pane->portField()->setValue(2525);
    choose(0);
    EXPECT_EQ(pane->portField()->value(), 2525);
}

TEST_F(MailAccountPane, ApplySendsThePasswordOnlyWhenTyped) {
    open(R"({"Address": "mail.example.org", "Port": "2525", "UserName": "user"})");
    QTest::mouseClick(pane->applyButton(), Qt::LeftButton);
    EXPECT_FALSE(pane->applyButton()->isEnabled());
    ASSERT_NE(last(165), nullptr);
    EXPECT_EQ(last(165)->method, "PUT");
    EXPECT_TRUE(last(165)->urlEndsWith("/mail/account/1"));
    EXPECT_EQ(last(165)->field("Address"), "mail.example.org");
    EXPECT_EQ(last(165)->field("Port"), "2525");
    // The stored password stays: none is sent.
    EXPECT_EQ(last(165)->body().find("Password"), std::string::npos) << last(165)->body();
    recorder->fake.table[165] = {R"({"success": "true", "message": "The Account is updated."})"};
    recorder->fake.answer();
    EXPECT_EQ(pane->status(), QVEmailAccountControl::kUpdated);
    EXPECT_TRUE(pane->applyButton()->isEnabled());

    QTest::keyClicks(pane->passwordField(), "secret");
    QTest::mouseClick(pane->applyButton(), Qt::LeftButton);
    EXPECT_EQ(last(165)->field("Password"), "secret");
    recorder->fake.table[165] = {R"({"success": "false", "message": "Could not save"})"};
    recorder->fake.answer();
    EXPECT_EQ(pane->status(), "Could not save");
    EXPECT_TRUE(pane->applyButton()->isEnabled());
    EXPECT_EQ(pane->passwordField()->text(), "secret");
}

TEST_F(MailAccountPane, AFailedLoadShowsWhyAndNeverOverwritesTheAccount) {
    open({"", Bridge::LoaderError{"posix", 111, "connection refused"}});
    EXPECT_TRUE(pane->isAccountLoaded());
    EXPECT_FALSE(pane->applyButton()->isEnabled());
    EXPECT_TRUE(pane->status().contains("connection refused")) << pane->status().toStdString();
    QTest::keyClicks(pane->recipientField(), "me@example.org");
    QTest::mouseClick(pane->applyButton(), Qt::LeftButton);
    pane->onApply();
    EXPECT_TRUE(recorder->fake.sentWith(165).empty());
}

TEST_F(MailAccountPane, AFailedTestShowsTheErrorAndTheProvidersWorkaround) {
    struct Case {
        int type;
        const char* alert;  // none: no alert
    };
    for (const Case& c :
         {Case{1, "Setup Gmail Workaround"}, Case{2, nullptr}, Case{3, "Setup iCloud Workaround"}}) {
        SCOPED_TRACE(c.type);
        open(R"({"Address": "mail.example.org", "Port": "25"})");
        choose(c.type);
        QTest::mouseClick(pane->testButton(), Qt::LeftButton);
        EXPECT_FALSE(pane->testButton()->isEnabled());
        ASSERT_NE(last(163), nullptr);
        EXPECT_EQ(last(163)->method, "POST");
        EXPECT_EQ(last(163)->field("Address"), providerHost(c.type).toStdString());
        recorder->fake.table[163] = {
            R"({"success": "false", "message": "Not sent: 535 Authentication failed"})"};
        recorder->fake.answer();
        EXPECT_EQ(pane->status(), "Not sent: 535 Authentication failed");
        EXPECT_TRUE(pane->testButton()->isEnabled());
        if (c.alert == nullptr) {
            EXPECT_EQ(alertText(), "");
            continue;
        }
        EXPECT_EQ(alertText(), c.alert);
        opened.clear();
        ASSERT_TRUE(answerAlert("Enable"));
        ASSERT_EQ(opened.size(), 1U);
        EXPECT_EQ(opened[0].scheme(), "https");
    }
    recorder->fake.table[163] = {R"({"success": "true", "message": "sent"})"};
    QTest::mouseClick(pane->testButton(), Qt::LeftButton);
    recorder->fake.answer();
    EXPECT_EQ(pane->status(), QVEmailAccountControl::kTestSent);
}

const char* const kHistory = R"([
  {"startTime": "2026-03-10T08:00:00.000Z", "endTime": "2026-03-10T08:01:30.700Z", "camera": "3",
   "id": "1", "uploadDuration": "4.2"},
  {"startTime": "2026-03-10T08:01:30.700Z", "endTime": "2026-03-10T08:02:30.000Z", "camera": "3",
   "id": "2", "error": "-1"},
  {"startTime": "2026-03-10T08:02:30.000Z", "endTime": "2026-03-10T08:03:30.000Z", "camera": "8",
   "id": "3", "error": "2"}])";

class FtpAccountPane : public QVTest::SettingsPaneTest {
  protected:
    void open(const QVTest::FakeRecorder::Answer& account) {
        QVLib::Container* cameras = recorder->container()->getNamedChild(QVLib::ContainerType::Cameras);
        QVLib::Container* gate = cameras->createChild();
        gate->setParam(QVLib::ParamName::Id, "3");
        gate->setParam(QVLib::ParamName::Name, "Gate");
        recorder->fake.table[166] = account;
        recorder->fake.table[168] = {kHistory};
        pane = std::make_unique<QVFtpAccountControl>(recorder,
                                                     [this](const QUrl& url) { opened.push_back(url); });
        pane->show();
        recorder->fake.answer();
    }
    QString cell(int row, const char* column) const {
        const int c = static_cast<int>(QVFtpAccountControl::columnIdentifiers().indexOf(column));
        return pane->historyTable()->item(row, c)->text();
    }

    std::shared_ptr<QVTest::MergingRecorder> recorder = std::make_shared<QVTest::MergingRecorder>();
    std::unique_ptr<QVFtpAccountControl> pane;
    std::vector<QUrl> opened;
};

TEST_F(FtpAccountPane, AccountLoadsWithPort21ForNoneAndApplyKeepsTheStoredPassword) {
    for (const char* port : {R"("Port": "0", )", ""}) {
        open({std::string(R"({"Address": "ftp.example.org", )") + port +
              R"("UserName": "user", "F": "cams"})"});
        EXPECT_EQ(pane->portField()->value(), 21);
        EXPECT_EQ(pane->hostField()->text(), "ftp.example.org");
        EXPECT_EQ(pane->folderField()->text(), "cams");
    }
    QTest::mouseClick(pane->applyButton(), Qt::LeftButton);
    const auto* sent = recorder->fake.sentWith(167).back();
    EXPECT_TRUE(sent->urlEndsWith("/ftp/account/1"));
    EXPECT_EQ(sent->field("Port"), "21");
    EXPECT_EQ(sent->field("F"), "cams");
    EXPECT_EQ(sent->body().find("Password"), std::string::npos);
    recorder->fake.table[167] = {R"({"success": "true", "message": "The Account is updated."})"};
    recorder->fake.answer();
    EXPECT_EQ(pane->status(), QVFtpAccountControl::kUpdated);
    // A password typed and cleared again is sent, empty.
    QTest::keyClicks(pane->passwordField(), "x");
    QTest::keyClick(pane->passwordField(), Qt::Key_Backspace);
    QTest::mouseClick(pane->applyButton(), Qt::LeftButton);
    EXPECT_NE(recorder->fake.sentWith(167).back()->body().find("\"Password\""), std::string::npos);
}

TEST_F(FtpAccountPane, AFailedLoadKeepsApplyOff) {
    open({"", Bridge::LoaderError{"posix", 111, "connection refused"}});
    EXPECT_FALSE(pane->applyButton()->isEnabled());
    EXPECT_TRUE(pane->status().contains("connection refused")) << pane->status().toStdString();
    QTest::mouseClick(pane->applyButton(), Qt::LeftButton);
    pane->onApply();
    EXPECT_TRUE(recorder->fake.sentWith(167).empty());
}

TEST_F(FtpAccountPane, HelpOpensTheSitesFtpArticleOnlyWithASite) {
    open({R"({"Address": "ftp.example.org", "UserName": "user"})"});
    QPushButton* help = nullptr;
    for (QPushButton* b : pane->findChildren<QPushButton*>())
        if (b->text() == "Help") help = b;
    ASSERT_NE(help, nullptr);
    EXPECT_FALSE(help->isEnabled());
    for (const char* site : {"", "not a site"}) {
        pane->setAppSite(QUrl(site));
        EXPECT_FALSE(help->isEnabled()) << site;
    }
    pane->setAppSite(QUrl("https://www.example.com"));
    ASSERT_TRUE(help->isEnabled());
    QTest::mouseClick(help, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().toString(), "https://www.example.com/store/index.php/kb/article?id=21");
}

TEST_F(FtpAccountPane, HistoryRowsAndRefresh) {
    open({R"({"Address": "ftp.example.org", "Port": "21"})"});
    ASSERT_EQ(pane->historyTable()->rowCount(), 3);
    EXPECT_EQ(cell(0, "Status"), "Uploaded");
    EXPECT_EQ(cell(0, "Comment"), "Uploaded in 4 seconds");
    EXPECT_EQ(cell(0, "VideoDuration"), "90 seconds");
    EXPECT_EQ(cell(0, "Camera"), "Gate");
    EXPECT_EQ(cell(1, "Status"), "Failed");
    EXPECT_EQ(cell(1, "Comment"), "");
    EXPECT_EQ(cell(2, "Status"), "In Queue");
    EXPECT_EQ(cell(2, "Camera"), "");
    const int status = static_cast<int>(QVFtpAccountControl::columnIdentifiers().indexOf("Status"));
    EXPECT_EQ(pane->historyTable()->item(0, status)->background().color(), QColor(Qt::green));
    EXPECT_EQ(pane->historyTable()->item(1, status)->background().color(), QColor(Qt::red));
    EXPECT_EQ(pane->historyTable()->item(2, status)->background().style(), Qt::NoBrush);

    // Refresh asks again; a reply that is no list empties the table.
    recorder->fake.table[168] = {R"({"error": "none"})"};
    QTest::mouseClick(pane->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(recorder->fake.sentWith(168).size(), 2U);
    recorder->fake.answer();
    EXPECT_EQ(pane->historyTable()->rowCount(), 0);
}

}  // namespace
}  // namespace Ui::Settings
