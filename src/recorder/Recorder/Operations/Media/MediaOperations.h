// The recorder's live and recorded media operations: live pictures and live
// listeners of a camera's graph, recorded stretches, recorded video read
// into a streamer, the removal of recordings, schedule testers, the graph's
// recent samples, and the event lists, pictures and user events.
//
// Each operation is a thin step over the camera's graph (through the
// facade's lookup), the configuration's Cameras and Schedules collections,
// the catalogue tables or the storage readers.
//
// Threads: every operation runs on the recorder service thread; the readers
// it returns and the listeners it fills are used there too.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "recorder/Recorder/Interfaces/ILiveImages.h"
#include "recorder/Recorder/Interfaces/IRecEvents.h"
#include "recorder/Recorder/Interfaces/IRecImage.h"
#include "recorder/Recorder/Interfaces/IRecInfo.h"
#include "recorder/Recorder/Operations/Media/ILiveSource.h"
#include "recorder/Database/Catalogue.h"

namespace QVLib::Recorder {

class VideoFolderManager;

class MediaOperations final : public CRUD::ILiveImages,
                              public CRUD::IRecInfo,
                              public CRUD::IRecImage,
                              public CRUD::IRecEvents {
  public:
    // A camera without a recording graph.
    static constexpr int kNoGraph = -1;
    // No video folder manager to delete recordings with.
    static constexpr int kNoFolderManager = -2;
    // Most events one list request gives (each way: first or newest).
    static constexpr int kMaxEventsPerRequest = 10000;
    static constexpr const char* kUnknownCameraName = "unknown";

    struct Hooks {
        // The configuration root; loading replaces it, so it is asked each
        // time. Required.
        std::function<Container*()> root;
        // The running graph of a camera; null when the camera has none.
        std::function<std::shared_ptr<ILiveSource>(int cameraId)> liveSource;
        // The video folder manager that removes recordings.
        std::function<std::shared_ptr<VideoFolderManager>()> folders;
    };

    // std::invalid_argument without a root getter.
    // Reads recordings and events from the catalogue, which outlives it.
    MediaOperations(Catalogue& catalogue, Hooks hooks);

    // ILiveImages
    int getLiveImage(int cameraId, AutoVideoSample& out, unsigned width, unsigned height, unsigned quality,
                     float scale) override;
    int addLiveListener(int cameraId, const std::shared_ptr<ILiveVideoDelegate>& listener) override;
    int removeLiveListener(int cameraId, const std::shared_ptr<ILiveVideoDelegate>& listener) override;

    // IRecInfo
    int getRecordedSegments(int cameraId, Time start, Time end,
                            std::vector<CRUD::RecordedInterval>& out) override;
    int getOldestRecording(int cameraId, CRUD::RecordedInterval& out) override;

    // IRecImage
    void readRecordedVideo(std::shared_ptr<ILiveVideoDelegate> sink, int cameraId, Time start,
                           Time end) override;
    int readRecordedPictures(Storage::RecordedPictures& pictures, int cameraId, Time start,
                             Time end) override;
    int listRecordedFiles(int cameraId, Time start, Time end,
                          std::vector<CRUD::RecordedFileRef>& out) override;
    int deleteRecordings(int cameraId, Time start, Time end) override;
    std::shared_ptr<ScheduleTester> getScheduleTester(int scheduleId) override;
    std::shared_ptr<Storage::IPullFileReader> getLiveOutputReader(int cameraId, Time start) override;

    // IRecEvents
    int getEventImage(int eventId, AutoVideoSample& out) override;
    int getEventsFromId(int firstId, int count, bool withRects, std::vector<EventRecord>& out) override;
    int getCameraEvents(int cameraId, Time start, Time end, int count, bool withRects,
                        std::vector<EventRecord>& out) override;
    int raiseCameraEvent(int cameraId, int type) override;
    std::string getCameraName(int cameraId) override;

    // A count limited to kMaxEventsPerRequest either way.
    static int clampEventCount(int count);

  private:
    Catalogue& catalogue_;
    std::shared_ptr<ILiveSource> findSource(int cameraId) const;
    Container* findCamera(int cameraId) const;

    Hooks hooks_;
};

}  // namespace QVLib::Recorder
