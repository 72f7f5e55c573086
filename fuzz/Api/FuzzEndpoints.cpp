// Every REST endpoint of the recorder service on arbitrary requests, through
// the real front and route table, over a real Recorder whose configuration,
// catalogue and recordings live in a temporary folder. Each request gets
// exactly one reply (or a multipart stream) of a status the server sends;
// a JSON reply is JSON and its Content-Length is right; no reply shows a
// password, a password hash or the local access token; a restricted user
// sees nothing of a camera it is not given; and a request answered with an
// error leaves the configuration, the recording locations and the
// recordings as they were.
//
// Input: one flags byte, then "\n"-separated fields: method, target, body
// (the body runs to the end and may hold "\n").
//   flags bits 0-2: credentials (administrator, restricted user, the local
//                   access token, none, a wrong password, the anonymous
//                   user, the restricted user with the administrator's
//                   password, the token as user name)
//   bits 3-7: a route, taken modulo the route list, put in front of a target
//             that does not begin with "/qvnvr/".
// Spaces, tabs, CR and NUL are dropped from the method and the target: the
// server never hands them over.
//
// The fixture (made once per process in a temporary folder, removed at
// exit): three cameras on a closed port of 127.0.0.1 ("Door" 1, "Stairwell"
// 2, "Loading Bay" 3), the administrator, a role-2 user and the anonymous
// user (both given camera 1 only), one schedule of our own, JPEG movies of
// camera 1, an H.264 movie of camera 2 and a few events. One Recorder
// serves every input. What is stored is compared after every input: the
// configuration in full, the catalogue's side again whenever the catalogue
// changed a row (and every few inputs regardless). A request that changed
// it has its change put back in place (the configuration tree, the cameras
// it concerns restarted), so every input meets the same state; only a
// change that reached further (a fixture camera removed, recordings
// deleted, a location changed) costs a fresh copy of the fixture and a new
// Recorder.
//
// No input waits on the wall clock but for a worker thread's answer (an
// export, a scaled picture, a transcoded recording): recorded streams are
// paced by a clock of the target's, moved on between a fixed number of
// rounds of the loop, which also bounds what one stream can send.
//
// A session: copy endpoints_corpus to a folder of the run's own (libFuzzer
// adds to the first folder it is given) and pass -dict=endpoints.dict
// (libFuzzer's leak check and entropic schedule are off unless asked for:
// see LLVMFuzzerInitialize).
// QV_FUZZ_LOG=1 shows the service's log and each reply.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <optional>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <sqlite3.h>

#include "../Bitstream/QuietLog.h"
#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Container/H264Sample.h"
#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Services/QVILocalAccessToken.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/FileSystem.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/Time.h"
#include "api/HttpRecorderApi.h"
#include "api/IUserAuthenticator.h"
#include "api/endpoints/RecVideoPullCRUD.h"
#include "api/endpoints/VideoExportCRUD.h"
#include "devices/BuiltinDrivers.h"
#include "media/AnalyticsRegistration/RegisterOverlaysParser.h"
#include "media/QuickTime/MovieFileRegistration.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "recorder/Database/DBBackupThread.h"
#include "recorder/Database/Database.h"
#include "recorder/Recorder/Interfaces/IRecEvents.h"
#include "recorder/Recorder/Interfaces/IRecInfo.h"
#include "recorder/Recorder/Interfaces/IRecSpaceUsed.h"
#include "recorder/Recorder/Interfaces/ISchedule.h"
#include "recorder/Recorder/Interfaces/IStorage.h"
#include "recorder/Recorder/Graph/Graph.h"
#include "recorder/Recorder/Operations/Media/ILiveSource.h"
#include "recorder/Recorder/Recorder.h"
#include "app/service/RecorderLogins.h"
#include "app/service/RecorderRoutes.h"
#include "server/streamers/MultipartStream.h"
#include "recorder/Database/TestCatalogue.h"

// Present in sanitizer builds only.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

namespace fs = std::filesystem;
using namespace QVLib;
using HttpServer::ByteRange;
using HttpServer::HeadFields;
using HttpServer::IConnection;
using Recorder::CameraStatus;
using Recorder::GraphParts;
using Recorder::ICameraGraph;

// The fixture's secrets: none of them may ever appear in a reply.
constexpr const char* kAdminName = "admin";
constexpr const char* kAdminPassword = "Fx-admin-7QzLw2";
constexpr const char* kViewerName = "viewer";
constexpr const char* kViewerPassword = "Fx-viewer-9KpRt4";
constexpr const char* kCameraPassword = "Fx-camera-4XrMn8";
constexpr const char* kWrongPassword = "Fx-wrong-1AbCd0";

// Camera 1 is the one the restricted users are given; the others' names
// must never reach them.
constexpr int kVisibleCamera = 1;
constexpr std::array<std::pair<int, const char*>, 2> kHiddenCameras = {
    {{2, "Stairwell"}, {3, "Loading Bay"}}};

// Where the fixture's cameras point: nothing listens on port 1.
constexpr const char* kClosedRtsp = "rtsp://127.0.0.1:1/";
constexpr const char* kClosedHttp = "http://127.0.0.1:1/";

constexpr std::array<const char*, 16> kRoutes = {
    "/qvnvr/devices",          "/qvnvr/status/camera",  "/qvnvr/users",
    "/qvnvr/system",           "/qvnvr/schedule",       "/qvnvr/storage",
    "/qvnvr/space/used",       "/qvnvr/events",         "/qvnvr/eventthumbnail",
    "/qvnvr/deviceevents",     "/qvnvr/video/rec/info", "/qvnvr/video/rec/video",
    "/qvnvr/video/rec/image",  "/qvnvr/video/export",   "/qvnvr/video/live/image",
    "/qvnvr/video/live/video",
};

constexpr std::size_t kMaxInput = 64 * 1024;
// Reply bytes kept for the checks; a stream may send far more.
constexpr std::size_t kKeptReplyBytes = 256 * 1024;

// The request being served, for the report of a finding.
std::string currentRequest;
// The fixture's temporary folder, removed also when a finding ends the run.
fs::path fixtureFolder;
// The service's log and a line per reply on stderr, to look into a finding.
const bool verbose = std::getenv("QV_FUZZ_LOG") != nullptr;

void removeFixtureFolder() {
    if (fixtureFolder.empty()) return;
    std::error_code error;
    fs::remove_all(fixtureFolder, error);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_api_endpoints: %s\n  (request: %s)\n", what.c_str(), currentRequest.c_str());
    std::fflush(stderr);
    removeFixtureFolder();
    std::abort();
}

// --- The connection the front answers on ---------------------------------

class Connection final : public IConnection {
  public:
    void start() override {}
    void finish() override { closed_ = true; }
    std::error_code sendHead(int status, const HeadFields& fields) override {
        if (closed_) {
            ++latePieces;
            return std::make_error_code(std::errc::connection_aborted);
        }
        ++replies;
        this->status = status;
        this->fields = fields;
        ++queued_;
        return {};
    }
    std::error_code send(const std::vector<ByteRange>& ranges) override {
        if (closed_) {
            ++latePieces;
            return std::make_error_code(std::errc::connection_aborted);
        }
        std::string piece;
        for (const ByteRange& range : ranges) piece.append(static_cast<const char*>(range.data), range.size);
        if (piece.empty()) return {};
        if (replies == 0) {
            // Without a head, the bytes must open with a head of their own:
            // the multipart stream's, or a whole reply's.
            if (!piece.starts_with("HTTP/1.0 200 OK\r\n") && !piece.starts_with("HTTP/1.1 200 OK\r\n"))
                fail("bytes sent before any reply head");
            ++replies;
            status = 200;
            if (piece.starts_with(HttpServer::Multipart::kStreamHead)) {
                stream = true;
            } else {
                const std::size_t end = piece.find("\r\n\r\n");
                if (end == std::string::npos) fail("a reply head without its end");
                readFields(piece.substr(0, end));
                piece.erase(0, end + 4);
            }
        }
        if (body.size() < kKeptReplyBytes) body.append(piece, 0, kKeptReplyBytes - body.size());
        ++queued_;
        return {};
    }
    bool isClosed() const override { return closed_; }
    std::size_t getSendQueueLength() const override { return queued_; }
    void setRequestPath(const std::string&) override {}

    // The socket has written everything queued.
    void drain() { queued_ = 0; }
    // A stream has its head; any other reply its whole body, as far as
    // it is kept.
    bool answered() const {
        if (replies == 0) return false;
        if (stream) return true;
        const std::string length = field("Content-Length");
        std::size_t expected = 0;
        const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), expected);
        if (length.empty() || error != std::errc() || end != length.data() + length.size()) return true;
        return body.size() >= std::min(expected, kKeptReplyBytes);
    }
    // The client has gone.
    void hangUp() { closed_ = true; }

    // The header lines after the status line.
    void readFields(const std::string& head) {
        std::size_t from = head.find("\r\n");
        while (from != std::string::npos) {
            from += 2;
            const std::size_t next = head.find("\r\n", from);
            const std::string line = head.substr(from, next == std::string::npos ? next : next - from);
            const std::size_t colon = line.find(": ");
            if (colon == std::string::npos) fail("a malformed header line: " + line);
            fields.emplace_back(line.substr(0, colon), line.substr(colon + 2));
            from = next;
        }
    }

    std::string field(const std::string& name) const {
        for (const auto& [n, v] : fields)
            if (n == name) return v;
        return {};
    }

    int replies = 0;
    int status = 0;
    bool stream = false;
    int latePieces = 0;
    HeadFields fields;
    std::string body;

  private:
    bool closed_ = false;
    std::size_t queued_ = 0;
};

// --- The recording graphs ---------------------------------------------------

// The recording graph, for a camera that points only at the closed port.
class RecordingGraph final : public ICameraGraph {
  public:
    explicit RecordingGraph(std::shared_ptr<Recorder::Graph> graph) : graph_(std::move(graph)) {}
    void start() override { graph_->start(); }
    void close() override { graph_->close(); }
    int getStatus(CameraStatus& status) override { return graph_->getStatus(status); }
    std::shared_ptr<Recorder::ILiveSource> getLiveSource() override {
        return Recorder::makeLiveSource(graph_);
    }
    std::shared_ptr<Recorder::CameraClient> getCameraClient() override { return graph_->getCameraClient(); }

  private:
    std::shared_ptr<Recorder::Graph> graph_;
};

// Any other camera a request adds or changes gets a graph that connects
// nowhere: a name lookup or a connection to an outside address per input
// would make runs slow and depend on the network.
class UnconnectedGraph final : public ICameraGraph {
  public:
    void start() override {}
    void close() override {}
    int getStatus(CameraStatus&) override { return -1; }
};

bool pointsAtClosedPort(const Container& camera) {
    const auto valueIs = [&](ParamName id, std::initializer_list<std::string_view> allowed) {
        const std::string value = camera.getParam(id, false);
        return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
    };
    const std::string uri = camera.getParam(ParamName::StreamUri, false);
    return valueIs(ParamName::Address, {"", "127.0.0.1"}) && valueIs(ParamName::Port, {"", "1"}) &&
           valueIs(ParamName::PortRTSP, {"", "1"}) &&
           (uri.empty() || uri.starts_with(kClosedRtsp) || uri.starts_with(kClosedHttp));
}

std::shared_ptr<ICameraGraph> makeGraph(const GraphParts& parts) {
    if (!parts.camera || !pointsAtClosedPort(*parts.camera)) return std::make_shared<UnconnectedGraph>();
    Recorder::GraphOptions options;
    options.streams = parts.streams;
    options.clock = parts.clock;
    return std::make_shared<RecordingGraph>(std::make_shared<Recorder::Graph>(
        parts.io, parts.eventManager, parts.eventProcessor, parts.camera, parts.output, std::move(options)));
}

// --- The world: a Recorder on the fixture, its front and routes -----------

// Password checks cost milliseconds by design. Between inputs the users are
// always the fixture's, and a fresh fixture is a copy of the same files with
// the same hashes, so each answer is kept for the whole run.
class Logins final : public RecorderLogins {
  public:
    using RecorderLogins::RecorderLogins;
    Match checkPassword(const std::string& hash, const std::string& password) const override {
        auto& answers = keptAnswers();
        const auto key = std::make_pair(hash, password);
        if (const auto it = answers.find(key); it != answers.end()) return it->second;
        const Match match = RecorderLogins::checkPassword(hash, password);
        if (answers.size() < kMaxAnswers) answers.emplace(key, match);
        return match;
    }

  private:
    static constexpr std::size_t kMaxAnswers = 4096;
    static std::map<std::pair<std::string, std::string>, Match>& keptAnswers() {
        static auto* const answers = new std::map<std::pair<std::string, std::string>, Match>();
        return *answers;
    }
};

// The longest a worker thread may take to answer (an export reads the
// files, a scaled live picture or a transcoded recording is made aside).
constexpr std::chrono::milliseconds kWorkerAnswerTime{5000};
// Handlers run in one round of the loop: a stream's pump rearms itself at
// once, so a round ends here rather than when nothing is left to run. Each
// turn of the pump costs a timer system call: a stream gets a few turns a
// round.
constexpr int kHandlersPerRound = 16;
constexpr int kStreamHandlersPerRound = 3;
// Rounds a recorded stream is driven, and the time its clock moves on
// between them: a few pictures of every stream, whatever its speed, and no
// wall time spent waiting for them.
constexpr int kStreamRounds = 12;
constexpr std::chrono::milliseconds kStreamStep{250};

// Runs ready handlers and lets the socket write, a bounded number of times.
void poll(boost::asio::io_context& io, Connection* connection = nullptr, int rounds = 8,
          int handlersPerRound = kHandlersPerRound) {
    for (int i = 0; i < rounds; ++i) {
        io.restart();
        int ran = 0;
        while (ran < handlersPerRound && io.poll_one() > 0) ++ran;
        if (connection) connection->drain();
        if (ran == 0) return;
    }
}

// Runs the loop until `connection` is closed or has its whole answer (a
// stream: its head), for at most `limit` of wall time: for an answer that a
// worker thread makes.
void waitForAnswer(boost::asio::io_context& io, Connection& connection, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!connection.isClosed() && !connection.answered() && std::chrono::steady_clock::now() < end) {
        io.restart();
        io.run_one_for(std::chrono::milliseconds(1));
        connection.drain();
    }
}

struct Paths {
    fs::path base;
    fs::path live;      // the Recorder's storage folder
    fs::path pristine;  // the fixture as it was made
};

// 2018-05-01T10:00:00Z, where the seed corpus looks for recordings.
double fixtureStart() {
    return Time::from3339("2018-05-01T10:00:00.000Z")->getCFAbsoluteTime();
}

// The drivers of every recorder of the session: the program's own.
DriverRegistry& fuzzDrivers() {
    static DriverRegistry drivers;
    return drivers;
}

Recorder::Recorder::Options recorderOptions(DBBackupThread& backups) {
    Recorder::Recorder::Options options;
    options.clock = QVLib::makeSystemClock();
    options.drivers = &fuzzDrivers();
    options.backupThread = &backups;
    options.startTranscoderQueue = false;
    options.computerName = "fuzzhost";
    options.configuration.listInterfaces = [] { return std::vector<Recorder::NetworkInterface>{}; };
    // The folders' clean-up pass runs once at start, on the day after the
    // recordings, so it keeps them; no other pass runs during a session.
    // The storage list holds no mounted volume, whatever others mount
    // meanwhile.
    options.folders.clock = std::make_shared<ManualClock>(Time::fromCFAbsoluteTime(fixtureStart() + 86400));
    options.folders.cleanupFirstDelay = std::chrono::hours(24 * 365);
    options.folders.cleanupInterval = std::chrono::hours(24 * 365);
    options.folders.volumeSources = Util::FileSystem::VolumeSources{"/proc/self/mounts", {}};
    return options;
}

class World {
  public:
    World(const std::shared_ptr<boost::asio::io_context>& io, const Paths& paths) : io_(io) {
        Recorder::RecorderComponents components;
        components.createGraph = &makeGraph;
        Recorder::Recorder::Options options = recorderOptions(backups_);
        options.streams = std::make_shared<Network::InputStreams::InputStreamFactory>(
            std::make_shared<Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock()));
        recorder_ = std::make_shared<Recorder::Recorder>(
            QVTest::testCatalogue(), io_, (paths.base / "ssl/").string(),
            (paths.live / "qvnvr.config").string(), paths.live.string(), components, std::move(options));
        recorder_->start((paths.live / "qvdb").string(), "FuzzApp");
        logins_ = std::make_unique<Logins>(*recorder_);
        // No backoff: each input is judged on its own, whatever came before.
        api_ = std::make_unique<HttpRecorderApi>(
            *logins_, recorder_->localAccessToken(), recorder_->clock(),
            HttpServer::LoginThrottleSettings{.freeFailures = std::numeric_limits<int>::max()});
        addRecorderRoutes(*api_, *recorder_, *io_);
        // Recorded streams are paced by a clock of the fuzzer's, which moves
        // on only between the rounds an input is given, and pumped at every
        // turn of the loop: they play without wall time.
        HttpServer::RecVideoPullCRUD::Options playback;
        playback.clock = streamClock_;
        playback.pumpPeriod = std::chrono::milliseconds(0);
        api_->addCrud("/qvnvr/video/rec/video",
                      std::make_shared<HttpServer::RecVideoPullCRUD>(recorder_->catalogue(),
                                                                     recorder_->recImage(), *io_, playback));
        // An export looks at the connection's queue at every turn instead of
        // every few milliseconds.
        HttpServer::VideoExportCRUD::Options exports;
        exports.limits.pollPeriod = std::chrono::milliseconds(0);
        api_->addCrud("/qvnvr/video/export",
                      std::make_shared<HttpServer::VideoExportCRUD>(&recorder_->recImage(),
                                                                    &recorder_->recInfo(), *io_, exports));
        // No listener: the port only names the token.
        api_->startLocalAccessServer(1);
        token_ = recorder_->localAccessToken().getLocalAccessToken();
        if (token_.empty()) fail("no local access token");
        // The start's clean-up pass runs on a thread of its own: it is over
        // before the first request.
        const auto& folders = recorder_->getVideoFolderManager();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (folders->getCleanupPasses() < 1 || folders->isCleanupRunning()) {
            if (std::chrono::steady_clock::now() > deadline) fail("the folders' clean-up pass did not end");
            io_->restart();
            io_->run_for(std::chrono::milliseconds(1));
        }
        poll(*io_);
    }
    ~World() {
        // The next world makes a token of its own: the log's redaction need
        // not look for this one any longer.
        Util::unregisterSecret(token_);
        api_.reset();
        poll(*io_);
        recorder_->stopAndWait();
        poll(*io_);
        recorder_.reset();
        poll(*io_);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    HttpRecorderApi& api() { return *api_; }
    Recorder::Recorder& recorder() { return *recorder_; }
    const std::string& token() const { return token_; }
    ManualClock& streamClock() { return *streamClock_; }

  private:
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<ManualClock> streamClock_ =
        std::make_shared<ManualClock>(Time::fromCFAbsoluteTime(fixtureStart() + 86400));
    DBBackupThread backups_{QVTest::testCatalogue()};
    std::shared_ptr<Recorder::Recorder> recorder_;
    std::unique_ptr<Logins> logins_;
    std::unique_ptr<HttpRecorderApi> api_;
    std::string token_;
};

// --- What is stored -------------------------------------------------------

void dump(const Container& container, std::string& out, bool inSchedules) {
    for (const auto& [id, value] : container.getParamMap().params) {
        // The schedules' comments are written by every list of them: derived
        // from the cameras, never stored on their own.
        if (inSchedules && id == ParamName::Comment) continue;
        out += std::to_string(static_cast<int>(id)) + "=" + value + "\n";
    }
    for (const auto& [type, child] : container.getNamedChildren()) {
        out += "<" + std::to_string(static_cast<int>(type)) + "\n";
        if (child) dump(*child, out, inSchedules || type == ContainerType::Schedules);
        out += ">\n";
    }
    for (const Container* child : container.getChildren()) {
        out += "{\n";
        dump(*child, out, inSchedules);
        out += "}\n";
    }
}

// The configuration tree as the Recorder holds it.
std::string configurationState(Recorder::Recorder& recorder) {
    std::string state;
    if (const Container* root = recorder.getRoot()) dump(*root, state, false);
    return state;
}

// Rows the catalogue has inserted, changed or removed since it was opened:
// the Recorder works on one connection to an in-memory copy of it.
sqlite3_int64 catalogueChanges() {
    Database db(QVTest::testCatalogue(), __FILE__, __LINE__);
    return db.getConnection() ? sqlite3_total_changes64(db.getConnection()) : -1;
}

// The recording locations (without their space, which moves on its own),
// every camera's recorded stretches and files.
std::string catalogueState(Recorder::Recorder& recorder, boost::asio::io_context& io) {
    std::string state = "locations\n";
    // The list comes once the disks are measured on the folder worker.
    std::optional<AutoContainer> listed;
    recorder.storage().listStorages([&](AutoContainer list) { listed = std::move(list); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!listed && std::chrono::steady_clock::now() < deadline) {
        io.restart();
        io.run_one_for(std::chrono::milliseconds(1));
    }
    if (!listed) state += "no answer\n";
    if (AutoContainer locations = listed ? std::move(*listed) : AutoContainer()) {
        for (const Container* location : locations->getChildren()) {
            for (const auto& [id, value] : location->getParamMap().params) {
                // Made for each list, and the space moves on its own.
                if (id == ParamName::UUID || id == ParamName::CurrentUUID || id == ParamName::Available ||
                    id == ParamName::Capacity)
                    continue;
                state += std::to_string(static_cast<int>(id)) + "=" + value + "\n";
            }
        }
    }
    for (const int camera : {1, 2, 3}) {
        std::vector<Recorder::CRUD::RecordedInterval> stretches;
        const int rc =
            recorder.recInfo().getRecordedSegments(camera, Time(0), Time(UINT64_MAX / 2), stretches);
        state += "recorded " + std::to_string(camera) + ": " + std::to_string(rc);
        for (const auto& [from, to] : stretches)
            state += " " + std::to_string(from) + "-" + std::to_string(to);
        state += "\n";
    }
    // The pictures and bytes of each camera's files: a file removed from
    // within a stretch shows here.
    std::vector<Recorder::CRUD::SpaceUsedEntry> used;
    state += "files: " + std::to_string(recorder.spaceUsed().getSpaceUsed(Time(1), used));
    for (const auto& entry : used)
        state += " " + std::to_string(entry.cameraId) + ":" + std::to_string(entry.images) + "/" +
                 std::to_string(entry.bytes) + "/" + std::to_string(entry.totalBytes);
    return state + "\n";
}

// The configuration tree as it was: every container's own parameters, its
// children and its named children, recursively. The containers themselves
// are held, so putting the tree back keeps their identity: whatever holds a
// pointer to one (a camera's graph, its schedules) stays valid.
class TreeRecord {
  public:
    explicit TreeRecord(Container* container) : container_(container), params_(container->getParamMap()) {
        for (const auto& [type, child] : container->getNamedChildren())
            if (child) named_.push_back({type, AutoContainer(child), std::make_unique<TreeRecord>(child)});
        for (Container* child : container->getChildren())
            children_.push_back({ContainerType{}, AutoContainer(child), std::make_unique<TreeRecord>(child)});
    }

    void restore() {
        container_->getParamMap() = params_;
        std::vector<Container*> addedNamed;
        for (const auto& named : container_->getNamedChildren()) {
            const bool kept = std::any_of(named_.begin(), named_.end(),
                                          [&](const Kept& k) { return k.container.get() == named.second; });
            if (!kept) addedNamed.push_back(named.second);
        }
        for (Container* child : addedNamed) container_->removeChild(child);
        for (const Kept& kept : named_) {
            if (container_->findNamedChild(kept.type) != kept.container.get())
                container_->setNamedChild(kept.type, kept.container.get());
            kept.container->setParentLink(container_);
        }
        container_->removeAllChildren();
        for (const Kept& kept : children_) container_->addChild(kept.container.get());
        for (const Kept& kept : named_) kept.record->restore();
        for (const Kept& kept : children_) kept.record->restore();
    }

    Container* container() const { return container_; }

    // The tree holds the same containers with the same parameters as when it
    // was recorded (the schedules' comments aside, as in dump): then its dump
    // is as it was. Makes nothing, so it can run after every input; false
    // also when the tree only looks different, so the dumps decide then.
    bool unchanged(bool inSchedules = false) const {
        if (!sameParams(container_->getParamMap().params, params_.params, inSchedules)) return false;
        const auto& named = container_->getNamedChildren();
        if (named.size() != named_.size()) return false;
        for (const Kept& kept : named_) {
            const auto it = named.find(kept.type);
            if (it == named.end() || it->second != kept.container.get() ||
                !kept.record->unchanged(inSchedules || kept.type == ContainerType::Schedules))
                return false;
        }
        const std::vector<Container*>& children = container_->getChildren();
        if (children.size() != children_.size()) return false;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (children[i] != children_[i].container.get() || !children_[i].record->unchanged(inSchedules))
                return false;
        }
        return true;
    }

  private:
    using Params = std::map<ParamName, std::string>;
    static bool sameParams(const Params& now, const Params& then, bool inSchedules) {
        if (!inSchedules) return now == then;
        auto a = now.begin();
        auto b = then.begin();
        const auto skip = [](Params::const_iterator& it, const Params& params) {
            while (it != params.end() && it->first == ParamName::Comment) ++it;
        };
        for (;; ++a, ++b) {
            skip(a, now);
            skip(b, then);
            if (a == now.end() || b == then.end()) return a == now.end() && b == then.end();
            if (*a != *b) return false;
        }
    }

    struct Kept {
        ContainerType type{};
        AutoContainer container;
        std::unique_ptr<TreeRecord> record;
    };
    Container* container_;
    ParamValueMap params_;
    std::vector<Kept> named_;
    std::vector<Kept> children_;
};

// --- Making the fixture ---------------------------------------------------

AutoContainer camera(const char* name, const char* type, std::initializer_list<ParamPair> params) {
    AutoContainer description = Container::create();
    description->setParam(ParamName::Name, name);
    description->setParam(ParamName::DeviceType, type);
    for (const auto& [id, value] : params) description->setParam(id, value);
    return description;
}

AutoContainer user(const char* name, const char* password, int role, int camera) {
    AutoContainer description = Container::create();
    description->setParam(ParamName::Name, name);
    description->setParam(ParamName::Password, password);
    description->setParamInt(ParamName::Role, role);
    if (camera > 0) description->createChild()->setParamInt(ParamName::Id, camera);
    return description;
}

void recordMovies(boost::asio::io_context& io, Recorder::Recorder& recorder) {
    const double t0 = fixtureStart();
    std::vector<std::pair<int, std::vector<AutoVideoSample>>> movies;
    {
        // Camera 1: two JPEG movies of ten pictures, a second apart.
        const std::vector<uint8_t> jpeg = QVTest::readBytes(QVTest::dataPath("jpeg/testsrc_320x240_420.jpg"));
        for (const double from : {t0, t0 + 30}) {
            std::vector<AutoVideoSample> samples;
            for (int k = 0; k < 10; ++k) {
                AutoVideoSample sample = VideoSample::createJpegFromBuffer(jpeg.data(), jpeg.size());
                sample->setTime(from + k);
                samples.push_back(std::move(sample));
            }
            movies.emplace_back(1, std::move(samples));
        }
    }
    {
        // Camera 2: one H.264 movie, a key frame every two seconds.
        const QVTest::H264Stream stream =
            QVTest::parseAnnexB(QVTest::readBytes(QVTest::dataPath("quicktime/tiny_64x48.h264")));
        if (stream.accessUnits.size() < 2) fail("no H.264 fixture");
        std::vector<AutoVideoSample> samples;
        for (int k = 0; k < 16; ++k) {
            const auto& unit = stream.accessUnits[k % 4 == 0 ? 0 : 1];
            AutoVideoSample sample =
                Codecs::Video::H264::createSampleFromAnnexB(stream.mediaType, unit.data(), unit.size());
            sample->setTime(t0 + 5 + 0.5 * k);
            samples.push_back(std::move(sample));
        }
        movies.emplace_back(2, std::move(samples));
    }
    for (auto& [cameraId, samples] : movies) {
        const auto output = recorder.getMovieOutput(cameraId);
        if (!output) fail("no movie output of camera " + std::to_string(cameraId));
        for (const AutoVideoSample& sample : samples)
            if (output->addSample(sample, false) != 0) fail("movie sample refused");
        if (output->flush() != 0) fail("movie not handed to the writer");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (output->getFilesInFlight() > 0) {
            if (std::chrono::steady_clock::now() > deadline) fail("movie not written");
            io.restart();
            io.run_for(std::chrono::milliseconds(2));
        }
    }
}

void makeFixture(boost::asio::io_context& io, Recorder::Recorder& recorder) {
    std::vector<std::pair<std::string, std::string>> details;
    AutoContainer cameras[] = {
        camera("Door", " IpCamera.rtsp",
               {{ParamName::StreamUri, std::string(kClosedRtsp) + "live"},
                {ParamName::UserName, "door"},
                {ParamName::Password, kCameraPassword}}),
        camera(kHiddenCameras[0].second, " IpCamera.mjpeg",
               {{ParamName::StreamUri, std::string(kClosedHttp) + "video.mjpg"}}),
        camera(kHiddenCameras[1].second, " ONVIF.IpCamera",
               {{ParamName::Address, "127.0.0.1"},
                {ParamName::Port, "1"},
                {ParamName::UserName, "bay"},
                {ParamName::Password, kCameraPassword}}),
    };
    int expectedId = 1;
    for (AutoContainer& description : cameras) {
        if (recorder.addCamera(description.get(), details) != 0) fail("fixture camera refused");
        if (description->getParamInt(ParamName::Id, false) != expectedId++) fail("fixture camera ids moved");
    }
    for (AutoContainer description :
         {user(kAdminName, kAdminPassword, 0, 0), user(kViewerName, kViewerPassword, 2, kVisibleCamera),
          user(HttpRecorderApi::kAnonymousUser, "", 2, kVisibleCamera)}) {
        if (recorder.addUser(description.get()) != 0) fail("fixture user refused");
    }
    AutoContainer schedule = Container::create();
    schedule->setParam(ParamName::Name, "Evenings");
    schedule->setParam(ParamName::Schedule, std::string(18, '0') + std::string(150, '1'));
    if (recorder.schedules().addSchedule(schedule.get()) != 0) fail("fixture schedule refused");

    recordMovies(io, recorder);
    for (const auto& [cameraId, type] : {std::pair(1, 100), std::pair(2, 100)})
        recorder.recEvents().raiseCameraEvent(cameraId, type);
    poll(io);
}

class StderrLog final : public ILogSink {
  public:
    void write(const char* file, int line, const char* message, const char* comment) override {
        std::fprintf(stderr, "%s:%d %s %s\n", file ? file : "", line, message ? message : "",
                     comment ? comment : "");
    }
};

// --- The process-wide state -----------------------------------------------

class Session {
  public:
    // Made on first use and never destroyed: at exit the world stays as it
    // is (the services it uses may be gone already); only its folder goes.
    static Session& get() {
        static Session* const session = new Session();
        return *session;
    }

    World& world() {
        if (!world_) {
            copyPristine();
            world_ = std::make_unique<World>(io_, paths_);
            haveCatalogue_ = false;
            state_ = snapshot();
            madeCatalogue_ = catalogue_;
            remember();
        }
        return *world_;
    }

    // What an input changed is put back, so the next input meets the fixture
    // as it was made. The configuration tree is put back in place and the
    // cameras it concerns are restarted; a request that reached further (a
    // fixture camera removed, recordings deleted, a location changed) costs
    // a fresh copy of the fixture and a new Recorder instead.
    void restore() {
        if (restoreInPlace()) return;
        if (verbose) std::fprintf(stderr, "=> not put back in place: the next input meets a fresh fixture\n");
        ++rebuilds;
        tree_.reset();
        world_.reset();
    }

    int rebuilds = 0;

    // What is stored now. The catalogue's side (locations, stretches, files)
    // is read again only when the catalogue changed a row, and every
    // kFullSnapshotEvery calls: reading it for every input took most of
    // an input's time.
    std::string snapshot() {
        readCatalogue();
        return configurationState(world_->recorder()) + catalogue_;
    }

    // What is stored is as it was made, for certain; false when that takes
    // a snapshot to tell. Dumping the configuration for every input took
    // most of an input's time (under AddressSanitizer, each of its strings
    // is filled when made and held in quarantine when freed).
    bool unchanged() {
        readCatalogue();
        return catalogue_ == madeCatalogue_ && tree_ && world_->recorder().getRoot() == tree_->container() &&
               tree_->unchanged();
    }

    boost::asio::io_context& io() { return *io_; }
    const std::string& state() const { return state_; }

  private:
    Session() : io_(std::make_shared<boost::asio::io_context>()) {
        if (verbose) setLogSink(std::make_shared<StderrLog>());
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_, QVLib::makeSystemClock());
        Devices::registerBuiltinDrivers(fuzzDrivers());
        Analytics::registerOverlaysParser();
        QuickTime::registerMovieFileFormat();

        // The catalogue and the configuration sync every write: a memory
        // file system when there is one.
        std::string pattern =
            access("/dev/shm", W_OK) == 0 ? "/dev/shm/qv_fuzz_api_XXXXXX" : "/tmp/qv_fuzz_api_XXXXXX";
        if (!mkdtemp(pattern.data())) fail("no temporary folder");
        paths_.base = pattern;
        fixtureFolder = paths_.base;
        paths_.live = paths_.base / "qv_storage";
        paths_.pristine = paths_.base / "pristine";
        std::atexit(removeFixtureFolder);
        // A sanitizer's report ends the process without the exit handlers.
        if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(removeFixtureFolder);

        // The fixture is made through a world of its own, then kept as files.
        {
            World maker(io_, paths_);
            makeFixture(*io_, maker.recorder());
        }
        std::error_code error;
        fs::copy(paths_.live, paths_.pristine, fs::copy_options::recursive, error);
        if (error) fail("fixture not kept: " + error.message());
    }

    // The catalogue's side of the snapshot, read again when it may have
    // changed.
    void readCatalogue() {
        const sqlite3_int64 changes = catalogueChanges();
        if (!haveCatalogue_ || changes != changes_ || ++sinceFull_ >= kFullSnapshotEvery) {
            catalogue_ = catalogueState(world_->recorder(), *io_);
            changes_ = changes;
            haveCatalogue_ = true;
            sinceFull_ = 0;
        }
    }

    // The world as made: its configuration tree, and each fixture camera
    // and the schedules as text, to tell which cameras an input changed.
    void remember() {
        Container* root = world_->recorder().getRoot();
        tree_ = std::make_unique<TreeRecord>(root);
        cameraStates_.clear();
        if (const Container* cameras = root->findNamedChild(ContainerType::Cameras)) {
            for (const Container* camera : cameras->getChildren()) {
                std::string text;
                dump(*camera, text, false);
                cameraStates_.emplace(camera->getParamInt(ParamName::Id, false), std::move(text));
            }
        }
        schedulesState_ = schedulesState(root);
    }

    static std::string schedulesState(const Container* root) {
        std::string text;
        if (const Container* schedules = root->findNamedChild(ContainerType::Schedules))
            dump(*schedules, text, true);
        return text;
    }

    bool restoreInPlace() {
        if (!world_ || !tree_) return false;
        Recorder::Recorder& recorder = world_->recorder();
        Container* root = recorder.getRoot();
        if (root != tree_->container()) return false;
        Container* cameras = root->findNamedChild(ContainerType::Cameras);
        if (!cameras) return false;
        // A fixture camera that was removed took its place in the folders
        // and the catalogue with it.
        for (const auto& [id, text] : cameraStates_)
            if (!cameras->findChild(ParamName::Id, id)) return false;
        // A camera the input added goes the way a client removes one.
        std::vector<int> added;
        for (const Container* camera : cameras->getChildren()) {
            const int id = camera->getParamInt(ParamName::Id, false);
            if (!cameraStates_.contains(id)) added.push_back(id);
        }
        for (const int id : added)
            if (recorder.removeCamera(id) != 0) return false;
        // A changed camera restarts on its old settings; every camera does
        // when the schedules it records by changed.
        const bool schedulesChanged = schedulesState(root) != schedulesState_;
        std::vector<int> restart;
        for (const auto& [id, text] : cameraStates_) {
            std::string now;
            dump(*cameras->findChild(ParamName::Id, id), now, false);
            if (schedulesChanged || now != text) restart.push_back(id);
        }
        tree_->restore();
        for (const int id : restart)
            if (recorder.restartCamera(id) != 0) return false;
        if (restart.empty() && recorder.save() != 0) return false;
        poll(*io_);
        return snapshot() == state_;
    }

    void copyPristine() {
        std::error_code error;
        fs::remove_all(paths_.live, error);
        fs::copy(paths_.pristine, paths_.live, fs::copy_options::recursive, error);
        if (error) fail("fixture not restored: " + error.message());
    }

    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    Paths paths_;
    static constexpr int kFullSnapshotEvery = 64;

    std::unique_ptr<World> world_;
    std::unique_ptr<TreeRecord> tree_;
    std::map<int, std::string> cameraStates_;
    std::string schedulesState_;
    std::string state_;
    bool haveCatalogue_ = false;
    sqlite3_int64 changes_ = 0;
    std::string catalogue_;
    std::string madeCatalogue_;
    int sinceFull_ = 0;
};

// --- One input --------------------------------------------------------------

enum class Credentials {
    Admin,
    Viewer,
    Token,
    None,
    WrongPassword,
    Anonymous,
    ViewerWithAdminPassword,
    TokenAsName
};

struct Input {
    Credentials credentials = Credentials::None;
    std::string method;
    std::string target;
    std::string body;
};

std::string withoutBreaks(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\0') out += c;
    return out;
}

Input parse(const uint8_t* data, std::size_t size) {
    Input input;
    input.credentials = static_cast<Credentials>(data[0] & 7);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t first = text.find('\n');
    input.method = withoutBreaks(text.substr(0, first));
    if (first != std::string_view::npos) {
        const std::size_t second = text.find('\n', first + 1);
        input.target = withoutBreaks(
            text.substr(first + 1, second == std::string_view::npos ? second : second - first - 1));
        if (second != std::string_view::npos) input.body = std::string(text.substr(second + 1));
    }
    if (!input.target.starts_with("/qvnvr/"))
        input.target = kRoutes[(data[0] >> 3) % kRoutes.size()] + input.target;
    return input;
}

bool isLiveVideo(const Input& input) {
    return input.method == "GET" && input.target.starts_with("/qvnvr/video/live/video/");
}

bool restricted(Credentials credentials) {
    return credentials == Credentials::Viewer || credentials == Credentials::Anonymous;
}

// Reads a reply's JSON as the system reads JSON: in place, numbers as text,
// after the nesting is checked, so RapidJSON's stacks are never used.
// Notes the top-level "success" and "message" members.
class JsonReply : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonReply> {
  public:
    static constexpr int kMaxDepth = 256;

    // Empty when the text is JSON, else what is wrong.
    std::string read(const std::string& text) {
        if (!jsonNestingWithin(text, kMaxDepth)) return "nested too deeply";
        std::string buffer(text);
        rapidjson::InsituStringStream stream(buffer.data());
        rapidjson::Reader reader;
        constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag |
                                    rapidjson::kParseValidateEncodingFlag;
        const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, *this);
        if (!result) return rapidjson::GetParseError_En(result.Code());
        if (stream.Tell() != text.size()) return "a NUL byte";
        return {};
    }
    bool failed() const { return success_ == "false"; }
    const std::string& message() const { return message_; }

    bool StartObject() { return open(); }
    bool StartArray() { return open(); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        const std::string_view key(text, length);
        at_ = depth_ != 1 ? nullptr : key == "success" ? &success_ : key == "message" ? &message_ : nullptr;
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return value(std::string_view(text, length));
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        return value(std::string_view(text, length));
    }
    bool Bool(bool flag) { return value(flag ? "true" : "false"); }
    bool Null() { return value("null"); }

  private:
    bool open() {
        at_ = nullptr;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    bool value(std::string_view text) {
        if (at_) *at_ = text;
        at_ = nullptr;
        return true;
    }

    int depth_ = 0;
    std::string* at_ = nullptr;
    std::string success_;
    std::string message_;
};

// The reply is an error: a refused status, or the JSON error object.
bool isErrorReply(const Connection& connection) {
    if (connection.status >= 400) return true;
    if (connection.field("Content-Type") != "application/json") return false;
    JsonReply json;
    return json.read(connection.body).empty() && json.failed();
}

void checkJson(const Connection& connection, const Input& input) {
    if (connection.field("Content-Type") != "application/json") return;
    JsonReply json;
    const std::string fault = json.read(connection.body);
    if (!fault.empty())
        fail("reply to " + input.method + " " + input.target + " is no JSON (" + fault +
             "): " + connection.body.substr(0, 200));
    // A path of the route table always reaches its endpoint.
    if (json.message() == HttpRecorderApi::kUnexpectedRequest) {
        for (std::string_view route : kRoutes) {
            if (HttpRecorderApi::routeMatches(input.target, route))
                fail("no endpoint behind " + std::string(route));
        }
    }
}

// The path's camera id for the endpoints that take one; 0 otherwise.
int cameraInPath(const std::string& target) {
    static constexpr std::array<std::string_view, 8> kCameraRoutes = {
        "/qvnvr/devices/",        "/qvnvr/status/camera/",   "/qvnvr/deviceevents/",
        "/qvnvr/video/rec/info/", "/qvnvr/video/rec/video/", "/qvnvr/video/rec/image/",
        "/qvnvr/video/export/",   "/qvnvr/video/live/",
    };
    for (std::string_view route : kCameraRoutes) {
        if (!target.starts_with(route)) continue;
        std::string_view rest = std::string_view(target).substr(route.size());
        if (route == "/qvnvr/video/live/") {
            const std::size_t slash = rest.find('/');
            if (slash == std::string_view::npos) return 0;
            rest.remove_prefix(slash + 1);
        }
        rest = rest.substr(0, rest.find_first_of("/?"));
        int id = 0;
        for (const char c : rest) {
            if (c < '0' || c > '9' || id > 1000) return 0;
            id = id * 10 + (c - '0');
        }
        return id;
    }
    return 0;
}

void checkReply(const Connection& connection, const Input& input, const std::string& token, bool waiting) {
    const std::string what = input.method + " " + input.target.substr(0, 200);
    if (connection.replies > 1) fail("more than one reply to " + what);
    if (connection.replies == 0) {
        // Only a live stream may still wait for its camera's first sample.
        if (!waiting) fail("no reply to " + what);
        return;
    }
    if (connection.latePieces > 0 && !connection.stream) fail("reply written after it was finished: " + what);
    static constexpr std::array<int, 4> kStatuses = {200, 307, 401, 404};
    if (std::find(kStatuses.begin(), kStatuses.end(), connection.status) == kStatuses.end())
        fail("status " + std::to_string(connection.status) + " for " + what);
    if (!connection.stream) {
        const std::string length = connection.field("Content-Length");
        if (!length.empty() && length != std::to_string(connection.body.size()) &&
            connection.body.size() < kKeptReplyBytes)
            fail("Content-Length " + length + " for a body of " + std::to_string(connection.body.size()) +
                 ": " + what);
        checkJson(connection, input);
    }

    const std::string request = input.target + "\n" + input.body;
    for (const std::string& secret : {std::string(kAdminPassword), std::string(kViewerPassword),
                                      std::string(kCameraPassword), std::string("pbkdf2"), token}) {
        if (connection.body.find(secret) != std::string::npos && request.find(secret) == std::string::npos)
            fail("a secret in the reply to " + what);
    }

    if (restricted(input.credentials) && connection.status == 200 && !isErrorReply(connection)) {
        for (const auto& [cameraId, name] : kHiddenCameras) {
            if (connection.body.find(name) != std::string::npos && request.find(name) == std::string::npos)
                fail("a restricted user sees camera " + std::string(name) + ": " + what);
        }
        const int cameraId = cameraInPath(input.target);
        const bool hidden = std::any_of(kHiddenCameras.begin(), kHiddenCameras.end(),
                                        [&](const auto& camera) { return camera.first == cameraId; });
        const std::string shown = connection.body.substr(0, connection.body.find_last_not_of(" \r\n\t") + 1);
        if (hidden && shown != "[]")
            fail("a restricted user reaches camera " + std::to_string(cameraId) + ": " + what);
    }
}

}  // namespace

// AddressSanitizer holds freed blocks back (256 MB by default) to catch a
// late use; an input here frees far more than a plain parser's, so each
// block came back cold from memory and a fresh page was touched on most
// allocations. 32 MB still holds every block that many inputs freed. The
// environment's ASAN_OPTIONS, read after this, may ask for more.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=32";
}

// Defaults, put in front of the command line so that a flag given there
// still wins.
// - libFuzzer's leak check after an input scans the whole heap whenever the
//   input allocated more than it freed, which the Recorder's own threads
//   make the rule: it took most of each input's time. Leaks are looked for
//   where the seed corpus is replayed under the sanitizers;
//   "-detect_leaks=1" turns the check on.
// - The entropic schedule counts every feature an input reaches, and an
//   input here reaches tens of thousands: a third of the run's time. In the
//   same wall time the plain schedule ran more inputs and reached as many
//   edges and features. "-entropic=1" turns it on.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static char noLeakCheck[] = "-detect_leaks=0";
    static char plainSchedule[] = "-entropic=0";
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + (args.empty() ? 0 : 1), {noLeakCheck, plainSchedule});
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    Session& session = Session::get();
    World& world = session.world();
    boost::asio::io_context& io = session.io();
    const Input input = parse(data, size);
    currentRequest = input.method + " " + input.target.substr(0, 300);

    HttpServer::Request request;
    request.connectionKind = "HTTP";
    request.remoteAddress = "127.0.0.1";
    request.method = input.method;
    request.url = input.target;
    if (const std::size_t question = request.url.find('?'); question != std::string::npos)
        request.queryString = request.url.substr(question + 1);
    request.parseQuery();
    request.body = input.body;
    request.headers["Content-Length"] = std::to_string(input.body.size());
    switch (input.credentials) {
        case Credentials::Admin:
            request.userName = kAdminName;
            request.password = kAdminPassword;
            break;
        case Credentials::Viewer:
            request.userName = kViewerName;
            request.password = kViewerPassword;
            break;
        case Credentials::Token:
            request.password = world.token();
            break;
        case Credentials::None:
            break;
        case Credentials::WrongPassword:
            request.userName = kAdminName;
            request.password = kWrongPassword;
            break;
        case Credentials::Anonymous:
            request.userName = HttpRecorderApi::kAnonymousUser;
            break;
        case Credentials::ViewerWithAdminPassword:
            request.userName = kViewerName;
            request.password = kAdminPassword;
            break;
        case Credentials::TokenAsName:
            request.userName = world.token();
            break;
    }

    auto connection = std::make_shared<Connection>();
    world.api().handleRequest(request, connection);
    connection->drain();
    poll(io, connection.get(), 1);
    // An answer made by a worker thread (an export, a scaled picture, a
    // transcoded recording) is waited for; a stream is driven by its own
    // clock, which moves on only here.
    if (!isLiveVideo(input)) waitForAnswer(io, *connection, kWorkerAnswerTime);
    if (connection->isClosed()) poll(io, connection.get());
    for (int round = 0; round < kStreamRounds && !connection->isClosed(); ++round) {
        world.streamClock().advance(kStreamStep);
        poll(io, connection.get(), 1, kStreamHandlersPerRound);
    }
    if (verbose) {
        std::string shown = connection->body.substr(0, 160);
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '.';
        std::fprintf(stderr, "=> %s: %d replies, status %d%s, %zu bytes: %s\n", currentRequest.c_str(),
                     connection->replies, connection->status, connection->stream ? " (stream)" : "",
                     connection->body.size(), shown.c_str());
    }
    checkReply(*connection, input, world.token(), isLiveVideo(input) && !connection->isClosed());
    // The client goes; whatever holds the stream lets go of it at its next
    // turn.
    if (!connection->isClosed()) {
        connection->hangUp();
        world.streamClock().advance(kStreamStep);
    }
    poll(io, connection.get());

    if (world.recorder().isStopped()) fail("the recorder stopped after " + input.method + " " + input.target);
    if (session.unchanged()) return 0;
    const std::string after = session.snapshot();
    if (after != session.state()) {
        // Reading never changes anything.
        if (input.method == "GET")
            fail("a GET changed what is stored: " + input.target.substr(0, 200) + "\nbefore:\n" +
                 session.state() + "\nafter:\n" + after);
        if (connection->replies > 0 && isErrorReply(*connection))
            fail("an error reply changed what is stored: " + input.method + " " +
                 input.target.substr(0, 200) + "\nbefore:\n" + session.state() + "\nafter:\n" + after);
        if (verbose) std::fprintf(stderr, "=> what is stored changed: it is put back\n");
        session.restore();
    }
    return 0;
}
