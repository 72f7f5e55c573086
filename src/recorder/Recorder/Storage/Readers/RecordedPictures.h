// The recorded pictures of one camera over a stretch of time, for stepping
// through them one request at a time. The pictures read from the movie
// files are located, not held: the set keeps each picture's time and where
// its bytes lie (a few dozen bytes a picture), and reads one picture's bytes
// when it is asked for. A set of ten minutes of any camera therefore stays
// small, however many bytes its pictures take.
//
// update brings a set up to date with the catalogue. A movie is catalogued
// whole once it is closed, so while a stretch is being recorded the only
// change is new files at its end: those alone are read. Any other change of
// the stretch's files (a file removed, one catalogued out of order) reads
// the set again from the start.
//
// The stretch is read as the range reader reads it (FileReader): when no
// file overlaps it, the files after its start (up to FileReader::kLaterFiles)
// or failing those the last files before its end (up to
// FileReader::kEarlierFiles) are read instead, up to the end of the last of
// them. Sound is left out. A file that cannot be read is logged and passed
// over; so is each entry of which no picture can be made (logged once per
// file).
//
// Pictures can also be added as samples held in memory (add); a set is
// filled either that way or by update, not both.
//
// Threads: one thread at a time; update reads the catalogue, so it runs
// where the catalogue is used (the recorder service thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "recorder/Database/RecFileDB.h"

namespace QVLib::Recorder::Storage {

class RecordedPictures {
  public:
    RecordedPictures() = default;
    RecordedPictures(const RecordedPictures&) = delete;
    RecordedPictures& operator=(const RecordedPictures&) = delete;

    // Brings the set of the camera's stretch [startTicks, endTicks] up to
    // date with the catalogue, reading only the movie files it does not
    // hold yet (all of them for a new set or another stretch). Returns 0.
    int32_t update(Catalogue& catalogue, int32_t cameraId, uint64_t startTicks, uint64_t endTicks);

    // Appends a picture held in memory (JPEG or H.264; anything else is the
    // caller's to leave out).
    void add(const AutoVideoSample& sample);

    std::size_t size() const { return pictures_.size(); }
    bool empty() const { return pictures_.empty(); }
    // Time of the picture at index (< size), seconds since 2001-01-01.
    double timeAt(std::size_t index) const { return pictures_[index].time; }
    // Whether the picture at index (< size) is an H.264 sample.
    bool isH264(std::size_t index) const;
    // The picture at index (< size): the held sample, or its bytes read from
    // its movie file. Null when the file cannot be read any more (logged).
    AutoVideoSample read(std::size_t index) const;

    // Bytes the set takes in memory.
    uint64_t byteSize() const;
    // Movie files read since the set was made (each file's sample table is
    // read once; single pictures read by read() are not counted).
    uint64_t moviesRead() const { return moviesRead_; }

  private:
    struct Movie {
        uint64_t id = 0;
        std::string path;
        MediaTypePtr mediaType;
    };
    // The file of a held picture.
    static constexpr uint32_t kHeld = UINT32_MAX;
    struct Picture {
        double time = 0;
        // Index in files_, or kHeld.
        uint32_t file = kHeld;
        uint32_t size = 0;
        // Byte offset in the file, or the index in held_.
        uint64_t offset = 0;
    };

    void clear();
    // Indexes the pictures of one file up to the end of the stretch; false
    // once a picture lies beyond it.
    bool indexFile(const RecordedFile& file, double start, double end);

    // The stretch the set holds.
    int32_t cameraId_ = -1;
    uint64_t startTicks_ = 0;
    uint64_t endTicks_ = 0;
    // Catalogue ids of the files listed so far, in catalogue order, and
    // whether a picture beyond the end has been met (files after it hold
    // nothing of the stretch).
    std::vector<uint64_t> listed_;
    bool reachedEnd_ = false;
    std::vector<Movie> files_;
    std::vector<Picture> pictures_;
    std::vector<AutoVideoSample> held_;
    uint64_t heldBytes_ = 0;
    uint64_t moviesRead_ = 0;
};

}  // namespace QVLib::Recorder::Storage
