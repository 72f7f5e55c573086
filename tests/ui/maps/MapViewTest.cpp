// The map view: its picture rectangle and point geometry (y up in the map,
// y down on screen), the nearest point a click picks, the alarm animation on
// a manual clock, dragging the selected point and dropped cameras.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QTest>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Clock.h"
#include "platform/core/Timers.h"
#include "support/Screenshot.h"
#include "ui/maps/MapView.h"

namespace Ui::Maps {
namespace {

using namespace std::chrono_literals;
using QVLib::ParamName;

QVLib::Container* addPoint(QVLib::Container* map, const char* uuid, double x, double y) {
    QVLib::Container* point = map->createChild();
    point->setParam(ParamName::Reference, uuid);
    point->setParamDouble(ParamName::X, x);
    point->setParamDouble(ParamName::Y, y);
    point->setParamInt(ParamName::Angle, 45);
    point->setParamInt(ParamName::Width, 30);
    point->setParamDouble(ParamName::Height, 0.2);
    return point;
}

void setPicture(QVLib::Container* map, int width, int height, QColor fill = Qt::white) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    map->setSample(QVLib::VideoSample::createJpegFromBuffer(
        reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint64_t>(bytes.size())));
}

TEST(MapGeometry, PictureRectangleIsAspectFittedAndCentred) {
    struct Case {
        const char* name;
        QSizeF view;
        QSizeF picture;
        QRectF rect;
    };
    const std::vector<Case> cases{
        {"no picture: 4 x 3", {400, 400}, {}, {0, 50, 400, 300}},
        {"wide view", {800, 300}, {400, 300}, {200, 0, 400, 300}},
        {"tall view", {300, 600}, {300, 150}, {0, 225, 300, 150}},
        {"zero height picture counts as 4 x 3", {800, 300}, {400, 0}, {200, 0, 400, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MapGeometry::imageRect(c.view, c.picture), c.rect);
    }
}

TEST(MapGeometry, YIsUpInTheMapAndFlippedOnceOnScreen) {
    const QRectF rect(200, 0, 400, 300);
    // Y = 0 is the picture's bottom edge, Y = 1 its top.
    EXPECT_EQ(MapGeometry::pointCenter(rect, 0.5, 0), QPointF(400, 0));
    EXPECT_EQ(MapGeometry::pointCenter(rect, 0.5, 1), QPointF(400, 300));
    // In a 300 pixel high widget the bottom edge is pixel row 300.
    EXPECT_EQ(MapGeometry::toWidget(MapGeometry::pointCenter(rect, 0.25, 0), 300), QPointF(300, 300));
    EXPECT_EQ(MapGeometry::toWidget(MapGeometry::pointCenter(rect, 0.25, 1), 300), QPointF(300, 0));
    // Back again, and not clamped outside the picture.
    EXPECT_EQ(MapGeometry::locationInMap(rect, MapGeometry::fromWidget({300, 75}, 300)), QPointF(0.25, 0.75));
    EXPECT_EQ(MapGeometry::locationInMap(rect, MapGeometry::fromWidget({100, 0}, 300)), QPointF(-0.25, 1));
}

TEST(MapGeometry, NearestPointIsTheFirstOneCloserThanOneTenth) {
    QVLib::AutoContainer map = QVLib::Container::create();
    EXPECT_EQ(MapGeometry::nearestPoint(map.get(), {0.5, 0.5}), nullptr);
    // On one line, so that the distances are exact in binary.
    QVLib::Container* a = addPoint(map.get(), "a", 0, 0.5);
    QVLib::Container* b = addPoint(map.get(), "b", 0.16, 0.5);
    struct Case {
        QPointF at;
        QVLib::Container* found;
    };
    const std::vector<Case> cases{
        {{-0.099, 0.5}, a}, {{-0.1, 0.5}, nullptr},  // exactly 0.1 away
        {{0.08, 0.5}, a},                            // as near to both: the first child
        {{0.081, 0.5}, b},  {{0.16, 0.599}, b},     {{0.5, 0.5}, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapGeometry::nearestPoint(map.get(), c.at), c.found) << c.at.x() << "," << c.at.y();
}

class MapViewTest : public ::testing::Test, public QVMapViewDelegate {
  protected:
    MapViewTest() {
        setPicture(map.get(), 400, 300);
        gate = addPoint(map.get(), "gate-uuid", 0.25, 0.75);
        addPoint(map.get(), "yard-uuid", 0.75, 0.25);
        view.setDelegate(this);
        view.resize(800, 300);
    }
    void mapViewOnCameraClicked(QVMapView*, QVLib::Container* point) override { clicked.push_back(point); }
    void mapViewOnCameraDropped(QVMapView*, const QString& camera, QPointF location) override {
        dropped.emplace_back(camera, location);
    }

    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    Platform::ManualTimerService timers{clock};
    QVLib::AutoContainer map = QVLib::Container::create();
    QVLib::AutoContainer root = QVLib::Container::create();
    QVLib::Container* gate = nullptr;
    QVMapView view{map.get(), root.get(), timers};
    std::vector<QVLib::Container*> clicked;
    std::vector<std::pair<QString, QPointF>> dropped;
};

TEST_F(MapViewTest, AClickReportsThePointDrawnUnderIt) {
    // Gate sits a quarter across and three quarters UP the picture: near
    // the top of the widget.
    EXPECT_EQ(view.pointCenterInWidget(gate), QPointF(300, 75));
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(302, 78));
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(300, 225));  // mirror image: nothing there
    EXPECT_EQ(clicked, (std::vector<QVLib::Container*>{gate, nullptr}));
}

TEST_F(MapViewTest, DraggingTheSelectedPointStoresItsMapLocation) {
    view.setSelectedPoint(gate);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(300, 75));
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 0), view.mapToGlobal(QPointF(100, 0)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    // Beyond the picture's left edge, at its top: outside 0 to 1, kept.
    EXPECT_EQ(gate->getParam(ParamName::X, false), "-0.250000");
    EXPECT_EQ(gate->getParam(ParamName::Y, false), "1.000000");
}

TEST_F(MapViewTest, AnAlarmGrowsTheDiscEveryTenthOfASecondUntilTheLastCameraLeavesIt) {
    view.alertCameraByUUID("not-on-map");
    EXPECT_FALSE(view.isAnimating());
    view.alertCameraByUUID("gate-uuid");
    EXPECT_EQ(view.alertPhase(), 1);
    view.alertCameraByUUID("gate-uuid");  // again: nothing changes
    EXPECT_EQ(view.alertPhase(), 1);
    std::vector<int> phases;
    for (int i = 0; i < 10; ++i) {
        timers.advance(100ms);
        phases.push_back(view.alertPhase());
    }
    EXPECT_EQ(phases, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 0, 1}));
    EXPECT_EQ(timers.pendingCount(), 1U);
    // The camera off the map keeps nothing running.
    view.disalertCameraByUUID("gate-uuid");
    EXPECT_FALSE(view.isAnimating());
    timers.advance(1s);
    EXPECT_EQ(view.alertPhase(), 1);
}

TEST_F(MapViewTest, ACameraAlarmedBeforeItsPointIsOnTheMapFlashesOnceThePointIsDrawn) {
    view.alertCameraByUUID("porch-uuid");
    EXPECT_FALSE(view.isAnimating());
    (void)view.grab();
    EXPECT_FALSE(view.isAnimating()) << "nothing of it on the map yet";
    addPoint(map.get(), "porch-uuid", 0.5, 0.5);
    (void)view.grab();
    EXPECT_TRUE(view.isAnimating());
    const int phase = view.alertPhase();
    timers.advance(100ms);
    EXPECT_EQ(view.alertPhase(), (phase + 1) % 10);
    view.disalertCameraByUUID("porch-uuid");
    EXPECT_FALSE(view.isAnimating());
}

// A camera's name reads on any plan: dark text on a light plate, whatever
// lies under it.
TEST_F(MapViewTest, ACamerasNameReadsOnLightAndDarkPlans) {
    QVLib::Container* camera = root->createChild();
    camera->setParam(ParamName::UUID, "gate-uuid");
    camera->setParam(ParamName::Name, "Gate");
    // The name sits above the point (300, 75): 200 wide, 20 high.
    const QRect box(200, 50, 200, 20);
    for (const QColor plan : {QColor(Qt::white), QColor(Qt::black), QColor(128, 128, 128)}) {
        SCOPED_TRACE(plan.name().toStdString());
        setPicture(map.get(), 400, 300, plan);
        view.setContainer(map.get());
        const QImage shot = QVTest::saveScreenshot(view, "map-camera-name-on-" + plan.name().mid(1));
        int text = 0;
        int plate = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const int grey = qGray(shot.pixel(x, y));
                if (grey < 60) ++text;
                if (grey > 200) ++plate;
            }
        EXPECT_GT(text, 20) << "dark strokes of the letters";
        EXPECT_GT(plate, 200) << "a light plate behind them";
    }
}

TEST_F(MapViewTest, DropsOfCamerasAreReportedAndOthersRefused) {
    const auto drop = [this](QMimeData& data, QPoint at) {
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        if (!enter.isAccepted()) return false;
        EXPECT_TRUE(view.isHighlighted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &dropped);
        return true;
    };
    QMimeData text;
    text.setText("gate-uuid");
    EXPECT_FALSE(drop(text, {400, 150}));
    EXPECT_FALSE(view.isHighlighted());

    QMimeData camera;
    camera.setData(QVMapView::kDragType, "cam-7");
    EXPECT_TRUE(drop(camera, {400, 150}));
    EXPECT_FALSE(view.isHighlighted());
    ASSERT_EQ(dropped.size(), 1U);
    EXPECT_EQ(dropped[0].first, "cam-7");
    EXPECT_EQ(dropped[0].second, QPointF(0.5, 0.5));
}

TEST(MapViewCopy, CopyPointsReplacesTheTargetsPoints) {
    QVLib::AutoContainer from = QVLib::Container::create();
    QVLib::AutoContainer to = QVLib::Container::create();
    addPoint(from.get(), "a", 0.1, 0.2);
    addPoint(from.get(), "b", 0.3, 0.4);
    addPoint(to.get(), "old", 0.9, 0.9);
    QVMapView::copyPointsFrom(from.get(), to.get());
    ASSERT_EQ(to->getChildCount(), 2);
    EXPECT_EQ(to->getChild(1)->getParam(ParamName::Y, false), "0.400000");
    EXPECT_NE(to->getChild(0), from->getChild(0));
}

}  // namespace
}  // namespace Ui::Maps
