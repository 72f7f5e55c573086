// What every program that hosts the recorder service sets up the same way:
// the XDG folders, the service's start settings under one data folder, the
// web archives and the error log. qvrecorder runs the service in the
// foreground; the viewer runs the same service on a thread of its own.
//
// Threads: any; installErrorLog replaces the process's log sink.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/service/NVRService.h"

namespace QVLib::ServiceSetup {

// The name of the folders the service's files live in.
inline constexpr const char* kApplicationName = "Trevalo";

// $variable when it holds an absolute path, else $HOME/fallback.
std::string xdgFolder(const char* variable, const char* fallback);
// "$XDG_DATA_HOME/Trevalo" and "$XDG_STATE_HOME/Trevalo".
std::string defaultDataFolder();
std::string defaultLogFolder();

// Makes the folder with its parents, mode 0700; false with the reason in
// `error` when it cannot be made.
bool makePrivateFolder(const std::string& path, std::string& error);

// Where the web archives are installed: share/qvrecorder under the install
// prefix.
extern const char* const kInstalledResourceFolder;

// The folder of the program's resources (the web archives): share/qvrecorder
// beside the installed program's folder, else `buildFolder` (a relative one is
// taken from the program's own folder, never from the working directory).
// kInstalledResourceFolder when the program's own location cannot be read.
std::string resourceFolder(const std::string& buildFolder);

// The bytes of one web archive; empty (logged) when it cannot be read, and
// the web files it holds are then not served.
std::vector<uint8_t> readArchive(const std::string& path);

// The start settings for data under `base`: "<base>/qv_storage/qvnvr.config",
// "<base>/qv_storage/qvdb", "<base>/qv_storage", "<base>/ssl/", the
// application name, the log folder and the web archives "web.zip" and
// "n.zip" of `resources`. Makes the storage folders (mode 0700); false with
// the reason in `error` when they cannot be made.
bool prepareServiceParams(const std::string& base, const std::string& logFolder, const std::string& resources,
                          NVRServiceParams& params, std::string& error);
// "<base>/qv_storage": the folder of the recordings and the catalogue.
std::string storageFolderPath(const std::string& base);

// The file in the data folder that holds the local access token, written
// at every start by each program that hosts the service, so that the same
// path serves qvrecorder and the viewer.
inline constexpr const char* kTokenFileName = "local_access_token";
// "<base>/local_access_token".
std::string tokenFilePath(const std::string& base);
// Writes `token` to `path` through a temporary file of mode 0600, synced,
// then renamed into place; false with the reason in `error`.
bool writeTokenFile(const std::string& path, const std::string& token, std::string& error);

// Sends every log line to stderr and to "error.log" in `logFolder` (kept
// open and rotated at its size bound).
void installErrorLog(const std::string& logFolder);

// The writer installErrorLog gives its sink, for a program that makes its
// own sink: each line it is called with goes to stderr and the error log.
std::function<void(const std::string& line)> errorLogWriter(const std::string& logFolder);

}  // namespace QVLib::ServiceSetup
