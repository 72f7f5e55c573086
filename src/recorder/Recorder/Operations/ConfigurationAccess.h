// Reaching the parts of the configuration tree that the recorder's
// operations work on. The root is asked for each time: loading a
// configuration replaces it.
//
// Service thread only.
#pragma once

#include <functional>

#include "QVLib/Container/Container.h"

namespace QVLib::Recorder {

// Returns the configuration root, or null when there is none.
using ConfigurationRoot = std::function<Container*()>;

// The root's collection of that type; null when there is no root or the
// root has no such collection.
inline Container* findCollection(const ConfigurationRoot& root, ContainerType type) {
    Container* r = root ? root() : nullptr;
    return r != nullptr ? r->findNamedChild(type) : nullptr;
}

// The direct child whose own Id (not one inherited from the collection,
// which keeps its last given id there) equals the id.
inline Container* findChildById(const Container* collection, int id) {
    if (collection == nullptr) return nullptr;
    const std::string text = std::to_string(id);
    for (Container* child : collection->getChildren())
        if (child->hasParam(ParamName::Id, Inherit::No) &&
            child->getParam(ParamName::Id, Inherit::No) == text)
            return child;
    return nullptr;
}

}  // namespace QVLib::Recorder
