// Runs one motion search through the REST endpoint, as a client does: the
// movie files named on the command line are catalogued for camera 1, one
// minute each in the order given, under a fresh catalogue in <work folder>;
// a POST starts the search and GETs poll it every 50 ms until it has
// completed. Prints one line of figures: files, recorded seconds, wall
// seconds, CPU seconds of the process, events found, polls made.
//   qv_motion_search_endpoint_bench <work folder> <movie>...

#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"
#include "api/endpoints/MotionEndpoints.h"
#include "media/AnalyticsRegistration/RegisterOverlaysParser.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/Database.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Recorder/Interfaces/IMotionSearch.h"
#include "server/common/Responder.h"
#include "recorder/Database/Catalogue.h"

namespace {

// The catalogue this program works on.
QVLib::Catalogue& programCatalogue() {
    static QVLib::Catalogue catalogue;
    return catalogue;
}

}  // namespace

namespace {

namespace fs = std::filesystem;

class StderrSink : public QVLib::ILogSink {
  public:
    void write(const char* file, int line, const char* message, const char* comment) override {
        std::fprintf(stderr, "%s(%d): %s + %s\n", file, line, message ? message : "", comment ? comment : "");
    }
};

// Keeps the body of the one reply written to it.
class CapturedReply final : public QVLib::HttpServer::IConnection {
  public:
    void start() override {}
    void finish() override { closed_ = true; }
    std::error_code sendHead(int, const QVLib::HttpServer::HeadFields&) override { return {}; }
    std::error_code send(const std::vector<QVLib::HttpServer::ByteRange>& ranges) override {
        for (const auto& range : ranges) body.append(reinterpret_cast<const char*>(range.data), range.size);
        return {};
    }
    std::error_code sendAndClose(int, const QVLib::HttpServer::HeadFields&,
                                 const std::vector<QVLib::HttpServer::ByteRange>& ranges) override {
        send(ranges);
        closed_ = true;
        return {};
    }
    bool isClosed() const override { return closed_; }
    std::size_t getSendQueueLength() const override { return 0; }
    void setRequestPath(const std::string&) override {}

    std::string body;

  private:
    bool closed_ = false;
};

class NoSchedules final : public QVLib::Recorder::CRUD::IMotionSearch {
  public:
    std::shared_ptr<QVLib::ScheduleTester> getScheduleTester(int) override { return nullptr; }
};

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The value of "key": "value" in the endpoint's indented JSON.
std::string member(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\": \"";
    const std::size_t at = json.find(marker);
    if (at == std::string::npos) return {};
    const std::size_t start = at + marker.size();
    return json.substr(start, json.find('"', start) - start);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace QVLib;
    if (argc < 3) {
        std::fprintf(stderr, "usage: qv_motion_search_endpoint_bench <work folder> <movie>...\n");
        return 2;
    }
    setLogSink(std::make_shared<StderrSink>());
    Analytics::registerOverlaysParser();
    const fs::path work = argv[1];
    fs::remove_all(work);
    fs::create_directories(work / "qvdb");
    if (Database::create(programCatalogue(), (work / "qvdb" / "qvnvr.db").string()) != 0) return 1;
    const std::string location = (work / "rec").string();
    int pathKey = 0;
    std::string mapping;
    if (DBPath::insertPath(programCatalogue(), location, "") != 0 ||
        DBPath::findPath(programCatalogue(), location, pathKey, mapping) != 0)
        return 1;

    constexpr uint64_t kMinute = 60 * Time::kTicksPerSecond;
    const uint64_t start = Time::fromCFAbsoluteTime(800000000.0).getTicks();
    RecFileDB files(programCatalogue());
    const int count = argc - 2;
    for (int i = 0; i < count; ++i) {
        RecordedFile f;
        f.startTime = start + static_cast<uint64_t>(i) * kMinute;
        f.endTime = f.startTime + kMinute;
        f.path = RecFileDB::makeFileName(location, 1, f.startTime);
        f.pathKey = pathKey;
        f.channelKey = 1;
        fs::create_directories(fs::path(f.path).parent_path());
        fs::copy_file(argv[i + 2], f.path, fs::copy_options::overwrite_existing);
        if (files.insertFile(f) != 0) return 1;
    }
    const uint64_t end = start + static_cast<uint64_t>(count) * kMinute;

    NoSchedules schedules;
    HttpServer::MotionSearchCRUD endpoint(programCatalogue(), &schedules);
    auto call = [&](const std::string& method, const std::string& url, const std::string& body) {
        auto connection = std::make_shared<CapturedReply>();
        HttpServer::Request request;
        request.method = method;
        request.url = url;
        request.body = body;
        request.userId = 0;
        request.role = 0;
        if (const std::size_t q = url.find('?'); q != std::string::npos) {
            request.queryString = url.substr(q + 1);
            request.parseQuery();
        }
        auto responder = std::make_shared<HttpServer::Responder>(connection);
        if (method == "POST") {
            endpoint.create(request, responder);
        } else {
            const std::size_t slash = url.rfind('/');
            endpoint.read(request, responder, url.substr(slash + 1, url.find('?') - slash - 1));
        }
        return connection->body;
    };

    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    const std::string started =
        call("POST", "/qvnvr/analytics/search",
             "{\"camera\": 1, \"start\": \"" + Time(start).to3339Z() + "\", \"end\": \"" +
                 Time(end).to3339Z() + "\", \"sensitivity\": 10}");
    const std::string id = member(started, "id");
    if (id.empty()) {
        std::fprintf(stderr, "the search did not start: %s\n", started.c_str());
        return 1;
    }
    std::string status;
    int polls = 0;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = call("GET", "/qvnvr/analytics/search/" + id + "?event=0&count=100", "");
        ++polls;
    } while (member(status, "completed") != "true");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("files %d recorded_s %d wall_s %.3f cpu_s %.3f events %s polls %d\n", count, count * 60, wall,
                cpu, member(status, "eventCount").c_str(), polls);
    return 0;
}
