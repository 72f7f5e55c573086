// The video export streamer over movies written by the recorder's own
// writer, against a recording connection on an I/O context run by the test:
// which samples make the movie, that the streamed bytes are those the
// in-memory writer makes of the same samples, the reply head, the times-only
// reply, a stretch cut to fit a limit, and what an export holds while a
// client reads, or does not.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QVLib/Util/Time.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "media/QuickTime/QtFileFormat.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "recorder/Recorder/Storage/Readers/RecordedMovie.h"
#include "server/streamers/VideoExportStreamer.h"
#include "server/unit/MultipartTestSupport.h"
#include "support/LogCapture.h"

using namespace QVLib;
using namespace QVLib::HttpServer;
using namespace QVLib::HttpServer::Streamers;
using QVTest::Multipart::RecordingConnection;

namespace {

const double kExportT0 = Time::from3339("2018-05-01T10:00:00.000Z")->getCFAbsoluteTime();

std::string timeText(double seconds) {
    return Time::fromCFAbsoluteTime(kExportT0 + seconds).to3339Z();
}

// H.264 pictures one per `interval` from kExportT0 + `start`, a key frame every
// `gop`, each with `padding` bytes of filler data after its picture.
std::vector<AutoVideoSample> frames(double start, int count, double interval, int gop,
                                    MediaTypePtr mediaType = {}, std::size_t padding = 0) {
    const auto pair = QVTest::h264Samples("quicktime/tiny_64x48.h264", 2, 0, 0);  // key, then not
    const MediaTypePtr type = mediaType ? mediaType : pair[0]->getMediaType();
    const std::vector<uint8_t> filler(padding, 0xA5);
    std::vector<AutoVideoSample> out;
    for (int k = 0; k < count; ++k) {
        const auto& source = pair[k % gop == 0 ? 0 : 1];
        AutoVideoSample s = VideoSample::createH264Sample(source->getData(), source->getSize(), type.get());
        if (padding > 0) {
            std::vector<uint8_t> nal = filler;
            nal[0] = 0x0C;  // filler data NAL unit (H.264 7.4.1.2)
            s->appendNal(nal.data(), nal.size());
        }
        s->setTime(kExportT0 + start + interval * k);
        out.push_back(s);
    }
    return out;
}

std::vector<AutoVideoSample> withSound(const std::vector<AutoVideoSample>& video, double offset) {
    std::vector<AutoVideoSample> audio;
    for (const auto& v : video) audio.push_back(QVTest::audioSample(320, v->getTime() + offset));
    return QVTest::interleave(video, audio);
}

struct Sent {
    bool done = false;
    int items = 0;
    int aborts = 0;
    int finishes = 0;
    std::string head;
    std::string body;
    std::string header(const std::string& name) const {
        const std::size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return {};
        const std::size_t from = at + name.size() + 4;
        return head.substr(from, head.find("\r\n", from) - from);
    }
    std::string message() const {
        const std::size_t at = body.find("\"message\": \"");
        if (at == std::string::npos) return {};
        const std::size_t from = at + 12;
        return body.substr(from, body.find('"', from) - from);
    }
};

struct Movie {
    std::vector<QuickTime::QtSampleEntry> entries;
    MediaTypePtr mediaType;
    int32_t rc = -1;
    std::size_t pictures() const {
        std::size_t n = 0;
        for (const auto& e : entries) n += e.isAudio ? 0 : 1;
        return n;
    }
};

Movie readBack(const std::string& body) {
    Movie m;
    QuickTime::QtFileFormat reader;
    m.rc =
        reader.readFile(reinterpret_cast<const uint8_t*>(body.data()), body.size(), m.entries, m.mediaType);
    return m;
}

class VideoExportStreamerTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = QVTest::makeTempDir("export_streamer"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    ExportSourceFile record(const std::vector<AutoVideoSample>& samples) {
        Recorder::QTFileWriter writer;
        for (const auto& s : samples) EXPECT_EQ(writer.addSample(s), 0);
        const std::string path = (dir_ / ("movie" + std::to_string(++files_) + ".mov")).string();
        EXPECT_EQ(writer.write(path), 0);
        return {path, writer.getStartTime().getTicks()};
    }

    static VideoExportStreamer::Request stretch(
        std::vector<ExportSourceFile> files, double from, double to,
        VideoExportStreamer::Reply reply = VideoExportStreamer::Reply::kMovie, const std::string& name = {}) {
        VideoExportStreamer::Request r;
        r.cameraId = 3;
        r.start = kExportT0 + from;
        r.end = kExportT0 + to;
        r.files = std::move(files);
        r.reply = reply;
        r.fileName = name;
        return r;
    }

    // Runs one export to its end; `queueLength` is what the connection says
    // is still queued (a client that reads takes everything at once).
    Sent run(VideoExportStreamer::Request request, ExportLimits limits = {}, std::size_t queueLength = 0) {
        boost::asio::io_context io;
        auto guard = boost::asio::make_work_guard(io);
        VideoExportStreamer::Executor executor;
        executor.post = [&io](std::function<void()> call) { boost::asio::post(io, std::move(call)); };
        executor.postAfter = [&io](std::chrono::milliseconds delay, std::function<void()> call) {
            auto timer = std::make_shared<boost::asio::steady_timer>(io, delay);
            timer->async_wait([timer, call = std::move(call)](const boost::system::error_code&) { call(); });
        };
        auto connection = std::make_shared<RecordingConnection>();
        connection->queueLength = queueLength;
        connection->keepsHeldBytes = keepsHeldBytes_;
        Sent out;
        VideoExportStreamer::Callbacks callbacks;
        callbacks.indexed = [this](std::shared_ptr<const ExportIndex> index) {
            lastIndex_ = std::move(index);
        };
        callbacks.done = [&out] { out.done = true; };
        {
            auto streamer = std::make_shared<VideoExportStreamer>(std::make_shared<Responder>(connection),
                                                                  executor, limits, memory_,
                                                                  std::move(request), std::move(callbacks));
            streamer->start();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!out.done && std::chrono::steady_clock::now() < until)
                io.run_for(std::chrono::milliseconds(5));
        }
        io.poll();
        out.items = static_cast<int>(connection->items.size());
        out.aborts = connection->abortCalls;
        out.finishes = connection->finishCalls;
        const std::string wire = connection->wire();
        const std::size_t end = wire.find("\r\n\r\n");
        if (end != std::string::npos) {
            out.head = wire.substr(0, end + 2);
            out.body = wire.substr(end + 4);
        }
        return out;
    }

    // The movie the in-memory writer makes of the files' samples in the
    // stretch, from its first picture that decodes on its own: what the
    // export must send.
    static std::string inMemoryMovie(const std::vector<ExportSourceFile>& files, double from, double to) {
        std::vector<AutoVideoSample> samples;
        for (const auto& file : files) {
            Recorder::Storage::RecordedMovie movie;
            EXPECT_EQ(movie.load(file.path), 0);
            const double fileStart = Time::toCFAbsoluteTime(file.startTicks);
            for (const auto& e : movie.entries) {
                const double t = e.isAudio && e.ticks ? Time::toCFAbsoluteTime(e.ticks) : fileStart + e.time;
                if (t < kExportT0 + from - ExportIndex::kStartSlackSeconds || t > kExportT0 + to) continue;
                AutoVideoSample s = QuickTime::QtFileFormat::createSample(
                    e, movie.mediaType, movie.bytes.data(), movie.bytes.size());
                s->setTime(t);
                if (samples.empty() && !(s.getIsJpeg() || (s.getIsH264() && s.getIsKeyFrame()))) continue;
                samples.push_back(s);
            }
        }
        LocalTimeSubtitles subtitles;
        QuickTime::QtFileFormat format;
        format.setSubtitleWriter(&subtitles);
        std::string bytes(static_cast<std::size_t>(format.getFileSize(samples)), '\0');
        EXPECT_EQ(format.writeMovie(samples, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()), 0);
        return bytes;
    }

    std::filesystem::path dir_;
    int files_ = 0;
    std::shared_ptr<ExportMemory> memory_ = std::make_shared<ExportMemory>(1ll << 40);
    std::shared_ptr<const ExportIndex> lastIndex_;
    // The connection keeps the pieces it is handed without a copy, as one
    // that writes them later does.
    bool keepsHeldBytes_ = false;
};

// A stretch that begins inside a group of pictures starts at its first key
// frame, and sound before that picture is left out. The movie spans both
// files in small pieces, its bytes are those of the in-memory writer, and
// its head carries the exact length, and a name only when given.
TEST_F(VideoExportStreamerTest, StreamsTheInMemoryMovieFromTheFiles) {
    // Pictures every 0.5 s with a key frame every 2 s, sound after each.
    const auto first = record(withSound(frames(0, 20, 0.5, 4), 0.1));
    const auto second = record(withSound(frames(10, 20, 0.5, 4), 0.1));
    ExportLimits small;
    small.chunkBytes = 1000;
    small.chunksInFlight = 2;

    const Sent inline_ = run(stretch({first, second}, 1.0, 13.0), small);
    ASSERT_TRUE(inline_.done);
    EXPECT_EQ(inline_.head.rfind("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: ", 0), 0u);
    EXPECT_EQ(inline_.header("Content-Length"), std::to_string(inline_.body.size()));
    EXPECT_EQ(inline_.header("Connection"), "close");
    EXPECT_EQ(inline_.head.find("Content-Disposition"), std::string::npos);
    EXPECT_EQ(inline_.head.find("X-Export"), std::string::npos);
    EXPECT_GT(inline_.items, 10);
    EXPECT_EQ(inline_.finishes, 1);
    EXPECT_EQ(inline_.aborts, 0);

    const std::string expected = inMemoryMovie({first, second}, 1.0, 13.0);
    ASSERT_EQ(inline_.body.size(), expected.size());
    EXPECT_TRUE(inline_.body == expected) << "the streamed movie differs from the in-memory one";
    const Movie movie = readBack(inline_.body);
    ASSERT_EQ(movie.rc, 0);
    ASSERT_FALSE(movie.entries.empty());
    EXPECT_EQ(movie.pictures(), 23u);  // 2.0 s to 13.0 s
    EXPECT_NEAR(static_cast<double>(movie.entries.front().ticks),
                static_cast<double>(Time::fromCFAbsoluteTime(kExportT0 + 2.0).getTicks()), 10.0);
    EXPECT_NE(inline_.body.find("ulaw"), std::string::npos);
    EXPECT_NE(inline_.body.find("tx3g"), std::string::npos);

    // A connection that writes the pieces from the export's own buffers,
    // later: none is filled again while the connection holds it.
    keepsHeldBytes_ = true;
    const Sent held = run(stretch({first, second}, 1.0, 13.0), small);
    keepsHeldBytes_ = false;
    ASSERT_TRUE(held.done);
    EXPECT_TRUE(held.body == expected) << "a piece was overwritten while the connection held it";

    const Sent named = run(stretch({first, second}, 1.0, 13.0, VideoExportStreamer::Reply::kMovie,
                                   "2018-05-01T10_00_01.000Z.mp4"));
    EXPECT_EQ(named.header("Content-Disposition"), "attachment; filename=2018-05-01T10_00_01.000Z.mp4");
    EXPECT_EQ(named.body, inline_.body);
    // Everything the exports held is given back.
    EXPECT_EQ(memory_->held(), lastIndex_ ? lastIndex_->heldBytes() : 0);
    lastIndex_.reset();
    EXPECT_EQ(memory_->held(), 0);
}

// Above the byte limit the movie keeps its first part, up to the key frame
// at which it no longer fits, and says so; the times-only reply still names
// the whole stretch; not even one group fitting is an error naming the
// limit.
TEST_F(VideoExportStreamerTest, LongStretchEndsAtAKeyFrameAndSaysWhere) {
    const auto file = record(frames(0, 40, 0.5, 4));  // key frames every 2 s
    const Sent full = run(stretch({file}, 0, 30));
    ASSERT_FALSE(full.body.empty());

    ExportLimits limited;
    limited.maxMovieBytes = static_cast<int64_t>(full.body.size()) * 6 / 10;
    const Sent cut = run(stretch({file}, 0, 30), limited);
    ASSERT_TRUE(cut.done);
    EXPECT_LE(static_cast<int64_t>(cut.body.size()), limited.maxMovieBytes);
    EXPECT_EQ(cut.header("Content-Length"), std::to_string(cut.body.size()));
    const Movie movie = readBack(cut.body);
    ASSERT_EQ(movie.rc, 0);
    // Whole groups of four pictures from the start, as many as fit.
    ASSERT_EQ(movie.pictures() % 4, 0u);
    ASSERT_LT(movie.pictures(), 40u);
    const double stop = 0.5 * static_cast<double>(movie.pictures());
    EXPECT_EQ(cut.header(VideoExportStreamer::kEndHeader), timeText(stop));
    EXPECT_EQ(cut.header(VideoExportStreamer::kLimitHeader), std::to_string(limited.maxMovieBytes));
    EXPECT_NEAR(static_cast<double>(movie.entries.front().ticks),
                static_cast<double>(Time::fromCFAbsoluteTime(kExportT0).getTicks()), 10.0);
    const Sent oneMore = run(stretch({file}, 0, stop + 1.5));
    EXPECT_GT(static_cast<int64_t>(oneMore.body.size()), limited.maxMovieBytes);
    // The rest comes from where the header points, without a picture twice.
    const Movie rest = readBack(run(stretch({file}, stop, 30)).body);
    ASSERT_EQ(rest.pictures(), 40u - movie.pictures());
    EXPECT_NEAR(static_cast<double>(rest.entries.front().ticks),
                static_cast<double>(Time::fromCFAbsoluteTime(kExportT0 + stop).getTicks()), 10.0);

    const Sent times = run(stretch({file}, 0, 30, VideoExportStreamer::Reply::kTimesOnly), limited);
    EXPECT_EQ(times.body, "{\"start\":\"" + timeText(0) + "\",\"end\":\"" + timeText(19.5) + "\"}");
    EXPECT_EQ(times.header("Content-Type"), "application/json");

    limited.maxMovieBytes = 100;
    const Sent none = run(stretch({file}, 0, 30), limited);
    EXPECT_EQ(none.message(), std::string(VideoExportStreamer::kTooLarge) +
                                  ": the first group of pictures passes the limit of 100 bytes");
}

// Pictures led by a user-data SEI (as other writers leave in front of
// them), and samples of the SEI alone, are exported as the whole-file
// reader gives them: the SEI left out, its key frames known as such, the
// samples of the SEI alone gone, also at the start of a file and past the
// end of the stretch.
TEST_F(VideoExportStreamerTest, LeadingSeiIsLeftOutAsTheWholeFileReaderDoes) {
    const auto plain = frames(0, 12, 0.5, 4);  // key frames at 0, 2 and 4 s
    const std::vector<uint8_t> sei = {0x06, 0x05, 0xFF, 0xFF, 0x10, 0x11, 0x12, 0x13, 0x80};
    const auto led = [&](const AutoVideoSample& picture, double time) {
        std::vector<uint8_t> bytes = {0, 0, 0, static_cast<uint8_t>(sei.size())};
        bytes.insert(bytes.end(), sei.begin(), sei.end());
        if (picture) bytes.insert(bytes.end(), picture->getData(), picture->getData() + picture->getSize());
        AutoVideoSample s =
            VideoSample::createH264Sample(bytes.data(), bytes.size(), plain[0]->getMediaType().get());
        s->setTime(kExportT0 + time);
        return s;
    };
    std::vector<AutoVideoSample> firstSamples = {led({}, 0.0)};
    for (int k = 0; k < 6; ++k) firstSamples.push_back(k % 3 == 2 ? plain[k] : led(plain[k], 0.5 * k + 0.25));
    firstSamples.push_back(led({}, 2.9));
    std::vector<AutoVideoSample> secondSamples;
    for (int k = 6; k < 12; ++k) secondSamples.push_back(led(plain[k], 0.5 * k + 0.25));
    secondSamples.push_back(led({}, 6.5));
    const auto first = record(firstSamples);
    const auto second = record(secondSamples);

    struct Case {
        const char* name;
        double from, to;
        std::size_t pictures;
    };
    for (const Case& c :
         {Case{"both files", 0.0, 7.0, 12}, Case{"from a key frame led by the SEI", 2.0, 7.0, 8},
          Case{"to before the last sample of the SEI alone", 0.0, 2.8, 6}}) {
        SCOPED_TRACE(c.name);
        const Sent sent = run(stretch({first, second}, c.from, c.to));
        ASSERT_TRUE(sent.done);
        const std::string expected = inMemoryMovie({first, second}, c.from, c.to);
        ASSERT_EQ(sent.body.size(), expected.size());
        EXPECT_TRUE(sent.body == expected) << "the streamed movie differs from the in-memory one";
        const Movie movie = readBack(sent.body);
        ASSERT_EQ(movie.rc, 0);
        EXPECT_EQ(movie.pictures(), c.pictures);
        EXPECT_EQ(sent.body.find(std::string(sei.begin(), sei.end())), std::string::npos);
    }
}

// Nothing to send without a picture that starts a movie; pictures of
// another format (another codec or other parameter sets) are left out,
// logged once, and so is a file that cannot be read.
TEST_F(VideoExportStreamerTest, KeepsOnlyWhatFitsTheFirstPicturesTrack) {
    QVLib::Testing::ScopedLogCapture log;
    const auto deltas = frames(0, 3, 0.5, 100);  // a key frame, then two that are not
    const auto noStart = record({deltas[1], deltas[2]});
    EXPECT_EQ(run(stretch({noStart}, 0, 10)).message(), VideoExportStreamer::kNoVideo);
    EXPECT_EQ(run(stretch({noStart}, 0, 10, VideoExportStreamer::Reply::kTimesOnly)).message(),
              VideoExportStreamer::kNoVideo);

    const auto h264 = record(withSound(frames(2, 4, 0.5, 4), 0.1));
    const auto jpeg = record(QVTest::jpegSamples({"quicktime/tiny_32x24_1.jpg"}, 2, kExportT0 + 5, 0.1));
    H264MediaType otherSets = *deltas[0]->getMediaType()->getH264MediaType();
    otherSets.sprop2.push_back(0x80);
    const auto other = record(frames(6, 4, 0.5, 4, MediaType::createH264(otherSets)));
    const auto gone = ExportSourceFile{(dir_ / "gone.mov").string(), 0};
    const Sent sent = run(stretch({noStart, h264, jpeg, gone, other}, 0, 10));
    ASSERT_TRUE(sent.done);
    EXPECT_EQ(readBack(sent.body).pictures(), 4u);
    int otherFormat = 0, skipped = 0;
    for (const auto& call : log.calls()) {
        otherFormat += call.message == "export: pictures of another format left out";
        skipped += call.message == "export: recorded file skipped";
    }
    EXPECT_EQ(otherFormat, 1);
    EXPECT_EQ(skipped, 1);
}

// A client that reads gets a movie far larger than what the export holds
// at any time; one that takes nothing gets no more pieces than may be in
// flight and is cut off at the write deadline; either way everything is
// given back.
TEST_F(VideoExportStreamerTest, HoldsOnlyItsTablesAndThePiecesInFlight) {
    std::vector<ExportSourceFile> files;
    for (int f = 0; f < 4; ++f) files.push_back(record(frames(60.0 * f, 300, 0.2, 25, {}, 4000)));
    ExportLimits limits;
    limits.chunkBytes = 64 * 1024;
    limits.chunksInFlight = 3;
    limits.maxIndexBytes = 1 << 20;

    const Sent read = run(stretch(files, 0, 240), limits);
    ASSERT_TRUE(read.done);
    EXPECT_EQ(read.header("Content-Length"), std::to_string(read.body.size()));
    EXPECT_EQ(readBack(read.body).pictures(), 1200u);
    ASSERT_GT(read.body.size(), 4'000'000u);
    EXPECT_LE(memory_->peak(), limits.perExportBytes());
    EXPECT_LT(memory_->peak(), static_cast<int64_t>(read.body.size()) / 3);
    lastIndex_.reset();
    EXPECT_EQ(memory_->held(), 0);

    limits.writeDeadline = std::chrono::milliseconds(50);
    const Sent stalled = run(stretch(files, 0, 240), limits, 1000);
    ASSERT_TRUE(stalled.done);
    EXPECT_EQ(stalled.items, 3);
    EXPECT_EQ(stalled.aborts, 1);
    lastIndex_.reset();
    EXPECT_EQ(memory_->held(), 0);
}

}  // namespace
