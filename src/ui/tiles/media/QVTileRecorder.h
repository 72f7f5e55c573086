// What a tile does with the pictures it shows besides showing them: records
// them into a movie in memory, which it hands to its owner when the
// recording ends, and hands the picture on screen to its owner as a
// snapshot. Writing either to a file is the owner's task.
//
// Threads: main thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"

namespace QVLib {
class Container;
class QVQTFileWriter;
}  // namespace QVLib

namespace Ui {
class QVSampleBuffer;
}

namespace Ui::TileMedia {

class ITileRecordingHost {
  public:
    virtual ~ITileRecordingHost() = default;
    // The bound camera; null when none.
    virtual QVLib::Container* camera() const = 0;
    // The tile's buffer of recent pictures (the pre-roll comes from it).
    virtual const QVSampleBuffer& sampleBuffer() const = 0;
    // Free bytes of the file system that holds the recordings folder;
    // nothing when it cannot be read.
    virtual std::optional<uint64_t> moviesFolderFreeBytes() const = 0;
    virtual void setRecordButton(bool on, const QString& toolTip) = 0;
    // Tells the tile view whether it shows a recording tile.
    virtual void setViewRecording(bool recording) = 0;
    // The picture the view shows; none when it shows nothing.
    virtual QVLib::AutoVideoSample displayedSample() const = 0;
    virtual void setSaveImageButtonEnabled(bool enabled) = 0;
    // The owner's callbacks; the owner takes the movie.
    virtual void saveMovie(std::unique_ptr<QVLib::QVQTFileWriter> movie) = 0;
    virtual void saveImage(const QVLib::AutoVideoSample& picture) = 0;
};

class QVTileRecorder {
  public:
    // A recording needs 10 GiB free where recordings go.
    static constexpr uint64_t kMinFreeBytes = 10ULL * 1024 * 1024 * 1024;
    // Seconds of buffered pictures a JPEG recording starts with.
    static constexpr double kPreRollSeconds = 2.0;
    static constexpr int64_t kDefaultMovieLimitBytes = 2'000'000'000;
    static constexpr const char* kLowSpaceMessage =
        "Recording is cancelled because there is less than 10 GB of free space.";
    static constexpr const char* kRecordToolTip = "Record Movie";
    static constexpr const char* kStopToolTip = "Stop Recording Movie";

    // The folder recordings go to (the viewer's movies folder).
    const std::string& moviesPath() const { return moviesPath_; }
    // Free bytes of the file system holding `path`; nothing when unreadable.
    static std::optional<uint64_t> freeBytesAt(const std::string& path);

    // The host is borrowed and must outlive the recorder. `moviesPath` is
    // the folder recordings go to. `movieLimitBytes` is the movie writer's
    // byte limit (0: the format's own).
    QVTileRecorder(ITileRecordingHost& host, std::shared_ptr<QVLib::IClock> clock, std::string moviesPath,
                   int64_t movieLimitBytes = kDefaultMovieLimitBytes);
    ~QVTileRecorder();
    QVTileRecorder(const QVTileRecorder&) = delete;
    QVTileRecorder& operator=(const QVTileRecorder&) = delete;

    bool isRecording() const { return fileWriter_ != nullptr; }
    const QVLib::QVQTFileWriter* fileWriter() const { return fileWriter_.get(); }

    // Starts a recording, or ends the one in progress.
    void onRecord();
    // Ends the recording and hands a movie that holds samples to the owner.
    void writeMovie();
    // Drops the recording in progress without handing it over.
    void stop();
    // Every picture the tile receives; recorded while a recording runs.
    // Audio samples are not recorded, nor H.264 pictures before the first
    // key frame of a movie (nothing could decode them).
    void addPicture(const QVLib::AutoVideoSample& sample);

    // Hands the JPEG picture on screen to the owner; without one the
    // snapshot button goes off until the next JPEG picture.
    void onSaveImage();

  private:
    void addPreRoll();

    ITileRecordingHost& host_;
    std::shared_ptr<QVLib::IClock> clock_;
    std::string moviesPath_;
    int64_t movieLimitBytes_;
    std::unique_ptr<QVLib::QVQTFileWriter> fileWriter_;
};

}  // namespace Ui::TileMedia
