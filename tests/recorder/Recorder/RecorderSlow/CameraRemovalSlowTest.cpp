// A camera with many events removed while another camera's pictures arrive
// on the real clock: the removal's deletions run on the folder worker, so the
// service thread keeps the pictures' pace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Event/EventRecord.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "recorder/Database/DBBackupThread.h"
#include "recorder/Database/DBEvent.h"
#include "recorder/Database/Database.h"
#include "recorder/Recorder/RecorderStartSupport.h"
#include "recorder/Recorder/RecorderTestSupport.h"
#include "support/Wait.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVLib::Recorder {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kDriverName = "Test.Recorder.SlowCamera";
constexpr auto kPicturePeriod = std::chrono::milliseconds(20);
constexpr int kPictures = 150;  // 3 s of pictures
constexpr auto kLargestGap = std::chrono::milliseconds(100);
constexpr int kEvents = 300000;

class FakeGraph final : public ICameraGraph {
  public:
    explicit FakeGraph(GraphParts parts) : parts(std::move(parts)) {}
    void start() override {}
    void close() override {}
    int getStatus(CameraStatus&) override { return 0; }
    GraphParts parts;
};

long long ms(Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

TEST(CameraRemovalSlow, AnotherCamerasPicturesKeepTheirPaceWhileACameraWithManyEventsIsRemoved) {
    const bool shm = access("/dev/shm", W_OK) == 0;
    std::string pattern = shm ? "/dev/shm/qv_removal_XXXXXX" : "/tmp/qv_removal_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path base = pattern;
    const fs::path storage = base / "qv_storage";
    auto log = Testing::LogCapture::install();
    {
        auto io = std::make_shared<boost::asio::io_context>();
        auto loaders = std::make_shared<Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock());
        auto backups = std::make_unique<DBBackupThread>(QVTest::testCatalogue());
        std::vector<std::shared_ptr<FakeGraph>> graphs;
        RecorderComponents components =
            Testing::fakeCameraComponents(Testing::registeredFakeApi(kDriverName));
        components.createGraph = [&graphs](const GraphParts& parts) {
            auto graph = std::make_shared<FakeGraph>(parts);
            graphs.push_back(graph);
            return graph;
        };
        Recorder::Options options = Testing::quietRecorderOptions(backups.get(), "testhost");
        options.streams = std::make_shared<Network::InputStreams::InputStreamFactory>(loaders);
        auto recorder = std::make_shared<Recorder>(QVTest::testCatalogue(), io, (base / "ssl/").string(),
                                                   (storage / "qvnvr.config").string(), storage.string(),
                                                   components, options);
        recorder->start((storage / "qvdb").string(), "TestApp");
        ASSERT_TRUE(QVTest::runUntil(*io, [&] {
            return recorder->getVideoFolderManager()->getCleanupPasses() >= 1 &&
                   !recorder->getVideoFolderManager()->isCleanupRunning();
        }));
        std::vector<std::pair<std::string, std::string>> details;
        ASSERT_EQ(recorder->addCamera(Testing::fakeCameraDescription(kDriverName, "Door").get(), details), 0);
        const int door = recorder->getCameraIds().back();
        ASSERT_EQ(recorder->addCamera(Testing::fakeCameraDescription(kDriverName, "Yard").get(), details), 0);
        ASSERT_EQ(graphs.size(), 2u);
        const std::shared_ptr<FakeGraph> yard = graphs.back();

        // The camera to remove has years of events.
        {
            // One a minute, ending now.
            const uint64_t step = 60 * Time::kTicksPerSecond;
            const uint64_t first = Time::now().getTicks() - static_cast<uint64_t>(kEvents + 1) * step;
            Database db(QVTest::testCatalogue(), __FILE__, __LINE__);
            const std::string sql =
                "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " +
                std::to_string(kEvents) + ") INSERT INTO EVENTS (CHANNEL_KEY, TIME, TYPE, ID) SELECT " +
                std::to_string(door) + ", " + std::to_string(first) + " + k * " + std::to_string(step) +
                ", 101, 1000000 + k FROM n;";
            ASSERT_EQ(db.exec(sql.c_str()), 0);
        }

        // The other camera's pictures, handed over on the service thread (this
        // one) every 20 ms; the camera is removed once they flow.
        std::vector<Clock::time_point> arrivals;
        std::atomic<bool> removed{false};
        std::atomic<bool> fed{false};
        std::thread camera([&] {
            auto next = Clock::now();
            const double now = Time::now().getCFAbsoluteTime();
            for (int i = 0; i < kPictures; ++i) {
                boost::asio::post(*io, [&, i, now] {
                    yard->parts.output->addSample(Testing::jpegAt(now + 0.02 * i), false);
                    arrivals.push_back(Clock::now());
                });
                if (i == kPictures / 5)
                    boost::asio::post(*io, [&] {
                        const auto start = Clock::now();
                        EXPECT_EQ(recorder->removeCamera(door), 0);
                        std::printf("removeCamera held the service thread %lld ms\n",
                                    ms(Clock::now() - start));
                        removed = true;
                    });
                next += kPicturePeriod;
                std::this_thread::sleep_until(next);
            }
            boost::asio::post(*io, [&] { fed = true; });
        });
        // The recorder's timers keep the context busy: it runs until the
        // last picture is in.
        while (!fed) io->run_one_for(std::chrono::milliseconds(100));
        camera.join();
        ASSERT_TRUE(removed);

        ASSERT_EQ(arrivals.size(), static_cast<size_t>(kPictures));
        Clock::duration largest{};
        for (size_t i = 1; i < arrivals.size(); ++i)
            largest = std::max(largest, arrivals[i] - arrivals[i - 1]);
        std::printf("largest gap %lld ms\n", ms(largest));
        EXPECT_LT(largest, kLargestGap) << ms(largest) << " ms";

        // The removed camera's events are gone, all but the removal's own.
        const auto eventsLeft = [&] {
            DBEventList left;
            QVTest::testCatalogue().events().selectEvents(door, 0, left, 0.0, 1e12);
            return std::count_if(left.begin(), left.end(),
                                 [](const DBEventRecord& e) { return e.type != kEventCameraRemoved; });
        };
        EXPECT_TRUE(QVTest::runUntil(*io, [&] { return eventsLeft() == 0; })) << eventsLeft();

        io->restart();
        recorder->stopAndWait();
        recorder.reset();
        backups.reset();
        io->restart();
        io->poll();
    }
    setLogSink(nullptr);
    std::error_code ec;
    fs::remove_all(base, ec);
}

}  // namespace
}  // namespace QVLib::Recorder
