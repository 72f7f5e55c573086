#include "platform/widgets/WindowPlacement.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace {

TEST(WindowPlacement, AFrameIsCentredOnItsOwnerAndKeptOnTheScreen) {
    const QRect screen(0, 0, 1280, 1024);
    struct Case {
        const char* what;
        QSize size;
        QRect owner;
        QRect screen;
        QPoint expected;
    };
    const Case cases[] = {
        {"inside", {400, 300}, {100, 100, 1000, 700}, screen, {400, 300}},
        {"owner at the left edge", {400, 300}, {-300, 100, 500, 400}, screen, {0, 150}},
        {"owner past the bottom right", {400, 300}, {1100, 900, 400, 300}, screen, {880, 724}},
        {"larger than the screen", {1500, 1100}, {100, 100, 800, 600}, screen, {0, 0}},
        {"no screen known", {400, 300}, {-300, -200, 200, 100}, QRect(), {-400, -300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Platform::centredPosition(c.size, c.owner, c.screen), c.expected);
    }
}

// A window opened for another (a tool window for the main window) sits over
// its middle, not at a corner of the screen, and is that window's own, so
// the window manager keeps it in front of it.
TEST(WindowPlacement, AWindowOpensOverItsOwnerAndBelongsToIt) {
    QWidget owner;
    const QRect area = owner.screen()->availableGeometry();
    owner.setGeometry(area.x() + 40, area.y() + 30, 600, 400);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));

    auto* tool = new QDialog;
    tool->resize(200, 100);
    Platform::showInFrontOf(tool, &owner);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tool));
    EXPECT_EQ(tool->parentWidget(), &owner);
    EXPECT_TRUE(tool->isWindow());
    ASSERT_NE(tool->windowHandle(), nullptr);
    EXPECT_EQ(tool->windowHandle()->transientParent(), owner.windowHandle());
    const QPoint offset = tool->frameGeometry().center() - owner.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 4) << "centred on the owner";

    // Asked again (a second click on the item), it stays where the user left it.
    tool->move(tool->pos() + QPoint(15, 10));
    const QPoint moved = tool->pos();
    Platform::showInFrontOf(tool, &owner);
    EXPECT_EQ(tool->pos(), moved);
}

}  // namespace
