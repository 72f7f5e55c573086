#include <gtest/gtest.h>

#include "recorder/Recorder/Storage/Readers/OutputStreamReader.h"
#include "recorder/Recorder/StorageReaders/ReaderTestSupport.h"

namespace QVLib::Testing {
namespace {

using Recorder::OutputStreamReader;

constexpr double kOutputT0 = 800000000.0;

class OutputStreamReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log_ = LogCapture::install();
        for (int k = 0; k < 10; ++k) history_->addSample(jpegAt(kOutputT0 + k));
    }
    void TearDown() override { setLogSink(nullptr); }

    std::vector<double> drain(OutputStreamReader& reader, int32_t& lastCode) {
        std::vector<double> out;
        AutoVideoSample s;
        while ((lastCode = reader.read(s, -1)) == 0) out.push_back(s->getTime() - kOutputT0);
        return out;
    }

    std::shared_ptr<Recorder::LiveHistory> history_ =
        std::make_shared<Recorder::LiveHistory>(30, nullptr, nullptr);
    std::shared_ptr<LogCapture> log_;
};

// Starts at the last sample at or before the time and hands each sample out
// only once its successor is in the history.
TEST_F(OutputStreamReaderTest, ServesFromTheStartAsSamplesArrive) {
    auto reader = OutputStreamReader::create(history_, Time(kOutputT0 + 4.5));
    EXPECT_FALSE(reader->hasFailed());
    int32_t code = 0;
    EXPECT_EQ(drain(*reader, code), (std::vector<double>{4, 5, 6, 7, 8}));
    EXPECT_EQ(code, OutputStreamReader::kNotYet);
    EXPECT_FALSE(reader->hasFailed());

    history_->addSample(jpegAt(kOutputT0 + 10));
    EXPECT_EQ(drain(*reader, code), (std::vector<double>{9}));
    EXPECT_EQ(code, OutputStreamReader::kNotYet);

    // The owner stops feeding the history: the reader reports its end.
    history_->closed = true;
    EXPECT_TRUE(reader->hasFailed());
    reader->close();
    AutoVideoSample s;
    EXPECT_EQ(reader->read(s, -1), OutputStreamReader::kClosed);
    EXPECT_FALSE(reader->getMediaType());
}

// The media type is the one the samples carry: H.264 parameter sets.
TEST_F(OutputStreamReaderTest, MediaTypeOfTheHeldSamples) {
    auto history = std::make_shared<Recorder::LiveHistory>(30, nullptr, nullptr);
    for (int k = 0; k < 3; ++k) history->addSample(h264At(kOutputT0 + k, k == 0));
    auto reader = OutputStreamReader::create(history, Time(kOutputT0));
    ASSERT_TRUE(reader->getMediaType());
    EXPECT_TRUE(reader->getMediaType()->getIsH264());
}

// Times the history does not reach, on either side, and an empty history
// give a reader that is closed at once.
TEST_F(OutputStreamReaderTest, TimesOutsideTheHistoryCloseAtOnce) {
    const std::vector<std::pair<std::shared_ptr<Recorder::LiveHistory>, double>> cases = {
        {history_, kOutputT0 - 1},  // older than the oldest sample
        {history_, kOutputT0 + 9},  // nothing after the newest
        {std::make_shared<Recorder::LiveHistory>(30, nullptr, nullptr), kOutputT0},  // empty
        {nullptr, kOutputT0},                                                        // no history
    };
    for (const auto& [history, t] : cases) {
        SCOPED_TRACE(t - kOutputT0);
        auto reader = OutputStreamReader::create(history, Time(t));
        AutoVideoSample s;
        EXPECT_EQ(reader->read(s, -1), OutputStreamReader::kClosed);
        EXPECT_TRUE(reader->hasFailed());
        EXPECT_FALSE(s);
    }
}

// A decoded picture cannot be sent to a player: it is passed over, logged
// once, and the samples around it are served.
TEST_F(OutputStreamReaderTest, SamplesOfAnotherTypeAreSkipped) {
    auto history = std::make_shared<Recorder::LiveHistory>(30, nullptr, nullptr);
    for (int k = 0; k < 6; ++k) {
        AutoVideoSample s =
            (k == 2 || k == 3) ? VideoSample::createRgb24Sample(4, 4, nullptr) : jpegAt(kOutputT0 + k);
        s->setTime(kOutputT0 + k);
        history->addSample(s);
    }
    auto reader = OutputStreamReader::create(history, Time(kOutputT0));
    int32_t code = 0;
    EXPECT_EQ(drain(*reader, code), (std::vector<double>{0, 1, 4}));
    EXPECT_EQ(code, OutputStreamReader::kNotYet);
    const auto lines = log_->lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("another type") != std::string::npos; }),
              1);
}

// A reader left so far behind that its place dropped out of the history
// ends instead of waiting for ever.
TEST_F(OutputStreamReaderTest, ReaderLeftBehindByTheHistoryEnds) {
    auto history = std::make_shared<Recorder::LiveHistory>(5, nullptr, nullptr);
    for (int k = 0; k < 4; ++k) history->addSample(jpegAt(kOutputT0 + k));
    auto reader = OutputStreamReader::create(history, Time(kOutputT0));
    AutoVideoSample s;
    ASSERT_EQ(reader->read(s, -1), 0);
    for (int k = 4; k < 20; ++k) history->addSample(jpegAt(kOutputT0 + k));
    EXPECT_EQ(reader->read(s, -1), OutputStreamReader::kClosed);
    EXPECT_TRUE(reader->hasFailed());
    EXPECT_TRUE(log_->contains("fell behind"));
}

}  // namespace
}  // namespace QVLib::Testing
