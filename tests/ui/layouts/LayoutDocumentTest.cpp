// A layout made in the editor over the real document window: the tab shows
// its tiles on the merged cells, and after a restart through the window's
// own settings the tab still uses it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "QVLib/Util/Clock.h"
#include "platform/core/Settings.h"
#include "platform/core/Timers.h"
#include "ui/document/MyDocument.h"
#include "ui/layouts/LayoutSheets.h"
#include "ui/layouts/QVLayoutEditView.h"
#include "ui/layouts/QVLayoutEditWindow.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "ui/tiles/view/QVImageStreamView.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/manager/QVManager.h"

namespace Ui::Layouts {
namespace {

class LayoutDocument : public ::testing::Test {
  protected:
    LayoutDocument() { reopen(); }

    void reopen() {
        settings.reset();
        settings = std::make_unique<Platform::Settings>(dir.filePath("viewer.conf"));
        manager = Viewer::QVManager::create({});
    }
    std::unique_ptr<MyDocument> makeDocument() {
        DocumentParts parts;
        parts.settings = settings.get();
        parts.manager = manager;
        parts.model.manager = manager.get();
        parts.makeTile = [this]() -> Viewer::TilePtr {
            TileServices services;
            services.timers = timers;
            services.clock = clock;
            return std::make_shared<QVImageStreamControl>(manager.get(), context, services);
        };
        auto document = std::make_unique<MyDocument>(std::move(parts));
        document->resize(1100, 760);
        document->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(document.get()));
        return document;
    }
    // The laid-out tiles' views in the grid, in tile order.
    static std::vector<QRect> shownTiles(MyDocument& document) {
        document.display()->updateLayout();
        std::vector<QRect> frames;
        for (const Viewer::TilePtr& tile : document.display()->imageControls()) {
            auto* control = dynamic_cast<QVImageStreamControl*>(tile.get());
            if (control && !control->view()->isHidden()) frames.push_back(control->view()->geometry());
        }
        return frames;
    }
    // One 2-wide tile at the bottom left, twice as wide as the others.
    static void expectMergedGrid(MyDocument& document) {
        const std::vector<QRect> frames = shownTiles(document);
        ASSERT_EQ(frames.size(), 8u);
        const QRect wide = frames[6];
        const QRect single = frames[7];
        EXPECT_NEAR(wide.width(), 2 * frames[0].width(), 2);
        EXPECT_EQ(wide.left(), 0);
        EXPECT_EQ(wide.bottom(), single.bottom());
        EXPECT_GT(wide.top(), frames[3].bottom());  // the bottom row
    }

    QTemporaryDir dir;
    std::unique_ptr<Platform::Settings> settings;
    std::shared_ptr<Viewer::QVManager> manager;
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
    Viewer::ViewerContext context{clock};
};

TEST_F(LayoutDocument, AnEditedLayoutIsUsedByATabAndSurvivesARestart) {
    {
        auto document = makeDocument();
        document->tabsView()->setActiveCellIndex(1);
        int added = -1;
        QVLayoutEditWindow* editor =
            openLayoutEditor(document.get(), *document->display(), [&](int index) { added = index; });
        editor->nameField()->clear();
        QTest::keyClicks(editor->nameField(), "Wide entrance");
        QVLayoutEditView& view = *editor->view();
        const QRectF cell = view.widgetRectForItem({0, 0, 1, 1});
        QTest::mouseClick(
            &view, Qt::LeftButton, {},
            QPoint(static_cast<int>(cell.right() - cell.width() / 6), static_cast<int>(cell.center().y())));
        editor->addButton()->click();
        ASSERT_EQ(added, 4);
        // As the layout menu does with the new entry.
        document->display()->setLayout(added);
        EXPECT_EQ(document->display()->layouts()[4].name, "Wide entrance");
        expectMergedGrid(*document);
        document->close();
    }

    reopen();
    DocumentModel model;
    model.manager = manager.get();
    QVDocumentSettings::loadSettings(*settings, model);
    auto document = makeDocument();
    ASSERT_GE(document->display()->layouts().size(), 5u);
    EXPECT_EQ(document->display()->layout(), 4);
    EXPECT_EQ(document->display()->layouts()[4].name, "Wide entrance");
    expectMergedGrid(*document);
}

}  // namespace
}  // namespace Ui::Layouts
