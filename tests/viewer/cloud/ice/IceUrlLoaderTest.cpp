// The loaders over an ICE channel against hand-made response packets: the
// request packet they send, parts put back in order, the response head, the
// failures, the time-out, and samples out of a multipart stream.
#include <gtest/gtest.h>

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/Time.h"
#include "viewer/cloud/ice/QVIceHttpChannel.h"
#include "viewer/cloud/ice/QVObjCIceUrlLoader.h"
#include "bridge/loaders/QVUdpSocket.h"
#include "QVLib/Network/ICE/Checks/HttpPacket.h"
#include "server/streamers/MultipartStream.h"

namespace Viewer {
namespace {

namespace ICE = QVLib::Network::ICE;
using Bytes = std::vector<uint8_t>;

// 2026-12-16T12:00:00Z.
const QVLib::Time kStart = *QVLib::Time::from3339("2026-12-16T12:00:00Z");

struct Sender : IIceHttpPacketSender {
    std::vector<Bytes> sent;
    int sendHttpPacket(const uint8_t* bytes, std::size_t length) override {
        sent.emplace_back(bytes, bytes + length);
        return 0;
    }
};

struct Delegate : Bridge::QVUrlLoaderCallback {
    int completes = 0;
    int dataNotices = 0;
    std::vector<Bridge::LoaderError> failures;
    void urlLoaderComplete(Bridge::QVIObjCUrlLoader&) override { ++completes; }
    void urlLoaderDidFailWithError(Bridge::QVIObjCUrlLoader&, const Bridge::LoaderError& error) override {
        failures.push_back(error);
    }
    void urlLoaderDidReceiveData(Bridge::QVIObjCUrlLoader&) override { ++dataNotices; }
};

struct Samples : Bridge::QVUrlLoaderStreamCallback {
    std::vector<QVLib::AutoVideoSample> got;
    void urlLoaderGotSample(Bridge::QVIObjCUrlLoader&, QVLib::VideoSample* sample) override {
        got.emplace_back(sample);
    }
    void urlLoaderGotError(Bridge::QVIObjCUrlLoader&, int, const char*) override {}
};

Bytes part(uint64_t requestId, uint16_t index, const std::string& payload) {
    ICE::PacketHeader header{};
    ICE::generateResponsePacketHeader(requestId, index, header);
    Bytes bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes onePacket(uint64_t requestId, const std::string& payload) {
    Bytes bytes;
    ICE::generateOnePacketResponse(requestId, 0,
                                   {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()}, bytes);
    return bytes;
}

Bytes confirmation(uint64_t requestId) {
    Bytes bytes;
    ICE::generatePacketConfirmation(requestId, {0}, bytes);
    return bytes;
}

std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

struct Fixture : ::testing::Test {
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>(kStart);
    std::shared_ptr<Sender> sender = std::make_shared<Sender>();
    std::shared_ptr<QVIceHttpChannel> channel = QVIceHttpChannel::create(sender, clock);
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();

    std::shared_ptr<QVObjCIceUrlLoader> started(
        const std::string& url = "http://10.0.0.5/qvnvr/system/system") {
        auto loader = QVObjCIceUrlLoader::create(delegate, 7, nullptr, channel);
        loader->setStringRequest(url);
        EXPECT_EQ(loader->connect(), 0);
        return loader;
    }
    bool give(const Bytes& packet) { return channel->handlePacket(packet); }
};

using IceUrlLoader = Fixture;

TEST_F(IceUrlLoader, SendsOneRequestPacketWithCredentialsAndDateFilledIn) {
    const Bridge::Credentials creds{"admin", "s3cret"};
    auto loader = QVObjCIceUrlLoader::create(delegate, 3, &creds, channel);
    loader->setStringRequest("http://10.0.0.5:8080/qvnvr/events/search?name=front door");
    loader->setHeaders(Bridge::HeaderMap{{"Authorization", "Basic {10101}"}});
    loader->setBodyString(std::string("{\"from\":\"{10102}\"}"));
    ASSERT_EQ(loader->connect(), 0);

    ASSERT_EQ(sender->sent.size(), 1u);
    const Bytes& packet = sender->sent.front();
    ASSERT_TRUE(ICE::isHttpPacket(packet));
    EXPECT_EQ(ICE::getPacketType(packet), ICE::kRequestPart);
    EXPECT_EQ(ICE::getRequestId(packet), loader->requestId());
    const std::string request(packet.begin() + ICE::kPacketHeaderSize, packet.end());
    EXPECT_EQ(request.rfind("POST /qvnvr/events/search?name=front%20door HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Host: 10.0.0.5:8080\r\n"), std::string::npos) << request;
    const std::string pair = "admin:s3cret";
    EXPECT_NE(request.find("Authorization: Basic " + QVLib::base64Encode(pair.data(), pair.size()) + "\r\n"),
              std::string::npos)
        << request;
    EXPECT_NE(request.find("\r\n\r\n{\"from\":\"2026-12-16T12:00:00Z\"}"), std::string::npos) << request;
    EXPECT_TRUE(loader->isWorking());
    EXPECT_THROW(loader->connect(), std::logic_error);

    // A header value that would add a line is not sent.
    auto bad = QVObjCIceUrlLoader::create(delegate, 4, nullptr, channel);
    bad->setStringRequest("http://10.0.0.5/x");
    bad->setHeaders(Bridge::HeaderMap{{"X-Note", "a\r\nInjected: yes"}});
    EXPECT_NE(bad->connect(), 0);
    EXPECT_EQ(sender->sent.size(), 1u);
    EXPECT_FALSE(bad->isWorking());
}

TEST_F(IceUrlLoader, PartsAreParsedInIndexOrderWhateverOrderTheyArriveIn) {
    auto loader = started();
    const uint64_t id = loader->requestId();
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-A: 1\r\n\r\n";

    // The head split over parts 0 and 1, which arrive after part 2.
    EXPECT_TRUE(give(part(id, 2, "second")));
    EXPECT_TRUE(give(part(id, 0, head.substr(0, 20))));
    EXPECT_EQ(loader->responseStatusCode(), -1) << "nothing is read before the blank line";
    EXPECT_EQ(delegate->dataNotices, 0);
    EXPECT_TRUE(give(part(id, 1, head.substr(20) + " \t\r\nfirst-")));
    EXPECT_EQ(loader->responseStatusCode(), 200);
    EXPECT_EQ(text(loader->totalData()), "first-second") << "white space after the head is dropped";
    EXPECT_EQ(loader->responseContentType(), "application/json");
    EXPECT_EQ(delegate->dataNotices, 2);

    // Repeats are ignored: one still waiting, one delivered long ago.
    EXPECT_TRUE(give(part(id, 4, "-fourth")));
    EXPECT_TRUE(give(part(id, 4, "-fourth")));
    EXPECT_TRUE(give(part(id, 1, "again")));
    EXPECT_TRUE(give(part(id, 3, "-third")));
    EXPECT_EQ(text(loader->totalData()), "first-second-third-fourth");
    EXPECT_EQ(delegate->completes, 0);

    EXPECT_TRUE(give(part(id, 5, "")));
    EXPECT_EQ(delegate->completes, 1);
    EXPECT_FALSE(loader->isWorking());
    EXPECT_TRUE(delegate->failures.empty());
    // After the end nothing more counts, and a one-packet answer is ignored.
    EXPECT_TRUE(give(onePacket(id, "HTTP/1.1 200 OK\r\n\r\nlate")));
    EXPECT_EQ(delegate->completes, 1);
}

TEST_F(IceUrlLoader, PacketsGoToTheLoaderOfTheirRequestOnly) {
    auto first = started();
    auto second = started();
    ASSERT_NE(first->requestId(), second->requestId());

    EXPECT_TRUE(give(onePacket(second->requestId(), "HTTP/1.1 200 OK\r\n\r\nsecond")));
    EXPECT_EQ(text(second->totalData()), "second");
    EXPECT_TRUE(first->totalData().empty());
    EXPECT_TRUE(give(part(12345, 0, "HTTP/1.1 200 OK\r\n\r\nnobody's")))
        << "an HTTP-over-ICE packet is taken";
    EXPECT_FALSE(give(Bytes{1, 2, 3})) << "anything else is refused";
    EXPECT_TRUE(first->totalData().empty());
    EXPECT_EQ(delegate->completes, 1);

    // A one-packet answer after a part of the same request is ignored.
    EXPECT_TRUE(give(part(first->requestId(), 0, "HTTP/1.1 200 OK\r\n\r\npart")));
    EXPECT_TRUE(give(onePacket(first->requestId(), "HTTP/1.1 200 OK\r\n\r\nwhole")));
    EXPECT_EQ(text(first->totalData()), "part");
    EXPECT_EQ(delegate->completes, 1);
}

TEST_F(IceUrlLoader, BadResponsesFailOnceWithTheirStatus) {
    const struct {
        std::string response;
        int status;
        std::string reason;
    } cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404, "Error in header"},
        {"HTTP/1.1 401 Unauthorized\r\n\r\n", 401, "Error in header"},
        {"\r\n\r\n", 400, "Empty header"},
        {"ICY 200 OK\r\n\r\n", 400, "Error in header"},
        {"HTTP/1.1\r\n\r\n", 400, "Error in header"},
    };
    for (const auto& one : cases) {
        delegate = std::make_shared<Delegate>();
        auto loader = started();
        give(part(loader->requestId(), 0, one.response));
        give(part(loader->requestId(), 1, "more"));
        give(part(loader->requestId(), 2, ""));
        EXPECT_EQ(loader->responseStatusCode(), one.status) << one.response;
        ASSERT_EQ(delegate->failures.size(), 1u) << one.response;
        EXPECT_EQ(delegate->failures[0].domain, Bridge::LoaderError::kPosixDomain);
        EXPECT_EQ(delegate->failures[0].code, 1);
        EXPECT_EQ(delegate->failures[0].description, one.reason) << one.response;
        EXPECT_EQ(delegate->completes, 0) << one.response;
    }
}

TEST_F(IceUrlLoader, TooManyPartsWaitingForAMissingOneFail) {
    auto loader = started();
    for (uint16_t index = 1; index <= 17; ++index) give(part(loader->requestId(), index, "x"));
    EXPECT_TRUE(delegate->failures.empty()) << "17 parts may wait";
    give(part(loader->requestId(), 18, "x"));
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].description, "Overflow");
    give(part(loader->requestId(), 0, "HTTP/1.1 200 OK\r\n\r\n"));
    EXPECT_EQ(delegate->completes, 0);
    EXPECT_TRUE(loader->totalData().empty());
}

TEST_F(IceUrlLoader, PartIndicesWrapOnALongResponse) {
    auto loader = started();
    const uint64_t id = loader->requestId();
    give(part(id, 0, "HTTP/1.1 200 OK\r\n\r\n"));
    for (uint32_t index = 1; index <= 65536; ++index) {
        give(part(id, static_cast<uint16_t>(index), "x"));
        loader->removeDataBeginning(loader->totalData().size());
    }
    // Index 1 comes again after 65535 and 0; here 2 arrives before 1.
    give(part(id, 2, "c"));
    give(part(id, 1, "b"));
    EXPECT_EQ(text(loader->totalData()), "bc");
    EXPECT_TRUE(delegate->failures.empty());
    give(part(id, 3, ""));
    EXPECT_EQ(delegate->completes, 1);
}

TEST_F(IceUrlLoader, SilentLoadersTimeOutAndClosedOnesLeaveTheChannel) {
    auto quiet = started();
    auto answered = started();
    give(confirmation(answered->requestId()));
    clock->advance(std::chrono::seconds(10));
    give(part(answered->requestId(), 0, "HTTP/1.1 200 OK\r\n\r\n"));

    clock->advance(std::chrono::seconds(5) + std::chrono::milliseconds(1));
    channel->onTimer(clock->now().getTicks());
    ASSERT_EQ(delegate->failures.size(), 1u) << "only the loader silent for over 15 s";
    EXPECT_EQ(delegate->failures[0].description, "timeout");
    EXPECT_TRUE(quiet->isFailed());
    EXPECT_FALSE(answered->isFailed());
    channel->onTimer(clock->now().getTicks());
    EXPECT_EQ(delegate->failures.size(), 1u) << "a failure is reported once";

    // Open while the delegate is set or the request is unconfirmed.
    EXPECT_EQ(channel->loaderCount(), 2u);
    answered->clearDelegate();
    quiet->clearDelegate();
    channel->onTimer(clock->now().getTicks());
    EXPECT_EQ(channel->loaderCount(), 1u) << "the unconfirmed request stays";
    EXPECT_TRUE(quiet->isOpen());
    EXPECT_FALSE(answered->isOpen());
}

// One H.264 part as the recorder's stream writes it.
std::string h264Part(const QVLib::MediaTypePtr& type, int fill, double time, uint32_t sn) {
    std::string nal = "\x65\x88\x84";
    nal += std::string(static_cast<std::size_t>(fill), '\x21');
    std::string payload(4, '\0');
    payload[2] = static_cast<char>((nal.size() >> 8) & 0xff);
    payload[3] = static_cast<char>(nal.size() & 0xff);
    payload += nal;
    QVLib::AutoVideoSample sample = QVLib::VideoSample::createH264Sample(
        reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), type.get());
    sample->setTime(time);
    sample->setSn(sn);
    return "--myboundary\r\n" + QVLib::HttpServer::Multipart::h264PartFieldsAndLine(*sample, "") + payload +
           "\r\n";
}

TEST_F(IceUrlLoader, StreamerGivesEveryH264SampleOfEachPart) {
    const QVLib::H264MediaType h264{
        640, 480, {0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00, 0xa0, 0x47}, {0x68, 0xce, 0x3c, 0x80}};
    const QVLib::MediaTypePtr type = QVLib::MediaType::createH264(h264);
    auto samples = std::make_shared<Samples>();
    auto loader = QVObjCIceUrlLoaderStreamer::create(delegate, samples, 1, nullptr, channel);
    loader->setStringRequest("http://10.0.0.5/qvnvr/video/live/1");
    ASSERT_EQ(loader->connect(), 0);
    const uint64_t id = loader->requestId();

    const std::string stream = "--myboundary\r\n" + QVLib::HttpServer::Multipart::mediaTypePart(h264) +
                               h264Part(type, 50, 1000.0, 1) + h264Part(type, 70, 1000.04, 2) +
                               h264Part(type, 90, 1000.08, 3);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n";
    // Cut anywhere: the head with half of the stream, then the rest.
    const std::size_t cut = stream.size() / 2;
    give(part(id, 0, head + stream.substr(0, cut)));
    give(part(id, 1, stream.substr(cut)));
    ASSERT_EQ(samples->got.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(samples->got[i]->getSn(), i + 1);
        EXPECT_EQ(samples->got[i]->getSize(), 57u + 20u * i);
        EXPECT_NEAR(samples->got[i]->getTime(), 1000.0 + 0.04 * i, 1e-3);
    }
    EXPECT_EQ(delegate->dataNotices, 0) << "a streamer gives samples instead";
}

TEST_F(IceUrlLoader, StreamerGivesAJpegPictureOnceItIsWhole) {
    // The smallest picture the sample reader takes: SOI, a comment, EOI.
    std::string jpeg = "\xFF\xD8\xFF\xFE";
    const std::string comment(60, 'c');
    jpeg += std::string{0, static_cast<char>(comment.size() + 2)} + comment + "\xFF\xD9";
    auto samples = std::make_shared<Samples>();
    auto loader = QVObjCIceUrlLoaderStreamer::create(delegate, samples, 1, nullptr, channel);
    loader->setStringRequest("http://10.0.0.5/cam.mjpg");
    ASSERT_EQ(loader->connect(), 0);
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n--b\r\nContent-Type: image/jpeg\r\n\r\n";
    give(part(loader->requestId(), 0, head + jpeg.substr(0, 30)));
    EXPECT_TRUE(samples->got.empty());
    give(part(loader->requestId(), 1, jpeg.substr(30) + "\r\n--b\r\n"));
    ASSERT_EQ(samples->got.size(), 1u);
    EXPECT_TRUE(samples->got[0].getIsJpeg());
    EXPECT_EQ(samples->got[0]->getSize(), jpeg.size());
    EXPECT_EQ(text(loader->totalData()), "\r\n--b\r\n");
}

// Bytes that never become a sample, or a head that never ends, are held only
// up to their limit; then the loader fails once and lets them go.
TEST_F(IceUrlLoader, BytesThatFormNothingAreHeldOnlyUpToALimit) {
    const std::size_t streamLimit = QVObjCIceUrlLoaderStreamer::kMaxBytesWithoutSample;
    const std::string responseHead = "HTTP/1.1 200 OK\r\n\r\n";
    // What the loader holds of the stream: a part's head and the start of a
    // picture that never ends.
    const std::string held = "--b\r\nContent-Type: image/jpeg\r\n\r\n\xFF\xD8\xFF\xFE";
    const struct {
        const char* what;
        bool streamer;
        std::string first;  // part 0
        std::size_t fill;   // bytes of part 1 ('x')
        bool fails;
    } cases[] = {
        {"stream at its limit", true, responseHead + held, streamLimit - held.size(), false},
        {"stream past its limit", true, responseHead + held, streamLimit - held.size() + 1, true},
        {"stream of no picture", true, responseHead, streamLimit + 1, true},
        {"head at its limit", false, "HTTP/1.1 200 OK\r\n", QVObjCIceUrlLoader::kMaxHeadBytes - 17, false},
        {"head past its limit", false, "HTTP/1.1 200 OK\r\n", QVObjCIceUrlLoader::kMaxHeadBytes - 16, true},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.what);
        delegate = std::make_shared<Delegate>();
        auto samples = std::make_shared<Samples>();
        std::shared_ptr<QVObjCIceUrlLoader> loader;
        if (one.streamer) {
            loader = QVObjCIceUrlLoaderStreamer::create(delegate, samples, 1, nullptr, channel);
            loader->setStringRequest("http://10.0.0.5/cam.mjpg");
            ASSERT_EQ(loader->connect(), 0);
        } else {
            loader = started();
        }
        give(part(loader->requestId(), 0, one.first));
        give(part(loader->requestId(), 1, std::string(one.fill, 'x')));
        EXPECT_TRUE(samples->got.empty());
        if (!one.fails) {
            EXPECT_TRUE(delegate->failures.empty());
            EXPECT_GT(loader->totalLength(), one.fill);
            continue;
        }
        ASSERT_EQ(delegate->failures.size(), 1u);
        EXPECT_EQ(loader->totalLength(), 0u);
        give(part(loader->requestId(), 2, std::string(100, 'x')));
        EXPECT_EQ(delegate->failures.size(), 1u);
        EXPECT_EQ(loader->totalLength(), 0u);
    }
}

}  // namespace
}  // namespace Viewer

namespace Viewer {
namespace {

TEST(IceSendQueue, SendsEachDatagramToItsAddressAndKeepsIt) {
    EXPECT_THROW(QVObjCIceSendQueue(nullptr, 0, 0), std::invalid_argument);

    struct Receiver : Bridge::QVUdpSocketDelegate {
        std::vector<std::string> got;
        void udpSocketOnRecvData(Bridge::QVUdpSocket*, const QByteArray& data, uint32_t, uint16_t) override {
            got.push_back(data.toStdString());
        }
    } receiver;
    Bridge::QVUdpSocket target;
    ASSERT_EQ(target.bind(), 0);
    target.setDelegate(&receiver);
    auto socket = std::make_shared<Bridge::QVUdpSocket>();
    ASSERT_EQ(socket->bind(), 0);

    QVObjCIceSendQueue queue(socket, htonl(INADDR_LOOPBACK), target.port());
    EXPECT_EQ(queue.send({'o', 'n', 'e'}), 0);
    EXPECT_EQ(queue.send({'t', 'w', 'o'}), 0);
    EXPECT_FALSE(queue.handlePacket(std::vector<uint8_t>{1}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.got.size() == 2; }, 10000));
    EXPECT_EQ(receiver.got, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(queue.packets().size(), 2u);
    target.setDelegate(nullptr);
}

}  // namespace
}  // namespace Viewer
