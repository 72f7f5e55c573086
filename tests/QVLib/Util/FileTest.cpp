#include "QVLib/Util/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/wait.h>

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
    write("secret.bin", "x");
    ::chmod(path("secret.bin").c_str(), 0);
    std::vector<std::uint8_t> out;
    if (::geteuid() != 0) {
        EXPECT_EQ(readFile(path("secret.bin"), out), -1);
        EXPECT_TRUE(out.empty());
        return;
    }
    // Root reads files whatever their mode: read as an ordinary user in a
    // child process instead, which reports the result in its exit code.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        std::vector<std::uint8_t> bytes;
        ::_exit(readFile(path("secret.bin"), bytes) == -1 && bytes.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "100: could not become an ordinary user";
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

// Files that are not what a reader may hold in memory or wait for: a sparse
// file far larger than memory, a FIFO without a writer, devices. Each is
// refused at once, with the caller's vector untouched.
TEST_F(ReadFileTest, RefusesHugeFilesFifosAndDevices) {
    const std::string huge = path("huge.bin");
    {
        FileDescriptor fd(::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.isOpen());
        // 64 GiB without a block on disk.
        if (::ftruncate(fd.get(), off_t{64} << 30) != 0) GTEST_SKIP() << "no sparse files here";
    }
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string path;
        std::uint64_t offset, count;
    };
    const Case cases[] = {
        {huge, 0, 0},                  // the whole file
        {huge, 1, 0},                  // from an offset to the end
        {huge, 0, kMaxReadBytes + 1},  // a range just over the limit
        {fifo, 0, 0},                  // would wait for a writer forever
        {"/dev/zero", 0, 0},           // endless
        {"/dev/null", 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out = {0xAA};
        EXPECT_EQ(readFile(c.path, out, c.offset, c.count), -1) << c.path << " " << c.offset;
        EXPECT_EQ(out, std::vector<std::uint8_t>{0xAA}) << c.path;
    }
    // A range of the huge file within the limit is read as any other.
    std::vector<std::uint8_t> out;
    ASSERT_EQ(readFile(huge, out, (off_t{64} << 30) - 4, 4), 0);
    EXPECT_EQ(out, std::vector<std::uint8_t>(4, 0));

    // The descriptor form checks the file it is given, whatever its name.
    FileDescriptor fifoEnd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(fifoEnd.isOpen());
    EXPECT_EQ(readFile(fifoEnd, fifo, out), -1);
    FileDescriptor opened;
    EXPECT_EQ(openRegularFile(fifo, opened), -1);
    EXPECT_FALSE(opened.isOpen());
    ASSERT_EQ(openRegularFile(path("ten.bin"), opened), 0);
    ASSERT_EQ(readFile(opened, "ten", out, 2, 3), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), "234");
}

}  // namespace
}  // namespace QVLib::File
