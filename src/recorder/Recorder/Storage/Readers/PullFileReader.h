// Plays a camera's recordings back from its movie files, one sample per read,
// forwards or backwards in time from a seek point, walking the FILES table
// from file to file. With a schedule, files of which neither the first nor
// the last hour is on are passed over.
//
// Reading backwards gives every JPEG picture and, of H.264 recordings, only
// the key frames, newest first.
//
// One movie file is open at a time: its sample tables are held, and its
// samples are read from it a run at a time, each into a buffer that becomes
// the sample's own (SampleReadAhead). A file that cannot be read is
// passed over and logged; it and its FILES row are kept, so a file that is
// briefly out of reach (a busy or remounting volume) is played again later.
// Only a row whose file is verifiably gone is deleted. Nothing here removes
// a file from disk. A sample whose bytes cannot be read once its file is
// open (the disk failed, the file was cut short since) is passed over like
// one of which no sample can be made.
//
// Threads: recorder service thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "QVLib/Util/Time.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Recorder/Storage/Readers/IPullFileReader.h"
#include "recorder/Recorder/Storage/Readers/RecordedMovieIndex.h"
#include "recorder/Recorder/Storage/Readers/SampleReadAhead.h"

namespace QVLib {
class ScheduleTester;
}

namespace QVLib::Recorder::Storage {

class PullFileReader : public IPullFileReader {
  public:
    // Files in a row that may fail to open before the reader gives up.
    static constexpr int kMaxOpenAttempts = 1000;
    // Positioning at a seek time allows this much on either side (seconds).
    static constexpr double kSeekSlackSeconds = 0.5;

    // Failure codes besides those passed on from the catalogue.
    static constexpr int32_t kFailed = -1;
    static constexpr int32_t kNoEarlierFile = -2;

    // schedule: null for every file.
    // Reads the camera's files as the catalogue lists them; the catalogue
    // outlives the reader.
    static std::shared_ptr<PullFileReader> create(Catalogue& catalogue, int32_t cameraId,
                                                  std::shared_ptr<ScheduleTester> schedule);
    PullFileReader(Catalogue& catalogue, int32_t cameraId, std::shared_ptr<ScheduleTester> schedule);
    PullFileReader(const PullFileReader&) = delete;
    PullFileReader& operator=(const PullFileReader&) = delete;
    virtual ~PullFileReader();

    // Opens the file that holds time (the first by start that ends after
    // it and, with a schedule, is on), else the camera's latest file, and
    // positions at the sample at time (within kSeekSlackSeconds). 0 when
    // positioned; else a code, and the reader has failed (also when it had
    // failed before).
    int32_t seek(Time time, ReadDirection direction);

    int32_t read(AutoVideoSample& out, double minEndTime) override;
    // Closes the file and drops the samples read ahead; later reads fail.
    void close() override;
    bool hasFailed() const override { return failed_; }
    // The current file's media type.
    MediaTypePtr getMediaType() const override { return movie_.mediaType(); }
    // Each sample is made from its own read of the file.
    bool givesFreshSamples() const override { return true; }

  private:
    bool forward() const { return direction_ == ReadDirection::Forward; }
    bool isScheduled(const RecordedFile& file) const;
    // Opens file_, passing over files that cannot be opened, and positions
    // the cursor. 0, or a code with failed_ set.
    int32_t openCurrent();
    // The next file forward (ending at or after minEndTime when above 0,
    // scheduled), opened. 0, or a code with failed_ set.
    int32_t openNext(double minEndTime);
    // The file before the current one, opened. 0; kNoEarlierFile (failed_
    // set) when there is none; else openCurrent's code.
    int32_t openPrevious();
    // The cursor one entry back, across into the previous file at the first
    // entry. As openPrevious.
    int32_t stepBack();
    int32_t fail(int32_t code);
    // The bytes of an entry the index did not look into, without the
    // leading user-data SEI the whole-file reader leaves out (the entry
    // follows); leftOut when that SEI is all the sample holds.
    static std::unique_ptr<uint8_t[]> withoutLeadingSei(QuickTime::QtSampleEntry& entry,
                                                        std::unique_ptr<uint8_t[]> bytes, bool& leftOut);

    Catalogue& catalogue_;
    int32_t cameraId_;
    std::shared_ptr<ScheduleTester> schedule_;
    RecordedFile file_;
    RecordedMovieIndex movie_;
    SampleReadAhead readAhead_;
    size_t cursor_ = 0;
    double seekTime_ = 0.0;  // seconds since 2001
    ReadDirection direction_ = ReadDirection::Forward;
    bool failed_ = false;
    // A sample that cannot be made is logged once per file.
    bool badEntryLogged_ = false;
};

}  // namespace QVLib::Recorder::Storage
