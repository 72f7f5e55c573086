// The REST route table of the recorder service: every endpoint, each over the
// Recorder interface it serves, under its path key.
//
// Threads: the recorder service thread, while the service builds its front
// and before any request arrives.
#pragma once

namespace boost::asio {
class io_context;
}

namespace QVLib {

class HttpRecorderApi;
namespace Recorder {
class Recorder;
}

// Registers every endpoint on `api`. The endpoints keep references to
// `recorder` and `io`, which must outlive the front.
void addRecorderRoutes(HttpRecorderApi& api, Recorder::Recorder& recorder, boost::asio::io_context& io);

}  // namespace QVLib
