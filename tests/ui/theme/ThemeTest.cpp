#include "ui/theme/Theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <cstdlib>

#include "support/Screenshot.h"

namespace {

using namespace Ui;

TEST(ViewerTheme, ListTextsHaveABoldTitleOverSmallerSubtitleLines) {
    const AttributedString both =
        QVMacTools::attributedStringWithTitle(QString("Gate"), QStringList{"Motion", "14 Dec 10:00"});
    EXPECT_EQ(both.text, "Gate\nMotion\n14 Dec 10:00");
    ASSERT_EQ(both.formats.size(), 3);
    EXPECT_TRUE(both.formats[0].format.font().bold());
    EXPECT_EQ(both.formats[0].length, 4);
    EXPECT_EQ(both.formats[1].start, 5);
    EXPECT_FALSE(both.formats[1].format.font().bold());
    EXPECT_DOUBLE_EQ(both.formats[1].format.font().pointSizeF(), QApplication::font().pointSizeF() - 3);
    EXPECT_FALSE(both.formats[0].format.hasProperty(QTextFormat::ForegroundBrush)) << "callers colour it";

    EXPECT_EQ(QVMacTools::attributedStringWithTitle(std::nullopt, QStringList{"a", "b"}).text, "a\nb");
    EXPECT_EQ(QVMacTools::attributedStringWithTitle(QString("t"), std::optional<QString>()).text, "t");
    EXPECT_EQ(QVMacTools::attributedStringWithTitle(QString("t"), std::optional<QString>("s")).text, "t\ns");

    const QVMacTheme& theme = QVMacTheme::currentTheme();
    EXPECT_EQ(&theme, &QVMacTheme::currentTheme());
    EXPECT_FALSE(theme.windowColor().has_value());
    EXPECT_EQ(theme.gradientButtonStartingColor().red(), 71);
    EXPECT_EQ(theme.listViewGridStyle(), 0);
    QTableView table;
    table.setShowGrid(true);
    table.setAlternatingRowColors(true);
    QVMacTheme::setListViewColors(table);
    EXPECT_FALSE(table.showGrid());
    EXPECT_TRUE(table.alternatingRowColors()) << "the theme alternates rows";
    QLabel label("x");
    const QPalette before = label.palette();
    QVMacTheme::setSheetControlsColor({&label, nullptr});
    QVMacTheme::setSheetBackColor(label);
    EXPECT_EQ(label.palette(), before) << "this theme leaves sheets as they are";
}

TEST(ViewerTheme, SplittersKeepARatioAndSideBySidePanesShareTheWidth) {
    QSplitter splitter(Qt::Horizontal);
    splitter.addWidget(new QWidget);
    splitter.addWidget(new QWidget);
    splitter.resize(401, 100);
    splitter.setSizes({100, 300});
    // The splitter fits the sizes to the room its handle leaves.
    EXPECT_NEAR(QVSplitterTools::splitterRatio(splitter), 0.25f, 0.01f);
    const int total = splitter.sizes()[0] + splitter.sizes()[1];
    QVSplitterTools::setSplitterRatio(splitter, 0.5f);
    EXPECT_EQ(splitter.sizes()[0] + splitter.sizes()[1], total);
    EXPECT_LE(std::abs(splitter.sizes()[0] - splitter.sizes()[1]), 1);
    splitter.addWidget(new QWidget);
    EXPECT_FLOAT_EQ(QVSplitterTools::splitterRatio(splitter), 1.0f);

    const std::vector<QRect> panes = QVSplitterTools::resizeSubviews(
        {QRect(7, 5, 100, 20), QRect(0, 5, 200, 20), QRect(0, 0, 50, 20)}, 1, QSize(400, 300));
    EXPECT_EQ(panes,
              (std::vector<QRect>{QRect(0, 5, 100, 300), QRect(101, 5, 200, 300), QRect(302, 0, 98, 300)}));
}

TEST(ViewerTheme, TheSegmentTaggedOneSendsNothingAndTheGradientIsLighterAtTheTop) {
    QWidget window;
    window.resize(240, 80);
    auto* layout = new QVBoxLayout(&window);
    auto* segments = new QVPopupSegmentedControl;
    segments->addSegment("Live", 0);
    segments->addSegment("Menu", 1);
    segments->addSegment("Recorded", 2);
    std::vector<int> sent;
    segments->setAction([&](int tag) { sent.push_back(tag); });
    auto* gradient = new QVGradientView;
    gradient->setMinimumHeight(40);
    layout->addWidget(segments);
    layout->addWidget(gradient);
    window.show();

    segments->selectSegment(1);
    EXPECT_EQ(segments->selectedTag(), 1);
    segments->selectSegment(2);
    segments->selectSegment(0);
    EXPECT_EQ(sent, (std::vector<int>{2, 0}));

    const QImage picture = QVTest::saveScreenshot(window, "theme_gradient");
    const QRect area = gradient->geometry();
    const int top = qGray(picture.pixel(area.center().x(), area.top() + 1));
    const int bottom = qGray(picture.pixel(area.center().x(), area.bottom() - 1));
    EXPECT_NEAR(top, 71, 4);
    EXPECT_NEAR(bottom, 38, 4);
}

}  // namespace
