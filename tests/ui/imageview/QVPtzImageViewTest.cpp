#include "ui/imageview/QVPtzImageView.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <stdexcept>

#include <string>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "support/Screenshot.h"

namespace {

using Ui::QVPtzImageView;

struct Calls : Ui::QVPtzImageViewDelegate {
    void onPtzStart(QVPtzImageView&, int command) override {
        log.push_back("start " + std::to_string(command));
    }
    void onPtzStop(QVPtzImageView&, int command) override {
        log.push_back("stop " + std::to_string(command));
    }
    void onPtzSelectPreset(QVPtzImageView&, int index) override {
        log.push_back("preset " + std::to_string(index));
    }
    std::vector<std::string> log;
};

class PtzView : public ::testing::Test {
  protected:
    PtzView() {
        view.resize(400, 400);
        view.setDelegate(&calls);
    }
    std::vector<int> commands() const {
        std::vector<int> out;
        for (const auto& item : view.items()) out.push_back(item.command);
        return out;
    }
    const Ui::QVPtzViewItem& item(int command) const {
        for (const auto& i : view.items())
            if (i.command == command) return i;
        throw std::runtime_error("no such button");
    }
    QPoint centreOf(int command) const { return view.widgetRect(item(command)).center(); }

    QVPtzImageView view;
    Calls calls;
};

TEST_F(PtzView, TheButtonsFollowTheCapabilities) {
    const struct {
        int caps;
        std::vector<int> commands;
        bool visible;
    } cases[] = {
        {0x01, {200, 201, 202, 203}, true},
        {0x18, {200, 201, 202, 203, 204, 205, 206, 207}, true},
        {0x03, {200, 201, 202, 203, 204, 205, 206, 207}, true},
        {0x0a, {200, 201, 202, 203}, true},
        {0x44, {208, 209}, true},
        {0x40, {}, true},
        {0x02, {}, false},
    };
    for (const auto& one : cases) {
        view.setCaps(one.caps, {});
        EXPECT_EQ(commands(), one.commands) << std::hex << one.caps;
        EXPECT_EQ(view.isVisible() || !view.isHidden(), one.visible) << std::hex << one.caps;
    }
    view.setCaps(0x47, {QVLib::Container::create().get()});
    view.show();
    const QImage idle = QVTest::saveScreenshot(view, "ptz_buttons");
    EXPECT_GT(qAlpha(idle.pixel(view.widgetRect(item(204)).center())), 0) << "every button is drawn";
    view.clearCamera();
    EXPECT_TRUE(view.isHidden());
}

TEST_F(PtzView, CellsLieOnAFourByFourGridAndThePresetsBetweenTheZoomButtons) {
    QVLib::AutoContainer first = QVLib::Container::create();
    first->setParam(QVLib::ParamName::Name, "Gate");
    QVLib::AutoContainer second = QVLib::Container::create();
    second->setParam(QVLib::ParamName::Name, "Door");

    view.setCaps(0x45, {first.get(), second.get()});
    // Up: columns 1-2 of the top row, a cell wide, centred; bottom-left
    // coordinates put the top row at y 300.
    EXPECT_EQ(view.itemRect(item(200)), QRect(150, 300, 100, 100));
    EXPECT_EQ(view.widgetRect(item(200)), QRect(150, 0, 100, 100));
    EXPECT_EQ(view.itemRect(item(202)), QRect(0, 150, 100, 100));
    EXPECT_EQ(view.itemRect(item(208)), QRect(100, 200, 100, 100)) << "zoom one row tall with presets";
    ASSERT_NE(view.presetsPopup(), nullptr);
    EXPECT_EQ(view.presetsPopup()->geometry(), QRect(98, 201, 204, 98)) << "row 2, two cells wide";
    ASSERT_EQ(view.presetsPopup()->count(), 3);
    EXPECT_EQ(view.presetsPopup()->itemText(0), "Presets");
    EXPECT_EQ(view.presetsPopup()->itemText(2), "Door");

    view.setCaps(0x40, {first.get()});
    EXPECT_EQ(view.presetsPopup()->geometry(), QRect(98, 151, 204, 98)) << "over rows 1 and 2";
    view.setCaps(0x05, {});
    EXPECT_EQ(view.presetsPopup(), nullptr);
    EXPECT_EQ(view.itemRect(item(208)), QRect(100, 150, 100, 100)) << "two rows tall without presets";
}

TEST_F(PtzView, PressesStartAndStopMovesAndPresetsAreChosenByIndex) {
    view.setCaps(0x45, {QVLib::Container::create().get(), QVLib::Container::create().get()});
    view.show();
    QTest::mousePress(&view, Qt::LeftButton, {}, centreOf(200));
    EXPECT_EQ(view.state(), 200);
    const QImage pressed = QVTest::saveScreenshot(view, "ptz_pressed");
    EXPECT_GT(qAlpha(pressed.pixel(160, 10)), 0) << "the pressed button's backing";
    // Onto another button: the move goes on; out of the view: it stops.
    QTest::mouseMove(&view, centreOf(203));
    QMouseEvent onto(QEvent::MouseMove, centreOf(203), view.mapToGlobal(centreOf(203)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &onto);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"start 200"}));
    QMouseEvent out(QEvent::MouseMove, QPointF(-20, 50), view.mapToGlobal(QPointF(-20, 50)), Qt::NoButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &out);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"start 200", "stop 200"}));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(-20, 50));
    EXPECT_EQ(calls.log.size(), 2u) << "released once only";

    // Continuous zoom stops on release.
    calls.log.clear();
    QTest::mousePress(&view, Qt::LeftButton, {}, centreOf(208));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, centreOf(208));
    EXPECT_EQ(calls.log, (std::vector<std::string>{"start 208", "stop 208"}));

    // Relative steps: no stop.
    view.setCaps(0x18, {});
    calls.log.clear();
    QTest::mousePress(&view, Qt::LeftButton, {}, centreOf(207));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, centreOf(207));
    EXPECT_EQ(calls.log, (std::vector<std::string>{"start 207"}));
    // A press outside every button does nothing.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(200, 200));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(200, 200));
    EXPECT_EQ(calls.log.size(), 1u);

    view.setCaps(0x40, {QVLib::Container::create().get(), QVLib::Container::create().get()});
    calls.log.clear();
    emit view.presetsPopup()->activated(0);
    emit view.presetsPopup()->activated(1);
    emit view.presetsPopup()->activated(2);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"preset 0", "preset 1"}));
}

}  // namespace
