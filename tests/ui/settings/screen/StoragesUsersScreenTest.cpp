// The storages page and the user sheet on a real X display against the
// program's embedded recorder: the storages listed as the recorder reports
// them, and a user added through the sheet logging in with its own role and
// cameras (checked with curl). Both are saved as screenshots.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTest>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "bridge/requests/QVMHServer.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/app/ViewerAppFixture.h"
#include "ui/settings/SettingsFixture.h"
#include "ui/settings/StoragesPane.h"
#include "ui/settings/UserSheet.h"
#include "viewer/clients/QVMHClient.h"

namespace {

using QVLib::ParamName;
using Ui::QVMacViewerApp;
using namespace Ui::Settings;

constexpr int kStoragesUsersStartWaitMs = 90000;
constexpr int kStoragesUsersReplyWaitMs = 30000;

QJsonArray jsonArray(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).array();
}

class SettingsScreenUsers : public ViewerTesting::ViewerAppTest {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a display (runs under xvfb-run)";
        ViewerAppTest::SetUp();
        context_.log->setDelegate(catcher_);
    }
    void TearDown() override {
        windows_.clear();
        app_.reset();
        ViewerAppTest::TearDown();
    }

    void start() {
        app_ = makeApp();
        app_->initApp(QVMacViewerApp::Preferences::Apply);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return app_->localClient() != nullptr &&
                       app_->localClient()->getParamValue(ParamName::IsSessionObtained) == "1";
            },
            kStoragesUsersStartWaitMs))
            << log_->all();
        auto* client = dynamic_cast<Bridge::QVMHServer*>(app_->localClient()->server());
        ASSERT_NE(client, nullptr);
        server_ = std::make_shared<Bridge::QVMHServer>(client->container(), client->loaders());
    }

    template <class Window>
    Window* show(std::unique_ptr<Window> window, int width, int height) {
        window->resize(width, height);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        Window* shown = window.get();
        windows_.push_back(std::move(window));
        return shown;
    }

    // curl with the local token, or as `login` ("name:password"); the HTTP
    // status follows the body on a line of its own.
    QVTest::ProgramResult curl(const std::vector<std::string>& arguments, std::string login = {}) {
        const std::string token = app_->serviceThread().localAccessToken();
        const int port = Ui::LocalRecorder::portFromToken(token);
        if (login.empty()) login = "admin:" + token;
        std::vector<std::string> command = {"curl", "-s",  "--max-time", "20",
                                            "-u",   login, "-w",         "\n%{http_code}"};
        for (const std::string& a : arguments)
            command.push_back(a.front() == '/' ? "http://127.0.0.1:" + std::to_string(port) + "/qvnvr" + a
                                               : a);
        return QVTest::runProgram(command);
    }
    static std::string body(const QVTest::ProgramResult& r) { return r.out.substr(0, r.out.rfind('\n')); }
    static std::string status(const QVTest::ProgramResult& r) { return r.out.substr(r.out.rfind('\n') + 1); }

    std::shared_ptr<QVTest::AlertCatcher> catcher_ = std::make_shared<QVTest::AlertCatcher>();
    std::unique_ptr<QVMacViewerApp> app_;
    std::shared_ptr<Bridge::QVMIServer> server_;
    std::vector<std::unique_ptr<QWidget>> windows_;
};

TEST_F(SettingsScreenUsers, StoragesAreListedAndANewUserLogsInWithItsRoleAndCameras) {
    QV_REQUIRE_PROGRAMS("curl");
    ASSERT_NO_FATAL_FAILURE(start());

    // The storages page shows what the recorder reports.
    auto* storages = show(std::make_unique<QVRecStoragesControl>(server_, context_.log), 640, 220);
    EXPECT_TRUE(storages->canAddFolder());
    storages->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return storages->table()->rowCount() > 0; }, kStoragesUsersReplyWaitMs))
        << log_->all();
    const QJsonArray listed = jsonArray(body(curl({"/storage"})));
    ASSERT_EQ(listed.size(), storages->table()->rowCount());
    const QJsonObject first = listed.at(0).toObject();
    EXPECT_EQ(storages->table()->item(0, QVRecStoragesControl::columnOf(2))->text(),
              first.value("Address").toString());
    EXPECT_EQ(storages->table()->item(0, 0)->checkState() == Qt::Checked,
              first.value("IsRecording").toVariant().toString() == "1");
    QTest::qWait(200);
    QVTest::saveScreenshot(*storages, "settings-6-storages");

    // Two cameras; the new user may see only the second.
    for (const char* name : {"Gate", "Porch"}) {
        const auto added = curl({"-X", "POST", "-d",
                                 std::string("{\"DeviceType\": \" IpCamera.mjpeg\", \"Name\": \"") + name +
                                     "\", \"StreamUri\": \"http://127.0.0.1:9/\"}",
                                 "/devices"});
        ASSERT_NE(added.out.find("\"success\": \"true\""), std::string::npos) << added.out;
    }
    // The opener hands the sheet the recorder with its cameras.
    std::unique_ptr<Bridge::RecorderJob> list = server_->job(Bridge::RecorderOps::ListCameras);
    bool listed2 = false;
    list->start([&](const Bridge::RecorderReply& reply) {
        ASSERT_TRUE(reply.ok() && reply.list != nullptr) << reply.error.value_or("");
        QVLib::AutoContainer cameras = QVLib::Container::create();
        for (const QVLib::Container* c : reply.list->getChildren()) cameras->createChild()->copyParams(c);
        server_->container()->setNamedChild(QVLib::ContainerType::Cameras, cameras.get());
        listed2 = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed2; }, kStoragesUsersReplyWaitMs));

    QVLib::AutoContainer user = QVLib::Container::create();
    auto* sheet =
        show(std::make_unique<QVRecEditUserSheet>(server_, context_.log, user.get(), true), 440, 460);
    QTest::keyClicks(sheet->nameField(), "viewer1");
    QTest::keyClicks(sheet->passwordField(), "watch12");
    QTest::keyClicks(sheet->repeatField(), "watch1");
    EXPECT_EQ(sheet->comment(), "Passwords do now match!");
    QTest::keyClicks(sheet->repeatField(), "2");
    ASSERT_TRUE(sheet->saveButton()->isEnabled()) << sheet->comment().toStdString();
    ASSERT_EQ(sheet->roleBox()->currentIndex(), 1);
    QRadioButton* only = sheet->selectedCamerasButton();
    QTest::mouseClick(only, Qt::LeftButton, {}, QPoint(6, only->height() / 2));
    QTableWidget* table = sheet->camerasTable();
    ASSERT_EQ(table->rowCount(), 2);
    const int porch = table->item(0, 1)->text() == "Porch" ? 0 : 1;
    QStyleOptionViewItem option;
    option.initFrom(table->viewport());
    option.rect = table->visualItemRect(table->item(porch, 0));
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    QTest::mouseClick(
        table->viewport(), Qt::LeftButton, {},
        table->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, table).center());
    ASSERT_EQ(table->item(porch, 0)->checkState(), Qt::Checked);
    QTest::qWait(200);
    QVTest::saveScreenshot(*sheet, "settings-7-user-sheet");
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return sheet->result() == QDialog::Accepted; }, kStoragesUsersReplyWaitMs))
        << sheet->commentLabel()->text().toStdString() << log_->all();

    // The new user logs in, sees only Porch and may not add a camera.
    const auto seen = curl({"/devices"}, "viewer1:watch12");
    ASSERT_EQ(status(seen), "200") << seen.out;
    std::set<std::string> names;
    for (const QJsonValue& v : jsonArray(body(seen)))
        names.insert(v.toObject().value("Name").toString().toStdString());
    EXPECT_EQ(names, std::set<std::string>{"Porch"}) << seen.out;
    const auto refused = curl({"-X", "POST", "-d", "{\"Name\": \"x\"}", "/devices"}, "viewer1:watch12");
    EXPECT_TRUE(status(refused) == "401" || status(refused) == "403") << refused.out;
    EXPECT_EQ(status(curl({"/devices"}, "viewer1:wrong12")), "401");
    // The recorder never gives the password back.
    const auto users = curl({"/users"});
    EXPECT_NE(users.out.find("viewer1"), std::string::npos) << users.out;
    EXPECT_EQ(users.out.find("watch12"), std::string::npos) << users.out;
    EXPECT_TRUE(catcher_->alerts.empty()) << catcher_->alerts.front().title;
}

}  // namespace
