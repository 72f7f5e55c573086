// The backgrounds of a tile's toolbars: a dark grey to black gradient with
// rounded corners behind the tool buttons. Main thread only.
#pragma once

#include <QWidget>

namespace Ui {

// Dark grey at the top to black at the bottom, corners of kCornerRadius.
class QVImageViewToolbarView : public QWidget {
  public:
    static constexpr double kCornerRadius = 10.0;
    explicit QVImageViewToolbarView(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// Translucent grey (0.4, alpha 0.6) at the top to black (alpha 0.9) at the
// bottom, inside a rectangle with corners of kCornerRadius.
class QVImgToolbarView : public QWidget {
  public:
    static constexpr double kCornerRadius = 10.0;
    explicit QVImgToolbarView(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace Ui
