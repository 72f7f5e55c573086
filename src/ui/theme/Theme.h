// The viewer's shared look: the theme's colours and list settings, two-level
// list texts (a bold title over smaller subtitle lines), the geometry of
// two-pane splitters, a segmented control whose segment tagged 1 sends
// nothing, and a view that paints the theme's button gradient.
// Main thread only.
#pragma once

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractItemView;
class QButtonGroup;
class QSplitter;
class QTableView;

namespace Ui {

class QVMacTheme {
  public:
    static const QVMacTheme& currentTheme();

    // None: windows keep the system colour.
    std::optional<QColor> windowColor() const { return std::nullopt; }
    QColor gradientButtonStartingColor() const { return QColor::fromRgbF(0.28f, 0.28f, 0.28f, 1.0f); }
    QColor gradientButtonEndingColor() const { return QColor::fromRgbF(0.15f, 0.15f, 0.15f, 1.0f); }
    QColor gradientButtonTextColor() const { return QColor::fromRgbF(0.67f, 0.67f, 0.67f, 1.0f); }
    QColor gradientButtonDisabledColor() const { return QColor::fromRgbF(0.4f, 0.4f, 0.4f, 0.4f); }
    QColor tabActiveBackColor() const { return QColor(Qt::lightGray); }
    QColor tabInactiveBackColor() const { return QColor(Qt::gray); }
    QColor tabBorderColor() const { return QColor(Qt::darkGray); }
    QColor tabTextColor() const { return QColor(Qt::black); }
    bool tabIsTopOpen() const { return false; }
    QColor listViewBackColor() const { return QColor::fromRgbF(0.2f, 0.2f, 0.2f, 1.0f); }
    QColor listViewTextColor() const { return QColor(Qt::black); }
    QColor listViewGridColor() const { return QColor(Qt::black); }
    bool listViewUsesAlternateColor() const { return true; }
    bool listViewIsGroupShown() const { return true; }
    // 0: no grid lines.
    int listViewGridStyle() const { return 0; }
    QColor searchBackColor() const { return QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1.0f); }
    QColor searchTextColor() const { return QColor(Qt::black); }
    QColor searchNoVideoColor() const { return QColor(Qt::white); }
    QColor searchCursorColor() const { return QColor(Qt::blue); }
    std::optional<QColor> sheetBackColor() const { return std::nullopt; }
    std::optional<QColor> sheetControlTextColor() const { return std::nullopt; }
    std::optional<QColor> sheetControlBackColor() const { return std::nullopt; }
    QColor scheduleBackColor() const { return QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f); }

    // Lists: the background and alternating rows when the theme does not
    // alternate, then always the grid style and colour.
    static void setListViewColors(QTableView& table);
    // Sheets and their controls take the sheet colours when the theme has
    // them (with these values they stay as they are).
    static void setSheetBackColor(QWidget& view);
    static void setSheetControlColor(QWidget& control);
    static void setSheetControlsColor(const QList<QWidget*>& controls);
};

// A text with its runs of formats, ready for a QTextLayout.
struct AttributedString {
    QString text;
    QList<QTextLayout::FormatRange> formats;
};

class QVMacTools {
  public:
    // The title in the bold system font, then each subtitle on a line of
    // its own in the system font 3 points smaller. No colour is set.
    static AttributedString attributedStringWithTitle(const std::optional<QString>& title,
                                                      const std::optional<QStringList>& subtitles);
    static AttributedString attributedStringWithTitle(const std::optional<QString>& title,
                                                      const std::optional<QString>& subtitle);
};

class QVSplitterTools {
  public:
    // The first pane's share of the two panes' size along the split; 1 for
    // any other number of panes.
    static float splitterRatio(const QSplitter& splitter);
    // Gives the first pane `ratio` of the two panes' size and the second the
    // rest; nothing for any other number of panes.
    static void setSplitterRatio(QSplitter& splitter, float ratio);
    // Side-by-side panes: each keeps its width at a running x that starts at
    // 0 and moves by the width and the divider, with the full height; the
    // last takes the width that remains.
    static std::vector<QRect> resizeSubviews(const std::vector<QRect>& panes, int dividerThickness,
                                             const QSize& splitSize);
};

// A row of segments, each with a tag; choosing one sends the action unless
// its tag is 1 (a segment that opens a menu of its own).
class QVPopupSegmentedControl : public QWidget {
  public:
    explicit QVPopupSegmentedControl(QWidget* parent = nullptr);
    void addSegment(const QString& label, int tag);
    void setAction(std::function<void(int tag)> action) { action_ = std::move(action); }
    int selectedTag() const { return selectedTag_; }
    // Selects the segment at `index` as a click would.
    void selectSegment(int index);

  private:
    QButtonGroup* group_;
    std::vector<int> tags_;
    int selectedTag_ = -1;
    std::function<void(int)> action_;
};

// Paints the theme's button gradient, lighter at the top.
class QVGradientView : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace Ui
