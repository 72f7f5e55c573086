#include "recorder/Recorder/Map/MapInfo.h"

#include <stdexcept>
#include <string>

#include "recorder/Recorder/Interfaces/SaveResult.h"
#include "QVLib/Util/Log.h"

namespace QVLib::Recorder::CRUD {

namespace {

// A copy of the item and everything below it, for a tree of its own.
void copyTree(const Container* from, Container* to) {
    to->copyParams(from);
    for (const Container* child : from->getChildren()) copyTree(child, to->createChild());
    for (const auto& [type, named] : from->getNamedChildren()) copyTree(named, to->getNamedChild(type));
}

}  // namespace

MapInfo::MapInfo(std::function<Container*()> root, std::function<int()> save)
    : root_(std::move(root)), save_(std::move(save)) {
    if (!root_) throw std::invalid_argument("root");
    if (!save_) throw std::invalid_argument("save");
}

AutoContainer MapInfo::getMaps() {
    Container* root = root_();
    Container* maps = root != nullptr ? root->findNamedChild(ContainerType::Maps) : nullptr;
    return maps != nullptr ? AutoContainer(maps) : AutoContainer();
}

Container* MapInfo::findMap(int mapId) const {
    Container* root = root_();
    const Container* maps = root != nullptr ? root->findNamedChild(ContainerType::Maps) : nullptr;
    if (maps == nullptr) return nullptr;
    const std::string id = std::to_string(mapId);
    for (Container* map : maps->getChildren())
        if (map->hasParam(ParamName::Id, Inherit::No) && map->getParam(ParamName::Id, Inherit::No) == id)
            return map;
    return nullptr;
}

int MapInfo::createMap(Container* map, int& outId) {
    if (map == nullptr || !map->hasParam(ParamName::Name, Inherit::No)) {
        logError(__FILE__, __LINE__, "missing map name", kMissingName);
        return kMissingName;
    }
    Container* root = root_();
    if (root == nullptr) {
        logError(__FILE__, __LINE__, "missing recorder", kMissingRoot);
        return kMissingRoot;
    }
    Container* maps = root->findNamedChild(ContainerType::Maps);
    if (maps == nullptr) {
        logError(__FILE__, __LINE__, "missing maps", kMissingMaps);
        return kMissingMaps;
    }
    // One more than the collection's counter, and than any map's id, so a
    // counter that lags behind the maps cannot hand out an id twice.
    ContainerUndo undo(maps);
    const int id = maps->generateChildId(ParamName::Id);
    Container* added = maps->createChild();
    added->setParamInt(ParamName::Id, id);
    added->copyParamFrom(map, ParamName::Name);
    if (save_() != 0) {
        undo.restore();
        return kNotSaved;
    }
    outId = id;
    return 0;
}

int MapInfo::removeMap(int mapId) {
    Container* map = findMap(mapId);
    if (map == nullptr) return kNoSuchMap;
    ContainerUndo undo(map->getParent());
    map->getParent()->removeChild(map);
    if (save_() != 0) {
        undo.restore();
        return kNotSaved;
    }
    return 0;
}

int MapInfo::updateMap(int mapId, Container* map) {
    Container* stored = findMap(mapId);
    if (stored == nullptr) return kNoSuchMap;
    if (map == nullptr) {
        logError(__FILE__, __LINE__, "missing map", mapId);
        return kMissingName;
    }
    ContainerUndo undo(stored);
    stored->setParam(ParamName::Name, map->getParam(ParamName::Name, Inherit::No));
    stored->removeAllChildren();
    for (const Container* item : map->getChildren()) copyTree(item, stored->createChild());
    if (save_() != 0) {
        undo.restore();
        return kNotSaved;
    }
    return 0;
}

}  // namespace QVLib::Recorder::CRUD
