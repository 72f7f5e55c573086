#include "ui/tiles/view/QVImageViewPopupMenu.h"

#include <QAction>
#include <QMenu>

namespace Ui {

QVImageViewPopupMenu::QVImageViewPopupMenu(QVImageViewPopupMenuDelegate* delegate, bool allowSearch,
                                           QObject* parent)
    : QObject(parent), delegate_(delegate), menu_(std::make_unique<QMenu>()) {
    QAction* clear = menu_->addAction(tr("Clear"));
    connect(clear, &QAction::triggered, this, [this] { onMenuClear(); });
    if (allowSearch) {
        QAction* search = menu_->addAction(tr("Search"));
        connect(search, &QAction::triggered, this, [this] { onMenuSearch(); });
    }
}

QVImageViewPopupMenu::~QVImageViewPopupMenu() = default;

void QVImageViewPopupMenu::onMenuClear() {
    if (delegate_ != nullptr) delegate_->imageViewPopupClear(*this);
}

void QVImageViewPopupMenu::onMenuSearch() {
    if (delegate_ != nullptr) delegate_->imageViewPopupSearch(*this);
}

}  // namespace Ui
