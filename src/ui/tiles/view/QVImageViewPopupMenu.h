// The tile's context menu: "Clear" and, where searching is allowed,
// "Search", both answered by the tile control. Main thread only.
#pragma once

#include <QObject>

#include <memory>

#include "QVLib/Container/VideoSample.h"

class QMenu;

namespace QVLib {
class Container;
}

namespace Ui {

class QVImageViewPopupMenu;

class QVImageViewPopupMenuDelegate {
  public:
    virtual ~QVImageViewPopupMenuDelegate() = default;
    // The tile's picture and camera (no references taken); false when the
    // tile has none.
    virtual bool imageViewPopupGetSample(QVImageViewPopupMenu& popup, QVLib::AutoVideoSample* sample,
                                         QVLib::Container** camera) = 0;
    virtual void imageViewPopupClear(QVImageViewPopupMenu& popup) = 0;
    virtual void imageViewPopupSearch(QVImageViewPopupMenu& popup) = 0;
};

class QVImageViewPopupMenu : public QObject {
  public:
    // The delegate is borrowed and outlives the menu.
    QVImageViewPopupMenu(QVImageViewPopupMenuDelegate* delegate, bool allowSearch, QObject* parent = nullptr);
    ~QVImageViewPopupMenu() override;

    QMenu* menu() const { return menu_.get(); }
    void onMenuClear();
    void onMenuSearch();
    // Kept for menus that offer them; no item sends them.
    void onMenuScreenshot() {}
    void onMenuEmail() {}

  private:
    QVImageViewPopupMenuDelegate* delegate_;
    std::unique_ptr<QMenu> menu_;
};

}  // namespace Ui
