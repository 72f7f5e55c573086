// Recorded video: GET "<key>/<camera id>?start=.." plays a camera's
// recordings from a time as a multipart sample stream, at the recording's
// own pace scaled by "speed" (negative: backwards), or with "tl" as a
// time-lapse of the first picture after each interval boundary that falls
// in the hours of schedule "tz". "duration" ends the stream once the
// recording time passes start plus duration; without it the stream runs to
// the end of the recordings. DELETE "<key>/<camera id>?start=..&end=.."
// removes the camera's recorded files lying wholly inside the range and
// answers how many it removed.
//
// The streams are driven by a pump: every kPumpPeriod it makes
// kPassesPerTick passes over the running streams, and each stream sends its
// next sample once the wall clock has passed the moment the previous one
// was sent plus their recorded distance divided by the speed's magnitude,
// in either direction. A pass sends every sample that is due (up to
// kMaxSamplesPerPass) while the connection has room, so a stream faster
// than real time is not held to one sample a pass; for those the
// connection may hold more (RecPullVideoStreamer::kMaxQueuedSendItemsFast). A pause in the recording plays as
// a short wait scaled by the speed, while a slow recording keeps its own pace (PlaybackPace). The speed's
// magnitude is held between kMinSpeed and kMaxSpeed. A stream whose due sample cannot leave for a stall
// timeout (its reader has nothing more yet, or its client takes nothing) is ended.
//
// Threads: every operation and the pump run on the recorder service thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "QVLib/Util/Clock.h"
#include "api/BaseCrud.h"

namespace boost::asio {
class io_context;
}

namespace QVLib {
class Catalogue;
class ScheduleTester;
}  // namespace QVLib

namespace QVLib::Recorder::CRUD {
class IRecImage;
}

namespace QVLib::Recorder::Storage {
class IPullFileReader;
enum class ReadDirection;
}  // namespace QVLib::Recorder::Storage

namespace QVLib::HttpServer {

class RecVideoPullCRUD : public BaseCrud {
  public:
    static constexpr std::chrono::milliseconds kPumpPeriod{2};
    static constexpr int kPassesPerTick = 3;
    // Bound on the samples one stream sends in one pass, so that a stream
    // far behind its schedule does not hold the service thread.
    static constexpr int kMaxSamplesPerPass = 256;
    // The range of the speed's magnitude: a slower or faster request plays
    // at the nearest end. The slowest still shows a 25-picture-a-second
    // recording one picture every 4 s, and its longest wait (the longest
    // distance PlaybackPace plays in full, 240 s) stays under seven hours.
    static constexpr double kMinSpeed = 0.01;
    static constexpr double kMaxSpeed = 1000;
    // A stream whose due sample could not leave for this long is ended.
    static constexpr std::chrono::seconds kStallTimeout{60};
    // A time-lapse pass gives up after this many samples before the next
    // boundary (pictures) and continues in the next pass...
    static constexpr int kTimelapseTriesPerPass = 10;
    // ...and after this many samples of any kind, so that a stretch without
    // pictures never holds the service thread.
    static constexpr int kTimelapseReadsPerPass = 1000;

    static constexpr const char* kUnexpectedDevice = "unexpected device ID.";
    static constexpr const char* kUnknownSchedule = "unknown schedule";
    static constexpr const char* kNotAvailable = "recorded video is not available";
    static constexpr const char* kRemoveFailed = "Could not remove requested video";
    static constexpr const char* kRemoved = "Requested video is removed.";
    // The removal reply's member beside "success" and "message": how many
    // movie files went (a decimal string). Left out when they could not be
    // counted.
    static constexpr const char* kRemovedCount = "removed";

    // Opens a reader of the camera's movie files at `start`, null when it
    // cannot (logged).
    using FileReaderFactory = std::function<std::shared_ptr<Recorder::Storage::IPullFileReader>(
        int cameraId, std::shared_ptr<ScheduleTester> schedule, Time start,
        Recorder::Storage::ReadDirection direction)>;

    struct Options {
        // The wall clock that paces the streams; required.
        std::shared_ptr<IClock> clock;
        std::chrono::milliseconds pumpPeriod = kPumpPeriod;
        std::chrono::milliseconds stallTimeout = kStallTimeout;
        // Null for the catalogue's movie files.
        FileReaderFactory openFiles;

        // The defaults above on the given clock.
        static Options withClock(std::shared_ptr<IClock> clock) {
            Options options;
            options.clock = std::move(clock);
            return options;
        }
    };

    // `catalogue` (whose movie files are read), `recImage` and `io` are not
    // owned and outlive the endpoint.
    RecVideoPullCRUD(Catalogue& catalogue, Recorder::CRUD::IRecImage& recImage, boost::asio::io_context& io,
                     Options options);
    ~RecVideoPullCRUD() override;

    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void remove(Request& request, ResponderPtr responder, const std::string& id) override;

    // One pass of the pump over every running stream (the timer makes
    // kPassesPerTick of them per tick).
    void pumpPass();
    // Streams running.
    std::size_t playbackCount() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace QVLib::HttpServer
