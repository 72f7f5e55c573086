// The last stage of a camera's recording chain: cuts the samples into movie
// files of about a minute, has each named by the file-name generator when its
// first sample comes, hands every sample to the file-writer thread, which
// writes it to the growing movie at once, and, once the cut movie is whole
// on the disk, catalogues it and hands it to the FTP and cloud uploads the
// camera asks for.
//
// Threads: the recorder service thread; the writes run on the file-writer
// thread, whose completion of a cut movie comes back to the service thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Time.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/MovieFiles/FileWriterThread.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "recorder/Recorder/OutputStreams/IOutputStream.h"
#include "recorder/Recorder/Senders/Senders.h"
#include "recorder/Recorder/Storage/IFilenameGenerator.h"
#include "recorder/Transcoding/X264FileTranscoderQueue.h"

namespace QVLib::Network::OutputStreams {

// Which files an upload takes (the camera's FTP and cloud-upload settings).
enum UploadMode : int32_t {
    kUploadNone = 0,
    kUploadWithoutEvent = 1,
    kUploadWithEvent = 2,
    kUploadEvery = 3,
};
// Whether a file (with or without an event sample) is uploaded; any value
// other than 1, 2 and 3 uploads nothing.
bool uploadSelects(int32_t mode, bool eventSeen);

// Re-encodes a recording before its cloud upload (the transcoding queue).
class IUploadTranscoder {
  public:
    virtual ~IUploadTranscoder() = default;
    // 0 when queued; the delegate hears of the encoded file.
    virtual int32_t transcode(const std::string& path, int32_t width, int32_t height, Time start, Time end,
                              std::shared_ptr<Recorder::ITranscoderQueueDelegate> delegate) = 0;
};
// The transcoding queue as an IUploadTranscoder.
std::shared_ptr<IUploadTranscoder> makeUploadTranscoder(
    std::shared_ptr<Recorder::X264FileTranscoderQueue> queue);

// Hard bounds of one movie file: a camera that never sends a key frame still
// gets its file closed, cut at whatever sample comes. The bytes keep the
// file's size well inside the catalogue's 32-bit size column.
struct MovieFileLimits {
    static constexpr uint64_t kMaxFileTicks = 3 * 600'000'000ull;  // 3 minutes
    static constexpr int64_t kMaxFileBytes = 512ll << 20;
    uint64_t maxFileTicks = kMaxFileTicks;
    int64_t maxFileBytes = kMaxFileBytes;
};

class QuickTimeFileOutputStream final : public IOutputStream,
                                        public std::enable_shared_from_this<QuickTimeFileOutputStream>,
                                        public Recorder::ITranscoderQueueDelegate {
  public:
    // A file is cut at the first JPEG picture or H.264 key frame once it
    // spans more than this (60 s).
    static constexpr uint64_t kCutTicks = 600'000'001ull;
    // How long a file that got no name waits before the next picture asks
    // for one again.
    static constexpr uint64_t kNameRetryTicks = 10'000'000ull;
    // A sample this long after the file's last one closes the file first.
    static constexpr double kGapSeconds = 10.0;
    // Files above this many bits per second are re-encoded before their
    // cloud upload.
    static constexpr int64_t kCloudDirectMaxBitsPerSecond = 350'000;

    using Limits = MovieFileLimits;

    struct Uploads {
        std::shared_ptr<Recorder::IFtpUploader> ftp;
        std::shared_ptr<Recorder::ICloudUploader> cloud;
        std::shared_ptr<IUploadTranscoder> transcoder;
    };

    // What the stream has done; read on the service thread.
    struct Statistics {
        uint64_t filesRecorded = 0;  // written, synced and catalogued
        uint64_t filesFailed = 0;    // not written (write error, backlog, stop, no name)
        uint64_t filesNotCatalogued = 0;
        int64_t bytesRecorded = 0;
        // H.264 frames other than key frames and sound blocks that came while
        // no file was open and were left out (a file begins with a picture).
        uint64_t samplesBeforePicture = 0;
    };

    // Null (logged) without a generator or a file-writer thread. The thread is
    // not owned and must outlive every file in flight.
    static std::shared_ptr<QuickTimeFileOutputStream> create(
        Catalogue& catalogue, int32_t cameraId, int32_t ftpMode, int32_t cloudMode,
        std::shared_ptr<Recorder::IFilenameGenerator> names, FileWriterThread* writerThread, Uploads uploads,
        Limits limits = {});

    // 0 (also for a sample left out because a new file begins with a
    // picture); -1 when the writer refused the sample; a failed cut's code.
    int32_t addSample(const AutoVideoSample& sample, bool event) override;
    // Closes the file when nothing came for more than kGapSeconds. 0.
    int32_t timeTick(double nowSeconds) override;
    // Hands the current file to the writer thread. 0 (also with nothing to
    // close); -1 for a file without a picture, or the code of the file-name
    // generator (the file's samples are dropped).
    int32_t flush() override;

    // The transcoding queue's encoded copy goes to the cloud upload.
    void transcodedFileReady(int exitCode, Recorder::X264FileTranscoderQueue& queue,
                             const std::string& sourcePath, const std::string& outputPath, Time start,
                             Time end) override;

    const Statistics& getStatistics() const { return stats_; }
    // Files handed to the writer thread whose completion has not run yet.
    int getFilesInFlight() const { return inFlight_; }

    QuickTimeFileOutputStream(Catalogue& catalogue, int32_t cameraId, int32_t ftpMode, int32_t cloudMode,
                              std::shared_ptr<Recorder::IFilenameGenerator> names,
                              FileWriterThread* writerThread, Uploads uploads, Limits limits);

  private:
    // Gap rule: closes the file when t is more than kGapSeconds after its
    // last sample.
    void closeAfterGap(double seconds);
    void fileWritten(const std::shared_ptr<FileWriterThread::Item>& item, RecordedFile record, bool eventSeen,
                     Time start, Time end, int32_t width, int32_t height, int64_t totalBytes);

    // Where written movies are catalogued; it outlives the stream.
    Catalogue& catalogue_;
    int32_t cameraId_;
    int32_t ftpMode_;
    int32_t cloudMode_;
    std::shared_ptr<Recorder::IFilenameGenerator> names_;
    // The file being recorded: what the cut rules and its row need. Its
    // samples are on the file-writer thread, not here.
    struct OpenFile {
        std::shared_ptr<Recorder::GrowingMovie> movie;  // null when no name was given
        int32_t nameResult = 0;
        int pathId = 0;
        uint64_t firstTicks = 0;
        uint64_t lastTicks = 0;
        size_t samples = 0;
        size_t pictures = 0;
        int64_t bytes = 0;
        int32_t width = 0;
        int32_t height = 0;
        uint64_t duration() const { return lastTicks > firstTicks ? lastTicks - firstTicks : 0; }
    };
    // Opens the file for its first sample: the generator names it now.
    void openFile(const AutoVideoSample& first);
    OpenFile file_;
    bool eventSeen_ = false;
    // A picture (JPEG or H.264 key frame) has come. Until then a camera that
    // never sends a key frame is recorded from whatever it sends.
    bool pictureSeen_ = false;
    FileWriterThread* writerThread_;
    Uploads uploads_;
    Limits limits_;
    Statistics stats_;
    int inFlight_ = 0;
    // The last file handed over had failed writes (seen at its cut).
    bool lastFileFailed_ = false;
    // File names refused in a row, and the last refusal's code.
    uint64_t nameFailures_ = 0;
    int32_t lastNameResult_ = 0;
};

}  // namespace QVLib::Network::OutputStreams
