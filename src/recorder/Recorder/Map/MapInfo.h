// The recorder's map store over the configuration's Maps collection. The
// collection's own Id is the last map id given, so ids are never reused.
// The map pictures are files of the "map" folder, not kept here.
//
// Service thread only: the configuration tree is not locked.
#pragma once

#include <functional>

#include "recorder/Recorder/Interfaces/IRecorderMapInfo.h"

namespace QVLib::Recorder::CRUD {

class MapInfo final : public IRecorderMapInfo {
  public:
    // `root` returns the configuration root (null when there is none; it is
    // asked each time, as loading replaces it); `save` writes the
    // configuration. Both are required (std::invalid_argument otherwise).
    MapInfo(std::function<Container*()> root, std::function<int()> save);
    MapInfo(const MapInfo&) = delete;
    MapInfo& operator=(const MapInfo&) = delete;

    AutoContainer getMaps() override;
    int createMap(Container* map, int& outId) override;
    int removeMap(int mapId) override;
    int updateMap(int mapId, Container* map) override;

  private:
    Container* findMap(int mapId) const;

    std::function<Container*()> root_;
    std::function<int()> save_;
};

}  // namespace QVLib::Recorder::CRUD
