// A recorded movie opened to be read in pieces: its tables come from the
// moov atom wherever it lies, its entries are those of the whole file read
// at once, its byte ranges read back exactly, and a file that is no longer
// the one indexed is refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/QuickTime/AtomTree.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "recorder/Recorder/Storage/Readers/RecordedMovie.h"
#include "recorder/Recorder/Storage/Readers/RecordedMovieIndex.h"

namespace QVLib::Testing {
namespace {

using Recorder::Storage::RecordedMovie;
using Recorder::Storage::RecordedMovieIndex;
namespace fs = std::filesystem;

void putBe32(std::vector<uint8_t>& f, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The same movie laid out as other writers do: ftyp, then the media data,
// then moov, its chunk offsets moved to match.
std::vector<uint8_t> moovLast(const std::vector<uint8_t>& file) {
    const auto tree = QVTest::atomTree(file);
    const QVTest::AtomNode* ftyp = QVTest::findAtom(tree, "ftyp");
    const QVTest::AtomNode* moov = QVTest::findAtom(tree, "moov");
    const QVTest::AtomNode* mdat = QVTest::findAtom(tree, "mdat");
    EXPECT_TRUE(ftyp && moov && mdat);
    std::vector<uint8_t> moovBytes(file.begin() + static_cast<std::ptrdiff_t>(moov->offset),
                                   file.begin() + static_cast<std::ptrdiff_t>(moov->offset + moov->size));
    // Media data moves by the moov atom it no longer follows.
    const int64_t shift = -static_cast<int64_t>(moov->size);
    for (const auto& atom : tree) {
        if (atom.path.size() < 5 || atom.path.substr(atom.path.size() - 5) != "/stco") continue;
        const std::size_t at = atom.offset - moov->offset;
        const uint32_t count = QVTest::be32(&moovBytes[at + 12]);
        for (uint32_t i = 0; i < count; ++i) {
            const std::size_t field = at + 16 + 4 * i;
            putBe32(moovBytes, field, static_cast<uint32_t>(QVTest::be32(&moovBytes[field]) + shift));
        }
    }
    std::vector<uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(ftyp->size));
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(mdat->offset),
               file.begin() + static_cast<std::ptrdiff_t>(mdat->offset + mdat->size));
    out.insert(out.end(), moovBytes.begin(), moovBytes.end());
    return out;
}

class RecordedMovieIndexTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = QVTest::makeTempDir("movie_index"); }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(RecordedMovieIndexTest, ReadsTheTablesWhereverTheyLieAndRangesExactly) {
    auto video = QVTest::h264Samples("quicktime/tiny_64x48.h264", 12, 800000000.0, 0.25);
    std::vector<AutoVideoSample> audio;
    for (int k = 0; k < 6; ++k) audio.push_back(QVTest::audioSample(500, 800000000.0 + 0.5 * k));
    Recorder::QTFileWriter writer;
    for (const auto& s : QVTest::interleave(video, audio)) ASSERT_EQ(writer.addSample(s), 0);
    const fs::path recorded = dir_ / "recorded.mov";
    ASSERT_EQ(writer.write(recorded.string()), 0);
    const fs::path otherLayout = dir_ / "moov_last.mov";
    QVTest::writeBytes(otherLayout, moovLast(QVTest::readBytes(recorded)));

    for (const fs::path& path : {recorded, otherLayout}) {
        SCOPED_TRACE(path.filename().string());
        RecordedMovie whole;
        ASSERT_EQ(whole.load(path.string()), 0);
        RecordedMovieIndex index;
        ASSERT_EQ(index.open(path.string()), 0);
        ASSERT_EQ(index.entries().size(), whole.entries.size());
        EXPECT_TRUE(MediaType::isEqual(index.mediaType().get(), whole.mediaType.get()));
        EXPECT_EQ(index.identity().size, whole.bytes.size());
        for (std::size_t i = 0; i < whole.entries.size(); ++i) {
            const auto& e = index.entries()[i];
            EXPECT_EQ(e.offset, whole.entries[i].offset) << i;
            EXPECT_EQ(e.size, whole.entries[i].size) << i;
            EXPECT_EQ(e.ticks, whole.entries[i].ticks) << i;
            std::vector<uint8_t> bytes(static_cast<std::size_t>(e.size));
            ASSERT_TRUE(index.read(static_cast<uint64_t>(e.offset), bytes.data(), bytes.size()));
            EXPECT_EQ(0, std::memcmp(bytes.data(), whole.bytes.data() + e.offset, bytes.size())) << i;
        }
        // Far less than the file: the tables only.
        EXPECT_LT(index.tableBytes(), whole.bytes.size());
        uint8_t past[4];
        EXPECT_FALSE(index.read(index.identity().size - 2, past, sizeof past));
    }

    // The indexed file, or nothing: another file under its name is refused.
    RecordedMovieIndex first;
    ASSERT_EQ(first.open(recorded.string()), 0);
    const auto identity = first.identity();
    RecordedMovieIndex again;
    EXPECT_EQ(again.reopen(recorded.string(), identity), 0);
    fs::remove(recorded);
    fs::copy_file(otherLayout, recorded);
    EXPECT_EQ(again.reopen(recorded.string(), identity), RecordedMovieIndex::kChanged);
    EXPECT_EQ(again.reopen((dir_ / "missing.mov").string(), identity), RecordedMovieIndex::kUnreadable);
    QVTest::writeBytes(dir_ / "empty.mov", std::vector<uint8_t>(64, 0));
    EXPECT_EQ(again.open((dir_ / "empty.mov").string()), QuickTime::QtError::kMissingMoov);
}

}  // namespace
}  // namespace QVLib::Testing
