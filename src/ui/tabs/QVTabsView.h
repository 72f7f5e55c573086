// The tab strip: equal text cells drawn by the strip itself, a narrower last
// cell ("+"), a close button on the hovered tab and an optional comment area
// at the right end. It only reports clicks; its delegate decides what a
// selection or a close means (the owner removes a closed tab itself).
// Geometry is computed with the origin at the bottom left, as the saved
// layouts give it, and flipped once where the strip paints or reads the mouse.
// Main thread only.
#pragma once

#include <QColor>
#include <QDialog>
#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <optional>

#include "viewer/clients/ClientInterfaces.h"

class QLineEdit;

namespace Ui {

// The strip's geometry as pure arithmetic, bottom-left origin.
struct TabStripGeometry {
    static constexpr int kMaxCells = 40;
    static constexpr double kFixedLastWidth = 40;
    static constexpr double kCommentWidth = 150;

    double width = 0;
    double height = 0;
    int count = 0;
    bool isLastWidthFixed = true;
    bool hasComment = false;

    QRectF cellRect(int index) const;
    // The close button: the cell inset by 4 and 3, made square at its left.
    QRectF xRect(int index) const;
    QRectF commentRect() const;
    // The first of the cells 0 to 39 that holds the point; -1 for none.
    int indexForPoint(QPointF point) const;
};

class QVTabsView;

class QVTabsViewDelegate {
  public:
    virtual ~QVTabsViewDelegate() = default;
    virtual void tabsViewOnTabSelected(QVTabsView& strip, int index) = 0;
    virtual void tabsViewOnTabClosed(QVTabsView& strip, int index) = 0;
};

class QVTabsView : public QWidget, public Viewer::QVPersistentDict {
  public:
    explicit QVTabsView(QWidget* parent = nullptr);

    const QStringList& items() const { return items_; }
    void setItems(const QStringList& items);
    // Inserts the title before the last one ("+"); the selection stays.
    void addItem(const QString& title);
    // Removes a clicked tab; a selection at or after it moves one back.
    void closeTab(int index);

    int activeCellIndex() const { return activeCellIndex_; }
    // An index outside the titles becomes 0. The delegate is not told.
    void setActiveCellIndex(int index);
    int tabWithXIndex() const { return tabWithXIndex_; }
    // The first and last tab never show a close button, and none does while
    // only one tab could be closed (three titles).
    void setTabWithXIndex(int index);
    int closeTabIndex() const { return closeTabIndex_; }

    const std::optional<QString>& comment() const { return comment_; }
    void showComment(const std::optional<QString>& comment);
    bool isLastWidthFixed() const { return isLastWidthFixed_; }
    void setIsLastWidthFixed(bool fixed);
    QColor activeBackColor() const { return activeBackColor_; }
    void setActiveBackColor(const QColor& color);

    QVTabsViewDelegate* delegate() const { return delegate_; }
    // Not owned: the owner clears it before it goes.
    void setDelegate(QVTabsViewDelegate* delegate) { delegate_ = delegate; }

    // "Names": the titles; more than two saved titles replace the current.
    int loadFromDict(const QVariantMap& dict) override;
    QVariantMap saveToDict() override;

    TabStripGeometry geometry() const;
    // A click or hover at a point in the strip's bottom-left coordinates.
    void clickAt(QPointF point);
    void hoverAt(QPointF point);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    QPointF fromQt(QPointF point) const;
    void drawCell(class QPainter& painter, const TabStripGeometry& g, int index, bool left, bool right);

    QStringList items_;
    int activeCellIndex_ = 1;
    int tabWithXIndex_ = -1;
    int closeTabIndex_ = -1;
    std::optional<QString> comment_;
    bool isLastWidthFixed_ = true;
    QColor activeBackColor_;
    QColor inactiveBackColor_;
    QColor borderColor_;
    QVTabsViewDelegate* delegate_ = nullptr;
};

// Asks for a new tab's name: Add ends the sheet with 0, Cancel with -1.
class QVAddTabSheet : public QDialog {
  public:
    static constexpr int kAdd = 0;
    static constexpr int kCancel = -1;

    explicit QVAddTabSheet(QWidget* parent = nullptr);
    QString name() const;
    void setName(const QString& name);
    void onAdd();
    void onCancel();

    // "Tab #N" for the smallest N from 1 that no title holds.
    static QString nextTabName(const QStringList& titles);

  private:
    QLineEdit* field_ = nullptr;
};

}  // namespace Ui
