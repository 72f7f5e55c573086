// Where the program's own windows open: centred on the window they belong
// to, on that window's screen, and kept in front of it (the window manager
// keeps a window above the one it is transient for).
//
// Threads: main thread only.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace Platform {

// The top-left corner that centres a frame of `size` on `owner`, moved
// inside `screen` (the owner's screen's free area) as far as it fits there;
// a frame larger than the screen keeps its top-left corner on the screen.
QPoint centredPosition(QSize size, const QRect& owner, const QRect& screen);

// Makes `window` a window of `owner` (keeping its own window flags), centres
// it on the owner and shows it in front, active. Without an owner, the
// active window is the owner; without either the window is centred on its
// screen. A window already belonging to the owner is only brought forward.
void showInFrontOf(QWidget* window, QWidget* owner = nullptr);

}  // namespace Platform
