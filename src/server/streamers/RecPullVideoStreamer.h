// Writes a stretch of one camera's recorded video to one client as a
// multipart sample stream (server/streamers/MultipartStream.h). It pulls samples
// from a storage reader and sends one each time the recorded video
// endpoint's pump asks (sendNext), so the endpoint sets the pace: the
// streamer always holds the sample to send (current) and the one after it
// (next), and getDuration tells the pump how far apart they are.
//
// For a client without H.264 an H.264 recording goes out as JPEG pictures of
// its key frames, made by a transcoder thread; the streamer only queues key
// frames into it and polls for finished pictures.
//
// Every sample of the recording is sent, the last one included, and so is
// every picture still inside the transcoder when the recording ends. A
// sample that cannot go into the stream (a type the stream has no part for,
// a JPEG picture without its start code, a picture the encoder could not
// make) is passed over and logged once per stream.
//
// Threads: every call on the recorder service thread; the transcoder
// decodes and encodes on its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <system_error>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"
#include "server/common/Responder.h"

namespace QVLib::Codecs::Video {
class TranscoderThread;
}

namespace QVLib::Recorder::Storage {
class IPullFileReader;
}

namespace QVLib::HttpServer::Streamers {

class RecPullVideoStreamer : public std::enable_shared_from_this<RecPullVideoStreamer> {
  public:
    // sendNext results.
    static constexpr int kSent = 0;
    static constexpr int kNotNow = 1;
    static constexpr int kNoSample = -10;
    static constexpr int kWriteFailed = -20;
    static constexpr int kEndOfRecording = -30;
    static constexpr int kMediaTypeChanged = -40;
    static constexpr int kTranscodedWriteFailed = -100;
    static constexpr int kEndOfTranscodedRecording = -101;
    // start on a streamer that already has a reader, or without a reader.
    static constexpr int kReaderExists = -1;
    // A start whose reader has no sample at all.
    static constexpr int kNoFirstSample = -2;
    // A start whose reader has no first sample yet (see start).
    static constexpr int kFirstSampleNotYet = 2;
    // An H.264 recording for a client without H.264, and no decoder or
    // JPEG encoder (or no thread) to turn it into pictures.
    static constexpr int kNoTranscoder = -3;

    // JPEG quality of the transcoded pictures.
    static constexpr double kTranscodeQuality = 0.4;
    // The connection counts as busy (nothing is written until it drains)
    // once this many send items are queued on it: a slow client holds a
    // few pictures, never the rest of the recording. An H.264 part is two
    // send items, a JPEG part one.
    static constexpr std::size_t kMaxQueuedSendItems = 16;
    // The same for playback faster than real time, where the pump hands the
    // connection every sample that is due: room for a pump tick's worth of
    // samples (a few hundred kilobytes of 1080p), so that the stream is not
    // held to a few samples per tick.
    static constexpr std::size_t kMaxQueuedSendItemsFast = 256;

    // The clock (required) times the transcoder's log lines.
    RecPullVideoStreamer(std::shared_ptr<Responder> responder, int cameraId, bool h264,
                         std::shared_ptr<IClock> clock);
    // Closes the stream, so dropping the last reference finishes the
    // connection.
    ~RecPullVideoStreamer();
    RecPullVideoStreamer(const RecPullVideoStreamer&) = delete;
    RecPullVideoStreamer& operator=(const RecPullVideoStreamer&) = delete;

    // Reads the first samples and writes the stream head (and, for H.264 to
    // a client that takes it, the media-type part). 0; kReaderExists; or
    // the reader's code when it gave no first sample (nothing written). With
    // `mayWait`, a reader that has no first sample yet but has not failed
    // (the recent moments of a camera, whose pictures are read back from
    // the disk) gives kFirstSampleNotYet instead: nothing is written until
    // resumeStart() finds the sample.
    int start(std::shared_ptr<Recorder::Storage::IPullFileReader> reader, Time startTime,
              bool mayWait = false);
    // After kFirstSampleNotYet: asks the reader again, with the same
    // results as start.
    int resumeStart();
    // Writes one sample when the connection can take it: kSent, kNotNow, or
    // a negative code once the stream has ended and the streamer is closed.
    int sendNext();
    // The transcoding form of sendNext, called by it.
    int sendNextTranscodedSample();
    // Hands out the next sample without writing it (time-lapse): the held
    // ones first, then the reader's next sample, asking it to pass over
    // files that end before `time` (seconds since 2001-01-01). Null when
    // there is none; the streamer is then closed, unless pictures of
    // writePicture are still being made (see finishPictures).
    AutoVideoSample readSample(double time);

    // Writes a picture the caller chose (time-lapse): as it is, or for a
    // client without H.264 through the transcoder, whose JPEG picture
    // flushTranscoded writes once it is made. A picture that cannot go into
    // the stream is passed over (logged once). The connection's code.
    std::error_code writePicture(const AutoVideoSample& sample);
    // Writes the finished JPEG pictures of writePicture; the transcoder's
    // other output (the pictures start queued) is dropped.
    void flushTranscoded();
    // The time-lapse has chosen its last picture: true once every picture
    // given to writePicture has been written (at once without a
    // transcoder); until then the caller asks again later.
    bool finishPictures();

    // Whether a connection should be given nothing more for now.
    static bool isBusy(const IConnection& connection, std::size_t maxQueuedItems = kMaxQueuedSendItems);
    // The send items the connection may hold before the streamer waits
    // (kMaxQueuedSendItems unless changed).
    void setMaxQueuedSendItems(std::size_t items) { maxQueuedItems_ = items; }

    // Seconds from current to next; 0 unless both are held.
    double getDuration() const;
    // current's time, or the time of the last sample that was current.
    double getCurrentTime() const;
    bool isClosed() const { return closed_; }
    bool isTranscoding() const { return transcoder_ != nullptr; }
    const std::shared_ptr<Responder>& getResponder() const { return responder_; }

    // Ends the stream: the connection closes once what is queued is out.
    void close();

  private:
    bool connectionBusy() const;
    // Reads the reader's next sample into out: true when there was one;
    // false with readerEnded_ set once the reader has nothing more.
    bool pull(AutoVideoSample& out);
    enum class Write { kWritten, kSkipped, kFailed };
    Write write(const AutoVideoSample& sample);
    void noteSkipped(const char* what, const AutoVideoSample& sample);
    void startTranscoding();
    void queueForTranscoding(const AutoVideoSample& sample);
    // Moves finished pictures into the free slots; true once the
    // transcoder has handed out its last picture.
    bool collectTranscoded();

    // The rest of start, once the first sample is there.
    int begin();

    AutoVideoSample current_;
    AutoVideoSample next_;
    Time startTime_;
    bool mayWait_ = false;
    bool begun_ = false;
    MediaTypePtr mediaType_;
    std::shared_ptr<Responder> responder_;
    std::shared_ptr<Recorder::Storage::IPullFileReader> reader_;
    bool closed_ = false;
    int cameraId_;
    bool h264_;
    double lastTime_ = 0;
    std::shared_ptr<Codecs::Video::TranscoderThread> transcoder_;
    const std::shared_ptr<IClock> clock_;
    // The reader has nothing more to give.
    bool readerEnded_ = false;
    // The end of the input has been queued into the transcoder.
    bool transcoderInputEnded_ = false;
    // A key frame the transcoder's full input queue refused, offered again.
    AutoVideoSample pendingKeyFrame_;
    bool skipLogged_ = false;
    std::size_t maxQueuedItems_ = kMaxQueuedSendItems;
    // Times of the pictures writePicture queued for transcoding, oldest
    // first.
    std::deque<double> wantedPictures_;
};

}  // namespace QVLib::HttpServer::Streamers
