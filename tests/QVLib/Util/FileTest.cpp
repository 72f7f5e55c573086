#include "QVLib/Util/File.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace QVLib::File {
namespace {

namespace fs = std::filesystem;

class ReadFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qv_readfile_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        write("ten.bin", "0123456789");
        write("empty.bin", "");
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& name, const std::string& content) {
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(ReadFileTest, RangesAndCodes) {
    struct Case {
        const char* file;
        std::uint64_t offset, count;
        int result;
        std::string content;  // for result 0; "KEEP": the caller's vector unchanged
    };
    const Case cases[] = {
        {"ten.bin", 0, 0, 0, "0123456789"},
        {"ten.bin", 3, 4, 0, "3456"},
        {"ten.bin", 9, 1, 0, "9"},
        {"ten.bin", 4, 0, 0, "456789"},  // count 0: to the end
        {"ten.bin", 0, 10, 0, "0123456789"},
        {"missing.bin", 0, 0, -1, "KEEP"},
        {"", 0, 0, -1, "KEEP"},
        {".", 0, 0, -1, "KEEP"},  // a folder is not a file
        {"ten.bin", 10, 0, -3, "KEEP"},
        {"ten.bin", 11, 1, -3, "KEEP"},
        {"empty.bin", 0, 0, -3, "KEEP"},
        {"ten.bin", 5, 6, -4, "KEEP"},
        {"ten.bin", 1, UINT64_MAX, -4, "KEEP"},  // offset + count overflows
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out = {0xAA, 0xBB};
        const std::string p = std::string(c.file) == "" ? "" : path(c.file);
        EXPECT_EQ(readFile(p, out, c.offset, c.count), c.result)
            << c.file << " " << c.offset << " " << c.count;
        if (std::string(c.content) == "KEEP")
            EXPECT_EQ(out, (std::vector<std::uint8_t>{0xAA, 0xBB})) << c.file;
        else
            EXPECT_EQ(std::string(out.begin(), out.end()), c.content) << c.file << " " << c.offset;
    }
}

TEST_F(ReadFileTest, UnreadableFileIsMinusOne) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their mode";
    write("secret.bin", "x");
    ::chmod(path("secret.bin").c_str(), 0);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(readFile(path("secret.bin"), out), -1);
}

TEST_F(ReadFileTest, BinaryBytesSurvive) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    write("all.bin", bytes + bytes);
    std::vector<std::uint8_t> out;
    ASSERT_EQ(readFile(path("all.bin"), out, 250, 12), 0);
    ASSERT_EQ(out.size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], (250 + i) % 256);
}

}  // namespace
}  // namespace QVLib::File
