#include "RecordedMinutes.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "QVLib/Util/Log.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/Database.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "recorder/Database/TestCatalogue.h"

namespace fs = std::filesystem;

namespace QVBench {

namespace {

class StderrSink final : public QVLib::ILogSink {
  public:
    void write(const char*, int, const char* message, const char* comment) override {
        std::fprintf(stderr, "%s + %s\n", message ? message : "", comment ? comment : "");
    }
};

int run(const std::vector<std::string>& args) {
    const QVTest::ProgramResult r = QVTest::runProgram(args);
    if (r.exitCode != 0) std::fprintf(stderr, "%s failed: %s\n", args[0].c_str(), r.err.c_str());
    return r.exitCode;
}

}  // namespace

std::string RecordedMinutes::catalogue() const {
    return (folder / "qv_storage" / "qvdb" / "qvnvr.db").string();
}

fs::path RecordedMinutes::concatList() const {
    return folder / ("list_" + std::to_string(minutes) + ".txt");
}

bool prepareRecordedMinutes(const RecordedMinutes& recordings) {
    const fs::path& dir = recordings.folder;
    const int minutes = recordings.minutes;
    const std::string rate = std::to_string(recordings.bitrateKbps) + "k";
    const fs::path done = dir / ("ready_" + std::to_string(minutes) + "_" + rate);
    if (fs::exists(done))
        return QVLib::Database::create(QVTest::testCatalogue(), recordings.catalogue()) == 0;

    fs::remove_all(dir);
    fs::create_directories(dir / "qv_storage" / "qvdb");
    const fs::path movies = dir / "movies";
    fs::create_directories(movies);
    const fs::path minute = dir / "minute.h264";
    std::fprintf(stderr, "encoding one minute of 1080p with libx264, then %d movies...\n", minutes);
    if (run({"/usr/bin/ffmpeg",
             "-nostdin",
             "-v",
             "error",
             "-y",
             "-f",
             "lavfi",
             "-i",
             "testsrc2=size=1920x1080:rate=" + std::to_string(kRecordedFps),
             "-t",
             "60",
             "-pix_fmt",
             "yuv420p",
             "-c:v",
             "libx264",
             "-preset",
             "veryfast",
             "-profile:v",
             "main",
             "-b:v",
             rate,
             "-maxrate",
             rate,
             "-bufsize",
             std::to_string(2 * recordings.bitrateKbps) + "k",
             "-g",
             std::to_string(2 * kRecordedFps),
             "-bf",
             "0",
             "-f",
             "h264",
             minute.string()}) != 0)
        return false;

    if (QVLib::Database::create(QVTest::testCatalogue(), recordings.catalogue()) != 0) return false;
    if (QVLib::DBPath::insertPath(QVTest::testCatalogue(), movies.string(), "") != 0) return false;
    const QVTest::H264Stream stream = QVTest::parseAnnexB(QVTest::readBytes(minute));
    std::ofstream listOut(recordings.concatList());
    for (int m = 0; m < minutes; ++m) {
        QVLib::Recorder::QTFileWriter writer;
        for (std::size_t k = 0; k < stream.accessUnits.size(); ++k) {
            const auto& au = stream.accessUnits[k];
            QVLib::AutoVideoSample s =
                QVLib::Codecs::Video::H264::createSampleFromAnnexB(stream.mediaType, au.data(), au.size());
            s->setTime(kRecordedStart + 60.0 * m + static_cast<double>(k) / kRecordedFps);
            writer.addSample(s);
        }
        QVLib::RecordedFile row;
        row.startTime = writer.getStartTime().getTicks();
        row.endTime = row.startTime + writer.getDuration();
        row.channelKey = kRecordedCamera;
        row.pathKey = 1;
        row.imagesCount = writer.getVideoSampleCount();
        row.path = QVLib::RecFileDB::makeFileName(movies.string(), kRecordedCamera, row.startTime);
        fs::create_directories(fs::path(row.path).parent_path());
        if (writer.write(row.path) != 0) return false;
        row.size = static_cast<int32_t>(fs::file_size(row.path));
        if (QVLib::RecFileDB(QVTest::testCatalogue()).insertFile(row, &row.id) != 0) return false;
        listOut << "file '" << row.path << "'\n";
    }
    listOut.close();
    if (QVLib::Database::backupToFile(QVTest::testCatalogue()) != 0) return false;
    std::ofstream(done) << "ok\n";
    return true;
}

void logToStderr() {
    QVLib::setLogSink(std::make_shared<StderrSink>());
}

int sendLoopbackRequest(uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace QVBench
