// The viewer's shared things, made once by the program and handed down to
// whatever needs them: the preferences held for the run, the tiles' display
// switches, the folders exported pictures and movies go to, the notification
// centre, the audio output, the thumbnail loader, the log with its alerts,
// the clock, the owner of the viewer's worker threads and what the viewer
// knows of itself (the application information record). Nothing of
// the viewer reaches a process-wide instance of any of them, so two viewers
// (or two tests) in one process never share one.
//
// Threads: main thread only; the clock may be read, and the log written,
// from any thread.
#pragma once

#include <memory>

#include <QString>
#include <QVariantMap>

#include "QVLib/Util/Clock.h"
#include "media/Graphs/AudioSink.h"
#include "platform/core/Notifications.h"
#include "viewer/context/work/BackgroundWork.h"
#include "viewer/log/Logger.h"
#include "viewer/support/AppInformation.h"

namespace Bridge {
class QVEventThumbnailLoader;
}

namespace Viewer {

// Where the viewer writes what the user exports; each ends in a separator,
// and is empty until the application has made the folder.
struct ViewerFolders {
    QString pictures;  // camera pictures saved with the servers, snapshots
    QString movies;    // exported movies and tile clips
};

// The tiles' display switches: scale the picture to fill the tile, show the
// camera's name, show the picture's time stamp. The preferences sheet sets
// them and posts the change on the context's notification centre; the
// document settings save them under the keys below.
struct TileDisplaySwitches {
    static constexpr const char* kFitsInWindowKey = "FitsInWindow";
    static constexpr const char* kShowCameraNameKey = "ShowCameraName";
    static constexpr const char* kShowTimeStampKey = "ShowTimeStamp";

    bool fill = false;
    bool cameraName = false;
    bool timestamp = false;

    QVariantMap toDict() const;
    // The switches the dictionary names, the others as they are.
    void loadFromDict(const QVariantMap& dict);
    bool operator==(const TileDisplaySwitches&) const = default;
};

struct ViewerContext {
    // `clock` is the program's one clock; a test passes a manual one.
    explicit ViewerContext(std::shared_ptr<QVLib::IClock> clock) : clock(std::move(clock)) {}
    ViewerContext(const ViewerContext&) = delete;
    ViewerContext& operator=(const ViewerContext&) = delete;

    std::shared_ptr<QVLib::IClock> clock;
    // Where the viewer's alerts go and its error report comes from; the
    // program gives it the sink every log line ends in.
    const std::shared_ptr<Logger> log = Logger::create();
    // Every worker thread of the viewer; quitting waits here for what is
    // still being written. After the log, so it goes first and may still
    // log what it leaves running.
    const std::shared_ptr<BackgroundWork> background = std::make_shared<BackgroundWork>();
    ViewerSettings settings;
    TileDisplaySwitches display;
    ViewerFolders folders;
    Platform::NotificationCenter notifications;
    // The output camera audio plays through; none: tiles play no sound.
    QVLib::AudioSinkFactory audioSinks;
    std::shared_ptr<Bridge::QVEventThumbnailLoader> thumbnails;
    // The application information record (buildAppInfo); none: every text
    // of it is empty.
    QVLib::AutoContainer appInfo;

    AppInformation appInformation() const { return AppInformation(appInfo.get()); }
};

}  // namespace Viewer
