#include "ui/addserver/AddServerSheet.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/ParamName.h"
#include "devices/GenericDrivers.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/widgets/Sheets.h"
#include "ui/addserver/QVContainerSettingsControl.h"
#include "ui/addserver/QVSelectCameraModelSheet.h"
#include "ui/devices/CameraFile.h"

namespace {

using QVLib::Container;
using QVLib::ParamName;
using Ui::AddServerSheet;

QVLib::IHttpApi* recorderDriver() {
    return QVLib::VelmoraNvrApi::getInstance();
}

// Records the sheet's requests to its owner.
struct Owner final : Ui::QVAddServerSheetControllerDelegate {
    std::vector<std::string> calls;
    void addServerSheetAddServer(Ui::QVAddServerSheetController*) override { calls.push_back("add"); }
    void addServerSheetAddOtherServer(Ui::QVAddServerSheetController*) override { calls.push_back("other"); }
    void addServerSheetCancel(Ui::QVAddServerSheetController*) override { calls.push_back("cancel"); }
    void addServerReportError(Ui::QVAddServerSheetController*) override { calls.push_back("report"); }
};

// A new Container for a driver as the owner makes it.
QVLib::AutoContainer prepared(QVLib::IHttpApi* api, const std::string& name) {
    QVLib::AutoContainer c = Container::create();
    c->setApi(api);
    c->applyCapabilityDefaults(*api->getCapabilities());
    c->setParam(ParamName::Name, name);
    c->setParamInt(ParamName::Port, api->getDefaultPort());
    return c;
}

// The alert open on the sheet, or null.
QMessageBox* openAlert(AddServerSheet& sheet) {
    return qobject_cast<QMessageBox*>(Platform::openSheetOf(sheet.window()));
}

class Sheet : public ::testing::Test {
  protected:
    void show(AddServerSheet& sheet) {
        sheet.setDelegate(&owner);
        sheet.window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.window()));
    }
    Owner owner;
};

TEST_F(Sheet, ARecorderShowsItsConnectionFieldsAndTheTableHoldsItsEntries) {
    AddServerSheet sheet;
    show(sheet);
    QVLib::AutoContainer c = prepared(recorderDriver(), "Sorimel #1");
    sheet.setContainer(c.get());
    EXPECT_EQ(sheet.statusLabel()->text(), "Adding: Sorimel");
    EXPECT_EQ(sheet.cameraNameLabel()->text(), "Recorder Name:");
    EXPECT_FALSE(sheet.importButton()->isVisible());
    EXPECT_FALSE(sheet.infoControl()->isVisible()) << "the table is in the sheet but hidden";
    EXPECT_NE(sheet.container(), c.get()) << "the sheet edits a copy";
    EXPECT_EQ(sheet.nameField()->text(), "Sorimel #1");
    EXPECT_EQ(sheet.portField()->value(), 47127);
    EXPECT_EQ(sheet.protocolField()->currentData().toString(), "https");
    for (ParamName id : {ParamName::Address, ParamName::Port, ParamName::Protocol})
        EXPECT_TRUE(sheet.hasFieldFor(id)) << static_cast<int>(id);
    EXPECT_FALSE(sheet.hasFieldFor(ParamName::StreamUri));
    EXPECT_FALSE(sheet.hasStreamUri());
    // The rows: the driver's connection entries, in its order; the driver's
    // own list is not shown twice.
    EXPECT_EQ(sheet.infoControl()->capsCount(), recorderDriver()->getCapabilities()->getCount());
    EXPECT_FALSE(sheet.isLocked());

    // Typed fields go into the copy; a password field hides its text.
    sheet.addressField()->clear();
    QTest::keyClicks(sheet.addressField(), "10.0.0.20");
    QTest::keyClicks(sheet.userField(), "admin");
    QTest::keyClicks(sheet.passwordField(), "pw");
    EXPECT_EQ(sheet.passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(sheet.container()->getParam(ParamName::Address, false), "10.0.0.20");
    EXPECT_EQ(sheet.container()->getParam(ParamName::UserName, false), "admin");
    EXPECT_EQ(sheet.container()->getParam(ParamName::Password, false), "pw");
}

TEST_F(Sheet, AddStripsTheSchemeAndPortThenConnectsUntilReset) {
    AddServerSheet sheet;
    show(sheet);
    QVLib::AutoContainer c = prepared(recorderDriver(), "Office");
    sheet.setContainer(c.get());
    QTest::keyClicks(sheet.addressField(), "HTTP://192.168.10.4:8080");
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    EXPECT_EQ(sheet.container()->getParam(ParamName::Address, false), "192.168.10.4");
    EXPECT_EQ(sheet.addressField()->text(), "192.168.10.4");
    ASSERT_EQ(owner.calls, std::vector<std::string>{"add"});
    EXPECT_EQ(openAlert(sheet), nullptr);
    EXPECT_FALSE(sheet.addButton()->isEnabled());
    EXPECT_TRUE(sheet.connectingLabel()->isVisible());
    EXPECT_TRUE(sheet.connectingProgress()->isVisible());
    EXPECT_TRUE(sheet.isLocked());
    EXPECT_FALSE(sheet.addressField()->isEnabled());

    // The owner's failure: editable again, with its message.
    sheet.reset();
    sheet.setError("Cannot connect to \"Office\".");
    EXPECT_TRUE(sheet.addButton()->isEnabled());
    EXPECT_FALSE(sheet.connectingLabel()->isVisible());
    EXPECT_FALSE(sheet.isLocked());
    EXPECT_TRUE(sheet.addressField()->isEnabled());
    EXPECT_TRUE(sheet.errorLabel()->isVisible());
    EXPECT_EQ(sheet.errorLabel()->textFormat(), Qt::PlainText);
    // Pressing Add again clears it.
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet.errorLabel()->isVisible());
}

TEST_F(Sheet, AMissingRequiredParameterIsNamedAndNothingIsSent) {
    AddServerSheet sheet;
    show(sheet);
    QVLib::AutoContainer c = prepared(recorderDriver(), "Office");
    sheet.setContainer(c.get());
    ASSERT_TRUE(sheet.container()->getParam(ParamName::Address, true).empty());
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    QMessageBox* alert = openAlert(sheet);
    ASSERT_NE(alert, nullptr);
    const QString label = QString::fromStdString(QVLib::getParamDisplayName(ParamName::Address));
    EXPECT_EQ(alert->text(), label + " is required!");
    EXPECT_EQ(alert->informativeText(), "Enter the value of the parameter to continue.");
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().front()->text(), "Close");
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_TRUE(sheet.isLocked()) << "locked while the alert is up";

    alert->buttons().front()->click();
    QApplication::processEvents();
    EXPECT_FALSE(sheet.isLocked());
    EXPECT_TRUE(sheet.addressField()->isEnabled());
    EXPECT_TRUE(sheet.addButton()->isEnabled());
    EXPECT_TRUE(owner.calls.empty());
}

TEST_F(Sheet, FieldsFollowTheDriver) {
    struct Case {
        QVLib::IHttpApi* api;
        bool address;
        bool port;
        bool streamUri;
    };
    const Case cases[] = {
        {recorderDriver(), true, true, false},
        {QVLib::RtspIpCamera::getInstance(), false, false, true},
        {QVLib::MjpegIpCamera::getInstance(), false, false, true},
    };
    // One sheet, reused as the owner reuses it: fields come back.
    AddServerSheet sheet;
    show(sheet);
    for (const Case& k : cases) {
        QVLib::AutoContainer c = prepared(k.api, "Cam");
        sheet.setContainer(c.get());
        SCOPED_TRACE(k.api->getFriendlyName());
        EXPECT_EQ(sheet.hasFieldFor(ParamName::Address), k.address);
        EXPECT_EQ(sheet.hasFieldFor(ParamName::Port), k.port);
        EXPECT_EQ(sheet.hasFieldFor(ParamName::StreamUri), k.streamUri);
        EXPECT_EQ(sheet.hasStreamUri(), k.streamUri);
        EXPECT_EQ(sheet.streamUriField()->isVisible(), k.streamUri);
        EXPECT_EQ(sheet.container()->getCapabilities().hasCapability(ParamName::StreamUri), k.streamUri);
        EXPECT_FALSE(sheet.container()->getCapabilities().hasCapability(ParamName::TransportProtocol))
            << "only the connection entries";
    }
    // The RTSP stream's address is filled from the driver's default and typed over.
    sheet.streamUriField()->selectAll();
    QTest::keyClicks(sheet.streamUriField(), "http://127.0.0.1:8554/");
    EXPECT_EQ(sheet.container()->getParam(ParamName::StreamUri, false), "http://127.0.0.1:8554/");
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    EXPECT_EQ(owner.calls, std::vector<std::string>{"add"});
}

TEST_F(Sheet, ADiscoveredRecorderFillsHostPortAndHttps) {
    AddServerSheet sheet({{"Office", "http://192.168.1.20:47127", 0, recorderDriver()},
                          {"Shop", "10.0.0.8", 8080, recorderDriver()}},
                         nullptr);
    show(sheet);
    EXPECT_TRUE(sheet.isDiscoveryMode());
    EXPECT_EQ(sheet.statusLabel()->text(), AddServerSheet::kDevicesStatus);
    EXPECT_TRUE(sheet.otherButton()->isVisible());
    EXPECT_FALSE(sheet.nameField()->isVisible());
    sheet.discoveredList()->setCurrentRow(0);
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    EXPECT_TRUE(owner.calls.empty()) << "the first Add only prepares the fields";
    EXPECT_FALSE(sheet.isDiscoveryMode());
    EXPECT_EQ(sheet.discoveredList(), nullptr);
    EXPECT_FALSE(sheet.otherButton()->isVisible());
    Container* c = sheet.container();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getParam(ParamName::Address, false), "192.168.1.20");
    EXPECT_EQ(c->getParamInt(ParamName::Port, false), 47127);
    EXPECT_EQ(c->getParam(ParamName::Protocol, false), "https");
    EXPECT_EQ(c->getParam(ParamName::Name, false), "Office");
    EXPECT_EQ(c->getParam(ParamName::BonjourName, false), "Office");
    EXPECT_EQ(c->getApi(), recorderDriver());
    EXPECT_TRUE(sheet.nameField()->isVisible());
    EXPECT_EQ(sheet.addressField()->text(), "192.168.1.20");

    // The second Add sends the prepared Container.
    QTest::keyClicks(sheet.userField(), "admin");
    QTest::keyClicks(sheet.passwordField(), "pw");
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    EXPECT_EQ(owner.calls, std::vector<std::string>{"add"});
}

TEST_F(Sheet, NoDiscoveredDevicesShowsTheHelpAndNoAdd) {
    AddServerSheet sheet(std::vector<Ui::QVDiscoveredDevice>{}, nullptr);
    show(sheet);
    EXPECT_EQ(sheet.statusLabel()->text(), "No Cameras are found");
    EXPECT_FALSE(sheet.addButton()->isEnabled());
    ASSERT_NE(sheet.helpText(), nullptr);
    EXPECT_TRUE(sheet.helpText()->isReadOnly());
    const QStringList paragraphs = sheet.helpText()->toPlainText().split("\n\n");
    ASSERT_EQ(paragraphs.size(), 3);
    EXPECT_TRUE(paragraphs[0].startsWith("The Trevalo App scanned the network"));
    EXPECT_TRUE(paragraphs[2].endsWith("listed in the \"Network Video Transmitters\" group."));
    // A Container from the owner does not enable it.
    QVLib::AutoContainer c = prepared(recorderDriver(), "R");
    sheet.setContainer(c.get());
    EXPECT_FALSE(sheet.addButton()->isEnabled());
}

TEST_F(Sheet, ADeviceWithoutDriverAsksForTheModelFirst) {
    QVLib::Testing::FakeApi zeta(QVLib::IpCameraKind, "Zeta.Z1");
    zeta.setFriendlyName("Zeta|Z1");
    QVLib::DriverRegistry drivers;
    drivers.registerApi("Zeta.Z1", &zeta);
    AddServerSheet sheet({{"Porch", "10.0.0.9", 0, nullptr}}, &drivers);
    show(sheet);
    sheet.discoveredList()->setCurrentRow(0);

    // Cancelled: still choosing among the devices.
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    auto* models = dynamic_cast<Ui::QVSelectCameraModelSheet*>(Platform::openSheetOf(sheet.window()));
    ASSERT_NE(models, nullptr);
    QTest::mouseClick(models->cancelButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(sheet.isDiscoveryMode());

    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    models = dynamic_cast<Ui::QVSelectCameraModelSheet*>(Platform::openSheetOf(sheet.window()));
    ASSERT_NE(models, nullptr);
    QTest::mouseClick(models->doneButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(sheet.isDiscoveryMode());
    ASSERT_NE(sheet.container(), nullptr);
    EXPECT_EQ(sheet.container()->getApi(), &zeta);
    EXPECT_EQ(sheet.container()->getParam(ParamName::Address, false), "10.0.0.9");
    EXPECT_EQ(sheet.container()->getParamInt(ParamName::Port, false), 80);
    EXPECT_EQ(sheet.container()->getParam(ParamName::Name, false), "Porch");
    EXPECT_TRUE(owner.calls.empty());
}

TEST_F(Sheet, ACameraFileFillsTheFieldsButNotTheIdentity) {
    AddServerSheet sheet;
    show(sheet);
    QVLib::AutoContainer c = prepared(QVLib::MjpegIpCamera::getInstance(), "New");
    sheet.setContainer(c.get());
    Container* copy = sheet.container();
    const std::string uuid = copy->getParam(ParamName::UUID, false);
    const std::string current = copy->getParam(ParamName::CurrentUUID, false);
    ASSERT_FALSE(uuid.empty());

    auto key = [](ParamName id) { return QString::number(static_cast<int>(id)); };
    const QVariantMap camera = {
        {key(ParamName::Name), "Garden"},    {key(ParamName::StreamUri), "http://10.0.0.3/video.mjpg"},
        {key(ParamName::UUID), "file-uuid"}, {key(ParamName::CurrentUUID), "file-current"},
        {key(ParamName::IsRecording), "1"},  {"__caps__", QVariantList{}},
    };
    QStringList asked;
    sheet.setCameraFileReader([&](const QString& path) -> std::optional<QVariantMap> {
        asked << path;
        if (path.endsWith("good.cam")) return camera;
        return std::nullopt;
    });

    // Unreadable: nothing changes, and the fields are editable again.
    sheet.importCameraFile("/tmp/broken.cam");
    EXPECT_EQ(copy->getParam(ParamName::Name, false), "New");
    EXPECT_FALSE(sheet.isLocked());

    sheet.importCameraFile("/tmp/good.cam");
    EXPECT_EQ(asked, (QStringList{"/tmp/broken.cam", "/tmp/good.cam"}));
    EXPECT_EQ(sheet.container(), copy);
    EXPECT_EQ(copy->getParam(ParamName::Name, false), "Garden");
    EXPECT_EQ(copy->getParam(ParamName::StreamUri, false), "http://10.0.0.3/video.mjpg");
    EXPECT_EQ(copy->getParam(ParamName::UUID, false), uuid);
    EXPECT_EQ(copy->getParam(ParamName::CurrentUUID, false), current);
    EXPECT_EQ(copy->getParam(ParamName::IsRecording, false), "0");
    EXPECT_EQ(sheet.nameField()->text(), "Garden");
    EXPECT_EQ(sheet.streamUriField()->text(), "http://10.0.0.3/video.mjpg");
    EXPECT_FALSE(sheet.isLocked());
}

// The sheet reads the files the side bar's camera export writes; a damaged
// one changes nothing.
TEST_F(Sheet, ACameraFileOfTheSideBarFillsTheFields) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qv-camfile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    QVLib::AutoContainer exported = prepared(QVLib::MjpegIpCamera::getInstance(), "Garden");
    exported->setParam(ParamName::StreamUri, "http://10.0.0.3/video.mjpg");
    exported->setParam(ParamName::Password, "garden-secret");
    const QString good = QString::fromStdString((folder / "Garden.cam").string());
    const QString damaged = QString::fromStdString((folder / "Damaged.cam").string());
    ASSERT_TRUE(
        Ui::CameraFile::writeFile(good, Ui::CameraFile::encode(exported.get(), Ui::CameraFile::kCameraKey,
                                                               Ui::CameraFile::Content::Everything)));
    ASSERT_TRUE(Ui::CameraFile::writeFile(damaged, QByteArray("{\"format\": \"qv-camera\", \"Camera\": [")));

    AddServerSheet sheet;
    show(sheet);
    QVLib::AutoContainer c = prepared(QVLib::MjpegIpCamera::getInstance(), "New");
    sheet.setContainer(c.get());
    Container* copy = sheet.container();
    sheet.importCameraFile(damaged);
    EXPECT_EQ(copy->getParam(ParamName::Name, false), "New");
    EXPECT_FALSE(sheet.isLocked());
    sheet.importCameraFile(good);
    EXPECT_EQ(copy->getParam(ParamName::Name, false), "Garden");
    EXPECT_EQ(sheet.streamUriField()->text(), "http://10.0.0.3/video.mjpg");
    EXPECT_EQ(copy->getParam(ParamName::Password, false), "") << "camera files hold no password";
    std::filesystem::remove_all(folder);
}

TEST_F(Sheet, ButtonsReachTheOwner) {
    AddServerSheet sheet({{"Office", "10.0.0.2", 47127, recorderDriver()}}, nullptr);
    show(sheet);
    QTest::mouseClick(sheet.otherButton(), Qt::LeftButton);
    sheet.setError("failed");
    QTest::mouseClick(sheet.reportButton(), Qt::LeftButton);
    QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"other", "report", "cancel"}));
}

}  // namespace
