// The viewer's stream adapter with a fake stream and the shared I/O context
// running on a thread of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/QVMStreamAdapter.h"
#include "QVLib/Network/InputStreams/IoThreadSupport.h"
#include "QVLib/Util/CircularBuffer.h"

namespace QVLib::Network::Client {
namespace {

using QVLib::Network::InputStreams::InputStreamFactory;

using QVLib::Network::InputStreams::IInputStream;
using QVLib::Network::InputStreams::IInputStreamDelegatePtr;
using QVLib::Network::InputStreams::IInputStreamPtr;
using QVLib::Network::InputStreams::InitStreamParams;
using QVLib::Network::InputStreams::InputStreamState;

// A stream that records what is done to it and on which thread; it holds
// its delegate weakly, as every stream does.
class FakeStream : public IInputStream, public std::enable_shared_from_this<FakeStream> {
  public:
    explicit FakeStream(IInputStreamDelegatePtr delegate) : delegate_(std::move(delegate)) {}

    int start() override { return note("start"); }
    int stop() override { return note("stop"); }
    void setReadingPaused(bool paused) override { note(paused ? "hold" : "release"); }
    InputStreamState getState() override { return QVLib::Network::InputStreams::InputStreamStateStopped; }
    void close() override {
        note("close");
        std::lock_guard<std::mutex> lock(mutex_);
        delegate_.reset();
    }

    IInputStreamDelegatePtr delegate() {
        std::lock_guard<std::mutex> lock(mutex_);
        return delegate_.lock();
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

  private:
    int note(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        threads_.push_back(std::this_thread::get_id());
        return 0;
    }

    std::mutex mutex_;
    std::weak_ptr<QVLib::Network::InputStreams::IInputStreamDelegate> delegate_;
    std::vector<std::string> calls_;
    std::vector<std::thread::id> threads_;
};

// The viewer's side: records the callbacks.
class ViewerDelegate : public QVMIStreamAdapterDelegate {
  public:
    void adapterHasSample() override { ++hasSample; }
    void adapterFailed() override { ++failed; }
    void adapterFailedWithStatus(int status) override { statuses.push_back(status); }
    void adapterResponse(int status, const std::map<std::string, std::string>& headers, const uint8_t* body,
                         std::size_t length) override {
        responseStatus = status;
        responseHeaders = headers;
        responseBody.assign(reinterpret_cast<const char*>(body), length);
    }

    std::atomic<int> hasSample{0};
    std::atomic<int> failed{0};
    std::vector<int> statuses;
    int responseStatus = 0;
    std::map<std::string, std::string> responseHeaders;
    std::string responseBody;
};

// A finished HTTP response as a loader holds it.
class FakeLoader : public IUrlLoader {
  public:
    explicit FakeLoader(const std::string& received) : buffer_(1 << 20, 4096) {
        buffer_.write(received.data(), received.size());
        headers_["Content-Type"] = "text/plain";
    }
    int getId() const override { return 0; }
    void* getUserData() const override { return nullptr; }
    bool isClosed() const override { return false; }
    QVLib::CircularBuffer* getReceivedData() const override { return &buffer_; }
    const std::string& getMultipartBoundary() const override { return boundary_; }
    std::string getUrl() const override { return "http://127.0.0.1/x"; }
    int getLocalEndpoint(std::string&, int&) const override { return -1; }
    bool areResponseHeadersComplete() const override { return true; }
    int getStatus() const override { return 200; }
    void close() override {}
    const std::map<std::string, std::string>& getResponseHeaders() const override { return headers_; }
    int write(const char*, int) override { return -1; }

  private:
    mutable QVLib::CircularBuffer buffer_;
    std::string boundary_;
    std::map<std::string, std::string> headers_;
};

AutoVideoSample jpeg() {
    return VideoSample::createBuiltinJpeg80x60();
}
AutoVideoSample audio() {
    const uint8_t bytes[] = {0x7f, 0xff};
    return VideoSample::createAudioSample(bytes, sizeof bytes);
}
AutoVideoSample h264(bool key) {
    const uint8_t bytes[] = {0, 0, 0, 2, static_cast<uint8_t>(key ? 0x65 : 0x41), 0x88};
    return VideoSample::create(bytes, sizeof bytes, VideoSample::kH264, nullptr, 0, 0);
}
AutoVideoSample sampleOf(char kind) {
    switch (kind) {
        case 'J':
            return jpeg();
        case 'a':
            return audio();
        case 'K':
            return h264(true);
        default:
            return h264(false);
    }
}
char kindOf(const AutoVideoSample& sample) {
    if (sample.getIsJpeg()) return 'J';
    if (sample.getIsAudio()) return 'a';
    return sample.getIsKeyFrame() ? 'K' : 'd';
}

class QVMStreamAdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loaders_ =
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io_.io, QVLib::makeSystemClock());
    }

    // An adapter whose streams are FakeStreams; the last one made is stream_.
    std::shared_ptr<QVMStreamAdapter> makeAdapter(std::pair<std::string, std::string> credentials = {},
                                                  int streaming = 1) {
        QVLib::Request request("http://{3}/video", std::string(), nullptr, 0, QVLib::Request::ModeStream,
                               QVLib::Request::MethodGet);
        return std::make_shared<QVMStreamAdapter>(
            std::make_shared<InputStreamFactory>(loaders_), &viewer_, request, std::move(credentials),
            streaming, [this](InitStreamParams& params) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++created_;
                createdOnIoThread_ = std::this_thread::get_id() == io_.id();
                params_ = params;
                // Only the stream may hold the adapter.
                delegateSeen_ = params_.delegate.get();
                params_.delegate.reset();
                stream_ = std::make_shared<FakeStream>(params.delegate);
                return stream_;
            });
    }

    std::shared_ptr<FakeStream> connectedStream(const std::shared_ptr<QVMStreamAdapter>& adapter) {
        adapter->connect();
        EXPECT_TRUE(QVTest::waitUntil([&] { return stream() && stream()->calls().size() == 1; }));
        return stream();
    }

    std::shared_ptr<FakeStream> stream() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stream_;
    }

    // Feeds samples as the stream would, on the I/O thread.
    void feed(const std::shared_ptr<QVMStreamAdapter>& adapter, const std::shared_ptr<FakeStream>& from,
              const std::string& kinds) {
        io_.call([&] {
            for (char kind : kinds) adapter->inputStreamSample(from, sampleOf(kind));
        });
    }

    static std::string drain(QVMStreamAdapter& adapter) {
        std::string kinds;
        while (AutoVideoSample sample = adapter.popSample()) kinds += kindOf(sample);
        return kinds;
    }

    void finish(std::shared_ptr<QVMStreamAdapter>& adapter) {
        adapter->stop();
        std::weak_ptr<QVMStreamAdapter> gone = adapter;
        adapter.reset();
        EXPECT_TRUE(QVTest::waitUntilGone(gone)) << "something still holds the adapter";
    }

    QVTest::IoThread io_;
    std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders_;
    ViewerDelegate viewer_;
    std::mutex mutex_;
    int created_ = 0;
    bool createdOnIoThread_ = false;
    InitStreamParams params_;
    QVLib::Network::InputStreams::IInputStreamDelegate* delegateSeen_ = nullptr;
    std::shared_ptr<FakeStream> stream_;
};

TEST_F(QVMStreamAdapterTest, AdapterDroppedWithoutStopIsDestroyedAndItsStreamClosedOnTheIoThread) {
    auto adapter = makeAdapter();
    auto fake = connectedStream(adapter);
    ASSERT_TRUE(fake);
    std::weak_ptr<QVMStreamAdapter> gone = adapter;
    adapter.reset();
    EXPECT_TRUE(QVTest::waitUntilGone(gone)) << "the stream keeps the adapter alive";
    ASSERT_TRUE(QVTest::waitUntil([&] { return fake->calls().size() == 2; }));
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"start", "close"}));
    EXPECT_EQ(fake->threads()[1], io_.id());
    EXPECT_FALSE(fake->delegate());
}

TEST_F(QVMStreamAdapterTest, StreamIsCreatedStartedStoppedAndClosedOnTheIoThread) {
    auto adapter = makeAdapter({"admin", "secret"});
    auto fake = connectedStream(adapter);
    ASSERT_TRUE(fake);
    EXPECT_TRUE(createdOnIoThread_);
    EXPECT_EQ(params_.request->mode, QVLib::Request::ModeStream);
    EXPECT_EQ(params_.rtspDriver, 0);
    EXPECT_EQ(params_.preRequest, nullptr);
    EXPECT_EQ(delegateSeen_, static_cast<QVLib::Network::InputStreams::IInputStreamDelegate*>(adapter.get()));
    EXPECT_EQ(params_.container->getParam(QVLib::ParamName::UserName, false), "admin");
    EXPECT_EQ(params_.container->getParam(QVLib::ParamName::Password, false), "secret");

    // A second connect while the stream exists does nothing.
    adapter->connect();
    io_.call([] { return 0; });
    EXPECT_EQ(created_, 1);

    feed(adapter, fake, "J");
    EXPECT_EQ(viewer_.hasSample, 1);

    finish(adapter);
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"start", "stop", "close"}));
    for (std::thread::id id : fake->threads()) EXPECT_EQ(id, io_.id());
    EXPECT_FALSE(fake->delegate());
}

TEST_F(QVMStreamAdapterTest, NothingReachesTheViewerAfterStop) {
    auto adapter = makeAdapter();
    auto fake = connectedStream(adapter);
    feed(adapter, fake, "J");
    adapter->stop();
    // A sample and a failure still in flight from the stream.
    io_.call([&] {
        adapter->inputStreamSample(fake, jpeg());
        adapter->inputStreamDisconnected(fake);
    });
    EXPECT_EQ(viewer_.hasSample, 1);
    EXPECT_EQ(viewer_.failed, 0);
    // What was queued before stays until taken.
    EXPECT_EQ(drain(*adapter), "J");
    // A connect after stop does nothing.
    adapter->connect();
    io_.call([] { return 0; });
    EXPECT_EQ(created_, 1);
    finish(adapter);
}

TEST_F(QVMStreamAdapterTest, CredentialsReachTheStreamContainer) {
    struct Case {
        std::string user, password;
        bool set;
    };
    const Case cases[] = {{"", "secret", true}, {"admin", "", true}, {"", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + "/" + c.password);
        auto adapter = makeAdapter({c.user, c.password});
        connectedStream(adapter);
        EXPECT_EQ(params_.container->hasParam(QVLib::ParamName::UserName, false), c.set);
        EXPECT_EQ(params_.container->hasParam(QVLib::ParamName::Password, false), c.set);
        EXPECT_EQ(params_.container->getParam(QVLib::ParamName::UserName, false), c.user);
        EXPECT_EQ(params_.container->getParam(QVLib::ParamName::Password, false), c.password);
        finish(adapter);
    }
}

TEST_F(QVMStreamAdapterTest, QueueIsTrimmedForASlowViewer) {
    struct Case {
        std::string queued;
        char arriving;
        std::string expected;
    };
    const std::string d99(99, 'd');
    const std::string d150(150, 'd');
    const Case cases[] = {
        {std::string(11, 'J'), 'J', "JJ"},
        {std::string(10, 'J'), 'J', std::string(11, 'J')},
        // Only pictures go; the audio between them keeps its order.
        {"JaJaJaJaJaJaJaJaJaJaJ", 'J', "Jaaaaaaaaaa" + std::string("J")},
        {"aJJJJJJJJJJJ", 'J', "aJJ"},
        {std::string(101, 'a'), 'a', "aa"},
        {std::string(100, 'a'), 'a', std::string(101, 'a')},
        // Delta frames never trim; the next key frame drops the H.264 samples
        // after the oldest key frame when 100 or more are queued.
        {"K" + d150, 'd', "K" + d150 + "d"},
        {"K" + d150, 'K', "KK"},
        {"dK" + d99, 'K', "dK" + d99 + "K"},
        {"dKJ" + d150, 'K', "dKJK"},
        // Nothing of the kind queued: nothing removed.
        {d150, 'K', d150 + "K"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued.substr(0, 20) + "... (" + std::to_string(c.queued.size()) + ") + " +
                     c.arriving);
        auto adapter = makeAdapter();
        auto fake = connectedStream(adapter);
        feed(adapter, fake, c.queued + c.arriving);
        EXPECT_EQ(drain(*adapter), c.expected);
        EXPECT_FALSE(adapter->popSample());
        finish(adapter);
    }
}

TEST_F(QVMStreamAdapterTest, QueueHasAHardBound) {
    auto adapter = makeAdapter();
    auto fake = connectedStream(adapter);
    const std::size_t extra = 25;
    std::vector<AutoVideoSample> sent;
    io_.call([&] {
        for (std::size_t i = 0; i < QVMStreamAdapter::kMaxQueuedSamples + extra; ++i) {
            sent.push_back(h264(false));
            adapter->inputStreamSample(fake, sent.back());
        }
    });
    EXPECT_EQ(adapter->getQueuedSampleCount(), QVMStreamAdapter::kMaxQueuedSamples);
    EXPECT_EQ(adapter->getDroppedSampleCount(), extra);
    // The oldest went.
    EXPECT_EQ(adapter->popSample().get(), sent[extra].get());
    finish(adapter);
}

// The bound spares key frames: nothing queued after a lost key frame could
// be decoded, and it is the frame that the trimming keeps.
TEST_F(QVMStreamAdapterTest, HardBoundDropsTheOldestSampleThatIsNoKeyFrame) {
    const std::size_t limit = QVMStreamAdapter::kMaxQueuedSamples;
    const std::string deltas(limit, 'd');
    struct Case {
        std::string fed;
        std::string expected;
    };
    const Case cases[] = {
        {"K" + deltas, "K" + deltas.substr(1)},
        // Pictures and delta frames before the key frame go first.
        {"JdK" + deltas, "K" + deltas.substr(1)},
        {"K" + std::string(50, 'd') + "K" + std::string(549, 'd'),
         "K" + std::string(49, 'd') + "K" + std::string(549, 'd')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fed.substr(0, 4));
        auto adapter = makeAdapter();
        auto fake = connectedStream(adapter);
        feed(adapter, fake, c.fed);
        EXPECT_EQ(adapter->getDroppedSampleCount(), c.fed.size() - limit);
        EXPECT_EQ(drain(*adapter), c.expected);
        finish(adapter);
    }
}

// A recorded span (not a live stream) is played at the recorder's pace and
// exported whole: a viewer that falls behind for a moment loses nothing,
// whatever the kinds, however many samples wait.
TEST_F(QVMStreamAdapterTest, RecordedStreamKeepsEverySampleWhileTheViewerIsBehind) {
    const std::string d150(150, 'd');
    const std::string fed[] = {
        "K" + d150 + "K" + d150 + "K",
        std::string(30, 'J'),
        std::string(150, 'a'),
        "K" + std::string(2 * QVMStreamAdapter::kMaxQueuedSamples, 'd'),
    };
    for (const std::string& kinds : fed) {
        SCOPED_TRACE(kinds.substr(0, 4) + "... (" + std::to_string(kinds.size()) + ")");
        auto adapter = makeAdapter({}, 0);
        auto fake = connectedStream(adapter);
        feed(adapter, fake, kinds);
        EXPECT_EQ(adapter->getDroppedSampleCount(), 0U);
        EXPECT_EQ(drain(*adapter), kinds);
        finish(adapter);
    }
}

// Its memory is still bounded, in bytes: a viewer stalled for good does not
// grow it without end.
TEST_F(QVMStreamAdapterTest, RecordedStreamIsBoundedInBytes) {
    auto adapter = makeAdapter({}, 0);
    auto fake = connectedStream(adapter);
    const std::size_t pictureBytes = 1024 * 1024;
    const std::size_t fits = QVMStreamAdapter::kMaxQueuedUntrimmedBytes / pictureBytes;
    std::vector<uint8_t> bytes(pictureBytes, 0x88);
    bytes[3] = 0;
    bytes[4] = 0x41;  // a delta slice
    io_.call([&] {
        for (std::size_t i = 0; i < fits + 3; ++i)
            adapter->inputStreamSample(
                fake, VideoSample::create(bytes.data(), bytes.size(), VideoSample::kH264, nullptr, 0, 0));
    });
    EXPECT_EQ(adapter->getDroppedSampleCount(), 3U);
    EXPECT_EQ(adapter->getQueuedSampleCount(), fits);
    // What is taken makes room again.
    ASSERT_TRUE(adapter->popSample());
    feed(adapter, fake, "d");
    EXPECT_EQ(adapter->getDroppedSampleCount(), 3U);
    finish(adapter);
}

// Before that bound, a recorded stream whose viewer falls behind is held
// rather than trimmed: past kHoldReadingBytes its reading is held, on the
// I/O thread, and released once the viewer has taken the queue down to
// half. A live stream is never held.
TEST_F(QVMStreamAdapterTest, RecordedStreamIsHeldWhileTheViewerIsBehind) {
    for (const int streaming : {0, 1}) {
        SCOPED_TRACE(streaming == 0 ? "recorded" : "live");
        auto adapter = makeAdapter({}, streaming);
        auto fake = connectedStream(adapter);
        const std::size_t pictureBytes = 1024 * 1024;
        std::vector<uint8_t> bytes(pictureBytes, 0x88);
        bytes[3] = 0;
        bytes[4] = 0x41;  // a delta slice
        const std::size_t held = QVMStreamAdapter::kHoldReadingBytes / pictureBytes + 1;
        io_.call([&] {
            for (std::size_t i = 0; i < held; ++i)
                adapter->inputStreamSample(
                    fake, VideoSample::create(bytes.data(), bytes.size(), VideoSample::kH264, nullptr, 0, 0));
        });
        EXPECT_EQ(adapter->getQueuedSampleCount(), held);
        if (streaming != 0) {
            EXPECT_EQ(fake->calls(), std::vector<std::string>{"start"});
            finish(adapter);
            continue;
        }
        EXPECT_EQ(fake->calls(), (std::vector<std::string>{"start", "hold"}));
        // Down to just above half: still held.
        while (adapter->getQueuedSampleCount() * pictureBytes >
               QVMStreamAdapter::kHoldReadingBytes / 2 + pictureBytes)
            ASSERT_TRUE(adapter->popSample());
        io_.call([] { return 0; });
        EXPECT_EQ(fake->calls(), (std::vector<std::string>{"start", "hold"}));
        ASSERT_TRUE(adapter->popSample());
        ASSERT_TRUE(QVTest::waitUntil([&] { return fake->calls().size() == 3; }));
        EXPECT_EQ(fake->calls(), (std::vector<std::string>{"start", "hold", "release"}));
        for (std::thread::id id : fake->threads()) EXPECT_EQ(id, io_.id());
        EXPECT_EQ(adapter->getDroppedSampleCount(), 0U);
        finish(adapter);
    }
}

TEST_F(QVMStreamAdapterTest, FailuresArePassedOnFromTheCurrentStreamOnly) {
    auto adapter = makeAdapter();
    auto fake = connectedStream(adapter);
    auto stranger = std::make_shared<FakeStream>(nullptr);
    io_.call([&] {
        adapter->inputStreamDisconnected(fake);
        adapter->inputStreamAccessDenied(fake, 401);
        adapter->inputStreamConnected(fake, jpeg());
        adapter->inputStreamDisconnected(stranger);
        adapter->inputStreamAccessDenied(stranger, 403);
        adapter->inputStreamSample(stranger, jpeg());
    });
    EXPECT_EQ(viewer_.failed, 1);
    EXPECT_EQ(viewer_.statuses, std::vector<int>{401});
    EXPECT_EQ(viewer_.hasSample, 0);
    EXPECT_EQ(adapter->getQueuedSampleCount(), 0u);
    finish(adapter);
}

TEST_F(QVMStreamAdapterTest, SingleResponseIsHandedOverOrReportedAsFailed) {
    auto adapter = makeAdapter({}, 0);
    auto fake = connectedStream(adapter);
    EXPECT_TRUE(adapter->wantsResponse(fake, nullptr));
    io_.call([&] {
        adapter->inputStreamResponse(
            fake, std::make_shared<FakeLoader>("HTTP/1.1 200 OK\r\nContent-Type: text/plain"
                                               "\r\n\r\nhello body"));
    });
    EXPECT_EQ(viewer_.responseStatus, 200);
    EXPECT_EQ(viewer_.responseBody, "hello body");
    EXPECT_EQ(viewer_.responseHeaders.at("Content-Type"), "text/plain");
    EXPECT_EQ(viewer_.failed, 0);

    io_.call(
        [&] { adapter->inputStreamResponse(fake, std::make_shared<FakeLoader>("HTTP/1.1 200 OK\r\nX: y")); });
    EXPECT_EQ(viewer_.failed, 1);
    finish(adapter);

    auto streaming = makeAdapter({}, 1);
    EXPECT_FALSE(streaming->wantsResponse(nullptr, nullptr));
}

TEST_F(QVMStreamAdapterTest, UnsupportedRequestModeIsReportedNotThrownIntoTheIoLoop) {
    QVTest::ScopedLogCapture log;
    // The real factory: a raw TCP template is no input stream.
    QVLib::Request request("tcp://127.0.0.1:5000", std::string(), nullptr, 0, QVLib::Request::ModeTcp,
                           QVLib::Request::MethodGet);
    auto adapter =
        std::make_shared<QVMStreamAdapter>(std::make_shared<InputStreamFactory>(loaders_), &viewer_, request,
                                           std::make_pair(std::string(), std::string()), 1);
    adapter->connect();
    ASSERT_TRUE(QVTest::waitUntil([&] { return viewer_.failed == 1; }));
    EXPECT_EQ(log.sink->countContaining("request.mode"), 1);
    // The I/O thread lives on.
    EXPECT_EQ(io_.call([] { return 7; }), 7);
    finish(adapter);
}

}  // namespace
}  // namespace QVLib::Network::Client
