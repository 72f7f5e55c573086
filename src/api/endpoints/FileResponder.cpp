#include "api/endpoints/FileResponder.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Zip/Decompress.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipLocalFileHeader.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

#include "QVLib/Container/TemplateExpansion.h"
#include "QVLib/Util/File.h"
#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"

namespace QVLib::HttpServer::CRUD {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStartPage = "index.html";
constexpr const char* kUnpackingSuffix = ".unpacking";

std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// An entry name that stays inside the folder it is unpacked into: relative,
// no ".." or "." segment, no backslash, no empty segment but a final "/" of
// a folder entry.
bool isSafeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string segment = name.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

// Collects the entries the decompressor could not extract.
class DecompressErrors {
  public:
    void onError(const void*, std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>& info) {
        names.push_back(info.first.getFileName() + ": " + info.second);
    }
    std::vector<std::string> names;
};

}  // namespace

FileResponder::FileResponder(std::string prefix, std::string webFolder, const std::vector<uint8_t>& archive)
    : prefix_(std::move(prefix)), webFolder_(std::move(webFolder)) {
    mimeTypes_ = {
        {".css", "text/css"},  {".js", "text/javascript"}, {".gif", "image/gif"},    {".png", "image/png"},
        {".jpg", "image/jpg"}, {".html", "text/html"},     {".ico", "image/x-icon"}, {"", "text/html"},
    };
    std::error_code ec;
    if (!archive.empty() && !fs::is_directory(webFolder_, ec)) unpack(archive);
    loadFolder(webFolder_);
    if (files_.empty()) logError(__FILE__, __LINE__, "no web files to serve", webFolder_);
}

void FileResponder::unpack(const std::vector<uint8_t>& archive) {
    // Unpacked beside the web folder and renamed into place when whole, so
    // a damaged archive never leaves a half folder that later starts would
    // take for a finished one.
    const std::string unpacking = webFolder_ + kUnpackingSuffix;
    std::error_code ec;
    fs::remove_all(unpacking, ec);
    try {
        const std::string bytes(archive.begin(), archive.end());
        {
            std::istringstream in(bytes);
            const Poco::Zip::ZipArchive listing(in);
            // Bytes that are no archive at all read as one without entries.
            if (listing.fileInfoBegin() == listing.fileInfoEnd()) {
                logError(__FILE__, __LINE__, "damaged web archive", webFolder_ + ": no entries");
                return;
            }
            for (auto it = listing.fileInfoBegin(); it != listing.fileInfoEnd(); ++it) {
                if (!isSafeEntryName(it->first)) {
                    logError(__FILE__, __LINE__, "web archive entry outside its folder refused",
                             webFolder_ + ": " + it->first);
                    return;
                }
            }
        }
        fs::create_directories(unpacking);
        std::istringstream in(bytes);
        Poco::Zip::Decompress decompress(in, Poco::Path::forDirectory(unpacking));
        DecompressErrors errors;
        decompress.EError += Poco::delegate(&errors, &DecompressErrors::onError);
        decompress.decompressAllFiles();
        decompress.EError -= Poco::delegate(&errors, &DecompressErrors::onError);
        for (const std::string& name : errors.names)
            logError(__FILE__, __LINE__, "web archive entry not unpacked", webFolder_ + ": " + name);
        if (!errors.names.empty()) {
            fs::remove_all(unpacking, ec);
            return;
        }
    } catch (const Poco::Exception& error) {
        logError(__FILE__, __LINE__, "damaged web archive", webFolder_ + ": " + error.displayText());
        fs::remove_all(unpacking, ec);
        return;
    } catch (const std::exception& error) {
        logError(__FILE__, __LINE__, "web archive not unpacked", webFolder_ + ": " + error.what());
        fs::remove_all(unpacking, ec);
        return;
    }
    fs::rename(unpacking, webFolder_, ec);
    if (ec) {
        logError(__FILE__, __LINE__, "web folder not made", webFolder_ + ": " + ec.message());
        fs::remove_all(unpacking, ec);
    }
}

void FileResponder::loadFolder(const std::string& folder) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    if (ec) {
        logError(__FILE__, __LINE__, "web folder not read", folder + ": " + ec.message());
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        // Links are not followed: only what lies in the folder is served.
        const fs::file_status status = entry.symlink_status(ec);
        if (ec || fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            loadFolder(entry.path().string());
        } else if (fs::is_regular_file(status)) {
            loadFile(entry.path().string());
        }
    }
}

void FileResponder::loadFile(const std::string& path) {
    if (mimeTypes_.count(fs::path(path).extension().string()) == 0) return;
    std::vector<uint8_t> bytes;
    if (const int error = File::readFile(path, bytes); error != 0 && error != -3) {
        logError(__FILE__, __LINE__, "web file not read", path + ": " + std::to_string(error));
        return;
    }
    const std::string name = path.substr(webFolder_.size() + 1);
    std::string& stored = files_[name];
    stored.assign(bytes.begin(), bytes.end());
    if (name == kStartPage) files_[""] = stored;
}

void FileResponder::addPage(const std::string& name, AutoContainer container) {
    pages_[lowerCase(name)] = std::move(container);
}

void FileResponder::list(Request&, ResponderPtr responder) {
    const auto it = files_.find("");
    if (it == files_.end()) {
        responder->sendNotFound();
        return;
    }
    responder->sendPage("text/html", reinterpret_cast<const uint8_t*>(it->second.data()), it->second.size());
}

void FileResponder::read(Request& request, ResponderPtr responder, const std::string&) {
    std::string name = request.url.size() > prefix_.size() ? request.url.substr(prefix_.size()) : "";
    if (const std::size_t query = name.find('?'); query != std::string::npos) name.resize(query);
    auto file = files_.find(name);
    if (file == files_.end()) {
        if (defaultFile_.empty()) {
            responder->sendNotFound();
            return;
        }
        name = defaultFile_;
        file = files_.find(name);
        if (file == files_.end()) {
            responder->sendNotFound();
            return;
        }
    }
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        responder->sendNotFound();
        return;
    }
    const auto type = mimeTypes_.find(name.substr(dot));
    if (type == mimeTypes_.end()) {
        responder->sendNotFound();
        return;
    }
    const auto page = pages_.find(lowerCase(name));
    if (page != pages_.end() && page->second) {
        std::string working = file->second;
        std::string filled;
        Container::expandTemplateInPlace(page->second.get(), working, filled, TemplateEncoding::Xml);
        responder->sendPage(type->second, reinterpret_cast<const uint8_t*>(filled.data()), filled.size());
        return;
    }
    responder->sendPage(type->second, reinterpret_cast<const uint8_t*>(file->second.data()),
                        file->second.size());
}

}  // namespace QVLib::HttpServer::CRUD
