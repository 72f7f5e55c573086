#include "bridge/requests/QVMHServer.h"

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"

namespace Bridge {

using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

namespace {

// The first child of `parent` whose Id (read with inheritance) is `id`'s.
Container* findById(const Container* parent, const Container* other) {
    return parent->findChild(ParamName::Id, other->getParam(ParamName::Id, Inherit::Yes));
}

// The first child of each Id (read with inheritance), as findById finds it.
using ById = std::unordered_map<std::string, Container*>;
ById indexById(const Container* parent) {
    ById index;
    index.reserve(parent->getChildren().size());
    for (Container* child : parent->getChildren())
        index.emplace(child->getParam(ParamName::Id, Inherit::Yes), child);
    return index;
}

// Keeps the children of `parent` for which `keep` holds, in their order, in
// one pass (removeChild looks each one up from the start of the list).
template <typename Keep>
void keepChildren(Container* parent, Keep keep) {
    std::vector<QVLib::AutoContainer> kept;
    kept.reserve(parent->getChildren().size());
    for (Container* child : parent->getChildren())
        if (keep(child)) kept.emplace_back(child);
    if (kept.size() == parent->getChildren().size()) return;
    parent->clearChildren(false);
    for (const QVLib::AutoContainer& child : kept) parent->addChild(child.get());
}

// A viewer camera takes what the recorder says of it.
void updateCamera(Container* viewer, const Container* recorder) {
    for (const ParamName id : {ParamName::Id, ParamName::Name, ParamName::VideoCodec, ParamName::FishEye,
                               ParamName::UUID, ParamName::PtzCapabilities})
        viewer->copyParamFrom(recorder, id);
    viewer->setParam(ParamName::TransportProtocol, "TCP");
    viewer->setParamInt(ParamName::IsCamera, 1);
    viewer->setParamInt(ParamName::IsRecording, 1);
    viewer->clearChildren(true);
    for (const Container* child : recorder->getChildren()) {
        Container* copy = viewer->createChild();
        copy->copyParamFrom(child, ParamName::Id);
        copy->copyParamFrom(child, ParamName::Name);
    }
}

}  // namespace

QVMHServer::QVMHServer(Container* container, LoaderFactoryPtr loaders)
    : container_(container), loaders_(std::move(loaders)) {
    if (!container || !container->getApi()) throw std::logic_error("expected valid container");
}

std::unique_ptr<RecorderJob> QVMHServer::job(RecorderRequest request) const {
    return std::make_unique<RecorderJob>(container_.get(), loaders_, std::move(request));
}

void QVMHServer::mergeCameras(Container* list, const CameraTouched& touched) {
    if (!container_ || !list) return;
    Container* server = container_.get();
    if (list->getChildCount() > kMaxRecorderCameras) {
        QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, "camera list cut to its first cameras",
                          list->getChildCount());
        int index = 0;
        keepChildren(list, [&index](const Container*) { return index++ < kMaxRecorderCameras; });
    }
    server->setNamedChild(QVLib::ContainerType::Cameras, list);

    // Both lists indexed once: the recorder may list thousands of cameras,
    // and this runs on the main thread at every login and camera-list event.
    const ById recorderById = indexById(list);
    ById viewerById = indexById(server);
    const std::vector<Container*> viewerCameras = server->getChildren();
    std::unordered_set<const Container*> removed;
    for (Container* camera : viewerCameras) {
        const auto match = recorderById.find(camera->getParam(ParamName::Id, Inherit::Yes));
        if (match != recorderById.end())
            updateCamera(camera, match->second);
        else
            removed.insert(camera);
    }
    for (const Container* recorderCamera : list->getChildren()) {
        // A camera the viewer holds, or one this merge added already.
        if (viewerById.count(recorderCamera->getParam(ParamName::Id, Inherit::Yes)) != 0) continue;
        Container* added = server->createChild();
        updateCamera(added, recorderCamera);
        viewerById.emplace(added->getParam(ParamName::Id, Inherit::Yes), added);
        if (touched) touched(added);
    }
    if (!removed.empty())
        keepChildren(server, [&removed](const Container* c) { return removed.count(c) == 0; });
    for (Container* camera : server->getChildren()) camera->setParamInt(ParamName::HasRecorded, 1);
}

void QVMHServer::mergeMapInfo(Container* list) {
    if (!container_ || !list) return;
    // Held while it is replaced: the old maps lend their pictures first.
    const QVLib::AutoContainer old(container_->getNamedChild(QVLib::ContainerType::Maps));
    for (Container* map : list->getChildren()) {
        Container* known = findById(old.get(), map);
        if (!known) continue;
        map->setSample(known->getSample());
        for (const ParamName id : {ParamName::X, ParamName::Y, ParamName::Z}) map->copyParamFrom(known, id);
    }
    container_->setNamedChild(QVLib::ContainerType::Maps, list);
}

}  // namespace Bridge
