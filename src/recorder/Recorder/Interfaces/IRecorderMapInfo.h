// The recorder's maps (site plans with cameras placed on them), for the
// map-info endpoint: the children of the configuration's Maps collection,
// each with Id (1) and Name (2), its children the items placed on it.
//
// Every method runs on the service thread.
#pragma once

#include "QVLib/Container/Container.h"

namespace QVLib::Recorder::CRUD {

class IRecorderMapInfo {
  public:
    // Results.
    static constexpr int kNoSuchMap = -1;     // removeMap, updateMap
    static constexpr int kMissingName = -10;  // createMap: no map or no Name; updateMap: no map
    static constexpr int kMissingRoot = -20;  // createMap: no configuration
    static constexpr int kMissingMaps = -30;  // createMap: no Maps collection

    virtual ~IRecorderMapInfo() = default;

    // The Maps collection; null when the configuration has none.
    virtual AutoContainer getMaps() = 0;
    // Adds a map with the given Name and a new Id (written to outId). The
    // given map's items are not taken over; they come with an update.
    // 0, kMissingName, kMissingRoot or kMissingMaps (logged, nothing changes).
    virtual int createMap(Container* map, int& outId) = 0;
    // 0 or kNoSuchMap.
    virtual int removeMap(int mapId) = 0;
    // Gives the map the given Name (empty when it has none) and a copy of
    // the given map's items in place of its own. 0, kNoSuchMap, or
    // kMissingName when no map is given.
    virtual int updateMap(int mapId, Container* map) = 0;
};

}  // namespace QVLib::Recorder::CRUD
