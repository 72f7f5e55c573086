// The recorder client's recorder model: the stores the windows read the
// recorder's resources through, and the one camera list they share with the
// client's own cameras.
#include <vector>

#include "viewer/clients/QVMHClient.h"
#include "viewer/recorder/RecorderModel.h"

namespace Viewer {

void QVMHClient::makeRecorderModel() {
    if (!server_) return;
    // The model lives inside the client and goes before the server: it
    // borrows the server.
    model_ = std::make_unique<Recorder::RecorderModel>(
        std::shared_ptr<Bridge::QVMIServer>(std::shared_ptr<void>(), server_.get()));
    std::weak_ptr<QVMHClient> weak = weak_from_this();
    model_->cameras().setListReceiver([weak](QVLib::Container& list) {
        const auto self = weak.lock();
        if (!self || !self->server_) return;
        // The cameras the merge adds are reported once it is done, as after
        // a login: a listener may remove this client.
        std::vector<QVLib::AutoContainer> added;
        self->server_->mergeCameras(&list,
                                    [&added](QVLib::Container* camera) { added.emplace_back(camera); });
        const auto manager = self->manager_.lock();
        if (!manager) return;
        for (const QVLib::AutoContainer& camera : added) {
            if (!self->container()) return;
            manager->cameraTouched(camera.get(), *self);
        }
    });
}

void QVMHClient::camerasMerged(const QVLib::Container& list) {
    if (model_) model_->cameras().takeListed(list);
}

}  // namespace Viewer
