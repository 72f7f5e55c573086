// What an operation that changes the configuration answers when the change
// could not be written, and the undo that goes with it.
//
// Every change through these interfaces ends with a save of the whole
// configuration. When the save fails (a full disk, a folder that cannot be
// written), the change is taken back in memory as well and the operation
// answers kNotSaved: what clients read stays what the next start reads, and
// nothing that was answered as done is gone after a restart.
#pragma once

#include <vector>

#include "QVLib/Container/Container.h"

namespace QVLib::Recorder::CRUD {

// The change was not written and has been undone.
inline constexpr int kNotSaved = -50;

// Remembers a Container's own parameters and its list of children (the
// children themselves, held), to put both back as they were. The children
// keep their identity: pointers to them stay valid across an undo.
class ContainerUndo {
  public:
    explicit ContainerUndo(Container* container) : container_(container) {
        if (!container_) return;
        params_ = container_->getParamMap();
        for (Container* child : container_->getChildren()) children_.emplace_back(child);
    }
    void restore() {
        if (!container_) return;
        container_->getParamMap() = params_;
        container_->removeAllChildren();
        for (const AutoContainer& child : children_) container_->addChild(child.get());
    }

  private:
    Container* container_;
    ParamValueMap params_;
    std::vector<AutoContainer> children_;
};

}  // namespace QVLib::Recorder::CRUD
