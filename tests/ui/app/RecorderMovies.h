// Recordings prepared ahead for tests of the viewer with its embedded
// recorder: a camera added over the recorder's REST interface, movies written
// into its storage location under the recorder's own names by the recorder's
// own writer (it takes them in when it starts again), the stretches it then
// lists, and what ffprobe reads back from a movie.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/H264Sample.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "support/RunProgram.h"
#include "ui/app/LocalRecorder.h"
#include "ui/app/QVMacViewerApp.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/support/Segments.h"

namespace ViewerTesting {

struct Probe {
    double duration = -1;
    int frames = -1;
};

// The first video stream's duration and decoded frame count; -1 for what
// ffprobe did not read.
inline Probe probe(const std::filesystem::path& movie) {
    const QVTest::ProgramResult r = QVTest::runProgram(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "format=duration:stream=nb_read_frames", "-of", "default=noprint_wrappers=1", movie.string()});
    const std::string& out = r.out;
    Probe p;
    if (r.exitCode != 0) return p;
    for (const std::string key : {"duration=", "nb_read_frames="}) {
        const std::size_t at = out.find(key);
        if (at == std::string::npos) continue;
        const double value = std::atof(out.c_str() + at + key.size());
        if (key == "duration=")
            p.duration = value;
        else
            p.frames = static_cast<int>(value);
    }
    return p;
}

// The files below `folder` (recursively) whose name ends with `suffix`, sorted.
inline std::vector<std::filesystem::path> filesEndingWith(const std::filesystem::path& folder,
                                                          const std::string& suffix) {
    namespace fs = std::filesystem;
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<std::filesystem::path> movies(const std::filesystem::path& folder) {
    return filesEndingWith(folder, ".mov");
}

// Encodes `seconds` of ffmpeg's test pattern at `fps`, 320x240, a key frame
// every half second (the recorder's motion search reads key frames), as
// parsed Annex B; empty with `error` on failure. `filter` replaces the
// pattern with a filter graph of its own whose output is [out0].
inline QVTest::H264Stream encodeClip(const std::filesystem::path& folder, int seconds, int fps,
                                     std::string& error, const std::string& filter = {}) {
    const std::filesystem::path annexB = folder / "clip.h264";
    const std::string graph =
        !filter.empty() ? filter
                        : "testsrc=s=320x240:r=" + std::to_string(fps) + ":d=" + std::to_string(seconds);
    const QVTest::ProgramResult r = QVTest::runProgram({"ffmpeg",
                                                        "-nostdin",
                                                        "-v",
                                                        "error",
                                                        "-y",
                                                        "-f",
                                                        "lavfi",
                                                        "-i",
                                                        graph,
                                                        "-pix_fmt",
                                                        "yuv420p",
                                                        "-c:v",
                                                        "libx264",
                                                        "-preset",
                                                        "ultrafast",
                                                        "-g",
                                                        std::to_string(std::max(1, fps / 2)),
                                                        "-bf",
                                                        "0",
                                                        "-f",
                                                        "h264",
                                                        annexB.string()});
    if (r.exitCode != 0) {
        error = r.err;
        return {};
    }
    QVTest::H264Stream stream = QVTest::parseAnnexB(QVTest::readBytes(annexB));
    std::filesystem::remove(annexB);
    return stream;
}

// Writes the stream from `start` (reference seconds), one picture every
// 1/fps s, as the recorder's own one-minute movies of the camera into its
// storage location, where it finds them without catalogue rows when it
// starts. The samples written; -1 on a failure.
inline int writeRecorderMovies(const QVTest::H264Stream& stream, const std::string& location, int cameraId,
                               double start, int fps) {
    const std::size_t perMovie = 60 * static_cast<std::size_t>(fps);
    int written = 0;
    for (std::size_t first = 0; first < stream.accessUnits.size(); first += perMovie) {
        QVLib::Recorder::QTFileWriter writer;
        const std::size_t end = std::min(stream.accessUnits.size(), first + perMovie);
        for (std::size_t k = first; k < end; ++k) {
            const auto& au = stream.accessUnits[k];
            QVLib::AutoVideoSample sample =
                QVLib::Codecs::Video::H264::createSampleFromAnnexB(stream.mediaType, au.data(), au.size());
            if (!sample) return -1;
            sample->setTime(start + static_cast<double>(k) / fps);
            if (writer.addSample(sample) != 0) return -1;
        }
        const std::string path =
            QVLib::RecFileDB::makeFileName(location, cameraId, writer.getStartTime().getTicks());
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (writer.write(path) != 0) return -1;
        written += static_cast<int>(end - first);
    }
    return written;
}

// The recorder's storage location, read from its catalogue below `root`
// (the fixture's folder) while it is stopped.
inline std::string storageLocation(const std::filesystem::path& root) {
    const std::filesystem::path catalogue = root / "data" / "Trevalo" / "qv_storage" / "qvdb" / "qvnvr.db";
    const QVTest::ProgramResult r =
        QVTest::runProgram({"sqlite3", catalogue.string(),
                            "SELECT PATH FROM PATHS WHERE ID IN (SELECT PATH_KEY FROM LOCATIONS) LIMIT 1;"});
    std::string path = r.out;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    return path;
}

// The recorded stretches the recorder lists for the camera in the `minutes`
// from `from`; none when it did not answer within 20 s.
inline std::optional<std::vector<std::pair<double, double>>> recordedSpans(Viewer::QVMHClient& client,
                                                                           int cameraId, double from,
                                                                           int minutes = 50) {
    struct Answer {
        bool done = false;
        std::vector<std::pair<double, double>> spans;
    };
    const auto answer = std::make_shared<Answer>();
    client.listSegmentsWithBlock(
        cameraId, Bridge::RecordedSpan{Bridge::fromReferenceSeconds(from), std::chrono::minutes{minutes}},
        [answer](const auto& error, const Viewer::SegmentRecord::List* list) {
            answer->done = true;
            if (error || !list) return;
            for (const auto& segment : *list) answer->spans.emplace_back(segment->start(), segment->end());
        });
    if (!QTest::qWaitFor([&] { return answer->done; }, 20000)) return std::nullopt;
    return answer->spans;
}

// The seconds of [start, end) that `spans` cover.
inline double coveredSeconds(const std::vector<std::pair<double, double>>& spans, double start, double end) {
    double covered = 0;
    for (const auto& [from, to] : spans) covered += std::max(0.0, std::min(to, end) - std::max(from, start));
    return covered;
}

// The recorder takes no movie on a disk with less than 5% free, which a
// shared build disk may well be: the test's folders go to memory where
// there is a memory file system.
inline void keepTestFoldersInMemory() {
    if (std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
}

// Starts the application with its saved preferences; true once its local
// client has a session within `waitMs`.
inline bool startWithSession(Ui::QVMacViewerApp& app, int waitMs) {
    app.initApp(Ui::QVMacViewerApp::Preferences::Apply);
    return QTest::qWaitFor(
        [&] {
            return app.localClient() != nullptr &&
                   app.localClient()->getParamValue(QVLib::ParamName::IsSessionObtained) == "1";
        },
        waitMs);
}

// The application's first camera once its local client lists one within
// `waitMs`; null otherwise.
inline QVLib::Container* firstCamera(Ui::QVMacViewerApp& app, int waitMs) {
    QVLib::Container* camera = nullptr;
    [[maybe_unused]] const bool listed = QTest::qWaitFor(
        [&] {
            Viewer::QVMHClient* client = app.localClient();
            camera = client && client->container()->getChildCount() > 0 ? client->container()->getChild(0)
                                                                        : nullptr;
            return camera != nullptr;
        },
        waitMs);
    return camera;
}

// Adds a camera to the embedded recorder over REST (`json` its fields) and
// waits up to `waitMs` for the local client to list it.
inline QVLib::Container* addRecorderCamera(Ui::QVMacViewerApp& app, const std::string& json, int waitMs) {
    const std::string token = app.serviceThread().localAccessToken();
    const int port = Ui::LocalRecorder::portFromToken(token);
    const QVTest::ProgramResult reply =
        QVTest::runProgram({"curl", "-s", "--max-time", "20", "-u", "admin:" + token, "-X", "POST", "-d",
                            json, "http://127.0.0.1:" + std::to_string(port) + "/qvnvr/devices"});
    EXPECT_NE(reply.out.find("\"success\": \"true\""), std::string::npos) << reply.out;
    return firstCamera(app, waitMs);
}

// Adds a camera that never records itself (its recordings are those a test
// writes ahead) and returns its Id once the local client lists it within
// `waitMs`; 0 otherwise.
inline int addIdleRecorderCamera(Ui::QVMacViewerApp& app, int waitMs) {
    const QVLib::Container* camera = addRecorderCamera(
        app,
        R"({"DeviceType": " IpCamera.rtsp", "Name": "Gate", "StreamUri": "rtsp://127.0.0.1:9/none",)"
        R"( "Schedule": 2})",
        waitMs);
    return camera != nullptr ? camera->getParamInt(QVLib::ParamName::Id, false) : 0;
}

}  // namespace ViewerTesting
