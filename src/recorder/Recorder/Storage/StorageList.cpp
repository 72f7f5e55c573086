// The storage list of the video folder manager: the places a client can turn
// recording on or off for.

#include <wctype.h>
#include <algorithm>
#include <filesystem>
#include <locale.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/FileSystem.h"
#include "QVLib/Util/Log.h"
#include "recorder/Database/DBLocation.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"

namespace QVLib::Recorder {

namespace {

std::string joinFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The form in which two spellings of one folder compare equal: no "." or
// ".." steps, no doubled or trailing separators.
std::string comparablePath(const std::string& path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// Code points of a UTF-8 text; a byte that does not start a valid sequence
// stands for itself (it is then no letter).
std::vector<char32_t> codePoints(const std::string& text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra = b < 0x80             ? 0
                    : (b & 0xE0) == 0xC0 ? 1
                    : (b & 0xF0) == 0xE0 ? 2
                    : (b & 0xF8) == 0xF0 ? 3
                                         : -1;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool valid = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((c & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        if (!valid) {
            out.push_back(0);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// Case mapping of the whole of Unicode, whatever locale the process runs in.
locale_t unicodeLocale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// A letter is a character whose upper-case and lower-case forms differ.
bool hasLetter(const std::string& text) {
    const locale_t locale = unicodeLocale();
    for (const char32_t cp : codePoints(text)) {
        if (cp < 0x80) {
            if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) return true;
            continue;
        }
        if (locale == static_cast<locale_t>(nullptr)) continue;
        const auto wc = static_cast<wint_t>(cp);
        if (towupper_l(wc, locale) != towlower_l(wc, locale)) return true;
    }
    return false;
}

std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.find_last_of('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool hasEntryAt(const Container* result, const std::string& address) {
    for (const Container* entry : result->getChildren())
        if (entry->getParam(ParamName::Address, Inherit::No) == address) return true;
    return false;
}

bool hasEntryWithId(const Container* result, int id) {
    for (const Container* entry : result->getChildren())
        if (entry->hasParam(ParamName::Id, Inherit::No) &&
            entry->getParamInt(ParamName::Id, Inherit::No) == id)
            return true;
    return false;
}

}  // namespace

bool VideoFolderManager::isLegacyLocationPath(const std::string& location) {
    const std::string suffix = kLegacyLocationSuffix;
    return location.size() > 20 &&
           location.compare(location.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Container* VideoFolderManager::makeStorageEntry(Container* result, const std::string& folder) {
    const std::optional<FolderWorker::Figure> figure = worker_->space(folder);
    if (!figure) {
        logError(__FILE__, __LINE__, folder, "not measured yet");
        return nullptr;
    }
    if (figure->error) {
        logError(__FILE__, __LINE__, folder,
                 std::to_string(figure->error.value()) + ":" + figure->error.message());
        return nullptr;
    }
    Container* entry = result->createChild();
    const std::string last = lastComponent(folder);
    entry->setParam(ParamName::Name, hasLetter(last) ? last : folder);
    entry->setParam(ParamName::Address, folder);
    entry->setParamDouble(ParamName::Capacity, static_cast<double>(figure->space.capacity));
    entry->setParamDouble(ParamName::Available, static_cast<double>(figure->space.available));
    return entry;
}

int VideoFolderManager::getOrCreatePathId(const std::string& folder, int& outId) {
    SlowOperationTimer timer(__FILE__, __LINE__, folder.c_str());
    int id = 0;
    std::string mapping;
    if (DBPath::findPath(catalogue_, folder, id, mapping) == 0) {
        outId = id;
        return 0;
    }
    int rc = DBPath::insertPath(catalogue_, folder, "");
    if (rc == 0) rc = DBPath::findPath(catalogue_, folder, id, mapping);
    if (rc != 0) {
        logError(__FILE__, __LINE__, folder, rc);
        return rc;
    }
    outId = id;
    return 0;
}

struct VideoFolderManager::StorageSources {
    std::vector<DBLocationEntry> locations;
    std::vector<std::string> volumes;
};

int VideoFolderManager::listStorageSources(StorageSources& out) const {
    if (const int rc = DBLocation::listLocations(catalogue_, out.locations); rc != 0) {
        logError(__FILE__, __LINE__, "list locations", rc);
        return rc;
    }
    out.volumes = Util::FileSystem::listVolumes(
        options_.volumeSources ? *options_.volumeSources : Util::FileSystem::defaultVolumeSources());
    const std::string storage = comparablePath(storageFolder_);
    bool storageListed = false;
    for (const std::string& v : out.volumes) storageListed = storageListed || comparablePath(v) == storage;
    if (!storageListed) out.volumes.insert(out.volumes.begin(), storageFolder_);
    return 0;
}

std::vector<std::string> VideoFolderManager::storageFolders(const StorageSources& sources) {
    std::vector<std::string> folders = sources.volumes;
    for (const auto& location : sources.locations) folders.push_back(location.second);
    return folders;
}

int VideoFolderManager::listStorages(Container* result) {
    SlowOperationTimer timer(__FILE__, __LINE__, "listStorages");
    if (result == nullptr) {
        logError(__FILE__, __LINE__, "listStorages", "no result");
        return -1;
    }
    StorageSources sources;
    if (const int rc = listStorageSources(sources); rc != 0) return rc;
    worker_->refreshSpace(storageFolders(sources));
    return fillStorageList(sources, result);
}

void VideoFolderManager::listStorages(StorageListDone done) {
    if (done) listStoragesWhenMeasured(std::move(done), kStorageListRounds);
}

void VideoFolderManager::listStoragesWhenMeasured(StorageListDone done, int roundsLeft) {
    SlowOperationTimer timer(__FILE__, __LINE__, "listStorages");
    AutoContainer result = Container::create();
    StorageSources sources;
    if (const int rc = listStorageSources(sources); rc != 0) {
        done(rc, std::move(result));
        return;
    }
    const std::vector<std::string> folders = storageFolders(sources);
    worker_->refreshSpace(folders);
    const bool measured = std::all_of(folders.begin(), folders.end(),
                                      [this](const std::string& f) { return worker_->space(f); });
    if (measured || roundsLeft <= 0 || !io_) {
        const int rc = fillStorageList(sources, result.get());
        done(rc, std::move(result));
        return;
    }
    // The worker runs its jobs in order: the list is made after the
    // measurement just asked for.
    afterWorker([done = std::move(done), roundsLeft](VideoFolderManager* self) mutable {
        if (self == nullptr) {
            done(-1, AutoContainer());
            return;
        }
        self->listStoragesWhenMeasured(std::move(done), roundsLeft - 1);
    });
}

int VideoFolderManager::fillStorageList(const StorageSources& sources, Container* result) {
    const std::vector<DBLocationEntry>& locations = sources.locations;
    const std::vector<std::string>& volumes = sources.volumes;
    for (const std::string& volume : volumes) {
        Container* entry = makeStorageEntry(result, volume);
        if (entry == nullptr) continue;
        const std::string folder = joinFolder(volume, applicationFolder_);
        const DBLocationEntry* location = nullptr;
        {
            SlowOperationTimer lookup(__FILE__, __LINE__, volume.c_str());
            for (const DBLocationEntry& l : locations)
                if (l.second == folder) location = &l;
        }
        if (location != nullptr) {
            entry->setParamInt(ParamName::IsRecording, 1);
            entry->setParamInt(ParamName::Id, location->first);
            continue;
        }
        int pathId = 0;
        if (const int rc = getOrCreatePathId(folder, pathId); rc != 0) {
            logError(__FILE__, __LINE__, "volume left out: " + folder, rc);
            result->removeChild(entry);
            continue;
        }
        entry->setParamInt(ParamName::Id, pathId);
    }

    const size_t suffixLength = std::string(kLegacyLocationSuffix).size();
    for (const auto& [id, path] : locations) {
        // A location that is a listed volume's recording folder is that
        // volume's entry already: a second entry would repeat its id, and a
        // client that turns recording on or off by id would see two places
        // change (and count the disk twice).
        if (hasEntryWithId(result, id) || hasEntryAt(result, path)) continue;
        const bool legacy = isLegacyLocationPath(path);
        const std::string volume = legacy ? path.substr(0, path.size() - suffixLength) : path;
        if (legacy && hasEntryAt(result, volume)) continue;
        if (Container* entry = makeStorageEntry(result, path)) {
            entry->setParam(ParamName::Name, path);
            entry->setParamInt(ParamName::Id, id);
            entry->setParamInt(ParamName::IsRecording, 1);
            continue;
        }
        Container* entry = result->createChild();
        entry->setParam(ParamName::Name, volume);
        entry->setParam(ParamName::Address, kUnavailableAddress);
        entry->setParam(ParamName::Capacity, "0");
        entry->setParam(ParamName::Available, "0");
        entry->setParamInt(ParamName::Id, id);
        entry->setParamInt(ParamName::IsRecording, available_.count(id) != 0 ? 1 : 0);
    }
    return 0;
}

}  // namespace QVLib::Recorder
