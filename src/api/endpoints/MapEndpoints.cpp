#include "api/endpoints/MapEndpoints.h"

#include <turbojpeg.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "QVLib/Util/File.h"
#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "api/endpoints/BodyRules.h"
#include "api/endpoints/WholeNumber.h"
#include "recorder/Recorder/Interfaces/IRecorderMapInfo.h"
#include "QVLib/Util/ThreadName.h"

namespace QVLib::HttpServer::CRUD {

const std::vector<ParamName> MapInfo::kMapParams = {ParamName::Name,  ParamName::Id,    ParamName::Reference,
                                                    ParamName::X,     ParamName::Y,     ParamName::Angle,
                                                    ParamName::Width, ParamName::Height};

// MapInfo

void MapInfo::list(Request&, ResponderPtr responder) {
    AutoContainer maps = maps_->getMaps();
    if (!maps) {
        responder->sendError(kNoMaps);
        return;
    }
    responder->sendJson(ContainerJson::toJsonArray(maps.get(), true, kMapParams, {}));
}

void MapInfo::create(Request& request, ResponderPtr responder) {
    if (const auto problem = BodyRules::checkBody(request.body, {{"Name", BodyRules::Kind::Text}})) {
        responder->sendError(*problem == BodyRules::kNotJson ? std::string(kNotJson) : *problem);
        return;
    }
    AutoContainer map = ContainerJson::fromJson(request.body, {ParamName::Name}, false);
    if (!map) {
        responder->sendError(kNotJson);
        return;
    }
    int newId = 0;
    switch (maps_->createMap(map.get(), newId)) {
        case 0:
            responder->sendSuccess(kCreated, {{"id", std::to_string(newId)}});
            return;
        case Recorder::CRUD::IRecorderMapInfo::kMissingName:
            responder->sendError(kMissingName);
            return;
        default:
            responder->sendError(kCreateFailed);
            return;
    }
}

void MapInfo::read(Request&, ResponderPtr responder, const std::string& id) {
    AutoContainer maps = maps_->getMaps();
    if (!maps) {
        responder->sendError(kNoMaps);
        return;
    }
    // The id text is compared as written: "01" is not map 1.
    for (const Container* map : maps->getChildren()) {
        if (map->hasParam(ParamName::Id, false) && map->getParam(ParamName::Id, false) == id) {
            responder->sendJson(ContainerJson::toJson(map, true, kMapParams, {}));
            return;
        }
    }
    responder->sendError(kNoMap);
}

void MapInfo::update(Request& request, ResponderPtr responder, const std::string& id) {
    const int mapId = wholeNumberId(id);
    if (const auto problem = BodyRules::checkBody(request.body, {{"Name", BodyRules::Kind::Text}})) {
        responder->sendError(*problem == BodyRules::kNotJson ? std::string(kNotJson) : *problem);
        return;
    }
    AutoContainer map = ContainerJson::fromJson(request.body, kMapParams, true);
    if (!map) {
        responder->sendError(kNotJson);
        return;
    }
    if (!map->hasParam(ParamName::Name, false)) {
        responder->sendError(kMissingName);
        return;
    }
    if (maps_->updateMap(mapId, map.get()) != 0) {
        responder->sendError(kUpdateFailed);
        return;
    }
    responder->sendSuccess(kUpdated);
}

void MapInfo::remove(Request&, ResponderPtr responder, const std::string& id) {
    const int mapId = wholeNumberId(id);
    if (maps_->removeMap(mapId) != 0) {
        responder->sendError(kRemoveFailed);
        return;
    }
    // Pictures are stored under the canonical form of the id only (MapImage).
    // The map is gone whatever happens to its file; a file that stays is
    // logged, and ids are never given again, so it shows under no other map.
    if (!pictureFolder_.empty()) {
        const std::string picture = pictureFolder_ + "/" + std::to_string(mapId) + ".jpg";
        std::error_code failure;
        std::filesystem::remove(picture, failure);
        if (failure)
            logError(__FILE__, __LINE__, "map picture not removed", picture + ": " + failure.message());
    }
    responder->sendSuccess(kRemoved);
}

// MapImage

std::string_view MapImage::pictureOfUpload(std::string_view body, const char*& error) {
    error = nullptr;
    const char* dataStart = nullptr;
    const char* headerEnd = findHeaderEnd(body.data(), body.data() + body.size(), &dataStart);
    if (!headerEnd) {
        error = kNoEmptyLine;
        return {};
    }
    // The picture begins after the blank line and any further line breaks.
    const char* end = body.data() + body.size();
    while (dataStart < end && (*dataStart == '\r' || *dataStart == '\n')) ++dataStart;
    // The first line of the part's head is the separator.
    const std::string_view head(body.data(), static_cast<std::size_t>(headerEnd - body.data()));
    std::size_t lineEnd = head.find("\r\n");
    if (lineEnd == std::string_view::npos) lineEnd = head.find('\n');
    const std::string_view separator = lineEnd == std::string_view::npos ? head : head.substr(0, lineEnd);
    if (separator.empty()) {
        error = kNoStartSeparator;
        return {};
    }
    const std::string_view data(dataStart, static_cast<std::size_t>(end - dataStart));
    std::size_t pictureEnd = data.find(separator);
    if (pictureEnd == std::string_view::npos) {
        error = kNoEndSeparator;
        return {};
    }
    while (pictureEnd > 0 && (data[pictureEnd - 1] == '\r' || data[pictureEnd - 1] == '\n')) --pictureEnd;
    return data.substr(0, pictureEnd);
}

// The decoding worker and its queue. Posted results hold it weakly, so one
// that runs after the endpoint is gone does nothing.
struct MapImage::Worker : std::enable_shared_from_this<Worker> {
    struct Job {
        std::string id;
        std::string picture;
        ResponderPtr responder;
        Verdict verdict = Verdict::Damaged;
    };
    using Done = std::function<void(Job&)>;

    Worker(boost::asio::io_context& context, PictureCheck pictureCheck)
        : io(context), check(std::move(pictureCheck)) {}

    bool add(Job job) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (jobs.size() >= kMaxQueuedChecks) return false;
            jobs.push_back(std::move(job));
        }
        wakeUp.notify_one();
        return true;
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        while (running) {
            if (jobs.empty()) {
                wakeUp.wait(lock);
                continue;
            }
            // The job stays queued while it is checked, so that it counts
            // against the bound.
            std::string_view picture = jobs.front().picture;
            lock.unlock();
            Verdict verdict = Verdict::Damaged;
            try {
                verdict = check(picture);
            } catch (const std::exception& e) {
                logError(__FILE__, __LINE__, e, "map picture check");
            }
            lock.lock();
            Job job = std::move(jobs.front());
            jobs.pop_front();
            job.verdict = verdict;
            boost::asio::post(io, [weak = weak_from_this(), job = std::make_shared<Job>(std::move(job))] {
                const auto self = weak.lock();
                if (!self) return;
                try {
                    self->done(*job);
                } catch (const std::exception& e) {
                    logError(__FILE__, __LINE__, e, "map picture");
                }
            });
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            running = false;
        }
        wakeUp.notify_all();
        if (thread.joinable()) thread.join();
    }

    boost::asio::io_context& io;
    PictureCheck check;
    // Set by the endpoint before the thread starts; runs on the service
    // thread.
    Done done;
    std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<Job> jobs;
    bool running = true;
    std::thread thread;
};

MapImage::MapImage(std::string mapFolder, Recorder::CRUD::IRecorderMapInfo* maps, boost::asio::io_context& io,
                   PictureCheck check)
    : mapFolder_(std::move(mapFolder)),
      maps_(maps),
      worker_(
          std::make_shared<Worker>(io, check ? std::move(check) : PictureCheck(&MapImage::checkPicture))) {
    worker_->done = [this](Worker::Job& job) { store(job.id, job.picture, job.verdict, job.responder); };
    worker_->thread = std::thread([worker = worker_.get()] {
        QVLib::nameThisThread("qv-map-images");
        worker->run();
    });
}

MapImage::~MapImage() {
    worker_->stop();
}

bool MapImage::isCanonicalId(std::string_view id) {
    if (id.empty() || (id.size() > 1 && id.front() == '0')) return false;
    for (const char c : id)
        if (c < '0' || c > '9') return false;
    return parseWholeNumber(id).has_value();
}

int MapImage::countScans(std::string_view bytes) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // ITU T.81 annex B: SOI, then segments of a marker and a two-byte
    // length that counts itself, each scan followed by its entropy-coded
    // data, in which 0xFF is followed by 0x00 (a stuffed byte) or a
    // restart marker.
    if (bytes.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return -1;
    std::size_t pos = 2;
    int scans = 0;
    while (pos < bytes.size()) {
        if (at(pos) != 0xFF) return -1;
        while (pos < bytes.size() && at(pos) == 0xFF) ++pos;
        if (pos >= bytes.size()) return -1;
        const unsigned char marker = at(pos++);
        if (marker == 0xD9) return scans;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0x00 || pos + 2 > bytes.size()) return -1;
        const std::size_t length = (static_cast<std::size_t>(at(pos)) << 8) | at(pos + 1);
        if (length < 2 || pos + length > bytes.size()) return -1;
        pos += length;
        if (marker != 0xDA) continue;
        if (++scans > kMaxScans) return scans;
        // The entropy-coded data runs to the next marker that is neither a
        // stuffed byte nor a restart marker.
        while (pos + 1 < bytes.size()) {
            if (at(pos) == 0xFF && at(pos + 1) != 0x00 && (at(pos + 1) < 0xD0 || at(pos + 1) > 0xD7)) break;
            ++pos;
        }
        if (pos + 1 >= bytes.size()) return -1;
    }
    return -1;
}

MapImage::Verdict MapImage::checkPicture(std::string_view bytes) {
    if (bytes.size() < kMinPictureBytes || bytes.size() > kMaxPictureBytes) return Verdict::Damaged;
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), &tjDestroy);
    if (!handle) return Verdict::Damaged;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0)
        return Verdict::Damaged;
    if (width <= 0 || height <= 0) return Verdict::Damaged;
    // The header's dimensions decide before any decoding: a small file may
    // claim a huge picture, and a progressive one keeps all of it in memory.
    if (width > kMaxPictureSide || height > kMaxPictureSide ||
        static_cast<long>(width) * height > kMaxPicturePixels)
        return Verdict::TooManyPixels;
    const int scans = countScans(bytes);
    if (scans < 0) return Verdict::Damaged;
    if (scans > kMaxScans) return Verdict::TooManyScans;
    // Decoding at an eighth of the size reads every byte of the picture
    // while keeping the memory small; a warning (a cut or corrupt picture)
    // counts as damage.
    const tjscalingfactor eighth{1, 8};
    const int scaledWidth = TJSCALED(width, eighth);
    const int scaledHeight = TJSCALED(height, eighth);
    std::vector<unsigned char> gray(static_cast<std::size_t>(scaledWidth) * scaledHeight);
    return tjDecompress2(handle.get(), data, size, gray.data(), scaledWidth, 0, scaledHeight, TJPF_GRAY,
                         TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) == 0
               ? Verdict::Whole
               : Verdict::Damaged;
}

bool MapImage::mapExists(const std::string& id) const {
    const AutoContainer maps = maps_ ? maps_->getMaps() : AutoContainer();
    if (!maps) return false;
    for (const Container* map : maps->getChildren())
        if (map->hasParam(ParamName::Id, false) && map->getParam(ParamName::Id, false) == id) return true;
    return false;
}

void MapImage::read(Request&, ResponderPtr responder, const std::string& id) {
    // Pictures are stored only under the canonical form of a map id; any
    // other text names no picture.
    wholeNumberId(id);
    std::vector<uint8_t> bytes;
    if (!isCanonicalId(id) || File::readFile(mapFolder_ + "/" + id + ".jpg", bytes) != 0 || bytes.empty()) {
        responder->sendNoImage();
        return;
    }
    responder->sendJpeg(bytes.data(), bytes.size(), "");
}

void MapImage::update(Request& request, ResponderPtr responder, const std::string& id) {
    // "+7", "-7" and "007" would each name a file of their own beside 7's.
    if (!isCanonicalId(id)) throw std::runtime_error("not a map id: " + id);
    if (!mapExists(id)) {
        logInputError(__FILE__, __LINE__, "map upload refused", std::string(MapInfo::kNoMap) + ": " + id);
        responder->sendError(MapInfo::kNoMap);
        return;
    }
    const char* error = nullptr;
    const std::string_view picture = pictureOfUpload(request.body, error);
    if (error) {
        logInputError(__FILE__, __LINE__, "map upload refused", error);
        responder->sendError(error);
        return;
    }
    if (picture.size() < kMinPictureBytes) {
        responder->sendError(kTooSmall);
        return;
    }
    if (picture.size() > kMaxPictureBytes) {
        responder->sendError(kTooLarge);
        return;
    }
    // Decoding a large or many-scan picture takes seconds: it runs on the
    // worker, and the reply follows its result.
    if (!worker_->add({id, std::string(picture), responder})) {
        logInputError(__FILE__, __LINE__, "map upload refused", kBusy);
        responder->sendError(kBusy);
    }
}

void MapImage::store(const std::string& id, const std::string& picture, Verdict verdict,
                     const ResponderPtr& responder) {
    switch (verdict) {
        case Verdict::Whole:
            break;
        case Verdict::TooManyPixels:
            logInputError(__FILE__, __LINE__, "map upload refused", kTooManyPixels);
            responder->sendError(kTooManyPixels);
            return;
        case Verdict::TooManyScans:
            logInputError(__FILE__, __LINE__, "map upload refused", kTooManyScans);
            responder->sendError(kTooManyScans);
            return;
        case Verdict::Damaged:
            logInputError(__FILE__, __LINE__, "map upload refused", kDamaged);
            responder->sendError(kDamaged);
            return;
    }
    // The map may have been removed while its picture was checked.
    if (!mapExists(id)) {
        responder->sendError(MapInfo::kNoMap);
        return;
    }
    const std::string path = mapFolder_ + "/" + id + ".jpg";
    const std::string part = mapFolder_ + "/." + id + ".jpg.part";
    const auto* first = reinterpret_cast<const uint8_t*>(picture.data());
    std::error_code ec;
    if (File::writeFile(part, first, first + picture.size(), "wb") != 0 ||
        (std::filesystem::rename(part, path, ec), ec)) {
        logError(__FILE__, __LINE__, "could not write map picture", path + (ec ? ": " + ec.message() : ""));
        std::filesystem::remove(part, ec);
        responder->sendError(kWriteFailed);
        return;
    }
    responder->sendSuccess(kUpdated);
}

}  // namespace QVLib::HttpServer::CRUD
