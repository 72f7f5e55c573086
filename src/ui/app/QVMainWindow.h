// The viewer's window until the document window takes its place: the state
// of the embedded recorder and of the viewer's connection to it.
//
// Threads: main thread.
#pragma once

#include <QMainWindow>

class QLabel;

namespace Ui {

class QVMacViewerApp;

class QVMainWindow : public QMainWindow {
  public:
    explicit QVMainWindow(QVMacViewerApp& app, QWidget* parent = nullptr);
    // The status line as shown.
    QString statusText() const;

  private:
    void update();

    QVMacViewerApp& app_;
    QLabel* status_;
};

}  // namespace Ui
