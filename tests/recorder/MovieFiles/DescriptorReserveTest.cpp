// Movies are written while another part of the process holds every
// descriptor the open-file limit leaves: they take the reserve's.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "QVLib/Util/OpenFileLimit.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "support/DescriptorLimit.h"
#include "support/LogCapture.h"

using QVLib::Recorder::QTFileWriter;

namespace {

constexpr double kReserveTestStart = 700000000.0;
constexpr std::size_t kReserveSize = 4;

// A movie of three pictures, read from the fixture before the descriptors
// run out.
std::unique_ptr<QTFileWriter> reserveTestMovie() {
    auto writer = std::make_unique<QTFileWriter>();
    for (const auto& s : QVTest::jpegSamples({"jpeg/testsrc_320x240_420.jpg"}, 3, kReserveTestStart, 0.1))
        EXPECT_EQ(writer->addSample(s), 0);
    return writer;
}

TEST(DescriptorReserve, MoviesAreWrittenWhileOthersHoldEveryDescriptor) {
#if defined(QV_SANITIZE_ADDRESS)
    GTEST_SKIP() << "the sanitizer's runtime needs free descriptors";
#endif
    const std::filesystem::path dir = QVTest::makeTempDir("reserve");
    ASSERT_FALSE(dir.empty());
    QVLib::Testing::ScopedLogCapture log;
    const std::unique_ptr<QTFileWriter> movie = reserveTestMovie();
    ASSERT_EQ(QVLib::Util::holdDescriptorReserve(kReserveSize), kReserveSize);
    int written = 0;
    {
        QVTest::SoftFileLimit limit(static_cast<rlim_t>(QVTest::lowestFreeDescriptor()) + 16);
        ASSERT_TRUE(limit.ok);
        QVTest::DescriptorHog others;
        // Each movie opens its file (and then its folder, in the place the
        // closed file left); what comes free after a movie the others take
        // again.
        for (int i = 0; i < static_cast<int>(kReserveSize); ++i) {
            ASSERT_TRUE(others.takeAll());
            written += movie->write((dir / ("cam1_" + std::to_string(i) + ".mov")).string()) == 0;
        }
        EXPECT_EQ(QVLib::Util::reservedDescriptors(), 0u);
        // The reserve spent, the next movie fails as any open would.
        ASSERT_TRUE(others.takeAll());
        EXPECT_EQ(movie->write((dir / "cam1_last.mov").string()), -20);
    }
    EXPECT_EQ(written, static_cast<int>(kReserveSize));
    for (int i = 0; i < static_cast<int>(kReserveSize); ++i)
        EXPECT_TRUE(std::filesystem::exists(dir / ("cam1_" + std::to_string(i) + ".mov"))) << i;
    // Once descriptors are free again the next open takes the reserve up.
    EXPECT_EQ(movie->write((dir / "cam1_after.mov").string()), 0);
    EXPECT_EQ(QVLib::Util::reservedDescriptors(), kReserveSize);
    int drawn = 0;
    int usedUp = 0;
    for (const auto& call : log.calls()) {
        drawn += call.message == "open-file limit reached; drawing on the descriptor reserve";
        usedUp += call.message == "descriptor reserve used up";
    }
    EXPECT_EQ(drawn, 1);
    EXPECT_EQ(usedUp, 1);
    QVLib::Util::holdDescriptorReserve(0);
    std::filesystem::remove_all(dir);
}

}  // namespace
