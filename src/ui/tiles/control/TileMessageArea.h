// The message over a tile's picture: an error (a clip or picture that could
// not be saved) on red, or a notice (where a picture went, a sound that
// cannot play) on dark grey, centred and wrapped within the tile, gone
// after kDuration.
//
// Threads: main thread only; the hiding runs on the timer service.
#pragma once

#include <QString>

#include <chrono>

#include "platform/core/Timers.h"

class QLabel;
class QWidget;

namespace Ui {

class TileMessageArea {
  public:
    enum class Kind { kError, kNotice };
    static constexpr std::chrono::milliseconds kDuration{10000};

    // Makes the message's label on `view`, which owns it.
    TileMessageArea(QWidget* view, Platform::ITimerService& timers);

    void show(const QString& message, Kind kind);
    bool isShown() const;
    Kind kind() const { return kind_; }
    QLabel* label() const { return label_; }
    // Centres the message on the view after the view's size changed.
    void place();

  private:
    QWidget* view_;
    QLabel* label_;
    Kind kind_ = Kind::kError;
    Platform::DelayedCall hideCall_;
};

}  // namespace Ui
