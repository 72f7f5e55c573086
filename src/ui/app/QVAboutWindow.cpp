#include "ui/app/QVAboutWindow.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app/QVMacViewerApp.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/support/AppInformation.h"

namespace Ui {

QVAboutWindow::QVAboutWindow(QVMacViewerApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    const Viewer::AppInformation info = app_.context().appInformation();
    setWindowTitle(tr("About %1").arg(QString::fromStdString(info.getBundleName())));
    auto* layout = new QVBoxLayout(this);
    // The name with the version.
    auto* title = new QLabel(QString::fromStdString(info.getFriendlyName()), this);
    title->setObjectName("aboutTitle");
    layout->addWidget(title);
    address_ = new QLabel(this);
    address_->setObjectName("recorderAddress");
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    address_->setWordWrap(true);
    layout->addWidget(address_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons->button(QDialogButtonBox::Close), &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(buttons);
    connect(&app_, &QVMacViewerApp::recorderStarted, this, [this] { showAddress(); });
    connect(&app_, &QVMacViewerApp::localRecorderChanged, this, [this] { showAddress(); });
    showAddress();
}

void QVAboutWindow::showAddress() {
    const QString address = app_.recorderAddressText();
    address_->setText(address.isEmpty() ? tr("The embedded recorder is not running.")
                                        : tr("The embedded %1.").arg(address));
}

}  // namespace Ui
