// Recorded playback on the real clock and its real stall timeout: a stream
// whose recording stops growing before its next sample is known is ended
// once that has lasted the stall timeout, and lets go of its reader.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>

#include "api/endpoints/LiveVideoTestSupport.h"
#include "api/endpoints/RecVideoPullCRUD.h"
#include "recorder/Database/Catalogue.h"
#include "recorder/Recorder/Interfaces/IRecImage.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "server/streamers/ScriptedReader.h"
#include "server/unit/MultipartTestSupport.h"
#include "support/LogCapture.h"
#include "recorder/Database/TestCatalogue.h"

using namespace QVTest;
namespace mp = QVTest::Multipart;

namespace {

// The camera's recent samples: a recording that may still grow.
class GrowingRecording : public QVLib::Recorder::CRUD::IRecImage {
  public:
    void readRecordedVideo(std::shared_ptr<QVLib::Recorder::ILiveVideoDelegate>, int, QVLib::Time,
                           QVLib::Time) override {}
    int readRecordedPictures(QVLib::Recorder::Storage::RecordedPictures&, int, QVLib::Time,
                             QVLib::Time) override {
        return -1;
    }
    int deleteRecordings(int, QVLib::Time, QVLib::Time) override { return 0; }
    std::shared_ptr<QVLib::ScheduleTester> getScheduleTester(int) override { return nullptr; }
    std::shared_ptr<QVLib::Recorder::Storage::IPullFileReader> getLiveOutputReader(int,
                                                                                   QVLib::Time) override {
        return reader;
    }

    std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>(
        std::vector<QVLib::AutoVideoSample>{mp::jpegSample(mp::kJan2018, 1),
                                            mp::jpegSample(mp::kJan2018 + 0.2, 2)},
        nullptr, /*endsWhenEmpty=*/false);
};

}  // namespace

TEST(RecVideoStallSlow, AStreamThatCannotProgressEndsAfterTheStallTimeout) {
    QVLib::Testing::ScopedLogCapture log;
    GrowingRecording recording;
    EndpointHarness h;
    h.add("/qvnvr/video/rec/video",
          std::make_shared<QVLib::HttpServer::RecVideoPullCRUD>(
              QVTest::testCatalogue(), recording, h.io(),
              QVLib::HttpServer::RecVideoPullCRUD::Options::withClock(QVLib::makeSystemClock())));
    h.start();

    const auto started = std::chrono::steady_clock::now();
    auto client = startGet(h, "/qvnvr/video/rec/video/1?start=2018-01-01T00:00:00.000Z", h.token(), 90000);
    ASSERT_TRUE(client);
    const std::string body = client->readToEnd().value_or("");
    const auto closedAfter = std::chrono::steady_clock::now() - started;

    // The head went out; no sample could (the one after the second is
    // never known).
    EXPECT_NE(body.find("200 OK"), std::string::npos);
    EXPECT_EQ(body.find("Content-Type: image/jpeg"), std::string::npos);
    const auto timeout = QVLib::HttpServer::RecVideoPullCRUD::kStallTimeout;
    EXPECT_GE(closedAfter, timeout);
    EXPECT_LE(closedAfter, timeout + std::chrono::seconds(5));
    int closes = 0;
    h.onService([&] { closes = recording.reader->closes; });
    EXPECT_EQ(closes, 1);
}
