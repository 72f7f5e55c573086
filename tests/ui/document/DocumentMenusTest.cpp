// The document window's menus offscreen, read back from the window's own
// QMenus: the layout menu (titles, tags, the current layout checked), the
// maps menu of every recorder, the recorder settings sheet and what follows
// its end, the storage window toggle, the error report that goes only where
// it is configured and only after the user agreed, the help pages, the
// daily version check and the reset.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/core/Settings.h"
#include "platform/core/Timers.h"
#include "platform/widgets/Sheets.h"
#include "support/StubClient.h"
#include "ui/document/MyDocument.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/control/TileFakes.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/display/Display.h"
#include "viewer/manager/QVManager.h"

namespace {

using QVLib::Container;
using QVLib::ContainerType;
using QVLib::ParamName;
using Ui::DocumentMenusController;

class Recorder final : public QVTest::StubClient, public TileTesting::IdleStreamingClient {
  public:
    int login() override {
        ++logins;
        return 0;
    }
    void logConfiguration() override { ++configurationsLogged; }
    int startLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return -1; }
    int stopLiveVideo(int, const Viewer::NvrVideoDelegatePtr&) override { return 0; }
    int logins = 0;
    int configurationsLogged = 0;
};

struct MenuSheetCall {
    std::shared_ptr<Viewer::QVIClient> client;
    bool add = false;
    int editId = 0;
    int removeId = 0;
    std::function<void(bool)> ended;
    Ui::DocumentLaunchers::RecorderPage page = Ui::DocumentLaunchers::RecorderPage::Cameras;
};

// What a menu shows, item by item: separators as "-".
struct Item {
    QString title;
    QVariant data;
    bool checked = false;
    bool enabled = true;
};

std::vector<Item> itemsOf(const QMenu* menu) {
    std::vector<Item> out;
    for (const QAction* action : menu->actions())
        out.push_back(action->isSeparator()
                          ? Item{"-", {}, false, true}
                          : Item{action->text(), action->data(), action->isChecked(), action->isEnabled()});
    return out;
}

QStringList titlesOf(const QMenu* menu) {
    QStringList out;
    for (const Item& item : itemsOf(menu)) out << item.title;
    return out;
}

class DocumentMenus : public ::testing::Test {
  protected:
    DocumentMenus() {
        first->setParamValue(ParamName::Id, "1");
        first->setParamValue(ParamName::Name, "Office");
        first->container()->setApi(QVLib::VelmoraNvrApi::getInstance());
        second->setParamValue(ParamName::Id, "2");
        second->setParamValue(ParamName::Name, "Shop");
        second->container()->setApi(QVLib::VelmoraNvrApi::getInstance());
        manager->addClient(first);
        manager->addClient(second);
        yard = first->container()->createChild();
        yard->setParam(ParamName::Id, "7");
        yard->setParam(ParamName::Name, "Yard");
        yard->setParam(ParamName::IsCamera, "1");

        launchers.timers = timers;
        launchers.recorderSheet = [this](QWidget*, const std::shared_ptr<Viewer::QVIClient>& client, bool add,
                                         int editId, int removeId, Ui::DocumentLaunchers::RecorderPage page,
                                         std::function<void(bool)> ended) {
            sheets.push_back({client, add, editId, removeId, std::move(ended), page});
        };
    }
    ~DocumentMenus() override { document.reset(); }

    void open() {
        Ui::DocumentParts parts;
        parts.settings = &settings;
        parts.manager = manager;
        parts.model.manager = manager.get();
        parts.context = &viewer;
        parts.makeTile = [this]() -> Viewer::TilePtr {
            Ui::TileServices services;
            services.timers = timers;
            return std::make_shared<Ui::QVImageStreamControl>(manager.get(), viewer, services);
        };
        parts.launchers = launchers;
        document = std::make_unique<Ui::MyDocument>(std::move(parts));
        document->resize(800, 600);
    }

    QMenu* menuNamed(const QString& title) const {
        for (QAction* action : document->menuBar()->actions())
            if (action->menu() != nullptr && action->text() == title) return action->menu();
        return nullptr;
    }
    QAction* itemNamed(const QString& title) const {
        for (QAction* bar : document->menuBar()->actions())
            if (bar->menu() != nullptr)
                for (QAction* action : bar->menu()->actions())
                    if (action->text() == title) return action;
        return nullptr;
    }
    // Shows the menu as the user opens it: validated and rebuilt.
    void aboutToShow(QMenu* menu) { emit menu->aboutToShow(); }

    // The alert now open: its title and message, answered with `button`.
    struct Panel {
        QString title;
        QString message;
    };
    std::optional<Panel> answer(const QString& button) {
        auto* box = qobject_cast<QMessageBox*>(Platform::openSheetOf(document.get()));
        if (box == nullptr) return std::nullopt;
        Panel panel{box->text(), box->informativeText()};
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) b->click();
        QApplication::processEvents();
        return panel;
    }

    Container* addMap(Recorder& recorder, const std::string& name, const std::string& id = "1") {
        Container* group = recorder.container()->getNamedChild(ContainerType::Maps);
        Container* map = group->createChild();
        map->setParam(ParamName::Id, id);
        map->setParam(ParamName::Name, name);
        return map;
    }

    QTemporaryDir dir;
    Platform::Settings settings{dir.filePath("viewer.conf")};
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    Viewer::ViewerContext viewer{std::make_shared<QVLib::ManualClock>()};
    std::shared_ptr<Viewer::QVManager> manager = Viewer::QVManager::create({});
    std::shared_ptr<Recorder> first = std::make_shared<Recorder>();
    std::shared_ptr<Recorder> second = std::make_shared<Recorder>();
    Container* yard = nullptr;
    Ui::DocumentLaunchers launchers;
    std::vector<MenuSheetCall> sheets;
    std::unique_ptr<Ui::MyDocument> document;
};

TEST_F(DocumentMenus, LayoutMenuListsTheLayoutsWithTheCurrentCheckedThenAddAndRemove) {
    int editors = 0;
    std::function<void(std::optional<QVLib::Layout>)> editorEnded;
    launchers.layoutEditor = [&](QWidget*, std::function<void(std::optional<QVLib::Layout>)> ended) {
        ++editors;
        editorEnded = std::move(ended);
    };
    open();
    const std::shared_ptr<Viewer::QVDisplay> display = document->display();
    display->setLayout(2);
    aboutToShow(document->layoutMenu());
    const std::vector<QVLib::Layout>& layouts = display->layouts();
    std::vector<Item> items = itemsOf(document->layoutMenu());
    ASSERT_EQ(items.size(), layouts.size() + 3);
    for (int i = 0; i < static_cast<int>(layouts.size()); ++i) {
        EXPECT_EQ(items[i].title.toStdString(), layouts[i].name);
        EXPECT_EQ(items[i].data.toInt(), i);
        EXPECT_EQ(items[i].checked, i == 2) << i;
    }
    EXPECT_EQ(items[layouts.size()].title, "-");
    EXPECT_EQ(items[layouts.size() + 1].title, "Add ...");
    EXPECT_EQ(items[layouts.size() + 1].data.toInt(), DocumentMenusController::kAddLayoutTag);
    EXPECT_TRUE(items[layouts.size() + 1].enabled);
    EXPECT_EQ(items[layouts.size() + 2].title, "Remove ...");
    EXPECT_EQ(items[layouts.size() + 2].data.toInt(), DocumentMenusController::kRemoveLayoutTag);
    EXPECT_FALSE(items[layouts.size() + 2].enabled) << "no layout list was given";

    // Choosing a layout switches the display and ticks it.
    document->layoutMenu()->actions().at(0)->trigger();
    EXPECT_EQ(display->layout(), 0);
    items = itemsOf(document->layoutMenu());
    EXPECT_TRUE(items[0].checked);
    EXPECT_FALSE(items[2].checked);

    // The editor: Cancel adds nothing, Add adds its layout to the menu.
    const std::size_t before = layouts.size();
    document->layoutMenu()->actions().at(static_cast<int>(before) + 1)->trigger();
    ASSERT_EQ(editors, 1);
    editorEnded(std::nullopt);
    EXPECT_EQ(display->layouts().size(), before);
    document->layoutMenu()->actions().at(static_cast<int>(before) + 1)->trigger();
    QVLib::Layout made;
    made.name = "Wall";
    made.setGrid(5, 1);
    editorEnded(made);
    ASSERT_EQ(display->layouts().size(), before + 1);
    EXPECT_EQ(titlesOf(document->layoutMenu()).at(static_cast<int>(before)), "Wall");
}

TEST_F(DocumentMenus, MapsMenuListsEveryRecordersMapsAndOpensTheMonitoringWindowOfTheRightOne) {
    std::vector<std::pair<std::shared_ptr<Viewer::QVIClient>, Container*>> monitored;
    launchers.mapMonitoring = [&](const std::shared_ptr<Viewer::QVIClient>& client, Container* map) {
        monitored.emplace_back(client, map);
    };
    open();
    // No maps: only "Add", without a separator.
    aboutToShow(document->mapsMenu());
    EXPECT_EQ(titlesOf(document->mapsMenu()), QStringList({"Add"}));

    addMap(*first, "Ground floor");
    Container* yardMap = addMap(*second, "Yard");
    aboutToShow(document->mapsMenu());
    EXPECT_EQ(titlesOf(document->mapsMenu()), QStringList({"Ground floor", "Yard", "-", "Add"}));

    document->mapsMenu()->actions().at(1)->trigger();
    ASSERT_EQ(monitored.size(), 1u);
    EXPECT_EQ(monitored[0].first, second);
    EXPECT_EQ(monitored[0].second, yardMap);

    // The client refreshes its maps while the menu stands: the item opens
    // the map of its Id as now listed, and one whose map went opens nothing.
    Container* group = second->container()->getNamedChild(ContainerType::Maps);
    group->clearChildren(true);
    Container* refreshed = addMap(*second, "Yard", "1");
    document->mapsMenu()->actions().at(1)->trigger();
    ASSERT_EQ(monitored.size(), 2u);
    EXPECT_EQ(monitored[1].second, refreshed);
    group->clearChildren(true);
    addMap(*second, "Garden", "2");
    document->mapsMenu()->actions().at(1)->trigger();
    EXPECT_EQ(monitored.size(), 2u);

    // "Add" opens the first recorder's settings on their maps page.
    document->mapsMenu()->actions().at(3)->trigger();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].client, first);
    EXPECT_EQ(sheets[0].editId, 0);
    EXPECT_EQ(sheets[0].page, Ui::DocumentLaunchers::RecorderPage::Maps);
}

TEST_F(DocumentMenus, RecorderSheetOpensForTheCameraAndItsEndClearsTilesOfRemovedCamerasAndSaves) {
    open();
    // The recorder settings item and the camera's settings go to the recorder sheet.
    QAction* settingsItem = itemNamed("Recorder Settings...");
    ASSERT_NE(settingsItem, nullptr);
    aboutToShow(menuNamed("Cameras"));
    EXPECT_TRUE(settingsItem->isEnabled());
    settingsItem->trigger();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].client, first);
    document->menus().showCameraPreferencesSheetForCamera(yard, false);
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[1].client, first);
    EXPECT_EQ(sheets[1].editId, 7);
    // The recorder itself: its settings, no camera to edit.
    document->menus().showCameraPreferencesSheetForCamera(first->container(), false);
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[2].editId, 0);

    // The yard camera shows on a tile; the recorder removes it meanwhile.
    const Viewer::TilePtr tile = document->display()->addCamera(yard, first);
    ASSERT_NE(tile, nullptr);
    QVLib::AutoContainer kept(yard);
    first->container()->removeChild(yard);
    addMap(*first, "Ground floor");
    ASSERT_FALSE(settings.contains("Manager0.10"));
    const int logins = first->logins;
    sheets[1].ended(false);
    EXPECT_EQ(first->logins, logins + 1);
    EXPECT_EQ(tile->camera(), nullptr) << "the tile of the removed camera is cleared";
    EXPECT_EQ(titlesOf(document->mapsMenu()), QStringList({"Ground floor", "-", "Add"}));
    EXPECT_TRUE(settings.contains("Manager0.10")) << "the model is saved";
}

TEST_F(DocumentMenus, ItemsWithoutTheirWindowsAreDisabledAndUninstallIsNotOffered) {
    launchers.recorderSheet = nullptr;
    open();
    for (QAction* bar : document->menuBar()->actions())
        if (bar->menu() != nullptr) aboutToShow(bar->menu());
    for (const char* title : {"Recorder Settings...", "Pair Device...", "Merge Files...", "Show Storage Info",
                              "Help", "Knowledge Base", "Import from Recorder..."}) {
        QAction* item = itemNamed(title);
        ASSERT_NE(item, nullptr) << title;
        EXPECT_FALSE(item->isEnabled()) << title;
    }
    EXPECT_EQ(itemNamed("Uninstall..."), nullptr);
    // Report Error stays on: it says it is not set up.
    EXPECT_TRUE(itemNamed("Report Error")->isEnabled());
}

TEST_F(DocumentMenus, HelpItemsOpenTheSitesPagesInTheBrowser) {
    std::vector<QUrl> opened;
    launchers.siteUrl = "https://help.example.org";
    launchers.openUrl = [&](const QUrl& url) { opened.push_back(url); };
    open();
    aboutToShow(menuNamed("Help"));
    ASSERT_TRUE(itemNamed("Help")->isEnabled());
    itemNamed("Help")->trigger();
    itemNamed("Import from Recorder...")->trigger();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl("https://help.example.org/store/index.php/kb"));
    EXPECT_EQ(opened[1], QUrl("https://help.example.org/store/index.php/kb/article?id=30"));
}

TEST_F(DocumentMenus, StorageInfoOpensAndClosesTheWindowAndTogglesItsTitle) {
    int made = 0;
    launchers.storageWindow = [&]() -> QWidget* {
        ++made;
        return new QWidget;
    };
    open();
    QAction* item = document->menuStorageInfo();
    aboutToShow(menuNamed("View"));
    ASSERT_TRUE(item->isEnabled());
    EXPECT_EQ(item->text(), "Show Storage Info");
    item->trigger();
    EXPECT_EQ(made, 1);
    ASSERT_NE(document->menus().storageWindow(), nullptr);
    EXPECT_TRUE(document->menus().storageWindow()->isVisible());
    // Over the middle of the main window, and the main window's own, so it
    // stays in front of it.
    QWidget* shown = document->menus().storageWindow();
    EXPECT_TRUE(shown->isWindow());
    EXPECT_EQ(shown->parentWidget(), document.get());
    EXPECT_LE((shown->frameGeometry().center() - document->frameGeometry().center()).manhattanLength(), 4);
    EXPECT_EQ(item->text(), "Hide Storage Info");
    item->trigger();
    EXPECT_EQ(document->menus().storageWindow(), nullptr);
    EXPECT_EQ(item->text(), "Show Storage Info");
    EXPECT_EQ(made, 1);

    // Closed by the user: the item offers it again, and the toggle makes a new one.
    item->trigger();
    ASSERT_EQ(made, 2);
    document->menus().storageWindow()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(document->menus().storageWindow(), nullptr);
    EXPECT_EQ(item->text(), "Show Storage Info");
    item->trigger();
    EXPECT_EQ(made, 3);
    EXPECT_EQ(item->text(), "Hide Storage Info");
}

TEST_F(DocumentMenus, ErrorReportGoesOnlyToTheConfiguredAddressAndOnlyAfterTheUserAgreed) {
    QUrl address;
    std::vector<QUrl> sent;
    std::function<void(const QString&)> sentDone;
    launchers.errorReportAddress = [&] { return address; };
    launchers.sendErrorReport = [&](const QUrl& to, std::function<void(const QString&)> done) {
        sent.push_back(to);
        sentDone = std::move(done);
    };
    open();
    QAction* report = itemNamed("Report Error");
    ASSERT_NE(report, nullptr);

    // Not configured: says so, sends nothing.
    report->trigger();
    std::optional<Panel> panel = answer("OK");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->message, DocumentMenusController::kReportNotConfigured);
    timers->advance(std::chrono::minutes(1));
    EXPECT_TRUE(sent.empty());

    // Configured, the user cancels: nothing is sent, nothing logged.
    address = QUrl("https://reports.example.org/ticket");
    report->trigger();
    panel = answer("Cancel");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->message.contains("https://reports.example.org/ticket"))
        << panel->message.toStdString();
    timers->advance(std::chrono::minutes(1));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(first->configurationsLogged, 0);

    // Agreed: the configuration is logged, the report follows 2 s later.
    report->trigger();
    ASSERT_TRUE(answer("Send"));
    EXPECT_EQ(first->configurationsLogged, 1);
    EXPECT_EQ(second->configurationsLogged, 1);
    timers->advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(sent.empty());
    timers->advance(std::chrono::milliseconds(1));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], address);
    EXPECT_EQ(document->tabsView()->activeCellIndex(), 0) << "the start page shows";
    sentDone("HTTP 500");
    panel = answer("OK");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->message.contains("HTTP 500"));
}

TEST_F(DocumentMenus, VersionIsCheckedFiveMinutesAfterTheWindowOpensThenDaily) {
    int checks = 0;
    launchers.checkForNewerVersion = [&](QWidget* window) {
        EXPECT_EQ(window, document.get());
        ++checks;
    };
    open();
    timers->advance(std::chrono::seconds(299));
    EXPECT_EQ(checks, 0);
    timers->advance(std::chrono::seconds(1));
    EXPECT_EQ(checks, 1);
    timers->advance(std::chrono::hours(24) - std::chrono::seconds(1));
    EXPECT_EQ(checks, 1);
    timers->advance(std::chrono::seconds(1));
    EXPECT_EQ(checks, 2);
}

TEST_F(DocumentMenus, ResetAskedForInTheRecorderSheetRunsOnceAndNothingIsSavedAfterIt) {
    int resets = 0;
    launchers.resetAll = [&] { ++resets; };
    open();
    document->menus().onPreferences();
    ASSERT_EQ(sheets.size(), 1u);
    sheets[0].ended(true);
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(document->menus().isResetting());
    EXPECT_EQ(first->logins, 0) << "a reset does not log in again";
    document->saveSettings();
    document->close();
    EXPECT_FALSE(settings.contains("Manager0.10"));
    EXPECT_FALSE(settings.contains(Ui::MyDocument::kWindowFrameKey));
    document->menus().resetAll();
    EXPECT_EQ(resets, 1);
}

}  // namespace
