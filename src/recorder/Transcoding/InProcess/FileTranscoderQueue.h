// Components that re-encode recordings inside the process, which the
// service never creates: a queue that transcodes whole sample lists to H.264
// before they are written, the transcoder it runs one list at a time, and a
// storage reader that would serve recorded video through a transcoder.
//
// Threads: every call on the service thread (the I/O context given); the
// decoding and encoding run on a TranscoderThread, whose results come back
// as handlers posted to the I/O context.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "media/Codecs/IDecoder.h"
#include "media/Codecs/Video/TranscoderThread.h"
#include "recorder/Recorder/Storage/IFilenameGenerator.h"
#include "recorder/Recorder/Storage/Readers/IPullFileReader.h"

namespace boost::asio {
class io_context;
}

namespace QVLib {
class Catalogue;
}

namespace QVLib::Recorder {

using SampleList = std::shared_ptr<std::vector<AutoVideoSample>>;
// Makes the H.264 encoder of a transcoding; null when there is none (the
// codec factory makes JPEG encoders only).
using H264EncoderFactory = std::function<std::shared_ptr<Codecs::Video::IEncoder>()>;

// Writes a sample list as a new recording of the camera: the movie file at
// the path the generator gives, then its FILES row. The path, or empty on
// failure (logged with the camera id or the path and the code).
std::string writeSampleList(Catalogue& catalogue, unsigned cameraId, IFilenameGenerator& names,
                            const std::vector<AutoVideoSample>& samples);

// Transcodes one sample list to H.264. The pictures go through a decoder for
// the first sample's media type and the H.264 encoder; sound samples keep
// their place by time.
class AsyncFileTranscoder : public std::enable_shared_from_this<AsyncFileTranscoder> {
  public:
    static constexpr int32_t kEmptyList = -1;
    static constexpr int32_t kNoCodec = -2;  // no decoder or no H.264 encoder

    // The clock (required) times the transcoder's log lines.
    AsyncFileTranscoder(boost::asio::io_context& io, H264EncoderFactory makeEncoder,
                        std::function<void()> completion, std::shared_ptr<IClock> clock);
    ~AsyncFileTranscoder();

    // Starts transcoding: 0 (completion posted when done), kEmptyList or
    // kNoCodec (nothing posted). A list already of H.264 is its own result.
    int32_t start(const SampleList& list);
    bool isDone() const { return done_; }
    // The transcoded list once done.
    const SampleList& getResult() const { return result_; }

  private:
    void feed();
    // Moves the encoded pictures the worker has made into the result.
    void takeOutput();
    void collect();

    boost::asio::io_context& io_;
    H264EncoderFactory makeEncoder_;
    std::function<void()> completion_;
    SampleList source_;
    SampleList result_;
    std::vector<AutoVideoSample> sound_;
    size_t nextInput_ = 0;
    bool endGiven_ = false;
    bool done_ = false;
    std::shared_ptr<Codecs::Video::TranscoderThread> thread_;
    const std::shared_ptr<IClock> clock_;
};

class FileTranscoderQueue : public std::enable_shared_from_this<FileTranscoderQueue> {
  public:
    // Lists waiting beyond which transcodeFile writes a list as it is.
    static constexpr size_t kMaxWaiting = 10;
    // Lists waiting at which the queue gives up transcoding and writes them
    // all as they are.
    static constexpr size_t kBacklogLimit = 3;

    // Catalogues the files it writes in the catalogue, which outlives it.
    // The clock (required) goes to its transcoders.
    static std::shared_ptr<FileTranscoderQueue> create(Catalogue& catalogue, boost::asio::io_context& io,
                                                       unsigned cameraId, IFilenameGenerator* names,
                                                       H264EncoderFactory makeEncoder,
                                                       std::shared_ptr<IClock> clock);

    // Queues the list (which must be present: -1 otherwise) for transcoding
    // and writing. 0.
    int32_t transcodeFile(const SampleList& list);
    // The transcoder at work has finished: writes its result and goes on.
    void onTranscodingComplete();

    size_t getWaiting() const { return waiting_.size(); }
    bool isTranscoding() const { return static_cast<bool>(current_); }

  private:
    FileTranscoderQueue(Catalogue& catalogue, boost::asio::io_context& io, unsigned cameraId,
                        IFilenameGenerator* names, H264EncoderFactory makeEncoder,
                        std::shared_ptr<IClock> clock);
    void step();
    void write(const std::vector<AutoVideoSample>& samples);

    Catalogue& catalogue_;
    boost::asio::io_context& io_;
    unsigned cameraId_;
    IFilenameGenerator* names_;
    H264EncoderFactory makeEncoder_;
    std::deque<SampleList> waiting_;
    std::shared_ptr<AsyncFileTranscoder> current_;
    std::shared_ptr<IClock> clock_;
};

namespace Storage {

// The base of a reader that would serve recorded video through a
// transcoder: it holds the inner reader, a transcoder thread over a decoder
// for the first sample's media type (none when there is no decoder for it)
// and the transcoded samples. Reading through it is not built: read answers
// -1; the other operations are left to a subclass.
class TranscoderPullFileReader : public IPullFileReader,
                                 public std::enable_shared_from_this<TranscoderPullFileReader> {
  public:
    TranscoderPullFileReader(std::shared_ptr<IPullFileReader> inner, const MediaType* firstSampleType,
                             Codecs::Video::TranscoderThread::OutputCallback outputReady,
                             std::shared_ptr<IClock> clock);
    TranscoderPullFileReader(const TranscoderPullFileReader&) = delete;
    TranscoderPullFileReader& operator=(const TranscoderPullFileReader&) = delete;

    int32_t read(AutoVideoSample& out, double minEndTime) override;

  protected:
    std::shared_ptr<IPullFileReader> inner_;
    std::shared_ptr<Codecs::Video::TranscoderThread> transcoder_;
    std::deque<AutoVideoSample> transcoded_;
};

}  // namespace Storage

}  // namespace QVLib::Recorder
