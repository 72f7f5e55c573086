// The grid of live tiles the tile benchmarks show: the viewer's network on
// an I/O context the caller runs, and tiles bound to a recorder's cameras,
// four to a row of 320 x 180 cells from the top left, as the viewer lays
// them out. Main thread only.
#pragma once

#include <QWidget>

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Util/Clock.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/streams/QVUniversalVideoSource.h"
#include "platform/core/Timers.h"
#include "ui/tiles/control/QVImageStreamControl.h"
#include "viewer/clients/StreamingClient.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/init/InitRequestFactory.h"

namespace QVBench {

inline constexpr int kTileColumns = 4;
inline constexpr int kTileWidth = 320;
inline constexpr int kTileHeight = 180;

// The live video sources of the tiles: the core's loaders on `io`, timers
// on the Qt event loop.
struct LiveTileNetwork {
    std::shared_ptr<Platform::QtTimerService> timers;
    Bridge::VideoSourceContext sources;
};

inline LiveTileNetwork makeLiveTileNetwork(const std::shared_ptr<boost::asio::io_context>& io,
                                           const std::shared_ptr<QVLib::IClock>& clock) {
    auto core = std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, clock);
    Bridge::LoaderContext loaderContext;
    loaderContext.streams = std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core);
    loaderContext.clock = clock;
    LiveTileNetwork network;
    network.timers = std::make_shared<Platform::QtTimerService>(clock);
    network.sources.loaders = std::make_shared<Bridge::QVUrlLoaderFactory>(loaderContext);
    network.sources.timers = network.timers;
    network.sources.timeParserForApi = [](const QVLib::IHttpApi* api) {
        return Viewer::QVInitRequestFactory().timeParserForApi(api);
    };
    return network;
}

// `count` tiles in `grid`, which is sized to hold them. `network` and
// `viewer` must outlive the tiles.
inline std::vector<std::unique_ptr<Ui::QVImageStreamControl>> makeLiveTiles(QWidget& grid, int count,
                                                                            Viewer::ViewerContext& viewer,
                                                                            const LiveTileNetwork& network) {
    const int rows = (count + kTileColumns - 1) / kTileColumns;
    grid.resize(kTileColumns * kTileWidth, rows * kTileHeight);
    std::vector<std::unique_ptr<Ui::QVImageStreamControl>> tiles;
    for (int i = 0; i < count; ++i) {
        Ui::TileServices services;
        services.timers = network.timers;
        services.clock = viewer.clock;
        services.openStream =
            [&sources = network.sources](const QVLib::AutoContainer& stream) -> Ui::InputStreamPtr {
            return Bridge::QVUniversalVideoSource::streamWithCamera(sources, stream);
        };
        auto tile = std::make_unique<Ui::QVImageStreamControl>(nullptr, viewer, services, &grid);
        // Cells are counted from the bottom left: the first tile top left.
        const int column = i % kTileColumns;
        const int row = rows - 1 - i / kTileColumns;
        tile->moveTo(
            {double(column * kTileWidth), double(row * kTileHeight), double(kTileWidth), double(kTileHeight)},
            false);
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

// Binds tile i to the camera ids[i] of `recorder` and starts it.
inline void startLiveTiles(const std::vector<std::unique_ptr<Ui::QVImageStreamControl>>& tiles,
                           const std::shared_ptr<Viewer::QVIClient>& client, QVLib::Container& recorder,
                           const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < tiles.size() && i < ids.size(); ++i) {
        QVLib::Container* camera = recorder.createChild();
        camera->setParam(QVLib::ParamName::Id, ids[i]);
        camera->setParam(QVLib::ParamName::Name, "Camera " + ids[i]);
        tiles[i]->setClient(client, camera);
        tiles[i]->start();
    }
}

}  // namespace QVBench
