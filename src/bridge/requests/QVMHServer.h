// The viewer's handle on the HTTP API of one recorder: the recorder service
// of the viewer's own process or a remote recorder of the same family. It
// holds the recorder's Container and makes the jobs that send requests to it
// (RecorderJob.h: the operations are in RecorderOps). It also merges the recorder's camera and map lists into
// the viewer's Containers.
//
// Threads: main thread only; no locks.
#pragma once

#include <functional>
#include <memory>

#include "QVLib/Container/Container.h"
#include "bridge/requests/RecorderJob.h"

namespace Bridge {

class QVMIServer {
  public:
    virtual ~QVMIServer() = default;

    // The most cameras taken from one recorder's list: far more than one
    // recorder service records, few enough that a hostile or broken reply
    // cannot fill the viewer's windows and memory.
    static constexpr int kMaxRecorderCameras = 4096;

    // The recorder Container (borrowed).
    virtual QVLib::Container* container() const = 0;

    // A job for the request, bound to the recorder Container; the caller
    // owns it and starts it (nothing is looked up or sent before).
    virtual std::unique_ptr<RecorderJob> job(RecorderRequest request) const = 0;

    // Told of each camera the merge appends to the recorder Container.
    using CameraTouched = std::function<void(QVLib::Container* camera)>;
    // Merges the camera list (request 134) into the recorder Container's
    // children, keeping each known camera's Container and place; cameras are
    // matched by Id, in time linear in the two lists. A list longer than
    // kMaxRecorderCameras is cut to its first kMaxRecorderCameras cameras
    // (logged).
    virtual void mergeCameras(QVLib::Container* list, const CameraTouched& touched) = 0;
    // Replaces the map list (request 144), keeping the picture and the
    // X, Y and Z of each map that was known before.
    virtual void mergeMapInfo(QVLib::Container* list) = 0;
};

class QVMHServer final : public QVMIServer {
  public:
    // Throws std::logic_error("expected valid container") unless the
    // Container or one of its ancestors has a device API.
    QVMHServer(QVLib::Container* container, LoaderFactoryPtr loaders);

    QVLib::Container* container() const override { return container_.get(); }
    const LoaderFactoryPtr& loaders() const { return loaders_; }

    std::unique_ptr<RecorderJob> job(RecorderRequest request) const override;

    void mergeCameras(QVLib::Container* list, const CameraTouched& touched) override;
    void mergeMapInfo(QVLib::Container* list) override;

  private:
    QVLib::AutoContainer container_;
    LoaderFactoryPtr loaders_;
};

}  // namespace Bridge
