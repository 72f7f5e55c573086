// The About window: the application's name and version, and where its
// embedded recorder can be reached (its URLs and the file of its local
// access token), so that curl and other programs of the user find it while
// the viewer runs. Kept up to date while it shows.
//
// Threads: main thread only.
#pragma once

#include <QDialog>

class QLabel;

namespace Ui {

class QVMacViewerApp;

class QVAboutWindow : public QDialog {
  public:
    // `app` outlives the window.
    explicit QVAboutWindow(QVMacViewerApp& app, QWidget* parent = nullptr);

    // The line that names the recorder's address.
    QLabel* recorderAddress() const { return address_; }

  private:
    void showAddress();

    QVMacViewerApp& app_;
    QLabel* address_ = nullptr;
};

}  // namespace Ui
