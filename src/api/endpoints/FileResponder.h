// The web pages the recorder serves: the browser interface under "/qv/" and
// a second page set under "/n/", each from a zip archive shipped with the
// program. At construction the archive is unpacked into a folder of the
// recorder's data folder (unless that folder exists already, whose files are
// then served as they are) and every servable file of the folder is read
// into memory; requests are answered from memory only, so a request's path
// never reaches the file system.
//
// A damaged or missing archive is logged and leaves the responder without
// files: every request is answered 404.
//
// Threads: constructed on the recorder service thread before the
// listeners start; requests run there too and only read the maps.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "api/BaseCrud.h"

namespace QVLib::HttpServer::CRUD {

class FileResponder : public BaseCrud {
  public:
    // `prefix` is "/qv/" or "/n/"; `webFolder` the folder the archive is
    // unpacked into; `archive` the zip archive's bytes (empty: none).
    FileResponder(std::string prefix, std::string webFolder, const std::vector<uint8_t>& archive);

    // Attaches a Container to a page: its placeholders ("{1}" and so on)
    // are filled from the Container, each value escaped for HTML, whenever
    // the page is served. The name is compared in lower case.
    void addPage(const std::string& name, AutoContainer container);
    // The file served for any path below the prefix that names no file.
    void setDefaultFile(const std::string& name) { defaultFile_ = name; }

    // The start page (the folder's top-level "index.html").
    void list(Request& request, ResponderPtr responder) override;
    // The file named by the request path below the prefix.
    void read(Request& request, ResponderPtr responder, const std::string& id) override;

    // The loaded files by their path below the web folder (tests).
    const std::map<std::string, std::string>& files() const { return files_; }

  private:
    // Unpacks the archive into the web folder: every entry or nothing.
    void unpack(const std::vector<uint8_t>& archive);
    void loadFolder(const std::string& folder);
    void loadFile(const std::string& path);

    std::string prefix_;
    std::string webFolder_;
    std::string defaultFile_;
    std::map<std::string, std::string> mimeTypes_;
    std::map<std::string, std::string> files_;
    std::map<std::string, AutoContainer> pages_;
};

}  // namespace QVLib::HttpServer::CRUD
