#include "bridge/loaders/QVUrlLoaderStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/Time.h"
#include "server/streamers/MultipartStream.h"
#include "support/LogCapture.h"

namespace {

using Bridge::QVUrlLoaderStream;

const QVLib::H264MediaType& h264() {
    static const QVLib::H264MediaType type{
        640, 480, {0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00, 0xa0, 0x47}, {0x68, 0xce, 0x3c, 0x80}};
    return type;
}

// One H.264 part as the recorder's stream writes it: an IDR slice of `fill`
// bytes, its time and serial number.
std::string samplePart(int fill, double time, uint32_t sn) {
    std::string nal = "\x65\x88\x84";
    nal += std::string(static_cast<std::size_t>(fill), '\x21');
    std::string payload(4, '\0');
    payload[2] = static_cast<char>((nal.size() >> 8) & 0xff);
    payload[3] = static_cast<char>(nal.size() & 0xff);
    payload += nal;
    QVLib::MediaTypePtr type = QVLib::MediaType::createH264(h264());
    QVLib::AutoVideoSample sample = QVLib::VideoSample::createH264Sample(
        reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), type.get());
    sample->setTime(time);
    sample->setSn(sn);
    return QVLib::HttpServer::Multipart::h264PartFieldsAndLine(*sample, "") + payload + "\r\n";
}

const uint8_t* bytesOf(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}
int sizeOf(const std::string& text) {
    return static_cast<int>(text.size());
}

TEST(ViewerStreamParts, TheHeaderPartGivesTheMediaTypeOnceItsEndMarkHasArrived) {
    const std::string part = QVLib::HttpServer::Multipart::mediaTypePart(h264());
    std::string boundary = "unchanged";
    {
        QVLib::Testing::ScopedLogCapture log;
        const std::size_t sign = part.find("X-Sign");
        EXPECT_FALSE(QVUrlLoaderStream::parseHeaders(bytesOf(part), static_cast<int>(sign + 12), boundary));
        EXPECT_TRUE(log.calls().empty()) << "waiting for more is not an error";
    }
    const QVLib::MediaTypePtr type = QVUrlLoaderStream::parseHeaders(bytesOf(part), sizeOf(part), boundary);
    ASSERT_TRUE(type);
    EXPECT_EQ(*type->getH264MediaType(), h264());
    EXPECT_EQ(boundary, "unchanged");

    const std::string named = "boundary: camera-7\r\n" + part;
    ASSERT_TRUE(QVUrlLoaderStream::parseHeaders(bytesOf(named), sizeOf(named), boundary));
    EXPECT_EQ(boundary, "camera-7");

    const struct {
        std::string from;
        std::string to;
    } damaged[] = {{"X-PPS:", "X-Lost:"}, {"X-MediaType: H264", "X-MediaType: MJPEG"}, {"X-Width:", "X-W:"}};
    for (const auto& one : damaged) {
        std::string text = part;
        text.replace(text.find(one.from), one.from.size(), one.to);
        QVLib::Testing::ScopedLogCapture log;
        EXPECT_FALSE(QVUrlLoaderStream::parseHeaders(bytesOf(text), sizeOf(text), boundary)) << one.to;
        EXPECT_TRUE(log.logged("Error in H264 stream")) << one.to;
    }
}

TEST(ViewerStreamParts, SamplePartsAreReadWholeWithTheirTimeAndNothingBeforeTheyEnd) {
    const QVLib::MediaTypePtr type = QVLib::MediaType::createH264(h264());
    const double time = QVLib::Time::from3339("2026-12-14T10:00:00.250Z")->getCFAbsoluteTime();
    const std::string first = samplePart(100, time, 41);
    const std::string stream = "--myboundary\r\n" + first + samplePart(20, time + 0.04, 42);

    // Every cut short of the first part's end reads nothing and uses nothing.
    int used = -1;
    const int firstEnd = static_cast<int>(14 + first.size() - 2);  // the part ends before its CR LF
    for (int cut = 0; cut < firstEnd; ++cut) {
        EXPECT_FALSE(QVUrlLoaderStream::parseH264Sample(bytesOf(stream), cut, used, type.get())) << cut;
        EXPECT_EQ(used, 0) << cut;
    }
    QVLib::AutoVideoSample sample =
        QVUrlLoaderStream::parseH264Sample(bytesOf(stream), sizeOf(stream), used, type.get());
    ASSERT_TRUE(sample);
    EXPECT_EQ(used, firstEnd) << "the 14 bytes of boundary before the part are used too";
    EXPECT_EQ(sample->getSize(), 107u);
    EXPECT_DOUBLE_EQ(sample->getTime(), time);
    EXPECT_EQ(sample->getSn(), 41u);
    EXPECT_TRUE(QVLib::MediaType::isEqual(sample->getMediaType().get(), type.get()));

    const std::string rest = stream.substr(static_cast<std::size_t>(used));
    sample = QVUrlLoaderStream::parseH264Sample(bytesOf(rest), sizeOf(rest), used, type.get());
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->getSn(), 42u);
    EXPECT_NEAR(sample->getTime(), time + 0.04, 1e-3);

    // A part whose text starts past the first 1000 bytes waits until the
    // bytes before it are gone.
    const std::string late = std::string(1001, 'x') + first;
    EXPECT_FALSE(QVUrlLoaderStream::parseH264Sample(bytesOf(late), sizeOf(late), used, type.get()));
    EXPECT_EQ(used, 0);
    EXPECT_FALSE(QVUrlLoaderStream::parseAudioSample(bytesOf(late), sizeOf(late), used));
    EXPECT_EQ(used, 0);
}

TEST(ViewerStreamParts, DamagedPartsAreDroppedAndLoggedWithoutStoppingTheStream) {
    const QVLib::MediaTypePtr type = QVLib::MediaType::createH264(h264());
    const std::string good = samplePart(10, 1000, 7);
    const std::size_t descriptorEnd = good.find(' ', good.find("Z ") + 2);  // "<time> <check> <sn>"

    std::string wrongCheck = good;
    wrongCheck.replace(good.find("Z 0 ") + 2, 1, "9");
    std::string badDigits = good;
    badDigits.replace(good.find("X-H264-Sample: ") + 18, 3, "0x1");
    ASSERT_NE(descriptorEnd, std::string::npos);

    for (const std::string& damaged : {wrongCheck, badDigits}) {
        QVLib::Testing::ScopedLogCapture log;
        const std::string stream = damaged + good;
        int used = 0;
        EXPECT_FALSE(QVUrlLoaderStream::parseH264Sample(bytesOf(stream), sizeOf(stream), used, type.get()));
        EXPECT_GT(used, 0);
        EXPECT_EQ(log.calls().size(), 1u);
        // What follows is still read.
        std::string rest = stream.substr(static_cast<std::size_t>(used));
        QVLib::AutoVideoSample sample;
        for (int step = 0; step < 3 && !sample; ++step) {
            sample = QVUrlLoaderStream::parseH264Sample(bytesOf(rest), sizeOf(rest), used, type.get());
            rest = rest.substr(static_cast<std::size_t>(used));
        }
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->getSn(), 7u);
    }
}

TEST(ViewerStreamParts, SamplePartsWithoutAnH264FormatAreDroppedNotAsserted) {
    // A header part that gave no format, or another one, leaves nothing to
    // make an H.264 sample of.
    const std::string stream = samplePart(10, 1000, 7) + samplePart(10, 1001, 8);
    const QVLib::MediaTypePtr jpeg = QVLib::MediaType::create(320, 240, QVLib::MediaType::kKindJpeg);
    for (const QVLib::MediaType* type : {static_cast<const QVLib::MediaType*>(nullptr), jpeg.get()}) {
        QVLib::Testing::ScopedLogCapture log;
        int used = 0;
        EXPECT_FALSE(QVUrlLoaderStream::parseH264Sample(bytesOf(stream), sizeOf(stream), used, type));
        EXPECT_EQ(used, static_cast<int>(samplePart(10, 1000, 7).size() - 2)) << "the part is used whole";
        EXPECT_TRUE(log.logged("H264 sample part without an H264 stream format"));
    }
}

}  // namespace
