// The movie output tests' fixture: a catalogue, a running file-writer thread
// and recording doubles.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "recorder/Recorder/OutputStreams/OutputStreamTestSupport.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "recorder/Database/CatalogueFixture.h"
#include "recorder/Database/DBLocation.h"
#include "recorder/Database/DBPath.h"
#include "recorder/MovieFiles/FileWriterThread.h"
#include "recorder/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "recorder/Recorder/RecorderTestSupport.h"
#include "recorder/Recorder/Storage/VideoFolderManager.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Network::OutputStreams {
namespace testing_support {

namespace fs = std::filesystem;
using Testing::FolderNames;
using Testing::h264At;
using Testing::jpegAt;
using Testing::RecordingUploads;

constexpr double kT0 = 800000000.0;  // 2026-05-08, seconds since 2001

class MovieOutputTest : public Testing::CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        createCatalogue();
        io_ = std::make_shared<boost::asio::io_context>();
        thread_ = std::make_unique<FileWriterThread>(io_);
        thread_->start();
        names_ = std::make_shared<FolderNames>((root_ / "movies").string());
        // The rows' location (path id 1), which the file listings join.
        ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), (root_ / "movies").string(), ""), 0);
        uploads_ = std::make_shared<RecordingUploads>();
        log_ = Testing::LogCapture::install();
    }
    void TearDown() override {
        thread_->stop();
        setLogSink(nullptr);
        CatalogueTest::TearDown();
    }
    std::shared_ptr<QuickTimeFileOutputStream> make(
        int32_t ftp = 0, int32_t cloud = 0, QuickTimeFileOutputStream::Limits limits = {},
        std::shared_ptr<Recorder::IFilenameGenerator> names = {}) {
        QuickTimeFileOutputStream::Uploads uploads{uploads_, uploads_, transcoder_};
        auto s = QuickTimeFileOutputStream::create(QVTest::testCatalogue(), 7, ftp, cloud,
                                                   names ? names : names_, thread_.get(), uploads, limits);
        EXPECT_TRUE(s);
        return s;
    }
    void drain(const std::shared_ptr<QuickTimeFileOutputStream>& s) {
        ASSERT_TRUE(Testing::runUntil(*io_, [&] { return s->getFilesInFlight() == 0; }))
            << s->getFilesInFlight() << " in flight, " << s->getStatistics().filesRecorded << " recorded, "
            << s->getStatistics().filesFailed << " failed";
    }
    void clearFiles() {
        RecordedFileList all;
        RecFileDB(QVTest::testCatalogue()).selectAllFiles(all, 0);
        std::vector<uint64_t> ids;
        for (const auto& f : all) ids.push_back(f.id);
        ASSERT_EQ(RecFileDB(QVTest::testCatalogue()).deleteFiles(ids), 0);
    }
    // (start, end) of every catalogued file in seconds since 2001.
    std::vector<std::pair<double, double>> spans() {
        RecordedFileList all;
        RecFileDB(QVTest::testCatalogue()).selectAllFiles(all, 0);
        std::vector<std::pair<double, double>> out;
        for (const auto& f : all)
            out.emplace_back(Time::toCFAbsoluteTime(f.startTime) - kT0,
                             Time::toCFAbsoluteTime(f.endTime) - kT0);
        return out;
    }

    class RecordingTranscoder : public IUploadTranscoder {
      public:
        int32_t transcode(const std::string& path, int32_t width, int32_t height, Time, Time,
                          std::shared_ptr<Recorder::ITranscoderQueueDelegate>) override {
            jobs.push_back({path, width, height});
            return 0;
        }
        struct Job {
            std::string path;
            int32_t width, height;
        };
        std::vector<Job> jobs;
    };

    std::shared_ptr<boost::asio::io_context> io_;
    std::unique_ptr<FileWriterThread> thread_;
    std::shared_ptr<FolderNames> names_;
    std::shared_ptr<RecordingUploads> uploads_;
    std::shared_ptr<RecordingTranscoder> transcoder_ = std::make_shared<RecordingTranscoder>();
    std::shared_ptr<Testing::LogCapture> log_;
};

using Spans = std::vector<std::pair<double, double>>;

inline void expectSpans(const Spans& actual, const Spans& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < actual.size(); ++k) {
        EXPECT_NEAR(actual[k].first, expected[k].first, 1e-3) << "file " << k;
        EXPECT_NEAR(actual[k].second, expected[k].second, 1e-3) << "file " << k;
    }
}

}  // namespace testing_support
}  // namespace QVLib::Network::OutputStreams
