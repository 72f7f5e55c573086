// The settings panes on a real X display against the program's embedded
// recorder, with real peers and real time:
// - a schedule painted with strokes is saved, read back with curl, and a
//   camera recording on it writes a movie that the FTP account (set in its
//   pane) receives byte for byte, the history showing "Uploaded";
// - a test mail from the e-mail pane reaches an SMTP server (aiosmtpd) over
//   STARTTLS with the account's login, and again from the pane opened anew
//   with the stored password.
// Each pane is saved as a screenshot beside the build folder.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "bridge/requests/QVMHServer.h"
#include "platform/core/Timers.h"
#include "support/PeerProcess.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "support/Screenshot.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/app/ViewerAppFixture.h"
#include "ui/settings/AccountPanes.h"
#include "ui/settings/CamerasPane.h"
#include "ui/settings/ScheduleEditor.h"
#include "ui/settings/SchedulesPane.h"
#include "ui/settings/SettingsFixture.h"
#include "viewer/clients/QVMHClient.h"

namespace {

namespace fs = std::filesystem;
using QVLib::ParamName;
using Ui::QVMacViewerApp;
using namespace Ui::Settings;

constexpr int kSettingsStartWaitMs = 90000;
constexpr int kSettingsReplyWaitMs = 30000;
// The first movie is cut after a minute, then uploaded.
constexpr int kUploadWaitMs = 240000;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<fs::path> filesNamed(const fs::path& root, const std::regex& pattern) {
    std::vector<fs::path> out;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error) break;
        if (it->is_regular_file() && std::regex_match(it->path().filename().string(), pattern))
            out.push_back(it->path());
    }
    return out;
}

class SettingsScreen : public ViewerTesting::ViewerAppTest {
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
            kSettingsStartWaitMs))
            << log_->all();
        auto* client = dynamic_cast<Bridge::QVMHServer*>(app_->localClient()->server());
        ASSERT_NE(client, nullptr);
        server_ = std::make_shared<Bridge::QVMHServer>(client->container(), client->loaders());
    }

    // A pane as a window of its own.
    template <class Pane>
    Pane* show(std::unique_ptr<Pane> pane, int width, int height) {
        pane->resize(width, height);
        pane->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        Pane* shown = pane.get();
        windows_.push_back(std::move(pane));
        return shown;
    }

    static void shoot(QWidget& widget, const char* name) {
        QTest::qWait(200);
        QVTest::saveScreenshot(widget, name);
    }

    std::string curl(const std::vector<std::string>& arguments) {
        const std::string token = app_->serviceThread().localAccessToken();
        const int port = Ui::LocalRecorder::portFromToken(token);
        std::vector<std::string> command = {"curl", "-s", "--max-time", "20", "-u", "admin:" + token};
        for (const std::string& a : arguments)
            command.push_back(a.front() == '/' ? "http://127.0.0.1:" + std::to_string(port) + "/qvnvr" + a
                                               : a);
        return QVTest::runProgram(command).out;
    }

    std::shared_ptr<QVTest::AlertCatcher> catcher_ = std::make_shared<QVTest::AlertCatcher>();
    std::unique_ptr<QVMacViewerApp> app_;
    std::shared_ptr<Bridge::QVMIServer> server_;
    std::vector<std::unique_ptr<QWidget>> windows_;
    Platform::QtTimerService timers_{QVLib::makeSystemClock()};
};

TEST_F(SettingsScreen, PaintedScheduleRecordsAndTheMovieReachesTheFtpServer) {
    QV_REQUIRE_PROGRAMS("curl", "ffmpeg");
    QV_REQUIRE_PEER(QVTest::runProgram({QVTest::kPython, "-c", "import pyftpdlib"}).exitCode == 0,
                    "python3-pyftpdlib is needed");
    const fs::path ftpRoot = root_ / "ftp";
    fs::create_directories(ftpRoot);
    QVTest::PeerProcess ftp({QVTest::kPython, QVTest::peerScript("ftp_peer.py"), "0", ftpRoot.string()},
                            QVTest::PeerPort::Reported);
    ASSERT_GT(ftp.port(), 0) << "the FTP server did not start";
    QVTest::PeerProcess camera({QVTest::kPython, QVTest::peerScript("mjpeg_ffmpeg_camera.py"), "0"},
                               QVTest::PeerPort::Reported);
    ASSERT_GT(camera.port(), 0) << "the MJPEG camera did not start";
    ASSERT_NO_FATAL_FAILURE(start());

    // The schedules page lists the recorder's own schedules.
    auto* schedules = show(std::make_unique<QVRecSchedulesListControl>(server_, context_.log), 520, 320);
    schedules->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return schedules->table()->rowCount() > 0; }, kSettingsReplyWaitMs))
        << log_->all();

    // A new schedule: "Never", then this hour and the next painted on.
    QTest::mouseClick(schedules->addButton(), Qt::LeftButton);
    QVRecEditScheduleSheet* sheet = schedules->openSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    sheet->nameField()->clear();
    QTest::keyClicks(sheet->nameField(), "Recording now");
    QTest::keyClick(sheet->scheduleControl()->templatesBox(), Qt::Key_Down);
    ASSERT_EQ(sheet->scheduleControl()->schedule(), std::string(168, '0'));
    // The recorder reads the schedule in its local time (the tests' TZ).
    const QDateTime now = QDateTime::currentDateTime();
    const int thisHour = (now.date().dayOfWeek() % 7) * 24 + now.time().hour();
    const int nextHour = (thisHour + 1) % 168;
    QVScheduleView* view = sheet->scheduleControl()->view();
    QVTest::dragThrough(view, {view->cellCentre(thisHour / 24, thisHour % 24),
                               view->cellCentre(nextHour / 24, nextHour % 24)});
    std::string expected(168, '0');
    expected[thisHour] = expected[nextHour] = '1';
    ASSERT_EQ(sheet->scheduleControl()->schedule(), expected);
    shoot(*sheet, "settings-1-schedule-sheet");
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return schedules->openSheet() == nullptr; }, kSettingsReplyWaitMs))
        << log_->all();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto found = schedules->table()->findItems("Recording now", Qt::MatchExactly);
            return !found.isEmpty();
        },
        kSettingsReplyWaitMs));
    shoot(*schedules, "settings-2-schedules");

    // Read back with curl: the name and the painted hours.
    const QJsonArray listed = QJsonDocument::fromJson(QByteArray::fromStdString(curl({"/schedule"}))).array();
    std::string scheduleId;
    for (const QJsonValue& value : listed) {
        const QJsonObject schedule = value.toObject();
        if (schedule.value("Name").toString() != "Recording now") continue;
        EXPECT_EQ(schedule.value("Schedule").toString().toStdString(), expected);
        scheduleId = schedule.value("Id").toVariant().toString().toStdString();
    }
    ASSERT_FALSE(scheduleId.empty()) << QJsonDocument(listed).toJson().toStdString();

    // The FTP account, typed into its pane.
    auto* ftpPane = show(std::make_unique<QVFtpAccountControl>(server_, [](const QUrl&) {}), 620, 520);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ftpPane->isAccountLoaded(); }, kSettingsReplyWaitMs));
    ftpPane->hostField()->clear();
    QTest::keyClicks(ftpPane->hostField(), "127.0.0.1");
    ftpPane->portField()->setValue(ftp.port());
    ftpPane->userField()->clear();
    QTest::keyClicks(ftpPane->userField(), "user");
    QTest::keyClicks(ftpPane->passwordField(), "secret");
    ftpPane->folderField()->clear();
    QTest::keyClicks(ftpPane->folderField(), "uploads");
    QTest::mouseClick(ftpPane->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ftpPane->status() == QVFtpAccountControl::kUpdated; },
                                kSettingsReplyWaitMs))
        << ftpPane->status().toStdString();
    EXPECT_EQ(curl({"/ftp/account/1"}).find("secret"), std::string::npos);

    // A camera recording on the new schedule and uploading its movies.
    const std::string added =
        curl({"-X", "POST", "-d",
              "{\"DeviceType\": \" IpCamera.mjpeg\", \"Name\": \"Porch\", \"StreamUri\": "
              "\"http://127.0.0.1:" +
                  std::to_string(camera.port()) + "/\", \"Schedule\": " + scheduleId + ", \"FtpUpload\": 3}",
              "/devices"});
    ASSERT_NE(added.find("\"success\": \"true\""), std::string::npos) << added;

    // The cameras page names the camera's schedule.
    CameraSheets sheets;
    auto* cameras = show(std::make_unique<QVRecCamerasListControl>(app_->localClient(), server_, context_.log,
                                                                   timers_, sheets),
                         900, 300);
    cameras->refresh();
    const int scheduleColumn = cameras->column("Continuous Recording");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return cameras->table()->rowCount() == 1 &&
                   cameras->table()->item(0, scheduleColumn) != nullptr &&
                   cameras->table()->item(0, scheduleColumn)->text() == "Recording now";
        },
        kSettingsReplyWaitMs))
        << log_->all();
    // Add comes on once the list and the system information have come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cameras->addButton()->isEnabled(); }, kSettingsReplyWaitMs))
        << log_->all();
    shoot(*cameras, "settings-3-cameras");

    // The first movie, uploaded: "Uploaded" in the history, the same bytes
    // on the server as on the disk.
    QTableWidget* history = ftpPane->historyTable();
    const int statusColumn = static_cast<int>(QVFtpAccountControl::columnIdentifiers().indexOf("Status"));
    QElapsedTimer waited;
    waited.start();
    bool uploaded = false;
    while (!uploaded && waited.elapsed() < kUploadWaitMs) {
        // The history is read again only on Refresh.
        QTest::mouseClick(ftpPane->refreshButton(), Qt::LeftButton);
        uploaded = QTest::qWaitFor(
            [&] {
                for (int row = 0; row < history->rowCount(); ++row)
                    if (history->item(row, statusColumn)->text() == "Uploaded") return true;
                return false;
            },
            3000);
    }
    ASSERT_TRUE(uploaded) << curl({"/ftp/history/1"}) << log_->all();
    shoot(*ftpPane, "settings-4-ftp");
    const std::vector<fs::path> remote = filesNamed(ftpRoot, std::regex(".*\\.mov"));
    ASSERT_EQ(remote.size(), 1U);
    const std::string bytes = readFile(remote[0]);
    bool identical = false;
    // The recorder's own copy, wherever its storage keeps it.
    for (const fs::path& local : filesNamed(root_, std::regex(".*\\.mov")))
        if (local.string().rfind(ftpRoot.string(), 0) != 0) identical = identical || readFile(local) == bytes;
    EXPECT_TRUE(identical) << "no recorded movie has the uploaded bytes (" << bytes.size() << " bytes)";
    EXPECT_TRUE(catcher_->alerts.empty()) << catcher_->alerts.front().title;
}

TEST_F(SettingsScreen, TestMailReachesTheServerOverStartTls) {
    QV_REQUIRE_PROGRAMS("curl", "/usr/bin/openssl");
    QV_REQUIRE_PEER(QVTest::runProgram({QVTest::kPython, "-c", "import aiosmtpd"}).exitCode == 0,
                    "python3-aiosmtpd is needed");
    const fs::path mailOut = root_ / "mail";
    fs::create_directories(mailOut);
    const auto made =
        QVTest::runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
                            (root_ / "key.pem").string(), "-out", (root_ / "cert.pem").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    QVTest::PeerProcess smtp({QVTest::kPython, QVTest::peerScript("smtp_peer.py"), "0", mailOut.string(),
                              "starttls", (root_ / "cert.pem").string(), (root_ / "key.pem").string()},
                             QVTest::PeerPort::Reported);
    ASSERT_GT(smtp.port(), 0) << "the SMTP server did not start";
    // The mail server's certificate is trusted as the system's own would be,
    // not by turning the check off.
    ::setenv("SSL_CERT_FILE", (root_ / "cert.pem").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(start());

    auto* mail = show(std::make_unique<QVEmailAccountControl>(server_, [](const QUrl&) {}), 560, 460);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mail->isAccountLoaded(); }, kSettingsReplyWaitMs));
    QRadioButton* other = mail->providerButton(4);
    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(6, other->height() / 2));
    ASSERT_FALSE(mail->hostField()->isReadOnly());
    mail->hostField()->clear();
    QTest::keyClicks(mail->hostField(), "localhost");
    mail->portField()->setValue(smtp.port());
    mail->userField()->clear();
    QTest::keyClicks(mail->userField(), "user");
    QTest::keyClicks(mail->passwordField(), "secret");
    mail->recipientField()->clear();
    QTest::keyClicks(mail->recipientField(), "owner@example.org");
    QTest::mouseClick(mail->testButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mail->testButton()->isEnabled(); }, kSettingsReplyWaitMs * 2));
    EXPECT_EQ(mail->status(), QVEmailAccountControl::kTestSent) << mail->status().toStdString();
    shoot(*mail, "settings-5-mail");

    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(mailOut / "1.json"); }, kSettingsReplyWaitMs));
    const std::string meta = readFile(mailOut / "1.json");
    EXPECT_NE(meta.find("\"tls\": true"), std::string::npos) << meta;
    EXPECT_NE(meta.find("\"login\": \"user\""), std::string::npos) << meta;
    EXPECT_NE(meta.find("owner@example.org"), std::string::npos) << meta;

    // Saved, and read back without the password.
    QTest::mouseClick(mail->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mail->status() == QVEmailAccountControl::kUpdated; },
                                kSettingsReplyWaitMs))
        << mail->status().toStdString();
    const std::string account = curl({"/mail/account/1"});
    EXPECT_NE(account.find("localhost"), std::string::npos) << account;
    EXPECT_EQ(account.find("secret"), std::string::npos) << account;

    // The pane opened again shows no password; its test mail logs in with
    // the stored one.
    windows_.clear();
    auto* again = show(std::make_unique<QVEmailAccountControl>(server_, [](const QUrl&) {}), 560, 460);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->isAccountLoaded(); }, kSettingsReplyWaitMs));
    EXPECT_EQ(again->hostField()->text(), "localhost");
    EXPECT_TRUE(again->passwordField()->text().isEmpty());
    QTest::mouseClick(again->testButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->testButton()->isEnabled(); }, kSettingsReplyWaitMs * 2));
    EXPECT_EQ(again->status(), QVEmailAccountControl::kTestSent) << again->status().toStdString();
    shoot(*again, "settings-5-mail-reopened");
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(mailOut / "2.json"); }, kSettingsReplyWaitMs));
    EXPECT_NE(readFile(mailOut / "2.json").find("\"login\": \"user\""), std::string::npos);
}

}  // namespace
