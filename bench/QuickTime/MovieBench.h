// The one-minute movie both benchmarks write, and the peer writer:
// libavformat's mov muxer copying the same packets into a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/VideoSample.h"
#include "media/QuickTime/MovieTestSupport.h"

namespace QVBench {

constexpr int kFramesPerSecond = 30;
constexpr int kSeconds = 60;
constexpr const char* kFixture = "h264/baseline_1920x1080.h264";
// 2023-03-01 00:00:00 UTC in seconds since 2001-01-01.
constexpr double kStart = 699408000.0;

// 30 pictures a second for a minute: the fixture's pictures over and over.
inline std::vector<QVLib::AutoVideoSample> oneMinute(QVLib::MediaTypePtr& mediaType) {
    return QVTest::h264Samples(kFixture, kFramesPerSecond * kSeconds, kStart, 1.0 / kFramesPerSecond,
                               &mediaType);
}

// ISO/IEC 14496-15 decoder configuration record of one SPS and one PPS.
inline std::vector<uint8_t> avcC(const QVLib::H264MediaType& h264) {
    const auto& sps = h264.sprop1;
    const auto& pps = h264.sprop2;
    std::vector<uint8_t> out = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    out.push_back(static_cast<uint8_t>(sps.size() >> 8));
    out.push_back(static_cast<uint8_t>(sps.size()));
    out.insert(out.end(), sps.begin(), sps.end());
    out.push_back(1);
    out.push_back(static_cast<uint8_t>(pps.size() >> 8));
    out.push_back(static_cast<uint8_t>(pps.size()));
    out.insert(out.end(), pps.begin(), pps.end());
    return out;
}

// Stream copy of the samples (length-prefixed NAL units, as stored in our
// movies) into a mov file. 0 or a negative AVERROR.
inline int writeWithLibavformat(const std::vector<QVLib::AutoVideoSample>& samples,
                                const QVLib::MediaTypePtr& mediaType, const std::string& path) {
    AVFormatContext* oc = nullptr;
    int rc = avformat_alloc_output_context2(&oc, nullptr, "mov", path.c_str());
    if (rc < 0) return rc;
    AVStream* st = avformat_new_stream(oc, nullptr);
    const QVLib::H264MediaType& h264 = *mediaType->getH264MediaType();
    const std::vector<uint8_t> config = avcC(h264);
    st->time_base = AVRational{1, 90000};
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_H264;
    st->codecpar->width = h264.width;
    st->codecpar->height = h264.height;
    st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    st->codecpar->extradata_size = static_cast<int>(config.size());
    std::copy(config.begin(), config.end(), st->codecpar->extradata);
    rc = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc >= 0) rc = avformat_write_header(oc, nullptr);
    AVPacket* pkt = av_packet_alloc();
    const int64_t step = 90000 / kFramesPerSecond;
    for (size_t i = 0; rc >= 0 && i < samples.size(); ++i) {
        const QVLib::VideoSample& s = *samples[i];
        pkt->data = const_cast<uint8_t*>(s.getData());
        pkt->size = static_cast<int>(s.getSize());
        pkt->pts = pkt->dts = static_cast<int64_t>(i) * step;
        pkt->duration = step;
        pkt->flags = s.getIsKeyFrame() ? AV_PKT_FLAG_KEY : 0;
        pkt->stream_index = 0;
        rc = av_write_frame(oc, pkt);
    }
    av_packet_free(&pkt);
    if (rc >= 0) rc = av_write_trailer(oc);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
    return rc < 0 ? rc : 0;
}

}  // namespace QVBench
