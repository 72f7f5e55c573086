// The manager's tile operations driven by synthetic input on real widgets
// (offscreen): a small tile widget turns clicks, drags, drops and its audio
// button into the tiles' callbacks, as the application's tile does, and
// shows its alarm mark as a red border. The grid widget flips the model's
// bottom-left geometry into the toolkit's top-left one.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "viewer/manager/ManagerTilesRig.h"

namespace {

using QVLib::Container;
using Viewer::GridPoint;
using Viewer::GridRect;

// The grid view: the document window's part that holds the tiles' views.
class GridView final : public QWidget, public Viewer::QVBaseGridDelegate {
  public:
    GridView() { resize(200, 100); }
    bool isLandscape() override { return false; }
    void appendImageControl(const Viewer::TilePtr& tile) override {
        auto* view = dynamic_cast<QWidget*>(tile.get());
        view->setParent(this);
        view->show();
    }
    GridRect clientArea() override {
        return {0, 0, static_cast<double>(width()), static_cast<double>(height())};
    }
};

class WidgetTile final : public QWidget, public Viewer::QVIImageStreamControl {
  public:
    WidgetTile(int number, GridView* grid, Viewer::IQVImageControlCallback* owner)
        : number(number), grid_(grid), owner_(owner), audio_(new QPushButton("audio", this)) {
        setAcceptDrops(true);
        audio_->setGeometry(60, 30, 30, 15);  // clear of the border
        QObject::connect(audio_, &QPushButton::clicked, [this] {
            muted = false;
            owner_->imageControlStartedAudio(this);
        });
    }

    QPushButton* audioButton() const { return audio_; }

    QVLib::Container* camera() const override { return camera_.get(); }
    void setClient(const std::shared_ptr<Viewer::QVIClient>& client, QVLib::Container* camera) override {
        client_ = client;
        camera_ = QVLib::AutoContainer(camera);
    }
    void start() override { running = true; }
    void stop() override { running = false; }
    void clearCamera() override {
        stop();
        camera_.reset();
        client_.reset();
    }
    void reset() override {
        clearCamera();
        region_ = {0, 0, 1, 1};
        removeViewFromSuperview();
    }
    GridRect viewFrame() const override {
        const QRect g = geometry();
        return {static_cast<double>(g.x()), static_cast<double>(grid_->height() - g.y() - g.height()),
                static_cast<double>(g.width()), static_cast<double>(g.height())};
    }
    void setViewFrame(const GridRect& r) override {
        setGeometry(qRound(r.x), qRound(grid_->height() - r.y - r.height), qRound(r.width), qRound(r.height));
    }
    bool isViewHidden() const override { return isHidden(); }
    void hide(bool hidden) override { setHidden(hidden); }
    void removeViewFromSuperview() override { setParent(nullptr); }
    GridPoint convertPointToSuperview(GridPoint p) const override {
        const GridRect frame = viewFrame();
        return {frame.x + p.x, frame.y + p.y};
    }
    void setIndex(int) override {}
    void moveTo(const GridRect& rect, bool) override {
        setViewFrame(rect);
        home_ = rect;
    }
    GridRect rectHome() const override { return home_; }
    void setRectHome(const GridRect& rect) override { home_ = rect; }
    bool isLandscape() const override { return false; }
    GridRect oneRect() const override { return region_; }
    void setOneRect(const GridRect& rect) override { region_ = rect; }
    bool isSnapshotMode() const override { return false; }
    void setIsSnapshotMode(bool) override {}
    void setIsDropTarget(bool) override {}
    void mute() override { muted = true; }
    bool isLive() const override { return live; }
    bool isAlarmed() const override { return alarmed_; }
    void setIsAlarmed(bool on) override {
        alarmed_ = on;
        update();
    }
    void setIsMultitouchZoomAllowed(bool) override {}
    void setIsSampleBufferUsed(bool) override {}
    void setIsScaleFill(bool) override {}

    const int number;
    bool running = false;
    bool muted = false;
    bool live = true;

  protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        dragging_ = true;
        lastGlobal_ = e->globalPosition();
        owner_->imageControlTouched(this, 1, local(e->position()));
    }
    void mouseDoubleClickEvent(QMouseEvent*) override {
        owner_->imageControlMakeFullScreen(this, !owner_->imageControlIsFullscreen(this));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
        const QPointF global = e->globalPosition();
        // The model's y grows upward.
        const auto dx = static_cast<float>(global.x() - lastGlobal_.x());
        const auto dy = static_cast<float>(lastGlobal_.y() - global.y());
        lastGlobal_ = global;
        owner_->imageControlDragged(this, local(e->position()), dx, dy);
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        if (!dragging_) return;
        dragging_ = false;
        owner_->imageControlDraggingEnded(this, true);
    }
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (e->mimeData()->hasText()) e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override {
        owner_->imageControlOnDroppedCamera(this, e->mimeData()->text().toStdString());
        e->acceptProposedAction();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (!alarmed_) return;
        painter.setPen(QPen(Qt::red, 6));
        painter.drawRect(rect());
    }

  private:
    GridPoint local(QPointF p) const { return {p.x(), height() - p.y()}; }

    GridView* grid_;
    Viewer::IQVImageControlCallback* owner_;
    QPushButton* audio_;
    QVLib::AutoContainer camera_;
    std::shared_ptr<Viewer::QVIClient> client_;
    GridRect home_;
    GridRect region_{0, 0, 1, 1};
    bool alarmed_ = false;
    bool dragging_ = false;
    QPointF lastGlobal_;
};

int numberOf(Viewer::QVIImageStreamControl* tile) {
    return static_cast<WidgetTile&>(*tile).number;
}

class ManagerWidgetTiles : public ManagerTesting::TilesRig {
  protected:
    ManagerWidgetTiles() {
        makeManager(
            &grid,
            [this] {
                return std::make_shared<WidgetTile>(
                    ++made, &grid, static_cast<Viewer::IQVImageControlCallback*>(manager.get()));
            },
            numberOf, CopyKeys::FromKeyboard);
        grid.show();
        display().setLayout(1);  // 2x2: tiles 0 and 1 on top, 2 and 3 below
    }
    // The tiles go before the grid view that shows them.
    ~ManagerWidgetTiles() override { dropManager(); }

    WidgetTile& tile(int index) { return static_cast<WidgetTile&>(*at(index)); }
    // The pointer, with the left button held, moves to a point of the grid view.
    void dragTo(WidgetTile& tile, QPoint inGrid) {
        QMouseEvent move(QEvent::MouseMove, QPointF(inGrid - tile.pos()), QPointF(grid.mapToGlobal(inGrid)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&tile, &move);
    }
    void dropText(WidgetTile& tile, const QString& text, Qt::KeyboardModifiers modifiers) {
        QMimeData mime;
        mime.setText(text);
        const QPointF at(20, 20);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                              modifiers);
        QApplication::sendEvent(&tile, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, modifiers);
        QApplication::sendEvent(&tile, &drop);
    }
    static bool showsRedBorder(WidgetTile& tile) {
        const QImage picture = tile.grab().toImage();
        return picture.pixel(1, 1) == qRgb(255, 0, 0);
    }

    GridView grid;
    int made = 0;
};

TEST_F(ManagerWidgetTiles, DraggingATileOverItsNeighbourSwapsTheirCells) {
    WidgetTile& a = tile(0);
    WidgetTile& b = tile(1);
    ASSERT_EQ(a.geometry(), QRect(0, 0, 100, 50));
    ASSERT_EQ(b.geometry(), QRect(100, 0, 100, 50));

    QTest::mousePress(&a, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    dragTo(a, {40, 10});
    EXPECT_EQ(a.geometry(), QRect(30, 0, 100, 50)) << "the view follows the pointer";
    EXPECT_EQ(display().indexOfControl(at(0)), 0);
    dragTo(a, {110, 10});
    EXPECT_EQ(b.geometry(), QRect(0, 0, 100, 50)) << "the neighbour takes the free cell";
    QTest::mouseRelease(&a, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));

    EXPECT_EQ(&tile(0), &b);
    EXPECT_EQ(&tile(1), &a);
    EXPECT_EQ(a.geometry(), QRect(100, 0, 100, 50));
    EXPECT_EQ(heard.front(), "tile 1 touched 1");
}

TEST_F(ManagerWidgetTiles, ADoubleClickTogglesFullScreenAndDraggingThenMovesNothing) {
    WidgetTile& c = tile(2);
    QTest::mouseDClick(&c, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_EQ(display().fullScreenControl(), at(2));
    EXPECT_EQ(c.geometry(), QRect(0, 0, 200, 100));
    for (const int i : {0, 1, 3}) EXPECT_TRUE(tile(i).isHidden() && !tile(i).running) << i;

    QTest::mousePress(&c, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    dragTo(c, {150, 10});
    EXPECT_EQ(c.geometry(), QRect(0, 0, 200, 100));
    QTest::mouseRelease(&c, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));

    QTest::mouseDClick(&c, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(display().fullScreenControl(), nullptr);
    EXPECT_EQ(c.geometry(), QRect(0, 50, 100, 50));
    for (const int i : {0, 1, 3}) EXPECT_FALSE(tile(i).isHidden()) << i;
}

TEST_F(ManagerWidgetTiles, ADroppedCameraMovesUnlessShiftOrControlIsHeld) {
    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifier modifier;
        bool copied;
    } const cases[] = {
        {"no key", Qt::Key_unknown, Qt::NoModifier, false},
        {"Shift", Qt::Key_Shift, Qt::ShiftModifier, true},
        {"Control", Qt::Key_Control, Qt::ControlModifier, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tile(0).setClient(client, gate);
        tile(1).clearCamera();
        if (c.key != Qt::Key_unknown) QTest::keyPress(&tile(1), c.key, c.modifier);
        dropText(tile(1), "cu-Gate", c.modifier);
        if (c.key != Qt::Key_unknown) QTest::keyRelease(&tile(1), c.key, Qt::NoModifier);
        EXPECT_EQ(tile(1).camera(), gate);
        EXPECT_TRUE(tile(1).running);
        EXPECT_EQ(tile(0).camera(), c.copied ? gate : nullptr);
    }
    EXPECT_EQ(heard, (std::vector<std::string>(3, "dropped Gate on 2")));
}

TEST_F(ManagerWidgetTiles, TheAudioButtonMutesTheOtherTilesAndAnAlarmMarksTheLiveTile) {
    QTest::mouseClick(tile(1).audioButton(), Qt::LeftButton);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tile(i).muted, i != 1) << i;

    tile(0).setClient(client, gate);
    tile(3).setClient(client, gate);
    tile(0).live = false;  // plays a recording
    manager->alarmCamera(gate, *client);
    EXPECT_FALSE(showsRedBorder(tile(0)));
    EXPECT_TRUE(showsRedBorder(tile(3)));
    manager->disAlarmCamera(gate, *client);
    EXPECT_FALSE(showsRedBorder(tile(3)));
}

}  // namespace
