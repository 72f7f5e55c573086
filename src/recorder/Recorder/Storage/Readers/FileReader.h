// Reads every stored video sample of a camera over a stretch of time, at
// once, into a sink: the recorded-picture and export requests use it.
//
// When no file overlaps the stretch, the files after its start (up to 20) or
// failing those the last files before its end (up to 5) are read instead, up
// to the end of the last of them.
//
// One movie file is held in memory at a time. A file that cannot be read is
// logged and passed over; nothing is deleted. Entries of which no picture
// can be made are passed over, logged once per file. Sound is passed over
// too unless the caller asks for it (an export carries it).
//
// Threads: recorder service thread; the constructor does the whole reading
// before it returns (the callers bound the stretch).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QVLib/Container/VideoSample.h"
#include "recorder/Database/RecFileDB.h"

namespace QVLib::Recorder::Storage {

// Receives the samples of a FileReader, then the end.
class IRecordedSampleSink {
  public:
    virtual ~IRecordedSampleSink() = default;
    virtual void onRecordedSample(const AutoVideoSample& sample) = 0;
    virtual void onRecordedEnd() = 0;
};

// A sink that hands on to a live-sample listener (onLiveSample, onEOS), as
// the streamers that collect a stretch are.
template <class Listener>
class ListenerSampleSink final : public IRecordedSampleSink {
  public:
    explicit ListenerSampleSink(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}
    void onRecordedSample(const AutoVideoSample& sample) override { listener_->onLiveSample(sample); }
    void onRecordedEnd() override { listener_->onEOS(); }

  private:
    std::shared_ptr<Listener> listener_;
};

template <class Listener>
std::shared_ptr<IRecordedSampleSink> makeListenerSampleSink(std::shared_ptr<Listener> listener) {
    return std::make_shared<ListenerSampleSink<Listener>>(std::move(listener));
}

// Whether a FileReader hands on the sound of the recordings besides the
// pictures.
enum class RecordedAudio { kSkip, kInclude };

class FileReader {
  public:
    // Files read when none overlaps the stretch: after its start, else
    // before its end.
    static constexpr int kLaterFiles = 20;
    static constexpr int kEarlierFiles = 5;
    // A sample this much before the start still belongs to the stretch.
    static constexpr double kStartSlackSeconds = 0.5;

    // Reads the stretch [startTicks, endTicks] of the camera into the sink
    // (not null) and calls its end before returning. With kInclude the
    // sound samples come in time order among the pictures.
    FileReader(Catalogue& catalogue, std::shared_ptr<IRecordedSampleSink> sink, int32_t cameraId,
               uint64_t startTicks, uint64_t endTicks, RecordedAudio audio = RecordedAudio::kSkip);
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

  private:
    void listFiles(Catalogue& catalogue);
    // Serves the file's samples; false once a sample lies beyond the end.
    bool serveFile(const RecordedFile& file);

    std::shared_ptr<IRecordedSampleSink> sink_;
    int32_t cameraId_;
    uint64_t startTicks_;
    uint64_t endTicks_;
    RecordedAudio audio_;
    RecordedFileList files_;
};

}  // namespace QVLib::Recorder::Storage
