#include "media/Export/SpoolingMovieWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "media/QuickTime/MovieTestSupport.h"
#include "media/QuickTime/QtFileFormat.h"

using QVLib::QVQTFileWriter;
using QVLib::SpoolingMovieWriter;
using QVLib::QuickTime::QtFileFormat;
using QVLib::QuickTime::QtSampleEntry;
using namespace QVTest;
namespace fs = std::filesystem;

namespace spooling_movie_writer_test {

constexpr double kT0 = 700000000.0;
const std::vector<std::string> kJpegs = {"jpeg/testsrc_320x240_420.jpg", "jpeg/testsrc_320x240_422.jpg"};
const std::vector<uint8_t> kOtherBytes = {'k', 'e', 'e', 'p'};

class SpoolingMovieWriterDir : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = makeTempDir("spooling");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    // A writer spooling into the folder, holding `pictures` pictures.
    void fill(SpoolingMovieWriter& writer, size_t pictures) const {
        ASSERT_EQ(writer.begin(dir_, {}), 0);
        for (const auto& s : jpegSamples(kJpegs, pictures, kT0, 1.0)) ASSERT_EQ(writer.add(s), 0);
    }
    fs::path dir_;
};

size_t picturesIn(const fs::path& path) {
    const auto bytes = readBytes(path);
    std::vector<QtSampleEntry> entries;
    QVLib::MediaTypePtr type;
    QtFileFormat format;
    if (format.readFile(bytes.data(), bytes.size(), entries, type) != 0) return 0;
    return entries.size();
}

TEST_F(SpoolingMovieWriterDir, AFreeNameNeverReplacesAFile) {
    struct Case {
        const char* name;
        std::vector<std::string> taken;
        std::string wanted;
        std::string given;
    };
    const Case cases[] = {
        {"free", {}, "Yard.mov", "Yard.mov"},
        {"taken", {"Yard.mov"}, "Yard.mov", "Yard (2).mov"},
        {"taken and numbered", {"Yard.mov", "Yard (2).mov"}, "Yard.mov", "Yard (3).mov"},
        {"no extension", {"Yard"}, "Yard", "Yard (2)"},
        {"dotted folder", {"Yard"}, "v1.2/Yard", "v1.2/Yard (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "v1.2");
        const fs::path folder = fs::path(c.wanted).has_parent_path() ? dir_ / "v1.2" : dir_;
        for (const auto& name : c.taken) writeBytes(folder / name, kOtherBytes);

        SpoolingMovieWriter writer;
        fill(writer, 3);
        SpoolingMovieWriter::Written written;
        ASSERT_EQ(writer.finish((dir_ / c.wanted).string(), SpoolingMovieWriter::Naming::kFreeName, &written),
                  0);
        EXPECT_EQ(written.path, (dir_ / c.given).string());
        EXPECT_EQ(written.numSamples, 3);
        EXPECT_EQ(static_cast<int64_t>(fs::file_size(written.path)), written.info.fileSize);
        EXPECT_EQ(picturesIn(written.path), 3u);
        // The files that had the name keep their bytes, and no temporary
        // file is left beside them.
        for (const auto& name : c.taken) EXPECT_EQ(readBytes(folder / name), kOtherBytes) << name;
        size_t count = 0;
        for (const auto& e : fs::directory_iterator(folder)) count += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(count, c.taken.size() + 1);
    }
}

TEST_F(SpoolingMovieWriterDir, AReplacedFileChangesOnlyOnceTheNewMovieIsComplete) {
    const fs::path target = dir_ / "3.mov";
    writeBytes(target, kOtherBytes);
    SpoolingMovieWriter writer;
    fill(writer, 4);

    // Its temporary name cannot be written: the file keeps its bytes, and
    // the spool stays for another try.
    fs::create_directory(dir_ / "3.mov.writing");
    EXPECT_EQ(writer.finish(target.string(), SpoolingMovieWriter::Naming::kReplace, nullptr),
              QVQTFileWriter::kWriteFailed);
    EXPECT_EQ(readBytes(target), kOtherBytes);
    EXPECT_EQ(files(), (std::vector<std::string>{"3.mov", "3.mov.writing"}));

    // A temporary file a crash left is taken over.
    fs::remove(dir_ / "3.mov.writing");
    writeBytes(dir_ / "3.mov.writing", kOtherBytes);
    SpoolingMovieWriter::Written written;
    ASSERT_EQ(writer.finish(target.string(), SpoolingMovieWriter::Naming::kReplace, &written), 0);
    EXPECT_EQ(written.path, target.string());
    EXPECT_EQ(picturesIn(target), 4u);
    EXPECT_EQ(files(), std::vector<std::string>{"3.mov"});
}

TEST_F(SpoolingMovieWriterDir, WithoutAPictureNoFileIsMade) {
    SpoolingMovieWriter missing;
    EXPECT_EQ(missing.begin(dir_ / "missing", {}), -1);

    SpoolingMovieWriter empty;
    ASSERT_EQ(empty.begin(dir_, {}), 0);
    EXPECT_EQ(empty.finish((dir_ / "a.mov").string(), SpoolingMovieWriter::Naming::kFreeName, nullptr),
              QVQTFileWriter::kNoSamples);

    SpoolingMovieWriter soundOnly;
    ASSERT_EQ(soundOnly.begin(dir_, {}), 0);
    ASSERT_EQ(soundOnly.add(audioSample(240, kT0)), 0);
    EXPECT_EQ(soundOnly.finish((dir_ / "b.mov").string(), SpoolingMovieWriter::Naming::kReplace, nullptr),
              QVQTFileWriter::kNoMovie);
    EXPECT_TRUE(files().empty());
}

TEST_F(SpoolingMovieWriterDir, TheOwnersLimitRefusesTheSampleThatWouldPassIt) {
    const auto jpegs = jpegSamples(kJpegs, 4, kT0, 1.0);
    SpoolingMovieWriter::Options options;
    options.limitBytes = static_cast<int64_t>(jpegs[0]->getSize() + jpegs[1]->getSize());
    SpoolingMovieWriter writer;
    ASSERT_EQ(writer.begin(dir_, options), 0);
    EXPECT_EQ(writer.add(jpegs[0]), 0);
    EXPECT_EQ(writer.add(jpegs[1]), 0);
    EXPECT_FALSE(writer.isFull());
    EXPECT_EQ(writer.add(jpegs[2]), -1);
    EXPECT_TRUE(writer.isFull());
    ASSERT_EQ(writer.finish((dir_ / "a.mov").string(), SpoolingMovieWriter::Naming::kFreeName, nullptr), 0);
    EXPECT_EQ(picturesIn(dir_ / "a.mov"), 2u);
}

// A writer killed while it spools (the viewer ended by force) leaves no
// file: the spool has no name, and the movie it would have replaced keeps
// its bytes.
TEST_F(SpoolingMovieWriterDir, AWriterKilledWhileSpoolingLeavesNothingBehind) {
    const fs::path target = dir_ / "3.mov";
    writeBytes(target, kOtherBytes);
    // Made before the fork: the child only spools.
    const auto jpegs = jpegSamples(kJpegs, 16, kT0, 0.04);
    int spooled[2];
    ASSERT_EQ(::pipe(spooled), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(spooled[0]);
        SpoolingMovieWriter writer;
        if (writer.begin(dir_, {}) != 0) ::_exit(1);
        for (size_t n = 0;; ++n) {
            if (writer.add(jpegs[n % jpegs.size()]) != 0) ::_exit(2);
            // Told once some pictures are in the spool; it goes on spooling
            // until killed.
            if (n == jpegs.size()) {
                const char told = 's';
                if (::write(spooled[1], &told, 1) != 1) ::_exit(3);
            }
        }
    }
    ::close(spooled[1]);
    char told = 0;
    const ssize_t got = ::read(spooled[0], &told, 1);
    ::close(spooled[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the child ended before it spooled: status " << status;
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(files(), std::vector<std::string>{"3.mov"});
    EXPECT_EQ(readBytes(target), kOtherBytes);
}

}  // namespace spooling_movie_writer_test
