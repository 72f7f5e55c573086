// Recordings written by our own movie writer and catalogued in a real
// catalogue, for the storage reader tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "QVLib/Util/Time.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "recorder/Database/CatalogueFixture.h"
#include "recorder/Database/DBPath.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "recorder/Recorder/RecorderTestSupport.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Testing {

inline constexpr int kCamera = 3;

// count JPEG pictures one second apart from start.
inline std::vector<AutoVideoSample> jpegRun(double start, int count) {
    std::vector<AutoVideoSample> out;
    for (int k = 0; k < count; ++k) out.push_back(jpegAt(start + k));
    return out;
}

// Seconds since 2001 of an RFC 3339 text.
inline double at(const char* text) {
    return Time::from3339(text)->getCFAbsoluteTime();
}

class RecordingsTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        createCatalogue();
        movies_ = root_ / "movies";
        std::filesystem::create_directories(movies_);
        ASSERT_EQ(DBPath::insertPath(QVTest::testCatalogue(), movies_.string(), ""), 0);  // path id 1
        log_ = LogCapture::install();
    }
    void TearDown() override {
        setLogSink(nullptr);
        // Give back what a test took away, so the folder can be removed.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        CatalogueTest::TearDown();
    }

    // Writes the samples as one movie with our writer and catalogues it as
    // the recorder does: start at the first sample, end at the last.
    RecordedFile record(const std::vector<AutoVideoSample>& samples, int camera = kCamera) {
        Recorder::QTFileWriter writer;
        for (const auto& s : samples) EXPECT_EQ(writer.addSample(s), 0);
        RecordedFile row;
        row.startTime = writer.getStartTime().getTicks();
        row.endTime = row.startTime + writer.getDuration();
        row.channelKey = camera;
        row.pathKey = 1;
        row.imagesCount = writer.getVideoSampleCount();
        row.path = RecFileDB::makeFileName(movies_.string(), camera, row.startTime);
        std::filesystem::create_directories(std::filesystem::path(row.path).parent_path());
        EXPECT_EQ(writer.write(row.path), 0);
        row.size = static_cast<int32_t>(std::filesystem::file_size(row.path));
        EXPECT_EQ(RecFileDB(QVTest::testCatalogue()).insertFile(row, &row.id), 0);
        return row;
    }

    void clearRows() {
        RecordedFileList all;
        RecFileDB(QVTest::testCatalogue()).selectAllFiles(all, 0);
        std::vector<uint64_t> ids;
        for (const auto& f : all) ids.push_back(f.id);
        ASSERT_EQ(RecFileDB(QVTest::testCatalogue()).deleteFiles(ids), 0);
    }

    size_t rowCount() {
        RecordedFileList all;
        RecFileDB(QVTest::testCatalogue()).selectAllFiles(all, 0);
        return all.size();
    }

    size_t logCount(const std::string& text) const {
        size_t n = 0;
        for (const auto& l : log_->lines())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }

    std::filesystem::path movies_;
    std::shared_ptr<LogCapture> log_;
};

}  // namespace QVLib::Testing
