#include "media/Codecs/FfmpegMovieReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cstring>
#include <memory>

#include "QVLib/Container/H264Sample.h"
#include "QVLib/Util/Log.h"
#include "media/Codecs/FfmpegSetup.h"

namespace QVLib::Codecs {

namespace {

struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

uint32_t readLength(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The length-prefixed NAL units of a packet: whether every unit's length
// stays within it; badLength gets the first length that does not.
bool unitsFit(const uint8_t* data, size_t size, uint32_t& badLength) {
    size_t at = 0;
    while (at < size) {
        if (size - at < 4) {
            badLength = static_cast<uint32_t>(size - at);
            return false;
        }
        const uint32_t length = readLength(data + at);
        if (length > size - at - 4) {
            badLength = length;
            return false;
        }
        at += 4 + length;
    }
    return true;
}

double secondsOf(const AVPacket& packet, const AVStream& stream) {
    const int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (ts == AV_NOPTS_VALUE) return 0.0;
    return static_cast<double>(ts) * av_q2d(stream.time_base);
}

}  // namespace

int32_t FfmpegMovieReader::read(const std::string& path, std::vector<AutoVideoSample>& samples,
                                MediaTypePtr& mediaType) {
    initFfmpeg();
    FormatContextHolder holder;
    // A movie file names no other resource to fetch: the demuxers that
    // follow references (playlists, concat lists) stay on local files.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int rc = avformat_open_input(holder.inputSlot(), path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        logError(__FILE__, __LINE__, "avformat_open_input", path + " " + std::to_string(rc));
        return rc;
    }
    holder.markInputOpened();
    AVFormatContext* format = holder.get();
    rc = avformat_find_stream_info(format, nullptr);
    if (rc < 0) {
        logError(__FILE__, __LINE__, "avformat_find_stream_info", path + " " + std::to_string(rc));
        return rc;
    }

    int video = -1;
    int audio = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        if (p->codec_id == AV_CODEC_ID_H264 || p->codec_id == AV_CODEC_ID_MJPEG) video = static_cast<int>(i);
        if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id == AV_CODEC_ID_PCM_MULAW)
            audio = static_cast<int>(i);
    }
    if (video < 0) {
        logError(__FILE__, __LINE__, "no JPEG or H264 found", path);
        return kNoVideo;
    }
    const AVCodecParameters* vp = format->streams[video]->codecpar;
    const bool h264 = vp->codec_id == AV_CODEC_ID_H264;
    // Packets of an avcC stream carry length-prefixed units; an Annex B
    // stream's carry start codes.
    bool annexB = false;
    MediaTypePtr type;
    if (h264) {
        if (vp->extradata && vp->extradata_size > 0)
            type = MediaType::createH264FromAnnexB(vp->extradata, static_cast<size_t>(vp->extradata_size),
                                                   vp->width, vp->height);
        annexB = !vp->extradata || vp->extradata_size < 1 || vp->extradata[0] != 1;
        const bool fourByteLengths = annexB || (vp->extradata_size >= 5 && (vp->extradata[4] & 3) == 3);
        if (!type || !fourByteLengths) {
            logError(__FILE__, __LINE__, "no h264 mediatype", path);
            return kNoVideo;
        }
        mediaType = type;
    }

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!packet) return AVERROR(ENOMEM);
    while (true) {
        rc = av_read_frame(format, packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            logError(__FILE__, __LINE__, "av_read_frame", path + " " + std::to_string(rc));
            break;
        }
        const AVPacket& p = *packet;
        const auto* data = p.data;
        auto size = static_cast<size_t>(p.size > 0 ? p.size : 0);
        AutoVideoSample sample;
        if (p.stream_index == audio && data) {
            sample = VideoSample::createAudioSample(data, size);
        } else if (p.stream_index == video && data) {
            if (!h264) {
                sample = VideoSample::createJpegFromBuffer(data, size);
            } else if (annexB) {
                sample = Video::H264::createSampleFromAnnexB(type, data, size);
            } else {
                // A leading user-data SEI of extended size is left out.
                if (size >= 8 && data[4] == 0x06 && data[5] == 0x05 && data[6] == 0xFF && data[7] == 0xFF) {
                    const uint32_t seiLength = readLength(data);
                    if (seiLength <= size - 4) {
                        data += 4 + seiLength;
                        size -= 4 + seiLength;
                    }
                }
                uint32_t badLength = 0;
                if (!unitsFit(data, size, badLength)) {
                    logError(__FILE__, __LINE__, "NAL unit past the packet's end",
                             static_cast<int>(badLength));
                } else if (size > 0) {
                    sample = VideoSample::createH264Sample(data, size, type.get());
                }
            }
        }
        if (sample) {
            sample->setTime(secondsOf(p, *format->streams[p.stream_index]));
            samples.push_back(sample);
        }
        av_packet_unref(packet.get());
    }
    holder.release();
    return 0;
}

}  // namespace QVLib::Codecs
