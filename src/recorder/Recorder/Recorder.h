// The facade of the recorder service: it owns the configuration tree, one
// recording graph per camera, the video folder manager, the event manager and
// the file-writer thread, opens the catalogue at start, and implements the
// interfaces through which the REST endpoints read and change the recorder.
//
// A camera runs exactly when the graph map holds a graph for its id. Its
// recording chain is: graph -> scheduled output stream -> movie file output
// stream -> file-writer thread -> files table.
//
// Threads: every operation runs on the recorder service thread (the thread
// that runs the I/O context), except stopAndWait, which is for a thread that
// holds the service loop outside run().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Event/EventManager.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/ThreadChecker.h"
#include "recorder/Recorder/Interfaces/IRecorderCameraStatus.h"
#include "recorder/Recorder/Interfaces/IRecorderCameraTypes.h"
#include "recorder/Recorder/Interfaces/IRecorderCameras.h"
#include "recorder/Recorder/Interfaces/IRecorderUsers.h"
#include "recorder/Recorder/Config/ConfigurationStore.h"
#include "recorder/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "recorder/Recorder/OutputStreams/ScheduledOutputStream.h"
#include "recorder/Recorder/Senders/Senders.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"

namespace boost::asio {
class io_context;
}

namespace QVLib::Network::InputStreams {
class InputStreamFactory;
using InputStreamFactoryPtr = std::shared_ptr<InputStreamFactory>;
}  // namespace QVLib::Network::InputStreams

namespace QVLib {
class DriverRegistry;
class ICameraDiscovery;
class Catalogue;
class DBBackupThread;
class FileWriterThread;
class FolderRemover;
class QVILocalAccessToken;
}  // namespace QVLib

namespace QVLib::Recorder::CRUD {
class IAutodetectCameras;
class ILiveImages;
class IMotionSearch;
class IRecEvents;
class IRecImage;
class IRecInfo;
class IRecSpaceUsed;
class IRecorderCloud;
class IRecorderCloudCamera;
class IRecorderCloudLink;
class IRecorderFtpAccounts;
class IRecorderMailAccounts;
class IRecorderMapInfo;
class IRecorderMotionPolygons;
class IRecorderPTZ;
class IRecorderSystemInfo;
class ISchedule;
class IStorage;
class MapInfo;
}  // namespace QVLib::Recorder::CRUD

namespace QVLib::Recorder {
class WrittenSamples;

class CameraClient;
class EventProcessor;
class ILiveSource;
class MediaOperations;
class MotionAreaOperations;
class PtzOperations;
class ScheduleOperations;
class StorageOperations;
class SystemOperations;
class UserStore;
class X264FileTranscoderQueue;
struct CameraStatus;

// One camera's recording graph as the recorder drives it.
class ICameraGraph {
  public:
    virtual ~ICameraGraph() = default;
    // Connects to the camera and starts recording into the graph's output.
    virtual void start() = 0;
    // Ends the connection and hands the current movie to the file writer.
    virtual void close() = 0;
    // Fills the connection report: the graph's result, -1 without a camera
    // client.
    virtual int getStatus(CameraStatus& status) = 0;
    // The live pictures, listeners and recent samples of the graph; null
    // when it offers none.
    virtual std::shared_ptr<ILiveSource> getLiveSource() { return nullptr; }
    // The graph's camera client; null when it has none (before start, after
    // close).
    virtual std::shared_ptr<CameraClient> getCameraClient() { return nullptr; }
};

// What one camera's recording graph is made from.
struct GraphParts {
    std::shared_ptr<boost::asio::io_context> io;
    std::shared_ptr<EventManager> eventManager;
    std::shared_ptr<EventProcessor> eventProcessor;
    AutoContainer camera;
    std::shared_ptr<Network::OutputStreams::ScheduledOutputStream> output;
    // The runtime's input-stream factory.
    Network::InputStreams::InputStreamFactoryPtr streams;
    // Where the recorded pictures lie once written (the file-writer thread's).
    std::shared_ptr<WrittenSamples> writtenSamples;
    // The recorder's clock.
    std::shared_ptr<IClock> clock = nullptr;
};

// The pieces the recorder builds cameras and their chains with. Each one
// left empty is the recorder factory's operation (RecorderFactory) or the
// recording graph (Graph); tests put doubles in their place.
struct RecorderComponents {
    // Builds a camera from the description in the Cameras collection, with a
    // new id; null when the description is refused.
    std::function<Container*(Container* cameras, Container* description, Container* schedules)> createCamera;
    // Every IP-camera driver's type name mapped to its display name.
    std::function<void(std::map<std::string, std::string>& types)> listCameraTypes;
    // A new camera's settings of that type: 0, or -1 for an unknown type.
    std::function<int(const std::string& typeName, CapabilityList& capabilities, Container* cameras)>
        getCameraType;
    // The camera's scheduled output stream around its movie output.
    std::function<std::shared_ptr<Network::OutputStreams::ScheduledOutputStream>(
        Container* camera, Container* schedules,
        std::shared_ptr<Network::OutputStreams::IOutputStream> movies)>
        createScheduledOutputStream;
    // The camera's event processor (push and e-mail); the mail account may
    // be null.
    std::function<std::shared_ptr<EventProcessor>(Container* camera, Container* schedules,
                                                  Container* mailAccount)>
        createEventProcessor;
    // The camera's recording graph; null when it cannot be made. Empty: the
    // recording graph (Graph).
    std::function<std::shared_ptr<ICameraGraph>(const GraphParts& parts)> createGraph;
};

class Recorder final : public CRUD::IRecorderCameras,
                       public CRUD::IRecorderCameraTypes,
                       public CRUD::IRecorderCameraStatus,
                       public CRUD::IRecorderUsers,
                       public std::enable_shared_from_this<Recorder> {
  public:
    // The catalogue file and its copy, in the database folder.
    static constexpr const char* kDatabaseFileName = "qvnvr.db";
    static constexpr const char* kBackupDatabaseFileName = "qvnvr2.db";
    static constexpr const char* kJournalSuffix = "-journal";
    static constexpr const char* kWalSuffix = "-wal";
    // An unreadable catalogue file is kept under this suffix (a number is
    // added when the name is taken) before a copy or a new one takes its
    // place.
    static constexpr const char* kDamagedSuffix = ".damaged";
    static constexpr int kMaxDamagedCopies = 20;
    // The folder of the map pictures, in the storage folder.
    static constexpr const char* kMapFolderName = "map";

    // The catalogue clean-up runs at start and then every 13 hours.
    static constexpr std::chrono::hours kDatabaseCleanupInterval{13};
    // Stopping waits this long at most for the movies in hand to be written
    // and catalogued.
    static constexpr std::chrono::milliseconds kStopDrainTimeout{15000};
    // How often stopping looks whether they are.
    static constexpr std::chrono::milliseconds kStopPollInterval{20};
    // A removed camera's events deleted in one turn of the service loop
    // (about 15 ms of work).
    static constexpr int kEventsDeletedPerTurn = 5000;

    // Results of the camera operations.
    static constexpr int kCameraNotFound = -1;
    static constexpr int kCameraRefused = -10;

    struct Options {
        // Event times and the computer's name; required.
        std::shared_ptr<IClock> clock;
        // The runtime's driver registry (it outlives the recorder): new
        // cameras, the camera type lists and the loaded configuration find
        // their drivers in it. When null the recorder keeps an empty one of
        // its own.
        DriverRegistry* drivers = nullptr;
        std::chrono::milliseconds databaseCleanupInterval = kDatabaseCleanupInterval;
        std::chrono::milliseconds stopDrainTimeout = kStopDrainTimeout;
        // The runtime's catalogue backup thread; when null the recorder keeps
        // one of its own, which makes only the last copy at stop.
        DBBackupThread* backupThread = nullptr;
        // The runtime's re-encoding queue, started at start; when null and
        // startTranscoderQueue is set, the recorder makes one of its own.
        std::shared_ptr<X264FileTranscoderQueue> transcoderQueue;
        // The runtime's input-stream factory, through which every camera's
        // graph opens its streams and requests. Needed by the recording
        // graph (a camera without it is not started); tests that put their
        // own graph in RecorderComponents may leave it empty.
        Network::InputStreams::InputStreamFactoryPtr streams;
        // The runtime's camera discovery, asked at each autodetection (it
        // may be made after the recorder starts); none when empty.
        std::function<std::shared_ptr<ICameraDiscovery>()> discovery;
        bool startTranscoderQueue = true;
        ConfigurationStore::Options configuration;
        VideoFolderManager::Options folders;
        // The uploads of finished movies (none when empty).
        Network::OutputStreams::QuickTimeFileOutputStream::Uploads uploads;
        Network::OutputStreams::MovieFileLimits movieLimits;
        // The senders of the cameras' motion notifications; none when null
        // (the event processors then send nothing).
        std::shared_ptr<IPushNotifier> pushNotifier;
        std::shared_ptr<IMailSender> mailSender;
        // Hands the first FTP account to the FTP upload thread (none when
        // empty).
        std::function<void(const FtpUploadSettings& settings)> startFtpUploader;
        // The recorder's Name; the computer's name when empty.
        std::string computerName;
        // Removes one pruned event picture folder on the picture remover's
        // thread; std::filesystem::remove_all when empty.
        std::function<void(const std::string& folder)> removePictureFolder;
    };

    // tlsFolder: where the service's TLS files live (kept for the push
    // server); configPath: "<base>/qv_storage/qvnvr.config"; storageFolder:
    // the service's "qv_storage" folder; catalogue: the runtime's (it
    // outlives the recorder), which the recorder opens and every part of it
    // reads and writes. Nothing is read or started here.
    Recorder(Catalogue& catalogue, std::shared_ptr<boost::asio::io_context> io, std::string tlsFolder,
             std::string configPath, std::string storageFolder, RecorderComponents components,
             Options options);
    Recorder(Catalogue& catalogue, std::shared_ptr<boost::asio::io_context> io, std::string tlsFolder,
             std::string configPath, std::string storageFolder, RecorderComponents components);
    ~Recorder() override;

    // Blocks until the event picture folders pruned so far are removed
    // (tests, and an orderly stop).
    void waitForPictureRemovals();

    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts the file writer, opens the catalogue, loads the configuration
    // and starts every camera, then the folder clean-up, the catalogue
    // clean-up and the re-encoding queue; logs "READY". Called once.
    void start(const std::string& databaseFolder, const std::string& applicationName);

    // Opens the catalogue from "qvnvr.db", else from its copy "qvnvr2.db",
    // else a new one; see the source for the order of the files.
    void openDatabases(const std::string& databaseFolder);

    // The catalogue clean-up; re-arms itself every databaseCleanupInterval.
    // Does nothing once cancelled (the timer was cancelled).
    void periodicDatabaseCleanup(bool cancelled = false);

    // Builds and starts the camera's recording chain.
    void startCamera(Container* camera);
    // Stops the camera's graph when it has one, starts the camera again and
    // saves. 0, or kCameraNotFound.
    int restartCamera(int cameraId);
    // The Id of every camera, in the collection's order.
    std::vector<int> getCameraIds() const;

    // Stops recording without losing what was received: every graph closes
    // (its current movie goes to the file writer), the movies in hand are
    // written and catalogued (within stopDrainTimeout), the file writer
    // stops, and only then the last catalogue backup is written. `done`
    // runs on the service thread when all that is over. Later calls only
    // add their `done`. Service thread, while the loop runs.
    void stop(std::function<void()> done);
    // The same for a thread that runs no loop at the moment (the service
    // loop has returned, or was never run): runs the I/O context on the
    // calling thread until stopping is over. Must not be called while
    // another thread runs the loop.
    void stopAndWait();
    bool isStopped() const { return state_ == State::Stopped; }

    // The configuration.
    int save();
    int getHttpPort() const { return config_.getHttpPort(); }
    int getHttpsPort() const { return config_.getHttpsPort(); }
    Container* getRoot() const { return config_.root(); }
    ConfigurationStore& getConfiguration() { return config_; }
    // The drivers this recorder's cameras are made with (any thread).
    DriverRegistry& drivers() const { return drivers_; }
    // The catalogue the recorder works on.
    Catalogue& catalogue() const { return catalogue_; }
    // The clock the recorder runs on, for what is made beside it.
    const std::shared_ptr<IClock>& clock() const { return clock_; }

    const std::shared_ptr<VideoFolderManager>& getVideoFolderManager() const { return folders_; }
    const std::shared_ptr<EventManager>& getEventManager() const { return eventManager_; }
    FileWriterThread& getFileWriterThread() { return *fileWriter_; }
    // The camera's movie output stream while it runs; null otherwise.
    std::shared_ptr<Network::OutputStreams::QuickTimeFileOutputStream> getMovieOutput(int cameraId) const;
    // The camera's graph; null when it has none.
    std::shared_ptr<ICameraGraph> getGraph(int cameraId) const;
    // The ids of cameras removed through the recorder in this run.
    const std::set<int>& getRemovedCameraIds() const { return removedCameraIds_; }

    // IRecorderCameras
    Container* getCameras() override;
    int addCamera(Container* description, std::vector<std::pair<std::string, std::string>>& details) override;
    int removeCamera(int cameraId) override;
    int updateCamera(Container* camera) override;

    // IRecorderCameraTypes
    void listCameraTypes(std::map<std::string, std::string>& types) override;
    int getCameraType(const std::string& typeName, CapabilityList& capabilities) override;
    int getCameraCapabilities(int cameraId, CapabilityList& capabilities, std::string& typeName) override;

    // IRecorderCameraStatus
    int getCameraStatus(int cameraId, CameraStatus& status) override;

    // IRecorderUsers, and the login check of the API front.
    AutoContainer listUsers() override;
    int addUser(Container* user) override;
    int removeUser(int userId) override;
    int updateUser(Container* user) override;
    AutoContainer authenticate(const std::string& name, const std::string& password);
    static std::string hashPassword(const std::string& password);
    // The user store itself, for the API's login check in steps.
    UserStore& userStore() { return *users_; }

    // The recorder's other interfaces, each served by a component that works
    // on this recorder's configuration, graphs and folders. An endpoint keeps
    // the reference for as long as it holds the recorder.
    CRUD::ILiveImages& liveImages();
    CRUD::IRecInfo& recInfo();
    CRUD::IRecImage& recImage();
    CRUD::IRecEvents& recEvents();
    CRUD::IRecorderSystemInfo& systemInfo();
    CRUD::IRecorderMailAccounts& mailAccounts();
    CRUD::IRecorderFtpAccounts& ftpAccounts();
    CRUD::IAutodetectCameras& autodetectCameras();
    CRUD::IRecorderCloud& cloud();
    CRUD::IRecorderCloudCamera& cloudCamera();
    CRUD::IRecorderCloudLink& cloudLink();
    QVILocalAccessToken& localAccessToken();
    CRUD::ISchedule& schedules();
    CRUD::IMotionSearch& motionSearch();
    CRUD::IStorage& storage();
    CRUD::IRecSpaceUsed& spaceUsed();
    CRUD::IRecorderPTZ& ptz();
    CRUD::IRecorderMotionPolygons& motionPolygons();
    CRUD::IRecorderMapInfo& maps();

  private:
    // One camera's chain pieces that the recorder keeps besides its graph.
    struct Chain {
        std::shared_ptr<Network::OutputStreams::QuickTimeFileOutputStream> movies;
        std::shared_ptr<Network::OutputStreams::ScheduledOutputStream> scheduled;
    };

    Container* findCamera(int cameraId) const;
    // Closes the camera's graph and drops it from the map; its movie output
    // is kept until its files in flight are written.
    void stopCameraGraph(int cameraId);
    // Closes every graph (a load failed, or the recorder stops).
    void stopAllGraphs();
    void recordCameraEvent(int cameraId, int32_t type);
    void removeDuplicateSchedules();
    void makeMapFolder();
    void armDatabaseCleanup();
    // Files handed to the writer thread whose completion has not run yet.
    int filesInFlight();
    void pollStop(std::chrono::steady_clock::time_point deadline);
    void finishStop();
    // cleanupCatalogue with the picture folders handed to pictureRemover_.
    void cleanupCatalogue();
    // Deletes a removed camera's events from before its removal, at most
    // kEventsDeletedPerTurn in one turn of the service loop: a camera may
    // have hundreds of thousands, and the loop serves the other cameras'
    // video between two turns.
    void deleteRemovedCameraEvents(int cameraId, uint64_t beforeTicks);
    DBBackupThread& backupThread() const;

    // Declared before everything that reads or writes it.
    Catalogue& catalogue_;
    // The backup thread when the options name none.
    std::unique_ptr<DBBackupThread> ownBackupThread_;
    std::string storageFolder_;
    std::string tlsFolder_;
    // Named in the cameras' notification e-mails.
    std::string applicationName_;
    std::shared_ptr<boost::asio::io_context> io_;
    RecorderComponents components_;
    Options options_;
    // The driver registry when the options name none.
    std::unique_ptr<DriverRegistry> ownDrivers_;
    DriverRegistry& drivers_;
    std::shared_ptr<IClock> clock_;
    // Made before and destroyed after every camera chain: the movie outputs
    // hand their files to it.
    std::unique_ptr<FileWriterThread> fileWriter_;
    // The catalogue clean-ups (after a camera is removed, and every 13 hours)
    // hand it the event picture folders to prune: up to 100,000 files each,
    // removed off the service thread.
    std::unique_ptr<FolderRemover> pictureRemover_;
    std::shared_ptr<EventManager> eventManager_;
    ConfigurationStore config_;
    std::shared_ptr<VideoFolderManager> folders_;
    std::map<int, std::shared_ptr<ICameraGraph>> graphs_;
    std::map<int, Chain> chains_;
    // Movie outputs of stopped cameras that may still have files in flight.
    std::vector<std::weak_ptr<Network::OutputStreams::QuickTimeFileOutputStream>> retiredMovies_;
    std::set<int> removedCameraIds_;
    std::unique_ptr<UserStore> users_;
    std::unique_ptr<MediaOperations> media_;
    std::unique_ptr<SystemOperations> system_;
    std::unique_ptr<ScheduleOperations> schedules_;
    std::unique_ptr<StorageOperations> storage_;
    std::unique_ptr<PtzOperations> ptz_;
    std::unique_ptr<MotionAreaOperations> motionAreas_;
    std::unique_ptr<CRUD::MapInfo> maps_;
    struct Timers;
    std::shared_ptr<Timers> timers_;
    // Created -> Started -> Stopping -> Stopped; a stop before the start
    // goes from Created to Stopping. start() works only from Created.
    enum class State { Created, Started, Stopping, Stopped };
    State state_ = State::Created;
    bool isStoppingOrStopped() const { return state_ == State::Stopping || state_ == State::Stopped; }
    // The service thread's entry points (stopAndWait moves the loop).
    Util::ThreadChecker serviceThread_;
    std::vector<std::function<void()>> stopDone_;
};

}  // namespace QVLib::Recorder
