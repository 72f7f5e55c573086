#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include "LocalResponders.h"
#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "devices/BuiltinDrivers.h"
#include "platform/widgets/Sheets.h"
#include "ui/addcamera/FakeRecorder.h"
#include "ui/import/QVImportCamerasFromFile.h"
#include "ui/import/QVImportCamerasWizardSheet.h"

using QVLib::ParamName;
using QVTest::FakeRecorder;
using QVTest::LocalResponders;
using Ui::Import::QVImportCamerasWizardSheet;
using Wizard = QVImportCamerasWizardSheet;

namespace {

constexpr const char* kThreeCameras =
    R"([{"Id":"1","Name":"Gate","Address":"192.0.2.1","Password":"g"},)"
    R"({"Id":"2","Name":"Yard","Address":"192.0.2.2"},{"Id":"3","Name":"Door","Address":"192.0.2.3"}])";

class ImportWizard : public ::testing::Test {
  protected:
    void SetUp() override {
        QVLib::Devices::registerBuiltinDrivers(drivers_);
        local_ = std::make_shared<FakeRecorder>();
        other_ = std::make_shared<FakeRecorder>();
    }
    void TearDown() override { delete wizard_; }

    // The wizard, scanning [first, last] (an empty range scans nothing).
    Wizard& open(int first = 2, int last = 1) {
        Wizard::Options options;
        options.scan.firstPort = first;
        options.scan.lastPort = last;
        options.scan.spacing = std::chrono::milliseconds(1);
        wizard_ = new Wizard(
            local_,
            [this](QVLib::AutoContainer server) {
                asked_ = server;
                return other_;
            },
            drivers_, timers_, options);
        wizard_->setAttribute(Qt::WA_DeleteOnClose, false);
        return *wizard_;
    }
    QMessageBox* alert() { return qobject_cast<QMessageBox*>(Platform::openSheetOf(wizard_)); }
    // Checks and closes the open alert.
    void expectAlert(const QString& title, const QString& message) {
        QMessageBox* box = alert();
        ASSERT_NE(box, nullptr) << "no alert " << title.toStdString();
        EXPECT_EQ(box->text(), title);
        EXPECT_EQ(box->informativeText(), message);
        box->buttons().at(0)->click();
        QApplication::processEvents();
    }
    // From page 1 with one recorder found on a port of the scan: to page 2.
    void toCameraList(Wizard& w, LocalResponders& ports) {
        QSignalSpy finished(w.portView(), &Ui::Import::QVImportPortPicker::scanFinished);
        w.onNext();
        ASSERT_EQ(w.state(), 1);
        ASSERT_TRUE(finished.wait(30000));
        ASSERT_EQ(w.portView()->table()->rowCount(), 1);
        w.portView()->table()->selectRow(0);
        w.loginPasswordField()->setText("47127_token-of-the-other-recorder");
        w.onNext();
        ASSERT_EQ(w.state(), 2);
        EXPECT_EQ(w.camerasStatus(), "Loading cameras. Please wait ...");
        ASSERT_TRUE(asked_);
        EXPECT_EQ(asked_->getParam(ParamName::Address, false), "127.0.0.1");
        EXPECT_EQ(asked_->getParam(ParamName::Port, false), std::to_string(ports.base()));
        EXPECT_EQ(asked_->getParam(ParamName::UserName, false), "admin");
        EXPECT_EQ(asked_->getParam(ParamName::Password, false), "47127_token-of-the-other-recorder");
        ASSERT_EQ(other_->sentWith(134).size(), 1u);
    }
    QStringList selectedNames(Wizard& w) {
        QStringList out;
        for (const QModelIndex& i : w.camerasTable()->selectionModel()->selectedRows())
            out << w.camerasTable()->item(i.row(), 0)->text();
        out.sort();
        return out;
    }

    QVLib::DriverRegistry drivers_;
    Platform::QtTimerService timers_{QVLib::makeSystemClock()};
    std::shared_ptr<FakeRecorder> local_;
    std::shared_ptr<FakeRecorder> other_;
    QVLib::AutoContainer asked_;
    Wizard* wizard_ = nullptr;
};

TEST_F(ImportWizard, OpensOnTheSourcePageWithTheRecorderProductChosen) {
    Wizard& w = open();
    EXPECT_EQ(w.state(), 0);
    EXPECT_EQ(w.currentPage(), Wizard::kSourcePage);
    EXPECT_EQ(w.source(), 2);
    EXPECT_EQ(w.appName(), "Brevanto");
    EXPECT_TRUE(w.canGoNext());
    EXPECT_FALSE(w.canGoBack());

    struct Case {
        const char* app;
        int source;
        const char* status;
        const char* access;
    };
    const Case cases[] = {
        {"Trevalo 5", 1, "Launch Trevalo and click the Next button to continue", "qvnvr_trevalo_5"},
        {"Trevalo 2", 0, "", ""},
        {"Brevanto 3", 1, "Launch Trevalo and click the Next button to continue", "qvnvr_brevanto_3"},
        {"Sorimel", 3, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        w.onChooseSource(c.app);
        EXPECT_EQ(w.source(), c.source);
        EXPECT_EQ(w.sourceStatus(), c.status);
        EXPECT_EQ(w.localAccessName(), c.access);
    }
}

TEST_F(ImportWizard, RefusesToGoOnWithoutAChoice) {
    Wizard& w = open();
    w.onNext();
    EXPECT_EQ(w.state(), 1);
    EXPECT_EQ(w.currentPage(), Wizard::kPortsPage);
    EXPECT_TRUE(w.canGoBack());
    w.onNext();
    expectAlert("Error", "Please select an app to continue");
    EXPECT_EQ(w.state(), 1);
    w.onBack();
    EXPECT_EQ(w.state(), 0);
    EXPECT_FALSE(w.canGoBack());
}

TEST_F(ImportWizard, AddsTheSelectedCamerasOneByOneAndRetriesARefusal) {
    LocalResponders ports(1);
    ASSERT_TRUE(ports.ok());
    ports.answer(0, 200, "application/json", R"({"id":"other","friendlyVersion":"6.0","cameras":"3"})");
    Wizard& w = open(ports.base(), ports.base());
    toCameraList(w, ports);

    other_->table[134] = {kThreeCameras};
    QSignalSpy loaded(&w, &Wizard::camerasLoaded);
    ASSERT_EQ(other_->answer(), 1);
    ASSERT_EQ(loaded.count(), 1);
    EXPECT_EQ(w.camerasStatus(), "Select cameras you wish to import and click the Next button");
    EXPECT_EQ(selectedNames(w), (QStringList{"Door", "Gate", "Yard"}));

    // Leave out the second camera: two to review, 0 of 2 then 1 of 2.
    w.camerasTable()->selectionModel()->select(w.camerasTable()->model()->index(1, 0),
                                               QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    w.onNext();
    EXPECT_EQ(w.state(), 3);
    EXPECT_EQ(w.cameraName(), "Gate");
    EXPECT_EQ(w.address(), "192.0.2.1");
    EXPECT_EQ(w.password(), "g");
    EXPECT_EQ(w.countText(), "0 of 2 cameras added");

    // Refused: the alert, and the same camera stays for another Next.
    w.setPassword("gate-secret");
    local_->table[133] = {R"({"success":false,"message":"Camera limit reached"})"};
    w.onNext();
    EXPECT_EQ(w.state(), 4);
    EXPECT_FALSE(w.canGoBack());
    w.onNext();  // nothing while the request runs
    ASSERT_EQ(local_->answer(), 1);
    expectAlert("Could not add camera", "Camera limit reached");
    EXPECT_EQ(w.state(), 3);
    EXPECT_EQ(w.cameraName(), "Gate");

    local_->table[133] = {R"({"success":"1","id":"7"})"};
    w.onNext();
    ASSERT_EQ(local_->answer(), 1);
    const auto adds = local_->sentWith(133);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[1]->field("Name"), "Gate");
    EXPECT_EQ(adds[1]->field("Password"), "gate-secret");
    EXPECT_EQ(w.cameraName(), "Door");
    EXPECT_EQ(w.countText(), "1 of 2 cameras added");

    w.onNext();
    ASSERT_EQ(local_->answer(), 1);
    EXPECT_EQ(local_->sentWith(133).back()->field("Name"), "Door");
    EXPECT_EQ(w.currentPage(), Wizard::kFinishedPage);
    EXPECT_FALSE(w.canGoNext());
    EXPECT_FALSE(w.canGoBack());
}

TEST_F(ImportWizard, AFailedListSaysSoOnThePage) {
    LocalResponders ports(1);
    ASSERT_TRUE(ports.ok());
    ports.answer(0, 401, "text/html", "denied", QVTest::kRecorderChallenge);
    Wizard& w = open(ports.base(), ports.base());
    toCameraList(w, ports);
    other_->table[134] = {"denied", std::nullopt, 401, "text/html"};
    other_->answer();
    EXPECT_EQ(w.camerasStatus(), "Could not load the cameras");
    EXPECT_EQ(w.camerasTable()->rowCount(), 0);
    w.onNext();
    expectAlert("Error", "Select cameras to import");
    // Back from the list goes to the scan (not the older viewer's source).
    w.onBack();
    EXPECT_EQ(w.state(), 1);
}

TEST_F(ImportWizard, CamerasOfADroppedPreferencesFile) {
    Wizard& w = open();
    w.importFromFile();
    EXPECT_EQ(w.state(), 5);
    EXPECT_EQ(w.currentPage(), Wizard::kDropPage);
    EXPECT_FALSE(w.isPasswordVisible());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), Ui::Import::QVImportCamerasFromFile::kPreferencesFolder);

    auto read = [&](const std::string& name) {
        QSignalSpy done(w.importFileView(), &Ui::Import::QVImportCamerasFromFile::fileRead);
        w.importFileView()->readFile(
            QString::fromStdString((std::filesystem::path(QV_TEST_DATA) / "import" / name).string()));
        EXPECT_TRUE(done.wait(20000));
    };
    // Refused files: nothing to import. One holds a client key with a NUL
    // character, on which libplist would assert.
    for (const char* name : {"other_app.plist", "bad_reference.plist", "nul_in_key.plist"}) {
        SCOPED_TRACE(name);
        read(name);
        EXPECT_TRUE(w.importFileView()->status().startsWith("Wrong file is dropped"));
        w.onNext();
        expectAlert("Error", "No cameras are available for import");
        EXPECT_EQ(w.state(), 5);
    }

    read("older_viewer.plist");
    EXPECT_EQ(w.importFileView()->status(), "2 cameras are found. Click Next to continue");
    w.onNext();
    EXPECT_EQ(w.state(), 2);
    EXPECT_FALSE(w.canGoBack());
    EXPECT_EQ(selectedNames(w), (QStringList{"Gate", "Yard"}));
    w.onNext();
    EXPECT_EQ(w.cameraName(), "Gate");
    EXPECT_EQ(w.password(), "gate-pass");
    local_->table[133] = {R"({"success":"1","id":"7"})"};
    w.onNext();
    ASSERT_EQ(local_->answer(), 1);
    const auto* sent = local_->sentWith(133).front();
    EXPECT_EQ(sent->field("DeviceType"), " IpCamera.mjpeg");
    EXPECT_EQ(sent->field("Schedule"), "2");
    EXPECT_EQ(sent->field("Address"), "192.0.2.10");
}

}  // namespace
