// RTP depacketiser and interleaved reader on arbitrary packets. The first
// byte chooses the session:
//   bit 0: JPEG (payload type 26) instead of H.264 (96);
//   bit 1: start with known H.264 parameter sets (samples are made);
//   bit 2: the rest is the byte stream of an interleaved TCP connection (fed
//          in reads of 1 + (bits 3-7) * 37 bytes) through the control
//          connection's reader, else it is a list of packets, each a 16-bit
//          big-endian length and that many bytes.
// Checks: nothing is read outside the packets (AddressSanitizer); every sample
// has data; H.264 samples are whole length-prefixed NAL units, end to end.
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/RtspInputStream.h"
#include "QVLib/Network/RTP/RTPParser.h"
#include "QVLib/Network/RTP/RtspSocket.h"
#include "QVLib/Util/CircularBuffer.h"

namespace {

using QVLib::Network::RTP::RTPParser;

const std::vector<uint8_t> kSps = {0x67, 0x42, 0xc0, 0x16, 0xd9, 0x00, 0xa0, 0x3d, 0xb0, 0x11, 0x00, 0x00,
                                   0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x0a, 0x0f, 0x16, 0x2e, 0x48};
const std::vector<uint8_t> kPps = {0x68, 0xcb, 0x80, 0x65, 0x2c, 0x80};

void check(bool condition) {
    if (!condition) std::abort();
}

class Checker : public QVLib::Network::RTP::IRTPParserDelegate {
  public:
    void rtspStreamProcessSample(QVLib::AutoVideoSample& sample) override {
        check(static_cast<bool>(sample));
        if (sample.getIsH264()) {
            check(sample->getSize() > 4);
            check(sample->getSize() <= RTPParser::kMaxAccessUnitBytes);
            const uint8_t* d = sample->getData();
            uint64_t at = 0;
            while (at < sample->getSize()) {
                check(sample->getSize() - at >= 5);
                const uint64_t length =
                    (uint64_t(d[at]) << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3];
                check(length >= 1 && length <= RTPParser::kMaxUnitBytes);
                check(length <= sample->getSize() - at - 4);
                at += 4 + length;
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const int payloadType = (mode & 1) ? 26 : 96;
    ++data;
    --size;

    if (mode & 4) {
        // The interleaved reader of the RTSP stream, with its own depacketiser.
        auto io = std::make_shared<boost::asio::io_context>();
        auto stream = std::make_shared<QVLib::Network::InputStreams::RtspInputStream>(
            std::make_shared<QVLib::Network::Client::AsioUrlLoaderFactory>(io, QVLib::makeSystemClock()),
            "rtsp://127.0.0.1/x", 0, QVLib::Network::RtspCredentials{}, nullptr);
        stream->rtspSocketDescribed(payloadType);
        if (mode & 2) stream->rtspSocketDescribedH264(payloadType, kSps, kPps, {});
        QVLib::CircularBuffer buffer(1024 * 1024, 4096);
        const std::size_t chunk = 1 + (mode >> 3) * 37;
        for (std::size_t at = 0; at < size; at += chunk) {
            const std::size_t n = std::min(chunk, size - at);
            if (buffer.write(data + at, n) != QVLib::CircularBuffer::kOk) break;
            for (;;) {
                const auto message = QVLib::Network::RtspSocket::readMessage(buffer.getReadPointer(),
                                                                             buffer.getSize(), "fuzz:554");
                if (message.kind == QVLib::Network::RtspSocket::Message::kNeedMore) break;
                check(message.consumed > 0 && message.consumed <= buffer.getSize());
                if (message.kind == QVLib::Network::RtspSocket::Message::kFrame) {
                    stream->rtspSocketData(message.channel, message.packet, message.packetLength);
                }
                buffer.consume(message.consumed);
            }
        }
        stream->close();
        // Runs the cancelled timer handlers, which hold the stream.
        io->restart();
        io->poll();
        return 0;
    }

    auto checker = std::make_shared<Checker>();
    RTPParser parser(checker, payloadType, QVLib::makeSystemClock());
    if (mode & 2) parser.setParameterSets(kSps, kPps);
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = (data[at] << 8) | data[at + 1];
        at += 2;
        const std::size_t n = std::min(length, size - at);
        // A copy of exactly the packet's bytes, so any read past it is caught.
        std::vector<uint8_t> packet(data + at, data + at + n);
        const int rc =
            parser.parsePacket(packet.empty() ? nullptr : packet.data(), static_cast<int>(packet.size()));
        check(rc == RTPParser::kOk || rc == RTPParser::kNotVersion2 || rc == RTPParser::kOtherVideoSsrc);
        at += n;
    }
    return 0;
}
