#include "api/endpoints/MapEndpoints.h"

#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "QVLib/Util/File.h"
#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "api/endpoints/BodyRules.h"
#include "api/endpoints/WholeNumber.h"
#include "recorder/Recorder/Interfaces/IRecorderMapInfo.h"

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
    if (maps_->removeMap(wholeNumberId(id)) != 0) {
        responder->sendError(kRemoveFailed);
        return;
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

bool MapImage::isWholeJpeg(std::string_view bytes) {
    if (bytes.size() < kMinPictureBytes || bytes.size() > kMaxPictureBytes) return false;
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), &tjDestroy);
    if (!handle) return false;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0)
        return false;
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) return false;
    // Decoding at an eighth of the size reads every byte of the picture
    // while keeping the memory small; a warning (a cut or corrupt picture)
    // counts as damage.
    const tjscalingfactor eighth{1, 8};
    const int scaledWidth = TJSCALED(width, eighth);
    const int scaledHeight = TJSCALED(height, eighth);
    std::vector<unsigned char> gray(static_cast<std::size_t>(scaledWidth) * scaledHeight);
    return tjDecompress2(handle.get(), data, size, gray.data(), scaledWidth, 0, scaledHeight, TJPF_GRAY,
                         TJFLAG_STOPONWARNING) == 0;
}

void MapImage::read(Request&, ResponderPtr responder, const std::string& id) {
    // The id is only checked: the file is named by the text as received,
    // which is a sign and digits and so never leaves the map folder.
    wholeNumberId(id);
    std::vector<uint8_t> bytes;
    if (File::readFile(mapFolder_ + "/" + id + ".jpg", bytes) != 0 || bytes.empty()) {
        responder->sendNoImage();
        return;
    }
    responder->sendJpeg(bytes.data(), bytes.size(), "");
}

void MapImage::update(Request& request, ResponderPtr responder, const std::string& id) {
    wholeNumberId(id);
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
    if (!isWholeJpeg(picture)) {
        logInputError(__FILE__, __LINE__, "map upload refused", kDamaged);
        responder->sendError(kDamaged);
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
