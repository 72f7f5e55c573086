#include "ui/devices/QVDeviceTreeControl.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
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
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QAbstractItemModelTester>
#include <QTreeView>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/FakeApi.h"
#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/VideoSample.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "devices/PseudoDrivers.h"
#include "platform/widgets/Sheets.h"
#include "support/Screenshot.h"
#include "ui/devices/CameraFile.h"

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
    void deviceControlRequestThumbImage(Ui::QVDeviceControl*, Container* c) override {
        thumbs.push_back(c->getParam(ParamName::Name, true));
    }
    std::vector<std::string> thumbs;
    void deviceControlRecordCamera(Ui::QVDeviceControl*, Container*) override {}
    void deviceControlStopRecordingCamera(Ui::QVDeviceControl*, Container*) override {}
    void deviceControlShowPreferences(Ui::QVDeviceControl*, Container* c) override { note("edit", c); }
    void deviceControlSearchCamera(Ui::QVDeviceControl*, Container* c) override { note("search", c); }
    void deviceControlSearchInCloudCamera(Ui::QVDeviceControl*, Container*) override {}
    void deviceControlShowMainSettings(Ui::QVDeviceControl*, Container* c) override {
        note("main settings", c);
    }
};

// The viewer's root with one online recorder client ("Office") holding a
// recording camera ("Hall") and one whose stream the recorder reports lost
// ("Yard"), and one camera client ("Porch") with a snapshot and a movie.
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
    QModelIndex row(const Container* c) {
        const QModelIndex index = control.indexFor(c);
        EXPECT_TRUE(index.isValid());
        return index;
    }
    QString text(const Container* c) { return row(c).siblingAtColumn(1).data().toString(); }
    QString tip(const Container* c) { return row(c).siblingAtColumn(1).data(Qt::ToolTipRole).toString(); }
    QString textOf(const QModelIndex& index) { return index.siblingAtColumn(1).data().toString(); }
    QMimeData* dragData(const Container* c) { return control.tree()->model()->mimeData({row(c)}); }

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
    QAbstractItemModel* model = control.tree()->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(textOf(model->index(0, 0)), "Office");
    EXPECT_EQ(row(hall).parent(), row(office));
    EXPECT_EQ(text(yard), "Yard");
    // The groups hang under the camera, the entries under the groups.
    const QModelIndex snapshots = row(snapshot).parent();
    ASSERT_TRUE(snapshots.isValid());
    EXPECT_EQ(snapshots.parent(), row(porch));
    EXPECT_EQ(textOf(snapshots), "Snapshots");
    EXPECT_EQ(textOf(row(movie).parent()), "Movies");
    EXPECT_EQ(tip(hall), "Online");
    EXPECT_EQ(tip(yard), "Offline");
    EXPECT_TRUE(tip(snapshot).isEmpty());

    // A refreshed row shows the Container's new state.
    yard->setParamInt(Rules::kOnlineState, 1);
    yard->setParam(ParamName::Name, "Back yard");
    control.updateContainer(yard);
    EXPECT_EQ(text(yard), "Back yard");
    EXPECT_EQ(tip(yard), "Online");
}

// The recorder reports a camera it lost on the camera itself; refreshing the
// recorder's row refreshes its cameras' rows.
TEST_F(DeviceTree, ACameraTheRecorderLostShowsOfflineAndAServerShowsWhyItCannotConnect) {
    hall->setParamInt(Rules::kOnlineState, 0);
    control.updateContainer(office);
    EXPECT_EQ(tip(hall), "Offline");
    EXPECT_EQ(tip(office), "Online");

    office->setParamInt(Rules::kOnlineState, 0);
    office->setParam(Rules::kConnectionError, "Cannot reach 10.0.0.9:47127: Connection refused.");
    control.updateContainer(office);
    EXPECT_EQ(text(office), "Office\nCannot reach 10.0.0.9:47127: Connection refused.");
    EXPECT_EQ(tip(office), "Cannot reach 10.0.0.9:47127: Connection refused.");
    // The entry that cannot be reached goes with the remove button.
    control.selectContainer(office);
    EXPECT_TRUE(control.removeButton()->isEnabled());
    QTest::mouseClick(control.removeButton(), Qt::LeftButton);
    EXPECT_EQ(delegate.calls.back(), "delete Office");

    office->setParamInt(Rules::kOnlineState, 1);
    office->setParam(Rules::kConnectionError, "");
    control.updateContainer(office);
    EXPECT_EQ(text(office), "Office");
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
    control.openItem(office);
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
        {"camera whose stream the recorder lost", yard, true, true, false, false},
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
    // A recording camera the recorder reports failing is still edited,
    // removed and searched through its recorder; there is nothing to view.
    hall->setParamInt(Rules::kOnlineState, 0);
    EXPECT_TRUE(control.canEditContainer(hall));
    EXPECT_TRUE(control.canRemoveContainer(hall));
    EXPECT_TRUE(control.canSearchContainer(hall));
    EXPECT_FALSE(control.canViewContainer(hall));
    // A server that cannot be reached can be removed, but never this
    // computer's own recorder; and its cameras are offline with it, whatever
    // their own last state was: nothing can be done with them.
    office->setParamInt(Rules::kOnlineState, 0);
    EXPECT_TRUE(control.canRemoveContainer(office));
    for (Container* c : {hall, yard}) {
        EXPECT_FALSE(control.canEditContainer(c));
        EXPECT_FALSE(control.canRemoveContainer(c));
        EXPECT_FALSE(control.canSearchContainer(c));
        EXPECT_FALSE(control.canViewContainer(c));
    }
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
    EXPECT_TRUE(row(hall).flags() & Qt::ItemIsDragEnabled);

    for (const Container* c : {office, snapshot, snapshot->getParent()}) {
        EXPECT_FALSE(row(c).flags() & Qt::ItemIsDragEnabled);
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
    control.openItem(hall);
    control.openItem(snapshot);
    control.openItem(office);
    control.openItem(yard);
    EXPECT_EQ(delegate.calls,
              (std::vector<std::string>{"selected Hall", "delete Hall", "selected Office", "view Hall",
                                        "view Snap 1", "edit Office", "edit Yard"}));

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
    EXPECT_FALSE(control.indexFor(porch).isValid());
    EXPECT_FALSE(control.indexFor(snapshot).isValid());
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

// The model stays a consistent Qt item model through rebuilds and row
// refreshes.
TEST_F(DeviceTree, TheTreeIsAConsistentItemModelThroughRebuilds) {
    QAbstractItemModelTester tester(control.tree()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    control.setRootContainer(root.get());
    control.updateContainer(office);
    control.setRootContainer(nullptr);
    EXPECT_EQ(control.tree()->model()->rowCount(), 0);
    control.setRootContainer(root.get());
    EXPECT_EQ(control.tree()->model()->rowCount(), 2);
}

// A recorder's subtitle: its free space, coloured by how much is left.
TEST_F(DeviceTree, ARecordersTitleShowsItsFreeSpaceAndState) {
    struct Case {
        double available, capacity;
        const char* line;
        QColor color;
    };
    const QColor green = QColor::fromRgbF(0, 0.6f, 0, 1);
    const Case cases[] = {
        {104, 1000, "10% free space ", Qt::red}, {499, 1000, "49% free space ", Qt::black},
        {500, 1000, "50% free space ", green},   {1000, 1000, "100% free space ", green},
        {9, 1000, "Disk is full!", Qt::red},     {5, 0, "Disk is full!", Qt::red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        office->setParamDouble(ParamName::Available, c.available);
        office->setParamDouble(ParamName::Capacity, c.capacity);
        control.updateContainer(office);
        const QModelIndex title = row(office).siblingAtColumn(1);
        EXPECT_EQ(title.data().toString(), QString("Office\n") + c.line);
        EXPECT_EQ(title.data(Ui::QVDeviceTreeModel::SubtitleColorRole).value<QColor>(), c.color);
        EXPECT_EQ(row(office).data(Ui::QVDeviceTreeModel::IconNameRole).toString(), "online");
    }
    // Offline: the name alone and the offline mark.
    office->setParamInt(Rules::kOnlineState, 0);
    control.updateContainer(office);
    EXPECT_EQ(text(office), "Office");
    EXPECT_EQ(row(office).data(Ui::QVDeviceTreeModel::IconNameRole).toString(), "offline");
    // This computer's recorder has its own title, whatever its name.
    office->setParam(ParamName::L, "local");
    control.updateContainer(office);
    EXPECT_EQ(text(office), "This Computer");
}

// Cameras and saved items show thumbnails (asked for when missing, once per
// rebuild and never from inside the model); groups show none.
TEST_F(DeviceTree, CamerasShowThumbnailsAndRowsHaveTheirHeights) {
    const auto icon = [&](const Container* c) {
        return row(c).data(Ui::QVDeviceTreeModel::IconNameRole).toString();
    };
    const auto height = [&](const Container* c) { return row(c).data(Qt::SizeHintRole).toSize().height(); };
    EXPECT_EQ(icon(hall), "emptyCell");
    EXPECT_TRUE(row(hall).data(Qt::DecorationRole).value<QPixmap>().size() == QSize(80, 60));
    EXPECT_TRUE(icon(snapshot->getParent()).isEmpty());
    EXPECT_TRUE(delegate.calls.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.thumbs.empty(); }, 5000));
    QTest::qWait(0);
    EXPECT_EQ(delegate.thumbs, std::vector<std::string>{"Hall"});

    // A picture becomes the camera's thumbnail.
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVLib::AutoVideoSample picture;
    ASSERT_EQ(Bridge::createJpegSample(red, &picture, 0.9), 0);
    hall->setSample(picture);
    control.updateContainer(hall);
    EXPECT_EQ(icon(hall), "thumbnail");
    const QImage thumb = row(hall).data(Qt::DecorationRole).value<QPixmap>().toImage();
    ASSERT_EQ(thumb.size(), QSize(80, 60));
    EXPECT_GT(thumb.pixelColor(10, 10).red(), 200);  // the picture, inside the rounded corners
    EXPECT_EQ(thumb.pixelColor(0, 0).alpha(), 0);    // the corner, clipped away

    EXPECT_EQ(height(office), 36);
    EXPECT_EQ(height(hall), 45);
    EXPECT_EQ(height(snapshot->getParent()), 16);
    EXPECT_EQ(height(snapshot), 16);
}

// A camera row says when its camera is offline: its own state, or its
// recorder's when the recorder went away.
TEST_F(DeviceTree, AnOfflineCameraShowsItsPictureGreyUnderAnOfflineBand) {
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVLib::AutoVideoSample picture;
    ASSERT_EQ(Bridge::createJpegSample(red, &picture, 0.9), 0);
    hall->setSample(picture);
    yard->setSample(picture);
    const auto icon = [&](const Container* c) {
        return row(c).data(Ui::QVDeviceTreeModel::IconNameRole).toString();
    };
    struct Case {
        const char* what;
        int office, hall;
        const char* hallIcon;
    };
    for (const Case& c :
         {Case{"both online", 1, 1, "thumbnail"}, Case{"the camera lost", 1, 0, "thumbnail offline"},
          Case{"the recorder gone", 0, 1, "thumbnail offline"}}) {
        SCOPED_TRACE(c.what);
        office->setParamInt(Rules::kOnlineState, c.office);
        hall->setParamInt(Rules::kOnlineState, c.hall);
        control.updateContainer(office);
        EXPECT_EQ(icon(hall), c.hallIcon);
        EXPECT_EQ(icon(yard), "thumbnail offline");
        EXPECT_EQ(text(hall), "Hall") << "the title stays the name alone";
    }

    // What the user sees: the live camera in colour, the offline one grey
    // with the word on a dark band at the bottom.
    office->setParamInt(Rules::kOnlineState, 1);
    hall->setParamInt(Rules::kOnlineState, 1);
    control.updateContainer(office);
    QWidget* sidebar = control.view();
    sidebar->resize(260, 400);
    sidebar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sidebar));
    QTreeView* view = control.tree();
    const QImage shot = QVTest::saveScreenshot(*sidebar, "sidebar_offline_camera");
    const auto at = [&](const Container* c, QPoint offset) {
        const QRect cell = view->visualRect(row(c).siblingAtColumn(0));
        return shot.pixelColor(view->viewport()->mapTo(sidebar, cell.topLeft() + offset));
    };
    const QColor live = at(hall, {12, 12});
    const QColor grey = at(yard, {12, 12});
    EXPECT_GT(live.red(), 200);
    EXPECT_LT(live.green(), 80);
    EXPECT_LT(std::abs(grey.red() - grey.green()), 10) << "the offline picture has no colour";
    const QImage yardThumb = row(yard).data(Qt::DecorationRole).value<QPixmap>().toImage();
    EXPECT_GT(QVTest::darkPixels(yardThumb, QRect(0, 36, 80, 16), 60), 300) << "the band";
    // The band lies where the row shows it: its text is on screen.
    const QRect band = view->visualRect(row(yard).siblingAtColumn(0));
    const QRect bandOnScreen(view->viewport()->mapTo(sidebar, band.topLeft()), band.size());
    int white = 0;
    for (int y = bandOnScreen.top(); y <= bandOnScreen.bottom(); ++y)
        for (int x = bandOnScreen.left(); x <= bandOnScreen.right(); ++x)
            white += qGray(shot.pixel(x, y)) > 230 && qGray(shot.pixel(x, std::max(0, y - 3))) < 80;
    EXPECT_GT(white, 10) << "white letters on the dark band";
}

// Long names that begin alike stay apart in a narrow sidebar: they are cut
// in the middle, so their ends show.
TEST_F(DeviceTree, LongNamesThatBeginAlikeAreCutInTheMiddle) {
    office->setParam(ParamName::Name, "Remote recorder in the office");
    porch->setParam(ParamName::Name, "Remote recorder in the warehouse");
    control.updateContainer(office);
    control.updateContainer(porch);
    QWidget* sidebar = control.view();
    sidebar->resize(180, 400);
    sidebar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sidebar));
    QTreeView* view = control.tree();
    view->collapseAll();
    view->clearSelection();
    QApplication::processEvents();
    const QImage shot = QVTest::saveScreenshot(*sidebar, "sidebar_long_names");
    const auto titleArea = [&](const Container* c) {
        const QRect cell = view->visualRect(row(c).siblingAtColumn(1));
        return QRect(view->viewport()->mapTo(sidebar, cell.topLeft()), cell.size());
    };
    const QRect first = titleArea(office);
    const QRect second = titleArea(porch);
    ASSERT_EQ(first.size(), second.size());
    // The right part of each title, where the names differ.
    const QRect tail(first.width() / 2, 0, first.width() / 2, first.height());
    const QImage a = shot.copy(tail.translated(first.topLeft()));
    const QImage b = shot.copy(tail.translated(second.topLeft()));
    EXPECT_GT(QVTest::changedPixels(a, b, a.rect()), 20) << "the two rows read alike";
    EXPECT_EQ(text(office), "Remote recorder in the office") << "the model keeps the whole name";
}

// Expansion and selection come back by identity when the model is rebuilt
// from new Containers.
TEST_F(DeviceTree, ARebuildRestoresExpandedRowsAndTheSelectionByIdentity) {
    QTreeView* view = control.tree();
    // Only the first row is expanded at first.
    EXPECT_TRUE(view->isExpanded(row(office)));
    EXPECT_FALSE(view->isExpanded(row(porch)));
    view->expand(row(porch));
    view->expand(row(snapshot).parent());
    control.selectContainer(snapshot);
    delegate.calls.clear();

    // The same servers, cameras and items, made anew (as the manager does).
    const auto copy = [](Container* parent, const Container* from) {
        Container* made = parent->createChild();
        made->copyParams(from);
        made->setParam(ParamName::CurrentUUID, from->getParam(ParamName::CurrentUUID, false));
        return made;
    };
    QVLib::AutoContainer rebuilt = Container::create();
    Container* office2 = copy(rebuilt.get(), office);
    office2->setApi(&recorderApi);
    copy(office2, hall);
    Container* porch2 = copy(rebuilt.get(), porch);
    porch2->setApi(&cameraApi);
    Container* snap2 = QVLib::addSnapshotContainer(porch2);
    snap2->setParam(ParamName::CurrentUUID, snapshot->getParam(ParamName::CurrentUUID, false));
    snap2->setParam(ParamName::Name, "Snap 1");
    porch2->findNamedChild(QVLib::ContainerType::Snapshots)
        ->setParam(ParamName::CurrentUUID, snapshot->getParent()->getParam(ParamName::CurrentUUID, false));
    control.setRootContainer(rebuilt.get());

    EXPECT_TRUE(view->isExpanded(row(porch2)));
    EXPECT_TRUE(view->isExpanded(row(snap2).parent()));
    EXPECT_EQ(control.selectedContainer(), snap2);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"selected Snap 1"});

    // The selected row gone: the first row is selected and reported.
    delegate.calls.clear();
    QVLib::AutoContainer smaller = Container::create();
    copy(smaller.get(), office)->setApi(&recorderApi);
    control.setRootContainer(smaller.get());
    EXPECT_EQ(control.selectedContainer(), smaller->getChild(0));
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"selected Office"});
}

TEST_F(DeviceTree, ShowingAndSelectingRowsInsideCollapsedParents) {
    QTreeView* view = control.tree();
    view->collapse(row(office));
    // Selecting a hidden row clears the selection and reports the Container.
    delegate.calls.clear();
    control.selectContainer(hall);
    EXPECT_EQ(control.selectedContainer(), nullptr);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"selected Hall"});
    // Showing it expands its recorder and selects it.
    EXPECT_EQ(control.deviceTree().showItem(hall), 0);
    EXPECT_TRUE(view->isExpanded(row(office)));
    EXPECT_EQ(control.selectedContainer(), hall);
    QVLib::AutoContainer stranger = Container::create();
    EXPECT_EQ(control.deviceTree().showItem(stranger.get()), Ui::QVDeviceTree::kNotInTree);
}

// Clicks: a camera's thumbnail opens it; a recorder's icon expands it.
TEST_F(DeviceTree, ClickingAThumbnailOpensTheCameraAndARecordersIconExpandsIt) {
    Ui::QVDeviceTree& tree = control.deviceTree();
    control.selectContainer(hall);
    delegate.calls.clear();
    tree.onClick(row(hall).siblingAtColumn(0));
    tree.onClick(row(hall).siblingAtColumn(1));
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"view Hall"});

    control.tree()->collapse(row(porch));
    control.selectContainer(porch);
    delegate.calls.clear();
    tree.onClick(row(porch).siblingAtColumn(0));
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_TRUE(control.tree()->isExpanded(row(porch)));

    // Double clicks open: a camera of an offline recorder does nothing, a
    // recorder edits.
    office->setParamInt(Rules::kOnlineState, 0);
    control.selectContainer(yard);
    delegate.calls.clear();
    tree.onDoubleClick();
    EXPECT_TRUE(delegate.calls.empty());
    office->setParamInt(Rules::kOnlineState, 1);
    control.selectContainer(office);
    delegate.calls.clear();
    tree.onDoubleClick();
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"edit Office"});
}

// What the selection enables, for every control of the sidebar.
TEST_F(DeviceTree, TheSelectionEnablesTheSidebarsControlsByTheRules) {
    struct Case {
        const char* what;
        Container* c;
        bool edit, remove, search, view, browser, mainSettings;
    };
    Container* snapshots = snapshot->getParent();
    const Case cases[] = {
        {"online recorder", office, true, false, false, false, true, false},
        {"online recording camera", hall, true, true, true, true, false, true},
        {"camera whose stream the recorder lost", yard, true, true, false, false, false, true},
        {"camera client without online state", porch, true, false, false, false, true, true},
        {"snapshot", snapshot, false, true, false, true, false, false},
        {"snapshot group", snapshots, false, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control.showItem(c.c);
        ASSERT_EQ(control.selectedContainer(), c.c);
        EXPECT_EQ(control.editButton()->isEnabled(), c.edit);
        EXPECT_EQ(control.removeButton()->isEnabled(), c.remove);
        EXPECT_EQ(control.searchButton()->isEnabled(), c.search);
        EXPECT_EQ(control.viewButton()->isEnabled(), c.view);
        EXPECT_EQ(control.viewInBrowserButton()->isEnabled(), c.browser);
        EXPECT_EQ(control.mainSettingsButton()->isEnabled(), c.mainSettings);
    }
    // No selection: nothing.
    control.deviceTree().deselectAll();
    for (QToolButton* b : {control.editButton(), control.removeButton(), control.searchButton(),
                           control.viewButton(), control.viewInBrowserButton(), control.mainSettingsButton()})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
}

// Search starts at the selection and goes to the first Container up the
// chain that records itself.
TEST_F(DeviceTree, SearchGoesToTheFirstContainerThatRecordsItself) {
    hall->removeParam(ParamName::IsRecording);
    office->setParamInt(ParamName::IsRecording, 1);
    control.selectContainer(hall);
    EXPECT_TRUE(control.searchButton()->isEnabled());
    delegate.calls.clear();
    QTest::mouseClick(control.searchButton(), Qt::LeftButton);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"search Office"});
}

TEST_F(DeviceTree, TheContextMenuOffersWhatTheRowAllows) {
    const auto titles = [](QMenu* menu) {
        std::vector<std::string> out;
        for (QAction* a : menu->actions())
            out.push_back(a->text().toStdString() + (a->isEnabled() ? "" : " (off)"));
        return out;
    };
    std::unique_ptr<QMenu> menu(control.menuForItem(yard));
    EXPECT_EQ(titles(menu.get()), (std::vector<std::string>{"Edit", "Remove"}));
    office->setParamInt(Rules::kOnlineState, 0);
    menu.reset(control.menuForItem(yard));
    EXPECT_EQ(titles(menu.get()), (std::vector<std::string>{"Edit (off)", "Remove (off)"}));
    office->setParamInt(Rules::kOnlineState, 1);
    menu.reset(control.menuForItem(hall));
    EXPECT_EQ(titles(menu.get()), (std::vector<std::string>{"Edit", "Remove", "Video Search"}));
    delegate.calls.clear();
    for (QAction* a : menu->actions()) a->trigger();
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"edit Hall", "delete Hall", "search Hall"}));

    // A menu request on a row selects that row.
    QTreeView* view = control.tree();
    view->resize(300, 400);
    const QRect area = view->visualRect(row(porch));
    menu.reset(control.deviceTree().menuForPosition(area.center()));
    EXPECT_EQ(control.selectedContainer(), porch);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().size(), 2);
}

// In a window that only picks cameras from the tree, nothing acts: no
// buttons, no context menu, and open and delete keys reach no one.
TEST_F(DeviceTree, ATreeOnlySidebarOffersNoActions) {
    QWidget window;
    control.view()->setParent(&window);
    control.setTreeOnly();
    window.show();
    for (QToolButton* b : control.view()->findChildren<QToolButton*>())
        EXPECT_FALSE(b->isVisible()) << b->objectName().toStdString();
    EXPECT_EQ(control.menuForItem(hall), nullptr);
    control.selectContainer(hall);
    delegate.calls.clear();
    control.openItem(hall);
    QTest::keyClick(control.tree(), Qt::Key_Delete);
    EXPECT_TRUE(delegate.calls.empty());
    // The tree itself still lists and drags cameras.
    EXPECT_TRUE(control.tree()->isVisible());
    EXPECT_NE(std::unique_ptr<QMimeData>(dragData(hall)), nullptr);
    control.view()->setParent(nullptr);
}

// A camera file holds a camera's settings: only a camera that is its own
// client has them in the viewer.
TEST_F(DeviceTree, OnlyACameraOfItsOwnCanBeExported) {
    struct Case {
        const char* what;
        Container* c;
        bool exportable;
    };
    const Case cases[] = {
        {"camera client", porch, true}, {"recorder", office, false}, {"recorder's camera", hall, false},
        {"snapshot", snapshot, false},  {"nothing", nullptr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(control.canExportContainer(c.c), c.exportable) << c.what;
}

TEST_F(DeviceTree, TheBrowserButtonOpensTheRecordersWebInterfaceOnly) {
    struct Case {
        const char* protocol;
        const char* address;
        int port;
        const char* url;  // empty: refused
    };
    const Case cases[] = {
        {"http", "192.168.1.20", 47127, "http://192.168.1.20:47127/qv/"},
        {"HTTPS", "nvr.local", 443, "https://nvr.local:443/qv/"},
        {"file", "x", 1, ""},
        {"http", "a/b@c", 80, ""},
        {"http", "", 80, ""},
        {"http", "host", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        office->setParam(ParamName::Protocol, c.protocol);
        office->setParam(ParamName::Address, c.address);
        office->setParamInt(ParamName::Port, c.port);
        EXPECT_EQ(QVDeviceTreeControl::webInterfaceUrl(office).toString().toStdString(), c.url);
    }
    office->setParam(ParamName::Protocol, "http");
    office->setParam(ParamName::Address, "127.0.0.1");
    office->setParamInt(ParamName::Port, 47127);
    std::vector<QUrl> opened;
    control.setUrlOpener([&](const QUrl& url) { opened.push_back(url); });
    control.selectContainer(office);
    QTest::mouseClick(control.viewInBrowserButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().toString(), "http://127.0.0.1:47127/qv/");
}

// Exporting a camera writes its parameters, without its password, to the
// chosen camera file, which reads back.
TEST_F(DeviceTree, ExportingACameraWritesACameraFileWithoutItsPassword) {
    QTemporaryDir dir;
    hall->setParam(ParamName::Name, "Garden");
    hall->setParam(ParamName::Address, "10.0.0.7");
    hall->setParam(ParamName::UserName, "admin");
    hall->setParam(ParamName::Password, "s3cret");
    EXPECT_EQ(Ui::CameraFile::proposedFileName(hall), "Garden.cam");
    const QString path = dir.filePath("Garden.cam");
    std::optional<bool> written;
    control.exportCamera(hall, path, [&](bool ok, const QString&) { written = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return written.has_value(); }, 10000));
    EXPECT_TRUE(*written);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().indexOf("s3cret"), -1);
    QVLib::AutoContainer back = Container::create();
    QString error;
    ASSERT_EQ(Ui::CameraFile::readFile(path, "Camera", back.get(), &error), 0) << error.toStdString();
    EXPECT_EQ(back->getParam(ParamName::Name, false), "Garden");
    EXPECT_EQ(back->getParam(ParamName::Address, false), "10.0.0.7");
    EXPECT_EQ(back->getParam(ParamName::UserName, false), "admin");
    EXPECT_FALSE(back->hasParam(ParamName::Password, false));
    EXPECT_EQ(back->getParamInt(ParamName::IsCamera, false), 1);
    EXPECT_EQ(back->getChildCount(), 0);

    // A folder that cannot be written: reported, not silently dropped.
    std::optional<bool> failed;
    QWidget window;
    control.view()->setParent(&window);
    control.exportCamera(hall, dir.filePath("missing/Garden.cam"),
                         [&](bool ok, const QString&) { failed = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.has_value(); }, 10000));
    EXPECT_FALSE(*failed);
    auto* alert = qobject_cast<QMessageBox*>(Platform::openSheetOf(nullptr));
    ASSERT_NE(alert, nullptr);
    alert->reject();
    control.view()->setParent(nullptr);
}

TEST(AddServerMenuTest, OffersAddCameraOnlyWithARecorderDriverAndKnowsServices) {
    QVLib::DriverRegistry none;
    {
        Ui::QVAddServerMenu menu(&none, nullptr);
        EXPECT_TRUE(menu.menu()->actions().isEmpty());
    }
    QVLib::Testing::FakeApi recorder{QVLib::RecorderKind, "Recorder"};
    QVLib::DriverRegistry drivers;
    drivers.registerApi("Recorder", &recorder);
    Ui::QVAddServerMenu menu(&drivers, nullptr);
    ASSERT_EQ(menu.menu()->actions().size(), 1);
    EXPECT_EQ(menu.menu()->actions().front()->text(), "Add Camera");
    menu.addKnownService("Lobby");
    menu.addKnownService("Lobby");
    EXPECT_EQ(menu.knownServices().size(), 2u);
    menu.removeKnownService("Lobby");
    EXPECT_TRUE(menu.knownServices().empty());
}

}  // namespace
