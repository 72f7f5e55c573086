// The recorded-video endpoints behind a real listener over a real
// catalogue. The catalogue belongs to the one thread that first used it, so
// the listener's service thread is made once per test program and the
// catalogue of each test is made, filled and read there.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/InputStreams/MultipartSampleReader.h"
#include "api/endpoints/RecInfoCRUD.h"
#include "api/endpoints/RecVideoPullCRUD.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Recorder/Interfaces/IRecImage.h"
#include "recorder/Recorder/Interfaces/IRecInfo.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"
#include "recorder/Recorder/StorageReaders/ReaderTestSupport.h"
#include "server/unit/MultipartTestSupport.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVTest::RecVideo {

using namespace QVLib;
using QVLib::Recorder::VideoFolderManager;
using QVLib::Testing::jpegAt;

// The catalogue's answers, as the Recorder gives them.
class CatalogueRecInfo : public Recorder::CRUD::IRecInfo {
  public:
    int getRecordedSegments(int cameraId, Time start, Time end,
                            std::vector<Recorder::CRUD::RecordedInterval>& out) override {
        return RecFileDB(QVTest::testCatalogue())
            .getRecordedSegments(cameraId, start.getTicks(), end.getTicks(), out);
    }
    int getOldestRecording(int cameraId, Recorder::CRUD::RecordedInterval& out) override {
        return RecFileDB(QVTest::testCatalogue()).getOldestRecording(cameraId, out);
    }
};

// The catalogue's files, removal through the storage folders, schedules
// from a table, no camera holds samples in memory.
class CatalogueRecImage : public Recorder::CRUD::IRecImage {
  public:
    void readRecordedVideo(std::shared_ptr<Recorder::ILiveVideoDelegate>, int, Time, Time) override {}
    int readRecordedPictures(Recorder::Storage::RecordedPictures&, int, Time, Time) override { return -1; }
    int listRecordedFiles(int cameraId, Time start, Time end,
                          std::vector<Recorder::CRUD::RecordedFileRef>& out) override {
        out.clear();
        RecordedFileList files;
        const int rc = RecFileDB(QVTest::testCatalogue())
                           .selectFiles(cameraId, start.getTicks(), end.getTicks(), 0, 0, files);
        for (const RecordedFile& file : files) out.push_back({file.path, file.startTime, file.endTime});
        return rc;
    }
    int deleteRecordings(int cameraId, Time start, Time end) override {
        return folders_->removeRecordings(cameraId, start, end);
    }
    std::shared_ptr<ScheduleTester> getScheduleTester(int scheduleId) override {
        return scheduleId == 1 ? ScheduleTester::create(std::string(168, '1')) : nullptr;
    }
    std::shared_ptr<Recorder::Storage::IPullFileReader> getLiveOutputReader(int, Time) override {
        return nullptr;
    }

    // The current test's storage folders.
    std::shared_ptr<VideoFolderManager> folders_;
};

inline std::vector<AutoVideoSample> jpegsFrom(double start, int count, double step) {
    std::vector<AutoVideoSample> out;
    for (int k = 0; k < count; ++k) out.push_back(jpegAt(start + k * step));
    return out;
}

class RecEndpointsTest : public QVLib::Testing::RecordingsTest {
  protected:
    static void SetUpTestSuite() {
        info_ = new CatalogueRecInfo();
        images_ = new CatalogueRecImage();
        harness_ = new QVTest::EndpointHarness();
        harness_->add("/qvnvr/video/rec/info", std::make_shared<HttpServer::RecInfoCRUD>(*info_));
        harness_->add("/qvnvr/video/rec/video",
                      std::make_shared<HttpServer::RecVideoPullCRUD>(
                          QVTest::testCatalogue(), *images_, harness_->io(),
                          HttpServer::RecVideoPullCRUD::Options::withClock(QVLib::makeSystemClock())));
        harness_->start();
    }
    static void TearDownTestSuite() {
        delete harness_;
        delete images_;
        delete info_;
        harness_ = nullptr;
    }
    void SetUp() override {
        harness_->onService([&] {
            RecordingsTest::SetUp();
            images_->folders_ = std::make_shared<VideoFolderManager>(
                QVTest::testCatalogue(), AutoContainer(), nullptr, root_.string(), storage_.string(),
                VideoFolderManager::Options::withClock(QVLib::makeSystemClock()));
        });
    }
    void TearDown() override {
        harness_->onService([&] {
            images_->folders_.reset();
            RecordingsTest::TearDown();
        });
    }

    // Writes and catalogues a movie on the catalogue's thread.
    RecordedFile recordOnService(const std::vector<AutoVideoSample>& samples,
                                 int camera = QVLib::Testing::kCamera) {
        RecordedFile row;
        harness_->onService([&] { row = record(samples, camera); });
        return row;
    }
    size_t rowsOnService() {
        size_t n = 0;
        harness_->onService([&] { n = rowCount(); });
        return n;
    }

    // Samples of a whole stream body, and its media type.
    static std::vector<AutoVideoSample> streamSamples(std::string buffer, MediaTypePtr* mediaType = nullptr) {
        // A stream without a media-type part starts with an extra CR LF.
        if (buffer.compare(0, 4, "\r\n\r\n") == 0) buffer.erase(0, 2);
        Network::InputStreams::MultipartSampleReader reader(QVLib::makeSystemClock());
        reader.takeBoundary("myboundary");
        std::vector<AutoVideoSample> got;
        for (;;) {
            Network::InputStreams::MultipartSampleReader::Part part;
            const uint64_t taken =
                reader.processPart(QVTest::Multipart::bytesOf(buffer), buffer.size(), part);
            if (taken == 0) break;
            buffer.erase(0, taken);
            if (part.sample) got.push_back(part.sample);
        }
        if (mediaType) *mediaType = reader.getMediaType();
        return got;
    }

    static inline CatalogueRecInfo* info_ = nullptr;
    static inline CatalogueRecImage* images_ = nullptr;
    static inline QVTest::EndpointHarness* harness_ = nullptr;
};

}  // namespace QVTest::RecVideo
