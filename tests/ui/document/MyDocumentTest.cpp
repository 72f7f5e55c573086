#include "ui/document/MyDocument.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QMessageBox>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QWindow>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "platform/core/Settings.h"
#include "platform/widgets/Sheets.h"
#include "support/Screenshot.h"
#include "ui/tabs/QVTabsView.h"
#include "viewer/display/Display.h"
#include "viewer/manager/QVManager.h"

namespace {

using Ui::MyDocument;
using Ui::DocumentRules::Pane;

class DocumentWindow : public ::testing::Test {
  protected:
    DocumentWindow() { reopenSettings(); }

    void reopenSettings() {
        settings.reset();
        settings = std::make_unique<Platform::Settings>(dir.filePath("viewer.conf"));
    }
    std::unique_ptr<MyDocument> makeDocument() {
        Ui::DocumentParts parts;
        parts.settings = settings.get();
        parts.manager = manager;
        parts.model.manager = manager.get();
        parts.closed = [this] { ++closes; };
        return std::make_unique<MyDocument>(std::move(parts));
    }
    // Shows the window at the size and applies the window keys at once.
    // The keys go first, so the window shows at its frame and no resize of
    // the display server's is still on its way when the test resizes.
    void show(MyDocument& document) {
        document.loadMacSettings();
        document.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&document));
        settle(document, document.size());
    }
    void resize(MyDocument& document, int width, int height) {
        document.resize(width, height);
        settle(document, QSize(width, height));
    }
    // Waits until the window system and the splitter agree on the size.
    void settle(MyDocument& document, QSize size) {
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return document.windowHandle()->geometry().size() == size &&
                   document.splitter()->width() == size.width();
        }));
        QApplication::processEvents();
    }

    QTemporaryDir dir;
    std::unique_ptr<Platform::Settings> settings;
    std::shared_ptr<Viewer::QVManager> manager = Viewer::QVManager::create({});
    int closes = 0;
};

TEST_F(DocumentWindow, StartsWithBothSidebarsTheTabStripAndTheDefaultFrame) {
    auto document = makeDocument();
    show(*document);
    EXPECT_EQ(document->subviews(), (std::vector<Pane>{Pane::Cameras, Pane::Central, Pane::Events}));
    EXPECT_EQ(document->camerasView()->width(), 180);
    EXPECT_EQ(document->eventsView()->width(), 320);
    EXPECT_EQ(document->mode(), Ui::DocumentRules::Mode::Live);
    EXPECT_EQ(document->tabsView()->items(), (QStringList{"Start", "Video", "+"}));
    EXPECT_EQ(manager->display(), document->display());

    const QImage picture = QVTest::saveScreenshot(*document, "document_window");
    // The tab strip's titles are drawn over the central view.
    const QRect strip(document->tabsView()->mapTo(document.get(), QPoint(0, 0)),
                      document->tabsView()->size());
    EXPECT_GT(QVTest::darkPixels(picture, strip, 120), 20);
    // The grid is the dark area below it.
    const QPoint grid = document->gridView()->mapTo(document.get(), document->gridView()->rect().center());
    EXPECT_LT(qGray(picture.pixel(grid)), 60);
}

// A first start, no camera anywhere: the empty grid says how to add one,
// and so does the start page; with a camera both go back to the usual.
TEST_F(DocumentWindow, WithoutCamerasTheWindowSaysHowToAddOne) {
    auto document = makeDocument();
    show(*document);
    QLabel* hint = document->tabs().noCamerasHint();
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible()) << "the first window shows the grid without a word";
    EXPECT_TRUE(hint->text().contains("\"+\" below the camera list")) << hint->text().toStdString();
    const QImage picture = QVTest::saveScreenshot(*document, "document_first_window_no_cameras");
    const QRect hintArea(hint->mapTo(document.get(), QPoint(0, 0)), hint->size());
    EXPECT_GT(QVTest::darkPixels(picture, hintArea, 120), 100) << "the hint is drawn";

    Ui::QVTabsView* strip = document->tabsView();
    strip->setActiveCellIndex(0);
    document->tabs().tabsViewOnTabSelected(*strip, 0);
    auto* start = qobject_cast<QLabel*>(document->tabs().webView());
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(start->text().startsWith(hint->text())) << start->text().toStdString();
    EXPECT_FALSE(hint->isVisible()) << "the start page says it once";
    QVTest::saveScreenshot(*document, "document_start_page_no_cameras");

    // A recorder lists its first camera.
    QVLib::Container* camera = manager->container()->createChild();
    camera->setParam(QVLib::ParamName::Name, "Yard");
    camera->setParamInt(QVLib::ParamName::IsCamera, 1);
    document->tabs().updateCameraHint();
    EXPECT_EQ(start->text(), Ui::DocumentTabsController::startPageText(true));
    strip->setActiveCellIndex(1);
    document->tabs().tabsViewOnTabSelected(*strip, 1);
    EXPECT_FALSE(hint->isVisible());
}

TEST_F(DocumentWindow, SidebarsComeAndGoWithTheirMenuTitles) {
    auto document = makeDocument();
    show(*document);
    const int events = document->eventsView()->width();
    const int cameras = document->camerasView()->width();
    document->onToggleCamerasSidebar();
    EXPECT_EQ(document->subviews(), (std::vector<Pane>{Pane::Central, Pane::Events}));
    EXPECT_EQ(document->menuToggleCameras()->text(), "Show Cameras");
    // The divider keeps the events sidebar as wide as it was, both ways.
    EXPECT_EQ(document->eventsView()->width(), events);
    document->onToggleCamerasSidebar();
    EXPECT_EQ(document->eventsView()->width(), events);
    EXPECT_EQ(document->camerasView()->width(), cameras);
    document->onToggleCamerasSidebar();
    document->onToggleEventsSidebar();
    EXPECT_EQ(document->subviews(), (std::vector<Pane>{Pane::Central}));
    EXPECT_EQ(document->menuToggleEvents()->text(), "Show Events");
    document->onToggleCamerasSidebar();
    EXPECT_EQ(document->subviews(), (std::vector<Pane>{Pane::Cameras, Pane::Central}));
    EXPECT_EQ(document->menuToggleCameras()->text(), "Hide Cameras");
    document->onToggleEventsSidebar();
    EXPECT_EQ(document->subviews(), (std::vector<Pane>{Pane::Cameras, Pane::Central, Pane::Events}));
    EXPECT_EQ(document->menuToggleEvents()->text(), "Hide Events");
    // Hiding a hidden events sidebar does nothing.
    document->hideEventsSidebar();
    document->hideEventsSidebar();
    EXPECT_FALSE(document->isEventsSidebarShown());
}

TEST_F(DocumentWindow, ANarrowWindowHidesTheEventsSidebarAndDisablesItsToggle) {
    auto document = makeDocument();
    show(*document);
    const int d = document->splitter()->handleWidth();
    // R = W - 2d - 320 - 180 = 60.
    resize(*document, 180 + 2 * d + 320 + 60, 700);
    EXPECT_FALSE(document->isEventsSidebarShown());
    EXPECT_TRUE(document->forceHideEvents());
    EXPECT_FALSE(document->menuToggleEvents()->isEnabled());
    EXPECT_EQ(document->menuToggleEvents()->text(), "Show Events");

    // Wide again: the toggle comes back, the sidebar does not by itself.
    resize(*document, 1100, 700);
    EXPECT_FALSE(document->forceHideEvents());
    EXPECT_TRUE(document->menuToggleEvents()->isEnabled());
    EXPECT_FALSE(document->isEventsSidebarShown());
    document->onToggleEventsSidebar();
    resize(*document, 1200, 700);
    EXPECT_EQ(document->eventsView()->width(), 320);
}

TEST_F(DocumentWindow, ModesSwapTheToolbarItems) {
    auto document = makeDocument();
    show(*document);
    QToolBar* toolbar = document->toolbar();
    EXPECT_EQ(toolbar->actions().value(1), document->tbItemLayout());
    document->modeSegClicked(2);
    document->modeSegClicked(2);
    EXPECT_EQ(document->mode(), Ui::DocumentRules::Mode::Settings);
    EXPECT_EQ(toolbar->actions().value(1), document->tbItemAdd());
    EXPECT_FALSE(toolbar->actions().contains(document->tbItemLayout()));
    document->modeSegClicked(0);
    const QList<QAction*> live = toolbar->actions();
    EXPECT_EQ(live.value(1), document->tbItemLayout());
    document->modeSegClicked(1);
    EXPECT_EQ(toolbar->actions(), live);
    EXPECT_EQ(document->mode(), Ui::DocumentRules::Mode::Recordings);
}

// A point of the strip's bottom-left geometry in its own Qt coordinates.
QPoint inStrip(const Ui::QVTabsView& strip, QPointF point) {
    return QPoint(static_cast<int>(point.x()), strip.height() - 1 - static_cast<int>(point.y()));
}

// The tab strip as a user clicks it: "Start" shows the start page, each tab
// its own screen, "+" asks for a name and adds a tab (Cancel goes to the
// start page), a tab's close button removes it and its screen.
TEST_F(DocumentWindow, TabsShowTheStartPageTheirScreensAndComeAndGo) {
    auto document = makeDocument();
    show(*document);
    Ui::QVTabsView* strip = document->tabsView();
    const auto click = [&](int cell) {
        QTest::mouseClick(strip, Qt::LeftButton, {},
                          inStrip(*strip, strip->geometry().cellRect(cell).center()));
        QApplication::processEvents();
    };
    const auto addTabSheet = [&] {
        return dynamic_cast<Ui::QVAddTabSheet*>(Platform::openSheetOf(document.get()));
    };
    const auto pressSheetButton = [&](const QString& title) {
        Ui::QVAddTabSheet* sheet = addTabSheet();
        ASSERT_NE(sheet, nullptr);
        for (QPushButton* button : sheet->findChildren<QPushButton*>())
            if (button->text() == title) button->click();
        QApplication::processEvents();
    };

    click(0);
    EXPECT_EQ(strip->activeCellIndex(), 0);
    ASSERT_NE(document->tabs().webView(), nullptr);
    EXPECT_TRUE(document->tabs().webView()->isVisible()) << "no start page";
    EXPECT_FALSE(document->gridView()->isVisible()) << "the start page shows the grid";
    EXPECT_EQ(qobject_cast<QLabel*>(document->tabs().webView())->text(),
              Ui::DocumentTabsController::startPageText(false));
    QVTest::saveScreenshot(*document, "document_start_page");

    // "+": the sheet proposes the next name; Add makes the tab and shows it.
    click(2);
    ASSERT_NE(addTabSheet(), nullptr) << "no add-tab sheet";
    EXPECT_EQ(addTabSheet()->name(), "Tab #1");
    addTabSheet()->setName("Yard");
    pressSheetButton("Add");
    EXPECT_EQ(strip->items(), (QStringList{"Start", "Video", "Yard", "+"}));
    EXPECT_EQ(strip->activeCellIndex(), 2);
    EXPECT_TRUE(document->gridView()->isVisible());
    EXPECT_FALSE(document->tabs().webView()->isVisible());
    EXPECT_EQ(document->display()->screenIndex(), 1);
    QVTest::saveScreenshot(*document, "document_added_tab");

    // "+" and Cancel: the start page, no new tab.
    click(3);
    pressSheetButton("Cancel");
    EXPECT_EQ(strip->items(), (QStringList{"Start", "Video", "Yard", "+"}));
    EXPECT_EQ(strip->activeCellIndex(), 0);
    EXPECT_TRUE(document->tabs().webView()->isVisible());

    click(1);
    EXPECT_TRUE(document->gridView()->isVisible());
    EXPECT_EQ(document->display()->screenIndex(), 0);

    // Closing the shown tab "Yard": its screen goes, the selection moves back.
    click(2);
    ASSERT_EQ(document->display()->screenIndex(), 1);
    // The pointer moves over the tab (away from where the click left it).
    QTest::mouseMove(strip, inStrip(*strip, strip->geometry().cellRect(2).center()) + QPoint(5, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->tabWithXIndex() == 2; })) << "no close button shows";
    QTest::mouseClick(strip, Qt::LeftButton, {}, inStrip(*strip, strip->geometry().xRect(2).center()));
    QApplication::processEvents();
    EXPECT_EQ(strip->items(), (QStringList{"Start", "Video", "+"}));
    EXPECT_EQ(strip->activeCellIndex(), 1);
    EXPECT_EQ(document->display()->screenIndex(), 0);
    EXPECT_TRUE(document->gridView()->isVisible());
}

// The mode buttons as clicked: each swaps the toolbar items its mode shows.
TEST_F(DocumentWindow, ClickingTheModeButtonsSwitchesTheMode) {
    auto document = makeDocument();
    show(*document);
    QWidget* control = document->toolbar()->findChild<QWidget*>("modeControl");
    ASSERT_NE(control, nullptr);
    const auto button = [&](const QString& title) -> QToolButton* {
        for (QToolButton* b : control->findChildren<QToolButton*>())
            if (b->text() == title) return b;
        return nullptr;
    };
    const struct {
        const char* title;
        Ui::DocumentRules::Mode mode;
        bool add;
    } cases[] = {{"Settings", Ui::DocumentRules::Mode::Settings, true},
                 {"Recordings", Ui::DocumentRules::Mode::Recordings, false},
                 {"Live", Ui::DocumentRules::Mode::Live, false}};
    for (const auto& c : cases) {
        QToolButton* b = button(c.title);
        ASSERT_NE(b, nullptr) << c.title;
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(document->mode(), c.mode) << c.title;
        EXPECT_TRUE(b->isChecked()) << c.title;
        EXPECT_EQ(document->toolbar()->actions().contains(document->tbItemAdd()), c.add) << c.title;
        EXPECT_EQ(document->toolbar()->actions().contains(document->tbItemLayout()), !c.add) << c.title;
    }
}

TEST_F(DocumentWindow, ActionsFollowTheModelAndLaterFunctionsSaySo) {
    using Ui::DocumentRules::Action;
    auto document = makeDocument();
    show(*document);
    document->validateActions();
    EXPECT_FALSE(document->actionFor(Action::Preferences)->isEnabled());
    EXPECT_FALSE(document->actionFor(Action::PairDevice)->isEnabled());
    EXPECT_FALSE(document->actionFor(Action::CameraEdit)->isEnabled());
    // No storage window and no pairing sheet were given: they stay off.
    EXPECT_FALSE(document->actionFor(Action::StorageInfo)->isEnabled());

    QVLib::AutoContainer local = QVLib::Container::create();
    local->setParam(QVLib::ParamName::L, "local");
    manager->container()->addChild(local.get());
    document->validateActions();
    EXPECT_FALSE(document->actionFor(Action::PairDevice)->isEnabled());
    EXPECT_TRUE(document->actionFor(Action::RemoteAccess)->isEnabled());

    document->actionFor(Action::RemoteAccess)->trigger();
    manager->container()->removeChild(local.get());
    QDialog* alert = Platform::openSheetOf(document.get());
    ASSERT_NE(alert, nullptr);
    auto* box = qobject_cast<QMessageBox*>(alert);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE((box->text() + box->informativeText()).contains(MyDocument::kLaterText));
    alert->reject();
}

TEST_F(DocumentWindow, SavedWindowKeysAreApplied) {
    settings->setValue("CamerasSideBarWidth", 12);
    settings->setValue("EventsSideBarWidth", -320);
    settings->setValue("SaveImagePath", "/tmp/pictures");
    settings->setValue("WindowFrame", "garbage");
    auto document = makeDocument();
    show(*document);
    EXPECT_EQ(document->camerasView()->width(), 30);
    EXPECT_FALSE(document->isEventsSidebarShown());
    EXPECT_EQ(document->saveImagePath(), "/tmp/pictures");

    document->saveMacSettings();
    EXPECT_EQ(settings->value("EventsSideBarWidth").toInt(), -320);
    EXPECT_EQ(settings->value("CamerasSideBarWidth").toInt(), 30);
    EXPECT_EQ(settings->value("WindowFrame").toString().split(' ').size(), 4);
}

TEST_F(DocumentWindow, ATabAndTheWindowSurviveARestart) {
    QVariantMap savedDisplay;
    QString savedFrame;
    {
        auto document = makeDocument();
        show(*document);
        document->tabsView()->addItem("Tab #2");
        document->display()->updateScreenCount();
        document->onToggleCamerasSidebar();
        savedDisplay = document->display()->saveToDict();
        QVTest::saveScreenshot(*document, "document_before_restart");
        document->close();
        EXPECT_EQ(closes, 1);
        savedFrame = settings->value("WindowFrame").toString();
    }
    EXPECT_EQ(settings->value("Ver").toInt(), 9);

    // A new start: new settings object, new manager, new window.
    reopenSettings();
    manager = Viewer::QVManager::create({});
    Ui::DocumentModel model;
    model.manager = manager.get();
    Ui::QVDocumentSettings::loadSettings(*settings, model);
    auto document = makeDocument();
    EXPECT_EQ(document->tabsView()->items(), (QStringList{"Start", "Video", "Tab #2", "+"}));
    // The display adds its spare empty screen again; what was saved is back.
    const QVariantMap restored = document->display()->saveToDict();
    EXPECT_EQ(restored.value("screenIndex"), savedDisplay.value("screenIndex"));
    const QVariantList before = savedDisplay.value("screens").toList();
    const QVariantList after = restored.value("screens").toList();
    ASSERT_GE(after.size(), before.size());
    for (int i = 0; i < before.size(); ++i)
        EXPECT_EQ(QJsonDocument::fromVariant(after[i]).toJson(),
                  QJsonDocument::fromVariant(before[i]).toJson())
            << i;
    EXPECT_EQ(document->tabsView()->activeCellIndex(), 1);
    show(*document);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QRect g = document->geometry();
        return QString("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()) == savedFrame;
    }));
    QVTest::saveScreenshot(*document, "document_after_restart");
}

TEST_F(DocumentWindow, ItsControllersReachTheWindowAndLetGoOfTheManagerWithIt) {
    auto document = makeDocument();
    show(*document);
    // The events sidebar's close button reaches the window through the
    // playback controller: the sidebar goes and its menu title follows.
    document->playback().closeEventsSidebar();
    EXPECT_FALSE(document->isEventsSidebarShown());
    EXPECT_EQ(document->menuToggleEvents()->text(), "Show Events");
    document->playback().closeEventsSidebar();
    EXPECT_TRUE(document->isEventsSidebarShown());

    // The manager shows the window's display only while the window exists.
    ASSERT_NE(manager->display(), nullptr);
    EXPECT_EQ(manager->display(), document->display());
    document.reset();
    EXPECT_EQ(manager->display(), nullptr);
}

// Opening a menu and moving over its items sends the window their status
// tips, which replace any passing message: the recorder's state stays.
TEST_F(DocumentWindow, TheRecorderStatusStaysWhileMenusOpenAndClose) {
    auto document = makeDocument();
    show(*document);
    document->setRecorderStatus("Connected to localhost:47127");
    QMenu* file = document->menuBar()->actions().value(0)->menu();
    ASSERT_NE(file, nullptr);
    file->popup(document->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
    for (QAction* item : file->actions())
        if (!item->isSeparator()) QTest::mouseMove(file, file->actionGeometry(item).center());
    QStatusTipEvent tip(QString{});
    QApplication::sendEvent(document.get(), &tip);
    file->close();
    QApplication::processEvents();

    EXPECT_EQ(document->recorderStatus(), "Connected to localhost:47127");
    QLabel* label = document->recorderStatusLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    const QImage picture = QVTest::saveScreenshot(*document, "document_status_after_menu");
    const QRect area(label->mapTo(document.get(), QPoint(0, 0)), label->size());
    EXPECT_GT(QVTest::darkPixels(picture, area), 20) << "the status text is not drawn";
    // A new state replaces the old one in place.
    document->setRecorderStatus("Not connected");
    EXPECT_EQ(label->text(), "Not connected");
    EXPECT_EQ(document->statusBar()->findChildren<QLabel*>("recorderStatus").size(), 1);
}

TEST_F(DocumentWindow, TheLayoutMenuOpensFromTheToolbarWithTheCurrentLayoutTicked) {
    auto document = makeDocument();
    show(*document);
    document->display()->setLayout(1);
    QMenu* menu = document->layoutMenu();
    menu->popup(document->mapToGlobal(QPoint(200, 40)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QApplication::processEvents();
    const QList<QAction*> items = menu->actions();
    const std::vector<QVLib::Layout>& layouts = document->display()->layouts();
    ASSERT_EQ(items.size(), static_cast<qsizetype>(layouts.size() + 3));
    EXPECT_TRUE(items.at(1)->isChecked());
    EXPECT_EQ(items.last()->text(), "Remove ...");

    // The window with the menu over it, as the screen shows them.
    const QImage screen = document->screen()->grabWindow(0).toImage();
    const QString folder = QString(QV_BINARY_DIR) + "/screenshots";
    QDir().mkpath(folder);
    screen.save(folder + "/document_layout_menu_open.png", "PNG");
    const QImage picture = QVTest::saveScreenshot(*menu, "document_layout_menu");
    for (int i : {0, 1})
        EXPECT_GT(QVTest::darkPixels(picture, menu->actionGeometry(items.at(i))), 10)
            << "no text on item " << i;
    // Without a layout editor "Add ..." shows greyed.
    const QRect add = menu->actionGeometry(items.at(static_cast<int>(layouts.size()) + 1));
    EXPECT_FALSE(items.at(static_cast<int>(layouts.size()) + 1)->isEnabled());
    EXPECT_EQ(QVTest::darkPixels(picture, add), 0);
    EXPECT_GT(QVTest::darkPixels(picture, add, 200), 10) << "the greyed text is not drawn";
    menu->close();
}

TEST_F(DocumentWindow, TheControllerAllowsOneDocument) {
    Ui::MyDocumentController controller;
    int made = 0;
    std::unique_ptr<MyDocument> first;
    const auto make = [&]() -> MyDocument* {
        ++made;
        first = makeDocument();
        return first.get();
    };
    ASSERT_NE(controller.openUntitledDocument(make), nullptr);
    EXPECT_EQ(controller.openUntitledDocument(make), nullptr);
    EXPECT_EQ(made, 1);
    first.reset();
    EXPECT_FALSE(controller.hasDocument());
}

}  // namespace
