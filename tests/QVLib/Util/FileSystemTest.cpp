#include "QVLib/Util/FileSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace QVLib::Util::FileSystem {
namespace {

namespace fs = std::filesystem;
using QVLib::Testing::ScopedLogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class FileSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qv_fs_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& relative) const { return (dir_ / relative).string(); }
    void writeFile(const std::string& relative, const std::string& content = "x") const {
        fs::create_directories(fs::path(path(relative)).parent_path());
        std::ofstream(path(relative), std::ios::binary) << content;
    }

    fs::path dir_;
};

// A fake mounts table over a temporary tree standing for /, with the three
// volume roots below it.
TEST_F(FileSystemTest, ListVolumesKeepsFolderMountsUnderTheRoots) {
    for (const char* d : {"media/usb0", "media/with space", "run/media/alice/DISK", "run/media/bob/OTHER",
                          "mnt", "mediax/y", "srv/data"})
        fs::create_directories(path(d));
    writeFile("media/afile");
    fs::create_directory_symlink(path("srv/data"), path("media/linked"));
    fs::create_symlink(path("media/afile"), path("media/filelink"));

    const std::string t = dir_.string();
    std::ofstream(path("mounts")) << "sysfs /sys sysfs rw 0 0\n"
                                  << "/dev/sda1 " << t << "/media/usb0 vfat rw 0 0\n"
                                  << "/dev/sdb1 " << t << "/media/with\\040space ext4 rw 0 0\n"
                                  << "/dev/sdc1 " << t << "/run/media/alice/DISK ext4 rw 0 0\n"
                                  << "/dev/sdc2 " << t << "/run/media/bob/OTHER ext4 rw 0 0\n"
                                  << "/dev/sdd1 " << t << "/mnt ext4 rw 0 0\n"
                                  << "/dev/sdd2 " << t << "/mediax/y ext4 rw 0 0\n"
                                  << "/dev/sde1 " << t << "/media/afile ext4 rw 0 0\n"
                                  << "/dev/sde2 " << t << "/media/linked ext4 rw 0 0\n"
                                  << "/dev/sde3 " << t << "/media/filelink ext4 rw 0 0\n"
                                  << "/dev/sde4 " << t << "/media/gone ext4 rw 0 0\n"
                                  << "/dev/sda1 " << t << "/media/usb0 vfat rw 0 0\n"
                                  << "garbage\n"
                                  << "\n";

    VolumeSources sources;
    sources.mountsFile = path("mounts");
    sources.roots = {t + "/media/", t + "/run/media/alice", t + "/mnt"};
    ScopedLogCapture log;
    EXPECT_THAT(listVolumes(sources),
                ElementsAre(t + "/media/usb0", t + "/media/with space", t + "/run/media/alice/DISK",
                            t + "/mnt", t + "/media/linked"));
    EXPECT_TRUE(log.calls().empty());
}

// Kernel pseudo file systems mounted under a root (an automount trigger on
// /mnt, say) hold no recordings; memory and network file systems may.
TEST_F(FileSystemTest, ListVolumesSkipsPseudoFileSystems) {
    struct Case {
        const char* type;
        bool listed;
    };
    const Case cases[] = {{"ext4", true},     {"tmpfs", true},   {"nfs4", true},     {"fuseblk", true},
                          {"autofs", false},  {"proc", false},   {"sysfs", false},   {"binfmt_misc", false},
                          {"cgroup2", false}, {"devpts", false}, {"debugfs", false}, {"tracefs", false}};
    const std::string t = dir_.string();
    std::ofstream mounts(path("mounts"));
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        fs::create_directories(path(std::string("mnt/") + c.type));
        mounts << "dev " << t << "/mnt/" << c.type << " " << c.type << " rw 0 0\n";
        if (c.listed) expected.push_back(t + "/mnt/" + c.type);
    }
    // A line without a type is still read.
    fs::create_directories(path("mnt/untyped"));
    mounts << "dev " << t << "/mnt/untyped\n";
    expected.push_back(t + "/mnt/untyped");
    mounts.close();

    VolumeSources sources;
    sources.mountsFile = path("mounts");
    sources.roots = {t + "/mnt"};
    EXPECT_EQ(listVolumes(sources), expected);
}

TEST_F(FileSystemTest, ListVolumesWithoutMountsTableLogsAndReturnsNothing) {
    VolumeSources sources;
    sources.mountsFile = path("no-such-file");
    sources.roots = {"/"};
    ScopedLogCapture log;
    EXPECT_TRUE(listVolumes(sources).empty());
    ASSERT_EQ(log.calls().size(), 1u);
    EXPECT_EQ(log.calls()[0].comment, sources.mountsFile);
}

TEST(FileSystemDefaults, VolumeRootsAreMediaRunMediaOfTheUserAndMnt) {
    const VolumeSources sources = defaultVolumeSources();
    EXPECT_EQ(sources.mountsFile, "/proc/self/mounts");
    ASSERT_EQ(sources.roots.size(), 3u);
    EXPECT_EQ(sources.roots[0], "/media");
    EXPECT_THAT(sources.roots[1], ::testing::StartsWith("/run/media/"));
    EXPECT_GT(sources.roots[1].size(), std::string("/run/media/").size());
    EXPECT_EQ(sources.roots[2], "/mnt");
    // The real table can be read, whatever it lists.
    ScopedLogCapture log;
    (void)listVolumes();
    EXPECT_TRUE(log.calls().empty());
}

TEST_F(FileSystemTest, CreateDirectoriesMakesMissingParents) {
    ScopedLogCapture log;
    EXPECT_FALSE(createDirectories(path("a/b/c")));
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    // Existing folder: success, nothing logged.
    EXPECT_FALSE(createDirectories(path("a/b")));
    EXPECT_FALSE(createDirectories(path("a/b/c/")));
    EXPECT_TRUE(log.calls().empty());
}

TEST_F(FileSystemTest, CreateDirectoriesReportsAndLogsFailures) {
    writeFile("plain");
    struct Case {
        std::string target;
    };
    for (const Case& c : {Case{path("plain")}, Case{path("plain/sub")}}) {
        SCOPED_TRACE(c.target);
        ScopedLogCapture log;
        const std::error_code ec = createDirectories(c.target);
        ASSERT_TRUE(ec);
        ASSERT_EQ(log.calls().size(), 1u);
        EXPECT_EQ(log.calls()[0].message, ec.message() + "_" + c.target);
        EXPECT_EQ(log.calls()[0].comment, std::to_string(ec.value()));
        EXPECT_TRUE(fs::is_regular_file(path("plain")));
    }
}

}  // namespace
}  // namespace QVLib::Util::FileSystem
