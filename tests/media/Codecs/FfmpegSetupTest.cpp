#include "media/Codecs/FfmpegSetup.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

using QVLib::Codecs::FormatContextHolder;

TEST(FfmpegSetup, InitFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { QVLib::Codecs::initFfmpeg(); });
    for (auto& t : threads) t.join();
    EXPECT_NE(avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
}

// An opened input is closed, an allocated context freed, an empty holder left
// alone (AddressSanitizer and LeakSanitizer check the rest).
TEST(FormatContextHolder, ReleasesWhatItHolds) {
    FormatContextHolder holder;
    holder.release();
    EXPECT_EQ(holder.get(), nullptr);

    holder.reset(avformat_alloc_context(), false);
    ASSERT_NE(holder.get(), nullptr);
    holder.release();
    EXPECT_EQ(holder.get(), nullptr);

    const std::string path = std::string(QV_TEST_DATA) + "/codecs/testsrc_640x360.h264";
    ASSERT_EQ(avformat_open_input(holder.inputSlot(), path.c_str(), nullptr, nullptr), 0);
    holder.markInputOpened();
    ASSERT_GE(avformat_find_stream_info(holder.get(), nullptr), 0);
    EXPECT_EQ(holder.get()->streams[0]->codecpar->width, 640);
    // A new context replaces (and frees) the opened one.
    holder.reset(avformat_alloc_context(), false);
    EXPECT_NE(holder.get(), nullptr);

    FormatContextHolder failed;
    EXPECT_LT(avformat_open_input(failed.inputSlot(), "/nonexistent/file.h264", nullptr, nullptr), 0);
    EXPECT_EQ(failed.get(), nullptr);
}
