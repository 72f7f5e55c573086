#include "ui/camera/sheets/CameraSheetServices.h"

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "bridge/requests/QVMHServer.h"

namespace Ui::Camera {

std::shared_ptr<Bridge::QVMIServer> serverOf(const std::shared_ptr<Viewer::QVIClient>& client) {
    if (!client || client->server() == nullptr) return nullptr;
    return std::shared_ptr<Bridge::QVMIServer>(client, client->server());
}

QVLib::Container* findCamera(const Viewer::QVIClient& client, int cameraId) {
    QVLib::Container* root = client.container();
    if (root == nullptr) return nullptr;
    for (QVLib::Container* child : root->getChildren())
        if (child->getParamInt(QVLib::ParamName::Id, true) == cameraId) return child;
    return nullptr;
}

QVLib::Container* findListedCamera(const Bridge::QVMIServer& server, int cameraId) {
    QVLib::Container* recorder = server.container();
    QVLib::Container* list =
        recorder != nullptr ? recorder->getNamedChild(QVLib::ContainerType::Cameras) : nullptr;
    if (list == nullptr) return nullptr;
    for (QVLib::Container* child : list->getChildren())
        if (child->getParamInt(QVLib::ParamName::Id, true) == cameraId) return child;
    return nullptr;
}

}  // namespace Ui::Camera
