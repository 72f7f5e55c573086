// What a recorder client needs to reach a real peer: the core's loaders on
// an I/O thread of their own; the client's delays stay on a manual clock.
#pragma once

#include <memory>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "QVLib/Util/Clock.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "platform/core/Timers.h"

namespace RecorderClientTesting {

struct RealLoaders {
    RealLoaders() {
        Bridge::LoaderContext context;
        context.streams = streams;
        loaders = std::make_shared<Bridge::QVUrlLoaderFactory>(context);
    }

    QVTest::IoThread io;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> core =
        std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io.io);
    std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory> streams =
        std::make_shared<QVLib::Network::InputStreams::InputStreamFactory>(core);
    std::shared_ptr<Bridge::QVUrlLoaderFactory> loaders;
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    std::shared_ptr<Platform::ManualTimerService> timers =
        std::make_shared<Platform::ManualTimerService>(clock);
};

}  // namespace RecorderClientTesting
