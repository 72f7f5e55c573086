#include "platform/widgets/WindowPlacement.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace Platform {

QPoint centredPosition(QSize size, const QRect& owner, const QRect& screen) {
    QPoint topLeft(owner.x() + (owner.width() - size.width()) / 2,
                   owner.y() + (owner.height() - size.height()) / 2);
    if (screen.isValid()) {
        // Right and bottom edges first, so the top-left one wins when the
        // frame is larger than the screen.
        topLeft.setX(std::min(topLeft.x(), screen.right() + 1 - size.width()));
        topLeft.setY(std::min(topLeft.y(), screen.bottom() + 1 - size.height()));
        topLeft.setX(std::max(topLeft.x(), screen.left()));
        topLeft.setY(std::max(topLeft.y(), screen.top()));
    }
    return topLeft;
}

void showInFrontOf(QWidget* window, QWidget* owner) {
    if (window == nullptr) return;
    if (owner == nullptr) owner = QApplication::activeWindow();
    if (owner != nullptr) owner = owner->window();
    if (owner == window) owner = nullptr;
    const bool placed = window->isVisible() && owner != nullptr && window->parentWidget() == owner;
    if (!placed) {
        if (owner != nullptr && window->parentWidget() != owner)
            window->setParent(owner, window->windowFlags() | Qt::Window);
        window->ensurePolished();
        if (!window->testAttribute(Qt::WA_Resized)) window->adjustSize();
        const QScreen* screen = owner != nullptr ? owner->screen() : window->screen();
        const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
        const QRect around = owner != nullptr ? owner->frameGeometry() : area;
        window->move(centredPosition(window->size(), around, area));
    }
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace Platform
