#include "recorder/Recorder/Recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Event/EventRecord.h"
#include "QVLib/Util/ComputerName.h"
#include "QVLib/Util/File.h"
#include "QVLib/Util/FileSystem.h"
#include "QVLib/Util/FolderRemover.h"
#include "QVLib/Util/Log.h"
#include "recorder/Database/DBBackupThread.h"
#include "recorder/Database/CatalogueCleanup.h"
#include "recorder/Database/DBEvent.h"
#include "recorder/Database/Database.h"
#include "recorder/MovieFiles/FileWriterThread.h"
#include "recorder/Recorder/Graph/CameraStatus.h"
#include "recorder/Recorder/Graph/EventProcessor.h"
#include "recorder/Recorder/Factory/RecorderFactory.h"
#include "recorder/Recorder/Graph/Graph.h"
#include "recorder/Recorder/Operations/Media/ILiveSource.h"
#include "recorder/Recorder/Operations/Media/MediaOperations.h"
#include "recorder/Recorder/Operations/MotionAreaOperations.h"
#include "recorder/Recorder/Operations/PtzOperations.h"
#include "recorder/Recorder/Operations/ScheduleOperations.h"
#include "recorder/Recorder/Operations/StorageOperations.h"
#include "recorder/Recorder/Operations/System/SystemOperations.h"
#include "recorder/Recorder/Map/MapInfo.h"
#include "recorder/Recorder/Interfaces/SaveResult.h"
#include "recorder/Recorder/Users/UserStore.h"
#include "recorder/Transcoding/X264FileTranscoderQueue.h"

namespace QVLib::Recorder {

using Network::OutputStreams::QuickTimeFileOutputStream;

namespace {

// The events table as the event manager's store.
class CatalogueEventStore final : public IEventStore {
  public:
    explicit CatalogueEventStore(Catalogue& catalogue) : catalogue_(catalogue) {}
    int insert(int32_t device, uint64_t startTicks, int32_t type, const std::optional<std::string>& overlay,
               int32_t& outId) override {
        int id = 0;
        const int rc = catalogue_.events().insertEvent(device, startTicks, type, overlay, id);
        if (rc == 0) outId = id;
        return rc;
    }
    int saveImage(int32_t eventId, const VideoSample* jpeg) override {
        return catalogue_.events().saveImage(eventId, jpeg);
    }

  private:
    Catalogue& catalogue_;
};

std::string joinPath(const std::string& folder, const char* name) {
    return (std::filesystem::path(folder) / name).string();
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The whole file; empty when it is missing or cannot be read.
std::vector<uint8_t> readWhole(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (File::readFile(path, bytes) != 0) bytes.clear();
    return bytes;
}

// One catalogue file with its journal and write-ahead log, as read before
// SQLite opened it.
struct CatalogueBytes {
    std::vector<uint8_t> main;
    std::vector<uint8_t> journal;
    std::vector<uint8_t> wal;
};

CatalogueBytes readCatalogue(const std::string& path) {
    CatalogueBytes bytes;
    bytes.journal = readWhole(path + Recorder::kJournalSuffix);
    bytes.wal = readWhole(path + Recorder::kWalSuffix);
    bytes.main = readWhole(path);
    return bytes;
}

int syncFolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

// Puts the bytes in place of the file: a new file beside it (mode 0600),
// synced and renamed over it, so the file is whole at every instant. Empty
// bytes delete the file instead. 0 or the errno (logged).
int replaceFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            const int rc = errno;
            logError(__FILE__, __LINE__, "delete catalogue file",
                     std::string(std::strerror(rc)) + " " + path);
            return rc;
        }
        return 0;
    }
    const std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    int rc = fd < 0 ? errno : 0;
    size_t done = 0;
    while (rc == 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            rc = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (rc == 0 && ::fsync(fd) != 0) rc = errno;
    if (fd >= 0 && ::close(fd) != 0 && rc == 0) rc = errno;
    if (rc == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) rc = errno;
    if (rc != 0) {
        ::unlink(temporary.c_str());
        logError(__FILE__, __LINE__, "write catalogue file", std::string(std::strerror(rc)) + " " + path);
        return rc;
    }
    syncFolderOf(path);
    return 0;
}

// Writes the three files of a catalogue under path.
int writeCatalogue(const std::string& path, const CatalogueBytes& bytes) {
    int rc = replaceFile(path + Recorder::kJournalSuffix, bytes.journal);
    if (const int walRc = replaceFile(path + Recorder::kWalSuffix, bytes.wal); rc == 0) rc = walRc;
    if (const int mainRc = replaceFile(path, bytes.main); rc == 0) rc = mainRc;
    return rc;
}

// Moves a catalogue file that cannot be used, with its journal and
// write-ahead log, to the first free "<path>.damaged[.n]" name, so a later
// look (or a repair) still has it. A journal or log that opening the file
// consumed is written there from the bytes read before. True when nothing of
// it is left under path (or there was nothing).
bool keepDamaged(const std::string& path, const CatalogueBytes& before) {
    if (!pathExists(path) && !pathExists(path + Recorder::kJournalSuffix) &&
        !pathExists(path + Recorder::kWalSuffix))
        return true;
    std::string aside;
    for (int n = 0; n < Recorder::kMaxDamagedCopies && aside.empty(); ++n) {
        std::string name = path + Recorder::kDamagedSuffix;
        if (n > 0) name += "." + std::to_string(n);
        if (!pathExists(name) && !pathExists(name + Recorder::kJournalSuffix) &&
            !pathExists(name + Recorder::kWalSuffix))
            aside = name;
    }
    if (aside.empty()) {
        logError(__FILE__, __LINE__, "keep damaged catalogue", "no free name beside " + path);
        return false;
    }
    bool ok = true;
    const std::pair<const char*, const std::vector<uint8_t>*> parts[] = {
        {Recorder::kJournalSuffix, &before.journal}, {Recorder::kWalSuffix, &before.wal}, {"", &before.main}};
    for (const auto& [suffix, bytes] : parts) {
        const std::string from = path + suffix;
        const std::string to = aside + suffix;
        if (pathExists(from)) {
            if (::rename(from.c_str(), to.c_str()) != 0) {
                logError(__FILE__, __LINE__, "keep damaged catalogue",
                         std::string(std::strerror(errno)) + " " + from);
                ok = false;
            }
        } else if (!bytes->empty() && replaceFile(to, *bytes) != 0) {
            ok = false;
        }
    }
    if (ok) logError(__FILE__, __LINE__, "damaged catalogue kept as", aside);
    syncFolderOf(path);
    return ok;
}

// The recording graph as the recorder drives it.
class GraphAdapter final : public ICameraGraph {
  public:
    explicit GraphAdapter(std::shared_ptr<Graph> graph) : graph_(std::move(graph)) {}
    void start() override { graph_->start(); }
    void close() override { graph_->close(); }
    int getStatus(CameraStatus& status) override { return graph_->getStatus(status); }
    std::shared_ptr<ILiveSource> getLiveSource() override { return makeLiveSource(graph_); }
    std::shared_ptr<CameraClient> getCameraClient() override { return graph_->getCameraClient(); }

  private:
    std::shared_ptr<Graph> graph_;
};

std::shared_ptr<ICameraGraph> makeRecordingGraph(const GraphParts& parts) {
    GraphOptions options;
    options.streams = parts.streams;
    options.writtenSamples = parts.writtenSamples;
    options.clock = parts.clock;
    return std::make_shared<GraphAdapter>(std::make_shared<Graph>(
        parts.io, parts.eventManager, parts.eventProcessor, parts.camera, parts.output, std::move(options)));
}

}  // namespace

struct Recorder::Timers {
    explicit Timers(boost::asio::io_context& io) : cleanup(io), stopPoll(io) {}
    boost::asio::steady_timer cleanup;
    boost::asio::steady_timer stopPoll;
    Recorder* owner = nullptr;
};

Recorder::Recorder(Catalogue& catalogue, std::shared_ptr<boost::asio::io_context> io, std::string tlsFolder,
                   std::string configPath, std::string storageFolder, RecorderComponents components,
                   Options options)
    : catalogue_(catalogue),
      storageFolder_(std::move(storageFolder)),
      tlsFolder_(std::move(tlsFolder)),
      io_(std::move(io)),
      components_(std::move(components)),
      options_(std::move(options)),
      ownDrivers_(options_.drivers ? nullptr : std::make_unique<DriverRegistry>()),
      drivers_(options_.drivers ? *options_.drivers : *ownDrivers_),
      clock_(QVLib::requireClock(options_.clock, "Recorder")),
      fileWriter_(std::make_unique<FileWriterThread>(io_)),
      pictureRemover_(std::make_unique<FolderRemover>(options_.removePictureFolder)),
      eventManager_(std::make_shared<EventManager>()),
      config_(std::move(configPath), storageFolder_,
              ConfigurationStore::Hooks{[this] { backupThread().requestBackup(); },
                                        [this](Container* camera) { startCamera(camera); },
                                        // A load that failed half way: its cameras' graphs go with
                                        // the tree.
                                        [this] { stopAllGraphs(); },
                                        [this](const FtpUploadSettings& settings) {
                                            if (options_.startFtpUploader)
                                                options_.startFtpUploader(settings);
                                        }},
              options_.configuration, &drivers_),
      timers_(std::make_shared<Timers>(*io_)) {
    timers_->owner = this;
    if (!options_.backupThread) ownBackupThread_ = std::make_unique<DBBackupThread>(catalogue_);
    // What the caller leaves out is the recorder factory's and the graph's.
    DriverRegistry* const drivers = &drivers_;
    if (!components_.createCamera)
        components_.createCamera = [drivers](Container* cameras, Container* description,
                                             Container* schedules) {
            return RecorderFactory::createCamera(*drivers, cameras, description, schedules);
        };
    if (!components_.listCameraTypes)
        components_.listCameraTypes = [drivers](std::map<std::string, std::string>& types) {
            RecorderFactory::listCameraTypes(*drivers, types);
        };
    if (!components_.getCameraType)
        components_.getCameraType = [drivers](const std::string& typeName, CapabilityList& capabilities,
                                              Container* cameras) {
            return RecorderFactory::getCameraType(*drivers, cameras, typeName, capabilities);
        };
    if (!components_.createScheduledOutputStream)
        components_.createScheduledOutputStream = &RecorderFactory::createScheduledOutputStream;
    if (!components_.createEventProcessor)
        components_.createEventProcessor = [this](Container* camera, Container* schedules,
                                                  Container* mailAccount) {
            return RecorderFactory::createEventProcessor(camera, schedules, options_.pushNotifier,
                                                         options_.mailSender, AutoContainer(mailAccount),
                                                         applicationName_);
        };
    if (!components_.createGraph) components_.createGraph = &makeRecordingGraph;
    eventManager_->setEventStore(std::make_shared<CatalogueEventStore>(catalogue_));
    users_ = std::make_unique<UserStore>(
        [this]() -> Container* { return config_.root()->getNamedChild(ContainerType::Users); },
        [this] { return save(); });

    // The other interfaces work on the tree the store holds at the time of
    // each call: loading replaces the root.
    const ConfigurationRoot root = [this]() -> Container* { return config_.root(); };
    const auto saveConfiguration = [this] { return save(); };
    media_ = std::make_unique<MediaOperations>(
        catalogue_, MediaOperations::Hooks{root,
                                           [this](int cameraId) -> std::shared_ptr<ILiveSource> {
                                               const std::shared_ptr<ICameraGraph> graph = getGraph(cameraId);
                                               return graph ? graph->getLiveSource() : nullptr;
                                           },
                                           [this] { return folders_; }});
    SystemOperations::Hooks system;
    system.root = root;
    system.save = [this] { return save(); };
    system.setPorts = [this](std::optional<int> httpPort, std::optional<int> httpsPort) {
        const int rc = config_.setPorts(httpPort, httpsPort);
        // Ports that could not be written answer as every other unsaved change.
        return rc == ConfigurationStore::kPortsSaveFailed ? CRUD::kNotSaved : rc;
    };
    system.importOldInstallation = [this] { return config_.importOldInstallation(); };
    system.startFtpUploader = [this](const Container* account) { config_.startFtpUploader(account); };
    // No cloud endpoint in this system: cloudEndpoint stays empty.
    system.clock = clock_;
    system.discovery = options_.discovery;
    system_ = std::make_unique<SystemOperations>(std::move(system));
    schedules_ = std::make_unique<ScheduleOperations>(root, saveConfiguration);
    storage_ = std::make_unique<StorageOperations>(
        catalogue_, root, [this] { return folders_.get(); }, clock_);
    ptz_ = std::make_unique<PtzOperations>(root, [this](int cameraId) -> std::shared_ptr<CameraClient> {
        const std::shared_ptr<ICameraGraph> graph = getGraph(cameraId);
        return graph ? graph->getCameraClient() : nullptr;
    });
    motionAreas_ = std::make_unique<MotionAreaOperations>(
        root, [this](int cameraId) { return restartCamera(cameraId); });
    maps_ = std::make_unique<CRUD::MapInfo>(root, saveConfiguration);
}

Recorder::Recorder(Catalogue& catalogue, std::shared_ptr<boost::asio::io_context> io, std::string tlsFolder,
                   std::string configPath, std::string storageFolder, RecorderComponents components)
    : Recorder(catalogue, std::move(io), std::move(tlsFolder), std::move(configPath),
               std::move(storageFolder), std::move(components), Options{}) {}

Recorder::~Recorder() {
    // The queued picture folders are removed before the remover's thread
    // ends (its destructor finishes them).
    pictureRemover_.reset();
    timers_->owner = nullptr;
    timers_->cleanup.cancel();
    timers_->stopPoll.cancel();
    // The chains hand their last movies to the writer, which is still there.
    graphs_.clear();
    chains_.clear();
    fileWriter_->stop();
}

void Recorder::cleanupCatalogue() {
    QVLib::cleanupCatalogue(catalogue_, getCameraIds(), [this](std::vector<std::string> folders) {
        pictureRemover_->remove(std::move(folders));
    });
}

void Recorder::deleteRemovedCameraEvents(int cameraId, uint64_t beforeTicks) {
    bool moreLeft = false;
    if (const int rc = catalogue_.events().deleteSomeEventsBefore(cameraId, beforeTicks,
                                                                  kEventsDeletedPerTurn, moreLeft);
        rc != 0) {
        logError(__FILE__, __LINE__, "events of a removed camera not deleted", rc);
        return;
    }
    if (!moreLeft) return;
    std::weak_ptr<Timers> weak = timers_;
    boost::asio::post(*io_, [weak, cameraId, beforeTicks] {
        const std::shared_ptr<Timers> timers = weak.lock();
        if (!timers || !timers->owner) return;
        timers->owner->deleteRemovedCameraEvents(cameraId, beforeTicks);
    });
}

void Recorder::waitForPictureRemovals() {
    pictureRemover_->wait();
}

DBBackupThread& Recorder::backupThread() const {
    return options_.backupThread ? *options_.backupThread : *ownBackupThread_;
}

void Recorder::start(const std::string& databaseFolder, const std::string& applicationName) {
    SlowOperationTimer slow(__FILE__, __LINE__, "Recorder::start");
    if (state_ != State::Created) {
        logError(__FILE__, __LINE__, "Recorder::start", "already started");
        return;
    }
    state_ = State::Started;
    applicationName_ = applicationName;

    fileWriter_->start();
    // There is no push or cloud service in this system: the event manager
    // gets no uploader and no push manager is made.

    config_.setRoot(Container::create());
    VideoFolderManager::Options folderOptions = options_.folders;
    if (!folderOptions.clock) folderOptions.clock = clock_;
    folders_ = std::make_shared<VideoFolderManager>(
        catalogue_, AutoContainer(config_.root()->getNamedChild(ContainerType::Cameras)), io_,
        applicationName, storageFolder_, folderOptions);
    config_.setVideoFolderManager(folders_);

    openDatabases(databaseFolder);
    // Reads (or makes) the configuration and starts every camera. It may
    // replace the root: nothing of the old one is kept.
    config_.load();

    Container* root = config_.root();
    std::string name = options_.computerName.empty() ? getComputerName() : options_.computerName;
    if (name.empty()) name = "local";
    root->setParam(ParamName::Name, name);
    root->setParamInt(ParamName::V, ConfigurationStore::kCurrentVersion);
    root->getNamedChild(ContainerType::Users);
    // The cameras are known before the folder clean-up starts, so it never
    // takes a configured camera's folder for an unknown one.
    folders_->setCameras(AutoContainer(root->getNamedChild(ContainerType::Cameras)));
    removeDuplicateSchedules();
    makeMapFolder();

    // The locations (from the catalogue or the default one) and the cameras
    // are known now; the first clean-up pass re-indexes movie files without
    // a catalogue row before it deletes anything.
    folders_->start();
    periodicDatabaseCleanup(false);

    if (options_.startTranscoderQueue) {
        std::shared_ptr<X264FileTranscoderQueue> queue =
            options_.transcoderQueue ? options_.transcoderQueue : X264FileTranscoderQueue::create();
        if (!options_.transcoderQueue) options_.transcoderQueue = queue;
        queue->start(io_);
    }
    logError(__FILE__, __LINE__, "READY", applicationName);
}

void Recorder::openDatabases(const std::string& databaseFolder) {
    SlowOperationTimer slow(__FILE__, __LINE__, "Recorder::openDatabases");
    if (const std::error_code ec = Util::FileSystem::createDirectories(databaseFolder))
        logError(__FILE__, __LINE__, "create database folder", databaseFolder + ": " + ec.message());
    const std::string mainPath = joinPath(databaseFolder, kDatabaseFileName);
    const std::string backupPath = joinPath(databaseFolder, kBackupDatabaseFileName);

    const CatalogueBytes mainBytes = readCatalogue(mainPath);
    logError(__FILE__, __LINE__, "database", mainPath + " " + std::to_string(mainBytes.main.size()));
    int rc = -1;
    if (!mainBytes.main.empty() && (rc = Database::create(catalogue_, mainPath)) == 0) {
        // The copy follows the file as it was read.
        writeCatalogue(backupPath, mainBytes);
        return;
    }

    const CatalogueBytes backupBytes = readCatalogue(backupPath);
    int backupRc = -1;
    if (!backupBytes.main.empty() && (backupRc = Database::create(catalogue_, backupPath)) == 0) {
        logError(__FILE__, __LINE__, "falling back to the backup database",
                 backupPath + " " + std::to_string(backupBytes.main.size()));
        // The unusable main file is kept aside before the copy takes its
        // place; when it cannot be, the catalogue stays on the copy.
        if (!mainBytes.main.empty() && !keepDamaged(mainPath, mainBytes)) {
            logError(__FILE__, __LINE__, "catalogue stays on the backup database", backupPath);
            return;
        }
        if (writeCatalogue(mainPath, backupBytes) != 0) {
            logError(__FILE__, __LINE__, "catalogue stays on the backup database", backupPath);
            return;
        }
        Database::setDatabasePath(catalogue_, mainPath);
        return;
    }

    logError(__FILE__, __LINE__, "creating new database", mainBytes.main.empty() ? backupRc : rc);
    // Neither file is usable. Both are kept aside (the copy would be
    // overwritten at the next start): the recordings are re-indexed from the
    // folders, and the old rows stay within reach.
    std::string newPath = mainPath;
    if (!mainBytes.main.empty() && !keepDamaged(mainPath, mainBytes)) newPath = mainPath + ".new";
    if (newPath == mainPath) {
        // An empty main file, or its empty journal and log, hold nothing.
        replaceFile(mainPath + kJournalSuffix, {});
        replaceFile(mainPath + kWalSuffix, {});
        replaceFile(mainPath, {});
    }
    if (!backupBytes.main.empty()) keepDamaged(backupPath, backupBytes);
    if (const int createRc = Database::create(catalogue_, newPath); createRc != 0)
        logError(__FILE__, __LINE__, "create new database failed", createRc);
    config_.initDefaultVideoStorageFolder();
}

void Recorder::periodicDatabaseCleanup(bool cancelled) {
    if (cancelled || isStoppingOrStopped()) return;
    cleanupCatalogue();
    armDatabaseCleanup();
}

void Recorder::armDatabaseCleanup() {
    timers_->cleanup.expires_after(options_.databaseCleanupInterval);
    std::weak_ptr<Timers> weak = timers_;
    timers_->cleanup.async_wait([weak](const boost::system::error_code& ec) {
        const std::shared_ptr<Timers> timers = weak.lock();
        if (!timers || !timers->owner) return;
        timers->owner->periodicDatabaseCleanup(static_cast<bool>(ec));
    });
}

int Recorder::save() {
    return config_.save();
}

Container* Recorder::findCamera(int cameraId) const {
    Container* cameras = config_.root()->findNamedChild(ContainerType::Cameras);
    return cameras ? cameras->findChild(ParamName::Id, cameraId) : nullptr;
}

std::vector<int> Recorder::getCameraIds() const {
    std::vector<int> ids;
    if (Container* cameras = config_.root()->findNamedChild(ContainerType::Cameras))
        for (const Container* camera : cameras->getChildren())
            ids.push_back(camera->getParamInt(ParamName::Id, Inherit::No));
    return ids;
}

void Recorder::startCamera(Container* camera) {
    if (!camera) return;
    if (isStoppingOrStopped()) {
        logError(__FILE__, __LINE__, "startCamera", "recorder stopped");
        return;
    }
    camera->removeAllChildren();
    const int cameraId = camera->getParamInt(ParamName::Id, Inherit::No);
    const std::string cameraName = camera->getParam(ParamName::Name, Inherit::No);
    const int32_t ftpMode = camera->getParamInt(ParamName::FtpUpload, Inherit::No);
    const int32_t cloudMode = camera->getParamInt(ParamName::CloudUploadMode, Inherit::No);

    std::shared_ptr<QuickTimeFileOutputStream> movies =
        QuickTimeFileOutputStream::create(catalogue_, cameraId, ftpMode, cloudMode, folders_,
                                          fileWriter_.get(), options_.uploads, options_.movieLimits);
    if (!movies) {
        logError(__FILE__, __LINE__, "startCamera: no movie output", cameraName);
        return;
    }
    Container* root = config_.root();
    Container* schedules = root->getNamedChild(ContainerType::Schedules);
    std::shared_ptr<Network::OutputStreams::ScheduledOutputStream> scheduled;
    if (components_.createScheduledOutputStream)
        scheduled = components_.createScheduledOutputStream(camera, schedules, movies);
    if (!scheduled) {
        logError(__FILE__, __LINE__, "startCamera: no scheduled output", cameraName);
        return;
    }
    Container* mailAccounts = root->findNamedChild(ContainerType::MailAccounts);
    Container* mailAccount = mailAccounts ? mailAccounts->getChild(0) : nullptr;
    std::shared_ptr<EventProcessor> processor;
    if (components_.createEventProcessor)
        processor = components_.createEventProcessor(camera, schedules, mailAccount);

    IHttpApi* api = camera->getApi();
    if (!api) {
        logError(__FILE__, __LINE__, "missing API", cameraName);
        return;
    }
    logError(__FILE__, __LINE__, "start camera", api->getTypeName() + " " + std::to_string(cameraId));
    std::shared_ptr<ICameraGraph> graph;
    try {
        graph = components_.createGraph(GraphParts{io_, eventManager_, processor, AutoContainer(camera),
                                                   scheduled, options_.streams, fileWriter_->writtenSamples(),
                                                   clock_});
    } catch (const std::invalid_argument& e) {
        // A chain the graph cannot run with (no event processor, no API).
        logError(__FILE__, __LINE__, "startCamera: graph refused " + std::string(e.what()), cameraName);
    }
    if (!graph) {
        logError(__FILE__, __LINE__, "startCamera: no recording graph", cameraName);
        return;
    }
    // A chain still registered under the id (a camera started twice) is
    // closed first, so no graph runs unseen.
    stopCameraGraph(cameraId);
    graphs_[cameraId] = graph;
    chains_[cameraId] = Chain{movies, scheduled};
    graph->start();
}

void Recorder::stopCameraGraph(int cameraId) {
    if (auto it = graphs_.find(cameraId); it != graphs_.end()) {
        const std::shared_ptr<ICameraGraph> graph = it->second;
        graphs_.erase(it);
        graph->close();
    }
    if (auto it = chains_.find(cameraId); it != chains_.end()) {
        Chain chain = std::move(it->second);
        chains_.erase(it);
        // What the graph left in the chain goes to the writer now; the
        // stream itself lives on in the writer's completions.
        chain.scheduled->flush();
        chain.movies->flush();
        if (chain.movies->getFilesInFlight() > 0) retiredMovies_.push_back(chain.movies);
    }
}

void Recorder::stopAllGraphs() {
    std::vector<int> ids;
    for (const auto& entry : graphs_) ids.push_back(entry.first);
    for (const auto& entry : chains_)
        if (!graphs_.count(entry.first)) ids.push_back(entry.first);
    for (const int id : ids) stopCameraGraph(id);
}

int Recorder::restartCamera(int cameraId) {
    serviceThread_.check("Recorder::restartCamera");
    Container* camera = findCamera(cameraId);
    if (!camera) return kCameraNotFound;
    stopCameraGraph(cameraId);
    startCamera(camera);
    return save() == 0 ? 0 : CRUD::kNotSaved;
}

void Recorder::recordCameraEvent(int cameraId, int32_t type) {
    EventRecord record(cameraId, type, *clock_);
    saveEvent(*eventManager_, record);
}

Container* Recorder::getCameras() {
    return config_.root()->findNamedChild(ContainerType::Cameras);
}

int Recorder::addCamera(Container* description,
                        std::vector<std::pair<std::string, std::string>>& /*details*/) {
    serviceThread_.check("Recorder::addCamera");
    if (!description || !components_.createCamera) {
        logError(__FILE__, __LINE__, "addCamera refused",
                 description ? "no camera factory" : "no description");
        return kCameraRefused;
    }
    Container* root = config_.root();
    Container* cameras = root->getNamedChild(ContainerType::Cameras);
    CRUD::ContainerUndo undo(cameras);
    Container* camera =
        components_.createCamera(cameras, description, root->getNamedChild(ContainerType::Schedules));
    if (!camera) return kCameraRefused;
    const int cameraId = camera->getParamInt(ParamName::Id, Inherit::No);
    startCamera(camera);
    if (save() != 0) {
        stopCameraGraph(cameraId);
        undo.restore();
        return CRUD::kNotSaved;
    }
    // An id given again is a camera of its own: its folder is no longer one
    // to remove.
    if (removedCameraIds_.erase(cameraId) > 0 && folders_) folders_->setRemovedCameraIds(removedCameraIds_);
    recordCameraEvent(cameraId, kEventCameraAdded);
    return 0;
}

int Recorder::removeCamera(int cameraId) {
    serviceThread_.check("Recorder::removeCamera");
    Container* camera = findCamera(cameraId);
    if (!camera) return kCameraNotFound;
    stopCameraGraph(cameraId);
    CRUD::ContainerUndo undo(getCameras());
    getCameras()->removeChild(camera);
    if (save() != 0) {
        // Still configured: it records on.
        undo.restore();
        startCamera(camera);
        return CRUD::kNotSaved;
    }
    // Only a camera removed here loses its recording folder (at the next
    // clean-up pass).
    removedCameraIds_.insert(cameraId);
    if (folders_) folders_->setRemovedCameraIds(removedCameraIds_);
    // The camera's events go, all but the removal's own, in steps that
    // leave the service loop to the other cameras.
    const uint64_t removedAt = clock_->now().getTicks();
    cleanupCatalogue();
    // After the clean-up, which drops the cached events of cameras no longer
    // configured: the removal stays listed, and the clients' events polls
    // learn from it that the camera went.
    recordCameraEvent(cameraId, kEventCameraRemoved);
    deleteRemovedCameraEvents(cameraId, removedAt);
    return 0;
}

int Recorder::updateCamera(Container* changes) {
    serviceThread_.check("Recorder::updateCamera");
    if (!changes) return kCameraNotFound;
    const int cameraId = changes->getParamInt(ParamName::Id, Inherit::No);
    Container* camera = findCamera(cameraId);
    if (!camera) return kCameraNotFound;
    CRUD::ContainerUndo undo(camera);
    // The camera's identity is never taken from a request.
    for (const auto& [id, value] : changes->getParamMap().params) {
        if (id == ParamName::Id || id == ParamName::UUID || id == ParamName::CurrentUUID) continue;
        camera->setParam(id, value);
    }
    const int rc = restartCamera(cameraId);
    if (rc == CRUD::kNotSaved) {
        // Back to the settings the file holds, and recording with them.
        undo.restore();
        stopCameraGraph(cameraId);
        startCamera(camera);
        return rc;
    }
    recordCameraEvent(cameraId, kEventCameraUpdated);
    return rc;
}

void Recorder::listCameraTypes(std::map<std::string, std::string>& types) {
    if (components_.listCameraTypes) components_.listCameraTypes(types);
}

int Recorder::getCameraType(const std::string& typeName, CapabilityList& capabilities) {
    if (!components_.getCameraType) return -1;
    return components_.getCameraType(typeName, capabilities,
                                     config_.root()->getNamedChild(ContainerType::Cameras));
}

int Recorder::getCameraCapabilities(int cameraId, CapabilityList& capabilities, std::string& typeName) {
    Container* camera = findCamera(cameraId);
    if (!camera) return -1;
    IHttpApi* api = camera->getApi();
    if (!api) return -1;
    camera->collectCapabilities(capabilities);
    typeName = api->getTypeName();
    return 0;
}

int Recorder::getCameraStatus(int cameraId, CameraStatus& status) {
    serviceThread_.check("Recorder::getCameraStatus");
    auto it = graphs_.find(cameraId);
    if (it == graphs_.end()) return -1;
    return it->second->getStatus(status);
}

std::shared_ptr<QuickTimeFileOutputStream> Recorder::getMovieOutput(int cameraId) const {
    auto it = chains_.find(cameraId);
    return it == chains_.end() ? nullptr : it->second.movies;
}

CRUD::ILiveImages& Recorder::liveImages() {
    return *media_;
}
CRUD::IRecInfo& Recorder::recInfo() {
    return *media_;
}
CRUD::IRecImage& Recorder::recImage() {
    return *media_;
}
CRUD::IRecEvents& Recorder::recEvents() {
    return *media_;
}
CRUD::IRecorderSystemInfo& Recorder::systemInfo() {
    return *system_;
}
CRUD::IRecorderMailAccounts& Recorder::mailAccounts() {
    return *system_;
}
CRUD::IRecorderFtpAccounts& Recorder::ftpAccounts() {
    return *system_;
}
CRUD::IAutodetectCameras& Recorder::autodetectCameras() {
    return *system_;
}
CRUD::IRecorderCloud& Recorder::cloud() {
    return *system_;
}
CRUD::IRecorderCloudCamera& Recorder::cloudCamera() {
    return *system_;
}
CRUD::IRecorderCloudLink& Recorder::cloudLink() {
    return *system_;
}
QVILocalAccessToken& Recorder::localAccessToken() {
    return *system_;
}
CRUD::ISchedule& Recorder::schedules() {
    return *schedules_;
}
CRUD::IMotionSearch& Recorder::motionSearch() {
    return *schedules_;
}
CRUD::IStorage& Recorder::storage() {
    return *storage_;
}
CRUD::IRecSpaceUsed& Recorder::spaceUsed() {
    return *storage_;
}
CRUD::IRecorderPTZ& Recorder::ptz() {
    return *ptz_;
}
CRUD::IRecorderMotionPolygons& Recorder::motionPolygons() {
    return *motionAreas_;
}
CRUD::IRecorderMapInfo& Recorder::maps() {
    return *maps_;
}

std::shared_ptr<ICameraGraph> Recorder::getGraph(int cameraId) const {
    auto it = graphs_.find(cameraId);
    return it == graphs_.end() ? nullptr : it->second;
}

void Recorder::removeDuplicateSchedules() {
    Container* schedules = config_.root()->findNamedChild(ContainerType::Schedules);
    if (!schedules) return;
    std::set<std::string> names;
    std::vector<Container*> duplicates;
    for (Container* schedule : schedules->getChildren())
        if (!names.insert(schedule->getParam(ParamName::Name, Inherit::No)).second)
            duplicates.push_back(schedule);
    for (Container* schedule : duplicates) {
        logError(__FILE__, __LINE__, "removed duplicate schedule",
                 schedule->getParam(ParamName::Name, Inherit::No));
        schedules->removeChild(schedule);
    }
}

void Recorder::makeMapFolder() {
    config_.root()->getNamedChild(ContainerType::Maps);
    const std::string folder = joinPath(storageFolder_, kMapFolderName);
    if (const std::error_code ec = Util::FileSystem::createDirectories(folder))
        logError(__FILE__, __LINE__, "create map folder", folder + ": " + ec.message());
}

// Users

AutoContainer Recorder::listUsers() {
    return users_->listUsers();
}

int Recorder::addUser(Container* user) {
    return users_->addUser(user);
}

int Recorder::removeUser(int userId) {
    return users_->removeUser(userId);
}

int Recorder::updateUser(Container* user) {
    return users_->updateUser(user);
}

AutoContainer Recorder::authenticate(const std::string& name, const std::string& password) {
    return users_->authenticate(name, password);
}

std::string Recorder::hashPassword(const std::string& password) {
    return UserStore::hashPassword(password);
}

// Stopping

int Recorder::filesInFlight() {
    int count = 0;
    for (const auto& entry : chains_) count += entry.second.movies->getFilesInFlight();
    std::vector<std::weak_ptr<QuickTimeFileOutputStream>> still;
    for (const auto& weak : retiredMovies_) {
        if (const auto movies = weak.lock(); movies && movies->getFilesInFlight() > 0) {
            count += movies->getFilesInFlight();
            still.push_back(weak);
        }
    }
    retiredMovies_ = std::move(still);
    return count;
}

void Recorder::stop(std::function<void()> done) {
    serviceThread_.check("Recorder::stop");
    if (done) stopDone_.push_back(std::move(done));
    if (state_ == State::Stopped) {
        std::vector<std::function<void()>> callbacks = std::move(stopDone_);
        stopDone_.clear();
        for (auto& callback : callbacks) callback();
        return;
    }
    if (state_ == State::Stopping) return;
    state_ = State::Stopping;
    logError(__FILE__, __LINE__, "Recorder::stop", static_cast<int>(graphs_.size()));
    timers_->cleanup.cancel();
    // The last movies of all cameras arrive together, behind those of the
    // last cut; they are waited for below, not dropped as a backlog.
    fileWriter_->drain();
    stopAllGraphs();
    pollStop(std::chrono::steady_clock::now() + options_.stopDrainTimeout);
}

void Recorder::pollStop(std::chrono::steady_clock::time_point deadline) {
    const int left = filesInFlight();
    if (left == 0 || std::chrono::steady_clock::now() >= deadline) {
        if (left > 0) logError(__FILE__, __LINE__, "Recorder::stop: movies not written in time", left);
        finishStop();
        return;
    }
    timers_->stopPoll.expires_after(kStopPollInterval);
    std::weak_ptr<Timers> weak = timers_;
    timers_->stopPoll.async_wait([weak, deadline](const boost::system::error_code&) {
        const std::shared_ptr<Timers> timers = weak.lock();
        if (!timers || !timers->owner) return;
        timers->owner->pollStop(deadline);
    });
}

void Recorder::finishStop() {
    // Whatever the writer still holds beyond the time bound is given up;
    // everything it finished is catalogued by now.
    fileWriter_->stop();
    // The last backup comes after the last catalogue row. Starting the thread
    // does nothing when it runs already; it lets the last copy be made when
    // nobody started it.
    DBBackupThread& backups = backupThread();
    backups.start();
    backups.requestBackup();
    backups.stop();
    state_ = State::Stopped;
    logError(__FILE__, __LINE__, "Recorder::stop", "stopped");
    std::vector<std::function<void()>> callbacks = std::move(stopDone_);
    stopDone_.clear();
    for (auto& callback : callbacks) callback();
}

void Recorder::stopAndWait() {
    // The loop moves to the calling thread for the last stop.
    serviceThread_.detach();
    bool finished = false;
    stop([&finished] { finished = true; });
    while (!finished) {
        if (io_->stopped()) io_->restart();
        io_->run_one();
    }
}

}  // namespace QVLib::Recorder
