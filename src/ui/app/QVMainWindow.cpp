#include "ui/app/QVMainWindow.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/app/QVMacViewerApp.h"
#include "viewer/support/AppInformation.h"

namespace Ui {

QVMainWindow::QVMainWindow(QVMacViewerApp& app, QWidget* parent)
    : QMainWindow(parent), app_(app), status_(new QLabel(this)) {
    setWindowTitle(QString::fromStdString(Viewer::AppInformation().getBundleName()));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    status_->setObjectName("status");
    status_->setAlignment(Qt::AlignCenter);
    layout->addWidget(status_);
    setCentralWidget(central);
    resize(800, 500);
    connect(&app_, &QVMacViewerApp::localRecorderChanged, this, [this] { update(); });
    update();
}

QString QVMainWindow::statusText() const {
    return status_->text();
}

void QVMainWindow::update() {
    status_->setText(app_.statusText());
}

}  // namespace Ui
