// The viewer's loaders over real sockets, for tests against real peers: the
// core's URL loaders and input streams on an I/O thread of their own, and
// the bridge's loader factory over them.
#pragma once

#include <memory>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"

namespace QVTest {

struct RealLoaders {
    RealLoaders() {
        Bridge::LoaderContext context;
        context.clock = QVLib::makeSystemClock();
        context.streams = streams;
        loaders = std::make_shared<Bridge::QVUrlLoaderFactory>(context);
    }

    IoThread io;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> core =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io.io, QVLib::makeSystemClock());
    std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory> streams =
        std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core);
    std::shared_ptr<Bridge::QVUrlLoaderFactory> loaders;
};

}  // namespace QVTest
