// The document window's side of the cameras sidebar and the add-server sheet.
#include <QWidget>

#include "QVLib/Container/Container.h"
#include "ui/document/MyDocument.h"
#include "viewer/manager/QVManager.h"

namespace Ui {

void MyDocument::setManagerToDeviceControl() {
    if (!parts_.deviceControl) return;
    parts_.deviceControl->setRootContainer(parts_.manager ? parts_.manager->container() : nullptr);
}

void MyDocument::closeAddServerSheet() {
    if (!addServerSheetController_) return;
    if (QWidget* window = addServerSheetController_->window()) window->hide();
    addServerSheetController_.reset();
}

}  // namespace Ui
