// The routes of camera-type detection and of the cameras network discovery
// found: "/qvnvr/cameratypes/detect" and "/qvnvr/autodetect/cameras/".
//
// Threads: the recorder service thread, while the service builds its front
// and before any request arrives.
#pragma once

#include <memory>

namespace boost::asio {
class io_context;
}

namespace QVLib {

class HttpRecorderApi;
namespace Recorder {
class Recorder;
}
namespace Network::InputStreams {
class InputStreamFactory;
}

// The endpoints keep references to `recorder` and `io`, which must outlive
// the front; detection probes open their streams through `streams`.
void addDetectionRoutes(HttpRecorderApi& api, Recorder::Recorder& recorder, boost::asio::io_context& io,
                        std::shared_ptr<Network::InputStreams::InputStreamFactory> streams);

}  // namespace QVLib
