// The map edit sheet offscreen: cameras dropped on its map from the tree,
// the selected point's controls, removal, and the map left untouched.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "platform/core/Timers.h"
#include "ui/maps/MapEditSheet.h"

namespace Ui::Maps {
namespace {

using QVLib::ParamName;

class MapEditSheet : public ::testing::Test {
  protected:
    MapEditSheet() {
        recorder = root->createChild();
        QVLib::Container* camera = recorder->createChild();
        camera->setParam(ParamName::Name, "Gate");
        camera->setParam(ParamName::UUID, "gate-uuid");
        camera->setParam(ParamName::CurrentUUID, "gate-current");
        map = recorder->getNamedChild(QVLib::ContainerType::Maps)->createChild();
        map->setParam(ParamName::Id, "1");
        QVLib::Container* point = map->createChild();
        point->setParam(ParamName::Reference, "gate-uuid");
        point->setParam(ParamName::Height, "0.290000");
        sheet = std::make_unique<QVRecMapEditControl>(recorder, map, timers);
    }
    QVLib::Container* drop(const char* camera) {
        const int before = sheet->editingMap()->getChildCount();
        sheet->mapViewOnCameraDropped(sheet->mapView(), camera, {0.25, 0.75});
        return sheet->editingMap()->getChildCount() > before ? sheet->editingMap()->getChild(before)
                                                             : nullptr;
    }

    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    Platform::ManualTimerService timers{clock};
    QVLib::AutoContainer root = QVLib::Container::create();
    QVLib::Container* recorder = nullptr;
    QVLib::Container* map = nullptr;
    std::unique_ptr<QVRecMapEditControl> sheet;
};

// The tree is only where cameras come from: its sidebar buttons, which
// would act on nothing here, are not shown.
TEST_F(MapEditSheet, TheCameraTreeShowsNoSidebarButtons) {
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    const auto trees = sheet->findChildren<QTreeView*>();
    ASSERT_EQ(trees.size(), 1);
    EXPECT_TRUE(trees.front()->isVisible());
    for (QToolButton* b : sheet->findChildren<QToolButton*>())
        EXPECT_FALSE(b->isVisible()) << b->objectName().toStdString();
}

TEST_F(MapEditSheet, DroppedCamerasBecomeSelectedPointsOnTheCopy) {
    EXPECT_EQ(drop("unknown"), nullptr);
    QVLib::Container* first = drop("gate-current");
    QVLib::Container* second = drop("gate-current");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getParam(ParamName::Reference, false), "gate-uuid");
    EXPECT_EQ(second->getParam(ParamName::X, false), "0.250000");
    EXPECT_EQ(second->getParam(ParamName::Y, false), "0.750000");
    EXPECT_EQ(second->getParam(ParamName::Width, false), "30");
    EXPECT_EQ(second->getParam(ParamName::Height, false), "0.200000");
    EXPECT_EQ(sheet->mapView()->selectedPoint(), second);
    EXPECT_EQ(sheet->lengthField()->value(), 20);
    // The map itself keeps its one point.
    EXPECT_EQ(map->getChildCount(), 1);
    EXPECT_EQ(sheet->editingMap()->getChildCount(), 3);
}

TEST_F(MapEditSheet, ControlsEditTheSelectedPointOnly) {
    // Nothing selected: the controls read 0 and change nothing.
    EXPECT_FALSE(sheet->lengthField()->isEnabled());
    sheet->setLength(50);
    EXPECT_EQ(sheet->length(), 0);

    // A stored 0.29 reads as 29 and is written back unchanged on selection.
    QVLib::Container* point = sheet->editingMap()->getChild(0);
    sheet->mapViewOnCameraClicked(sheet->mapView(), point);
    EXPECT_EQ(sheet->length(), 29);
    EXPECT_EQ(point->getParam(ParamName::Height, false), "0.290000");

    struct Case {
        QSpinBox* field;
        int value;
        ParamName param;
        const char* stored;
    };
    const std::vector<Case> cases{
        {sheet->lengthField(), 35, ParamName::Height, "0.350000"},
        {sheet->angleField(), 90, ParamName::Angle, "90"},
        {sheet->widthField(), 15, ParamName::Width, "15"},
    };
    for (const Case& c : cases) {
        c.field->setValue(c.value);
        EXPECT_EQ(point->getParam(c.param, false), c.stored);
    }
    EXPECT_EQ(sheet->length(), 35);

    QTest::mouseClick(sheet->removeButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->editingMap()->getChildCount(), 0);
    EXPECT_EQ(sheet->mapView()->selectedPoint(), nullptr);
    EXPECT_EQ(map->getChildCount(), 1);
    EXPECT_EQ(map->getChild(0)->getParam(ParamName::Height, false), "0.290000");
}

}  // namespace
}  // namespace Ui::Maps
