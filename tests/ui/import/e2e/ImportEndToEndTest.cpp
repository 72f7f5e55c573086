// The import wizard as a user meets it: a second recorder (qvrecorder, run by
// the test on 127.0.0.1 with two cameras) is found by the port scan, its
// cameras are listed with its access token and added one by one to the
// viewer's embedded recorder, and curl then finds them there.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include "QVLib/Container/DriverRegistry.h"
#include "devices/BuiltinDrivers.h"
#include "support/Peers.h"
#include "support/ReservedPorts.h"
#include "support/Screenshot.h"
#include "support/ViewerWithRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "ui/import/QVImportCamerasWizardSheet.h"
#include "viewer/clients/QVMHClient.h"

using Ui::Import::QVImportCamerasWizardSheet;
using Ui::Import::QVImportPortPicker;

namespace {

constexpr int kWaitMs = 90000;
// The scan covers this many ports on either side of the second recorder's:
// the whole range (1024 to 65535, about three minutes) is the wizard's
// default, the same code.
constexpr int kScanSpan = 30;

class ImportEndToEnd : public ViewerTesting::ViewerWithRecorder {};

TEST_F(ImportEndToEnd, CamerasOfASecondRecorderAreFoundAndAddedToTheEmbeddedOne) {
    QV_REQUIRE_PROGRAMS("curl");
    // The second recorder, with two cameras that record nothing.
    // The scan's ports are the test's own: the second recorder's in the
    // middle and the rest held, so the scan knocks on no other test's server.
    QVTest::ReservedPorts scanPorts(2 * kScanSpan + 1);
    ASSERT_TRUE(scanPorts.ok());
    const int otherPort = scanPorts.first() + kScanSpan;
    ASSERT_TRUE(scanPorts.release(otherPort));
    ViewerTesting::OtherRecorder other;
    other.beginOn(static_cast<uint16_t>(otherPort));
    ASSERT_TRUE(other.waitStarted()) << other.console();
    ASSERT_EQ(other.httpPort(), otherPort) << other.console();
    ASSERT_GE(
        other.addDevice(
            R"({"DeviceType": " IpCamera.mjpeg", "Name": "Porch", "StreamUri": "http://127.0.0.1:9/", "Schedule": 0})"),
        0);
    ASSERT_GE(
        other.addDevice(
            R"({"DeviceType": " IpCamera.mjpeg", "Name": "Garage", "StreamUri": "http://127.0.0.1:9/cam2", "Schedule": 0})"),
        0);

    // The viewer with its embedded recorder, logged in.
    ASSERT_TRUE(startApp()) << log_->all();
    ASSERT_EQ(api("GET", "/qvnvr/devices").body.find("Porch"), std::string::npos);

    QVLib::DriverRegistry drivers;
    QVLib::Devices::registerBuiltinDrivers(drivers);
    QVImportCamerasWizardSheet::Options options;
    options.scan.firstPort = scanPorts.first();
    options.scan.lastPort = scanPorts.last();
    // The window does not own the client's server: the app does, and outlives it.
    std::shared_ptr<Bridge::QVMIServer> localServer(app_->localClient()->server(),
                                                    [](Bridge::QVMIServer*) {});
    auto* wizard = new QVImportCamerasWizardSheet(localServer,
                                                  QVImportCamerasWizardSheet::sourceServers(app_->loaders()),
                                                  drivers, *app_->timers(), options);
    wizard->setAttribute(Qt::WA_DeleteOnClose, false);
    std::unique_ptr<QVImportCamerasWizardSheet> owned(wizard);
    wizard->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard));

    // Page 1: the scan finds the second recorder (it asks for a login).
    QSignalSpy scanned(wizard->portView(), &QVImportPortPicker::scanFinished);
    wizard->onNext();
    ASSERT_TRUE(scanned.wait(kWaitMs));
    QTableWidget* found = wizard->portView()->table();
    int row = -1;
    for (int r = 0; r < found->rowCount(); ++r)
        if (found->item(r, 1)->text() == QString::number(otherPort)) row = r;
    ASSERT_GE(row, 0) << "the second recorder was not found";
    found->selectRow(row);
    wizard->loginPasswordField()->setText(QString::fromStdString(other.token()));
    QTest::qWait(50);
    QVTest::saveScreenshot(*wizard, "import_wizard_ports");

    // Page 2: its two cameras, both chosen.
    QSignalSpy loaded(wizard, &QVImportCamerasWizardSheet::camerasLoaded);
    wizard->onNext();
    ASSERT_TRUE(loaded.wait(kWaitMs));
    ASSERT_EQ(wizard->camerasTable()->rowCount(), 2) << wizard->camerasStatus().toStdString();
    EXPECT_EQ(wizard->camerasTable()->selectionModel()->selectedRows().size(), 2);
    QVTest::saveScreenshot(*wizard, "import_wizard_cameras");

    // Page 3: each camera reviewed and added, "k of n".
    wizard->onNext();
    ASSERT_EQ(wizard->state(), 3);
    EXPECT_EQ(wizard->countText(), "0 of 2 cameras added");
    QVTest::saveScreenshot(*wizard, "import_wizard_review");
    QStringList added;
    for (int k = 0; k < 2; ++k) {
        added << wizard->cameraName();
        QSignalSpy answered(wizard, &QVImportCamerasWizardSheet::cameraAdded);
        wizard->onNext();
        ASSERT_TRUE(answered.wait(kWaitMs));
        ASSERT_TRUE(answered.at(0).at(0).toBool()) << "camera " << k << " was refused";
        if (k == 0) {
            EXPECT_EQ(wizard->countText(), "1 of 2 cameras added");
        }
    }
    added.sort();
    EXPECT_EQ(added, (QStringList{"Garage", "Porch"}));
    EXPECT_EQ(wizard->currentPage(), QVImportCamerasWizardSheet::kFinishedPage);
    EXPECT_FALSE(wizard->canGoNext());
    QVTest::saveScreenshot(*wizard, "import_wizard_finished");

    const std::string devices = api("GET", "/qvnvr/devices").body;
    EXPECT_NE(devices.find("\"Porch\""), std::string::npos) << devices;
    EXPECT_NE(devices.find("\"Garage\""), std::string::npos) << devices;
    owned.reset();
    app_->quit();
}

}  // namespace
