// The live video endpoint: a read of "<key>/<camera id>" starts a stream of
// the camera's live samples to the client (a LiveVideoStreamer registered
// with the Recorder as a listener of the camera); an update of
// "<key>/<stream uuid>" with {"mute": n} turns that stream's audio off
// (n != 0) or on (n == 0).
//
// Streams that have had no sample for kIdleSeconds are closed by a sweep
// every kSweepPeriod, which also takes closed streams (client gone, camera
// format changed, camera stream ended) off the Recorder. The sweep starts
// with the first stream and runs for the life of the endpoint.
//
// Threads: every operation, the sweep and the Recorder's sample callbacks run
// on the recorder service thread; nothing here takes a lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "QVLib/Util/Clock.h"
#include "api/BaseCrud.h"

namespace boost::asio {
class io_context;
}

namespace QVLib::Recorder::CRUD {
class ILiveImages;
}

namespace QVLib::HttpServer {

class LiveVideoCRUD : public BaseCrud {
  public:
    static constexpr std::chrono::milliseconds kSweepPeriod{10000};
    static constexpr int kIdleSeconds = 20;

    static constexpr const char* kUnexpectedDevice = "unexpected device ID.";
    static constexpr const char* kUnexpectedCamera = "unexpected camera ";
    static constexpr const char* kUnexpectedUuid = "unexpected uuid";
    static constexpr const char* kStreamUpdated = "The stream is updated.";

    struct Options {
        // Dates the streams' samples for the idle check; required.
        std::shared_ptr<IClock> clock;
        std::chrono::milliseconds sweepPeriod = kSweepPeriod;

        // The defaults above on the given clock.
        static Options withClock(std::shared_ptr<IClock> clock) {
            Options options;
            options.clock = std::move(clock);
            return options;
        }
    };

    // `liveImages` and `io` are not owned and must outlive the endpoint.
    LiveVideoCRUD(Recorder::CRUD::ILiveImages& liveImages, boost::asio::io_context& io, Options options);
    ~LiveVideoCRUD() override;

    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;

    // One sweep now: closes idle streams and unregisters closed ones.
    void sweep();
    // Streams started and not yet swept away.
    std::size_t streamCount() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace QVLib::HttpServer
