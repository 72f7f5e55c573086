#include "ui/devices/QVDeviceTreeControl.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/ParamName.h"
#include "devices/PseudoDrivers.h"
#include "platform/widgets/Sheets.h"
#include "ui/devices/QVAddServerSheet.h"

namespace {

using QVLib::Container;
using QVLib::ParamName;
using Ui::QVDeviceTreeControl;
namespace Rules = Ui::DeviceRules;

// Records what the sidebar asks of its owner, as "<request> <Name>".
struct Recorder final : Ui::QVDeviceControlDelegate {
    std::vector<std::string> calls;
    void note(const char* what, const Container* c) {
        calls.push_back(std::string(what) + " " + (c ? c->getParam(ParamName::Name, true) : "-"));
    }
    void deviceControlViewContainer(Ui::QVDeviceControl*, Container* c) override { note("view", c); }
    void deviceControlDeleteContainer(Ui::QVDeviceControl*, Container* c) override { note("delete", c); }
    void deviceControlUpdateContainer(Ui::QVDeviceControl*, Container* c) override { note("update", c); }
    void deviceControlSelectedContainer(Ui::QVDeviceControl*, Container* c) override { note("selected", c); }
    void deviceControlAddDevice(Ui::QVDeviceControl*, QVLib::IHttpApi* api, const std::string* name,
                                const std::string*, int port, bool) override {
        calls.push_back(std::string("add ") + (api ? "driver" : "none") + " " + (name ? *name : "-") + " " +
                        std::to_string(port));
    }
    void deviceControlAddDiscoveredDevice(Ui::QVDeviceControl*, const Ui::QVDiscoveredDevice&) override {}
    void deviceControlRequestThumbImage(Ui::QVDeviceControl*, Container*) override {}
    void deviceControlRecordCamera(Ui::QVDeviceControl*, Container*) override {}
    void deviceControlStopRecordingCamera(Ui::QVDeviceControl*, Container*) override {}
    void deviceControlShowPreferences(Ui::QVDeviceControl*, Container* c) override { note("edit", c); }
    void deviceControlSearchCamera(Ui::QVDeviceControl*, Container* c) override { note("search", c); }
    void deviceControlSearchInCloudCamera(Ui::QVDeviceControl*, Container*) override {}
    void deviceControlShowMainSettings(Ui::QVDeviceControl*, Container*) override {}
};

// The viewer's root with one online recorder client ("Office") holding a
// recording camera ("Hall") and an offline one ("Yard"), and one camera
// client ("Porch") with a snapshot and a movie.
class DeviceTree : public ::testing::Test {
  protected:
    DeviceTree() {
        office = root->createChild();
        office->setApi(&recorderApi);
        office->setParam(ParamName::Name, "Office");
        office->setParamInt(Rules::kOnlineState, 1);
        hall = camera(office, "Hall");
        hall->setParamInt(ParamName::IsRecording, 1);
        yard = camera(office, "Yard");
        yard->setParamInt(Rules::kOnlineState, 0);
        porch = root->createChild();
        porch->setApi(&cameraApi);
        porch->setParam(ParamName::Name, "Porch");
        porch->setParamInt(ParamName::IsCamera, 1);
        snapshot = QVLib::addSnapshotContainer(porch);
        snapshot->setParam(ParamName::Name, "Snap 1");
        movie = QVLib::addMovieContainer(porch);
        movie->setParam(ParamName::Name, "Clip 1");
        control.setDelegate(&delegate);
        control.setRootContainer(root.get());
        delegate.calls.clear();
    }
    static Container* camera(Container* parent, const char* name) {
        Container* c = parent->createChild();
        c->setParam(ParamName::Name, name);
        c->setParamInt(ParamName::IsCamera, 1);
        return c;
    }
    QTreeWidgetItem* row(const Container* c) {
        QTreeWidgetItem* item = control.itemFor(c);
        EXPECT_NE(item, nullptr);
        return item;
    }
    QMimeData* dragData(const Container* c) {
        QTreeWidget* tree = control.tree();
        const QModelIndex index = tree->indexFromItem(row(c));
        return tree->model()->mimeData({index});
    }

    QVLib::Testing::FakeApi recorderApi{QVLib::RecorderKind, "Recorder"};
    QVLib::Testing::FakeApi cameraApi{QVLib::IpCameraKind, "Camera"};
    QVLib::AutoContainer root = Container::create();
    Container* office;
    Container* hall;
    Container* yard;
    Container* porch;
    Container* snapshot;
    Container* movie;
    Recorder delegate;
    QVDeviceTreeControl control;
};

TEST_F(DeviceTree, ListsClientsCamerasAndSavedItemsWithOnlineMarks) {
    QTreeWidget* tree = control.tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Office");
    EXPECT_EQ(row(hall)->parent(), row(office));
    EXPECT_EQ(row(yard)->text(0), "Yard");
    // The groups hang under the camera, the entries under the groups.
    QTreeWidgetItem* snapshots = row(snapshot)->parent();
    ASSERT_NE(snapshots, nullptr);
    EXPECT_EQ(snapshots->parent(), row(porch));
    EXPECT_EQ(snapshots->text(0), "Snapshots");
    EXPECT_EQ(row(movie)->parent()->text(0), "Movies");
    EXPECT_EQ(row(hall)->toolTip(0), "Online");
    EXPECT_EQ(row(yard)->toolTip(0), "Offline");
    EXPECT_TRUE(row(snapshot)->toolTip(0).isEmpty());

    // A refreshed row shows the Container's new state.
    yard->setParamInt(Rules::kOnlineState, 1);
    yard->setParam(ParamName::Name, "Back yard");
    control.updateContainer(yard);
    EXPECT_EQ(row(yard)->text(0), "Back yard");
    EXPECT_EQ(row(yard)->toolTip(0), "Online");
}

// The recorder reports a camera it lost on the camera itself; refreshing the
// recorder's row refreshes its cameras' rows.
TEST_F(DeviceTree, ACameraTheRecorderLostShowsOfflineAndAServerShowsWhyItCannotConnect) {
    hall->setParamInt(Rules::kOnlineState, 0);
    control.updateContainer(office);
    EXPECT_EQ(row(hall)->toolTip(0), "Offline");
    EXPECT_EQ(row(office)->toolTip(0), "Online");

    office->setParamInt(Rules::kOnlineState, 0);
    office->setParam(Rules::kConnectionError, "Cannot reach 10.0.0.9:47127: Connection refused.");
    control.updateContainer(office);
    EXPECT_EQ(row(office)->text(0), "Office\nCannot reach 10.0.0.9:47127: Connection refused.");
    EXPECT_EQ(row(office)->toolTip(0), "Cannot reach 10.0.0.9:47127: Connection refused.");
    // The entry that cannot be reached goes with the remove button.
    control.selectContainer(office);
    EXPECT_TRUE(control.removeButton()->isEnabled());
    QTest::mouseClick(control.removeButton(), Qt::LeftButton);
    EXPECT_EQ(delegate.calls.back(), "delete Office");

    office->setParamInt(Rules::kOnlineState, 1);
    office->setParam(Rules::kConnectionError, "");
    control.updateContainer(office);
    EXPECT_EQ(row(office)->text(0), "Office");
    EXPECT_FALSE(control.removeButton()->isEnabled());
}

// A server offering a certificate the trust store does not vouch for: the
// user is asked once, without the GUI thread waiting, and "Trust" pins it.
TEST_F(DeviceTree, AnOfferedCertificateIsPinnedOnlyWhenTheUserTrustsIt) {
    QWidget window;
    control.view()->setParent(&window);
    window.show();
    const std::string fingerprint(64, 'a');
    office->setParamInt(Rules::kOnlineState, 0);
    office->setParam(Rules::kConnectionError, "The certificate of 10.0.0.9:47128 is not signed...");
    office->setParam(Rules::kOfferedCertificate, fingerprint);

    control.updateContainer(office);
    auto* alert = qobject_cast<QMessageBox*>(Platform::openSheetOf(nullptr));
    ASSERT_NE(alert, nullptr);
    EXPECT_NE(alert->text().indexOf("Office"), -1);
    EXPECT_NE(alert->informativeText().indexOf("not signed"), -1);
    // Answered "Cancel": nothing is pinned, and the same offer is not asked again.
    alert->reject();
    QTest::qWait(0);
    EXPECT_FALSE(office->hasParam(ParamName::CertificatePin, false));
    control.updateContainer(office);
    EXPECT_EQ(Platform::openSheetOf(nullptr), nullptr);

    // Opening the entry asks again; "Trust" pins and connects again.
    control.openItem(row(office));
    alert = qobject_cast<QMessageBox*>(Platform::openSheetOf(nullptr));
    ASSERT_NE(alert, nullptr);
    QAbstractButton* trust = nullptr;
    for (QAbstractButton* b : alert->buttons())
        if (b->text() == QVDeviceTreeControl::kTrustTitle) trust = b;
    ASSERT_NE(trust, nullptr);
    trust->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return office->hasParam(ParamName::CertificatePin, false); }, 5000));
    EXPECT_EQ(office->getParam(ParamName::CertificatePin, false), fingerprint);
    EXPECT_EQ(office->getParam(Rules::kOfferedCertificate, false), "");
    EXPECT_EQ(delegate.calls.back(), "update Office");
    control.view()->setParent(nullptr);
}

TEST_F(DeviceTree, PredicatesFollowKindOnlineStateAndRole) {
    Container* snapshots = snapshot->getParent();
    struct Case {
        const char* what;
        Container* c;
        bool edit, remove, view, search;
    };
    const Case cases[] = {
        {"online recorder (top level)", office, true, false, false, false},
        {"online recording camera", hall, true, true, true, true},
        {"offline camera", yard, false, false, false, false},
        {"camera client without online state", porch, true, false, false, false},
        {"snapshot entry", snapshot, false, true, true, false},
        {"snapshot group", snapshots, false, true, false, false},
        {"nothing", nullptr, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(control.canEditContainer(c.c), c.edit);
        EXPECT_EQ(control.canRemoveContainer(c.c), c.remove);
        EXPECT_EQ(control.canViewContainer(c.c), c.view);
        EXPECT_EQ(control.canSearchContainer(c.c), c.search);
    }
    // A server that cannot be reached can be removed, but never this
    // computer's own recorder; and its cameras are offline with it, whatever
    // their own last state was.
    office->setParamInt(Rules::kOnlineState, 0);
    EXPECT_TRUE(control.canRemoveContainer(office));
    EXPECT_FALSE(control.canRemoveContainer(hall));
    EXPECT_FALSE(control.canViewContainer(hall));
    hall->setParamInt(Rules::kOnlineState, 1);
    EXPECT_FALSE(Rules::isOnline(hall));
    office->setParam(ParamName::L, "local");
    EXPECT_FALSE(control.canRemoveContainer(office));
    office->setParam(ParamName::L, "");
    office->setParamInt(Rules::kOnlineState, 1);
    EXPECT_TRUE(Rules::isOnline(hall));

    // A user who may only watch edits nothing.
    office->setParamInt(ParamName::Role, Rules::kViewOnlyRole);
    EXPECT_FALSE(control.canEditContainer(office));
    EXPECT_FALSE(control.canEditContainer(hall));
}

TEST_F(DeviceTree, DraggingACameraCarriesItsNameAndCurrentUuidAndNothingElseDrags) {
    std::unique_ptr<QMimeData> data(dragData(hall));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), "Hall");
    EXPECT_EQ(data->data(QVDeviceTreeControl::kCameraMimeType).toStdString(),
              hall->getParam(ParamName::CurrentUUID, true));
    EXPECT_FALSE(hall->getParam(ParamName::CurrentUUID, true).empty());
    EXPECT_TRUE(row(hall)->flags() & Qt::ItemIsDragEnabled);

    for (const Container* c : {office, snapshot, snapshot->getParent()}) {
        EXPECT_FALSE(row(c)->flags() & Qt::ItemIsDragEnabled);
        EXPECT_EQ(std::unique_ptr<QMimeData>(dragData(c)), nullptr);
    }
}

TEST_F(DeviceTree, SelectionKeysAndDoubleClicksReachTheDelegateByTheRules) {
    control.selectContainer(hall);
    EXPECT_EQ(control.selectedContainer(), hall);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"selected Hall"});
    EXPECT_TRUE(control.removeButton()->isEnabled());
    EXPECT_TRUE(control.searchButton()->isEnabled());

    // Delete removes a removable row and nothing else.
    QTest::keyClick(control.tree(), Qt::Key_Delete);
    control.selectContainer(office);
    QTest::keyClick(control.tree(), Qt::Key_Delete);
    EXPECT_FALSE(control.removeButton()->isEnabled());

    // Open views what can be viewed, else edits what can be edited.
    control.openItem(row(hall));
    control.openItem(row(snapshot));
    control.openItem(row(office));
    control.openItem(row(yard));
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"selected Hall", "delete Hall", "selected Office",
                                                        "view Hall", "view Snap 1", "edit Office"}));

    // Search goes to the nearest Container that records itself.
    delegate.calls.clear();
    control.selectContainer(hall);
    control.onSearchDevice();
    EXPECT_EQ(delegate.calls.back(), "search Hall");
}

TEST_F(DeviceTree, ARebuildKeepsTheSelectionAndDropsRemovedRows) {
    control.selectContainer(hall);
    delegate.calls.clear();
    QVLib::AutoContainer keep(porch);
    root->removeChild(porch);
    control.setRootContainer(root.get());
    EXPECT_EQ(control.selectedContainer(), hall);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"selected Hall"});
    EXPECT_EQ(control.itemFor(porch), nullptr);
    EXPECT_EQ(control.itemFor(snapshot), nullptr);
}

TEST_F(DeviceTree, AddCameraAsksForADeviceWithoutDriverAndServicesAreRemembered) {
    QMenu* menu = control.addMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), QVDeviceTreeControl::kAddCameraTitle);
    menu->actions().front()->trigger();
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"add none - 0"});

    control.addKnownService("cam-1");
    EXPECT_TRUE(control.isKnownService("cam-1"));
    control.removeKnownService("cam-1");
    EXPECT_FALSE(control.isKnownService("cam-1"));
}

// Records the sheet's buttons.
struct SheetRecorder final : Ui::QVAddServerSheetControllerDelegate {
    std::vector<std::string> calls;
    void addServerSheetAddServer(Ui::QVAddServerSheetController*) override { calls.push_back("add"); }
    void addServerSheetAddOtherServer(Ui::QVAddServerSheetController*) override { calls.push_back("other"); }
    void addServerSheetCancel(Ui::QVAddServerSheetController*) override { calls.push_back("cancel"); }
    void addServerReportError(Ui::QVAddServerSheetController*) override { calls.push_back("report"); }
};

TEST(AddServerSheet, EditsItsContainerLocksWhileAddingAndShowsErrorsAsText) {
    QVLib::AutoContainer c = Container::create();
    c->setParam(ParamName::Name, "Recorder #1");
    c->setParamInt(ParamName::Port, 47127);
    c->setParam(ParamName::UserName, "admin");
    Ui::QVAddServerSheet sheet;
    SheetRecorder delegate;
    sheet.setDelegate(&delegate);
    sheet.setContainer(c.get());
    EXPECT_EQ(sheet.nameField()->text(), "Recorder #1");
    EXPECT_EQ(sheet.portField()->value(), 47127);
    EXPECT_EQ(sheet.userField()->text(), "admin");
    EXPECT_EQ(sheet.passwordField()->echoMode(), QLineEdit::Password);

    sheet.addressField()->setText(" HTTP://10.0.0.5:8080 ");
    sheet.passwordField()->setText("secret");
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"add"});
    EXPECT_EQ(c->getParam(ParamName::Address, false), "10.0.0.5");
    EXPECT_EQ(c->getParam(ParamName::Password, false), "secret");
    EXPECT_TRUE(sheet.isLocked());
    EXPECT_FALSE(sheet.addButton()->isEnabled());

    sheet.setError("<b>Access denied</b>");
    EXPECT_FALSE(sheet.isLocked());
    EXPECT_EQ(sheet.errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet.errorLabel()->text(), "<b>Access denied</b>");
    EXPECT_FALSE(sheet.reportButton()->isHidden());
    QTest::mouseClick(sheet.reportButton(), Qt::LeftButton);
    QTest::mouseClick(sheet.otherButton(), Qt::LeftButton);
    QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"add", "report", "other", "cancel"}));

    sheet.reset();
    EXPECT_TRUE(sheet.errorLabel()->isHidden());
    // No Protocol: no choice of connection is shown or written.
    EXPECT_TRUE(sheet.protocolField()->isHidden());
    EXPECT_FALSE(c->hasParam(ParamName::Protocol, false));
    sheet.setContainer(nullptr);
    EXPECT_EQ(sheet.container(), nullptr);
}

// A recorder is reached over HTTPS by default, or over plain HTTP when chosen.
TEST(AddServerSheet, ChoosesBetweenHttpsAndPlainHttp) {
    QVLib::AutoContainer c = Container::create();
    c->setParam(ParamName::Protocol, "https");
    Ui::QVAddServerSheet sheet;
    SheetRecorder delegate;
    sheet.setDelegate(&delegate);
    sheet.setContainer(c.get());
    sheet.window()->show();
    ASSERT_FALSE(sheet.protocolField()->isHidden());
    EXPECT_EQ(sheet.protocolField()->currentData().toString(), "https");
    sheet.protocolField()->setCurrentIndex(sheet.protocolField()->findData("http"));
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    EXPECT_EQ(c->getParam(ParamName::Protocol, false), "http");
    EXPECT_FALSE(sheet.protocolField()->isEnabled());
    sheet.setContainer(nullptr);
    EXPECT_EQ(sheet.container(), nullptr);
}

TEST(AddServerSheet, ChoosingADiscoveredDeviceFillsTheFields) {
    Ui::QVAddServerSheet sheet({{"Lobby", "10.0.0.7", 8080, nullptr}, {"Garage", "10.0.0.8", 0, nullptr}});
    QVLib::AutoContainer c = Container::create();
    c->setParamInt(ParamName::Port, 80);
    sheet.setContainer(c.get());
    ASSERT_NE(sheet.discoveredList(), nullptr);
    ASSERT_EQ(sheet.discoveredList()->count(), 2);
    sheet.discoveredList()->setCurrentRow(0);
    EXPECT_EQ(sheet.nameField()->text(), "Lobby");
    EXPECT_EQ(sheet.addressField()->text(), "10.0.0.7");
    EXPECT_EQ(sheet.portField()->value(), 8080);
    // A device found without a port keeps the one shown.
    sheet.discoveredList()->setCurrentRow(1);
    EXPECT_EQ(sheet.portField()->value(), 8080);
    EXPECT_EQ(sheet.addressField()->text(), "10.0.0.8");
}

}  // namespace
