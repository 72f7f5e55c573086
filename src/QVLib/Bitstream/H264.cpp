#include "QVLib/Bitstream/H264.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "QVLib/Util/Log.h"

namespace QVLib::Codecs::Video::H264 {
namespace {

// Buffer size of the slice-header payload; kSliceHeaderMaxBytes fit with room
// to spare since removing emulation-prevention bytes only shrinks the data.
constexpr size_t kSlicePayloadBufferSize = 1024;
static_assert(kSliceHeaderMaxBytes <= static_cast<int>(kSlicePayloadBufferSize));

// Largest picture dimension in macroblocks that still fits the 16-bit sizes of
// StreamInfo (4096 x 16 = 65536 would not).
constexpr uint64_t kMaxMacroblocksPerDimension = 4095;

// Reads bits most significant first from a raw byte sequence payload. A read
// past the end sets the overflow flag, returns 0 and leaves the position at
// the end; callers check overflowed() after a group of reads.
class BitReader {
  public:
    BitReader(const uint8_t* data, size_t size) : data_(data), bitCount_(static_cast<uint64_t>(size) * 8) {}

    bool overflowed() const { return overflowed_; }
    uint64_t position() const { return position_; }

    uint32_t readBits(int count) {
        if (count == 0) return 0;
        if (overflowed_ || count < 0 || count > 32 || bitCount_ - position_ < static_cast<uint64_t>(count)) {
            overflowed_ = true;
            position_ = bitCount_;
            return 0;
        }
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            const uint8_t byte = data_[position_ >> 3];
            value = (value << 1) | ((byte >> (7 - (position_ & 7))) & 1u);
            ++position_;
        }
        return value;
    }

    bool readFlag() { return readBits(1) != 0; }

    // ue(v), H.264 clause 9.1. Codes with more than 31 leading zero bits
    // cannot be represented in 32 bits and count as an overflow.
    uint32_t readUe() {
        int leadingZeros = 0;
        while (true) {
            if (overflowed_) return 0;
            if (readBits(1) == 1) break;
            if (overflowed_) return 0;
            if (++leadingZeros > 31) {
                overflowed_ = true;
                position_ = bitCount_;
                return 0;
            }
        }
        if (leadingZeros == 0) return 0;
        const uint64_t suffix = readBits(leadingZeros);
        if (overflowed_) return 0;
        return static_cast<uint32_t>((uint64_t{1} << leadingZeros) - 1 + suffix);
    }

    // se(v), H.264 clause 9.1.1.
    int64_t readSe() {
        const uint64_t k = readUe();
        if (k & 1) return static_cast<int64_t>((k + 1) / 2);
        return -static_cast<int64_t>(k / 2);
    }

  private:
    const uint8_t* data_;
    uint64_t bitCount_;
    uint64_t position_ = 0;
    bool overflowed_ = false;
};

// Copies src to dst dropping every emulation_prevention_three_byte (H.264
// clause 7.4.1): in each 00 00 03 group the 03 is left out. dst must hold
// srcSize bytes. Returns the number of bytes written.
size_t removeEmulationPrevention(const uint8_t* src, size_t srcSize, uint8_t* dst) {
    size_t out = 0;
    size_t i = 0;
    while (i < srcSize) {
        if (i + 2 < srcSize && src[i] == 0 && src[i + 1] == 0 && src[i + 2] == 3) {
            dst[out++] = 0;
            dst[out++] = 0;
            i += 3;
        } else {
            dst[out++] = src[i++];
        }
    }
    return out;
}

// Profiles whose sequence parameter set carries chroma_format_idc, bit depths
// and scaling lists (H.264 clause 7.3.2.1.1).
bool hasChromaFormatFields(uint32_t profileIdc) {
    switch (profileIdc) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

// scaling_list() of H.264 clause 7.3.2.1.1.1; only its length in the bit
// stream matters here.
void skipScalingList(BitReader& reader, int size) {
    int lastScale = 8;
    int nextScale = 8;
    for (int j = 0; j < size && !reader.overflowed(); ++j) {
        if (nextScale != 0) {
            const int64_t delta = reader.readSe();
            nextScale = static_cast<int>(((lastScale + delta) % 256 + 256) % 256);
        }
        lastScale = (nextScale == 0) ? lastScale : nextScale;
    }
}

// True when an Annex-B start code prefix 00 00 01 begins at data[i].
inline bool isStartCode(const uint8_t* data, size_t length, size_t i) {
    return i + 2 < length && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
}

// Index of the next 00 00 01 at or after from, or length when there is none.
size_t findStartCode(const uint8_t* data, size_t length, size_t from) {
    for (size_t i = from; i + 2 < length; ++i) {
        if (data[i + 2] > 1) {
            i += 2;  // none of the next three positions can start a prefix
            continue;
        }
        if (isStartCode(data, length, i)) return i;
    }
    return length;
}

// Calls visit(nal, size) for every non-empty NAL unit of an Annex-B byte
// stream (H.264 Annex B.2): units start after a 00 00 01 prefix and end
// before the next one; zero bytes in front of a prefix (the leading byte of a
// 4-byte start code, trailing_zero_8bits) belong to no unit.
template <typename Visit>
void forEachAnnexBNal(const uint8_t* data, size_t length, Visit&& visit) {
    size_t prefix = findStartCode(data, length, 0);
    while (prefix < length) {
        const size_t begin = prefix + 3;
        const size_t next = findStartCode(data, length, begin);
        size_t end = next;
        while (end > begin && data[end - 1] == 0) --end;
        if (end > begin) visit(data + begin, end - begin);
        prefix = next;
    }
}

}  // namespace

bool isAccessUnitStartType(int nalType) {
    return (nalType >= kNalSei && nalType <= kNalAccessUnitDelimiter) || (nalType >= 14 && nalType <= 18);
}

bool isIdrNal(const uint8_t* nal, int length) {
    if (nal == nullptr || length < 2) return false;
    const int type = nal[0] & 0x1F;
    if (type == kNalIdrSlice) return true;
    // The SVC extension of the NAL header (clause 7.3.1.1, G.7.3.1.1) begins
    // with svc_extension_flag followed by idr_flag.
    if (type == kNalPrefix || type == kNalSliceExtension) return nal[1] >= 0xC0;
    return false;
}

SliceHeaderStart parseSliceHeader(const uint8_t* nal, int length, int frameNumBits) {
    SliceHeaderStart result;
    if (nal == nullptr || length < 1) {
        QVLib::logError(__FILE__, __LINE__, "h264_overflowc", 0);
        result.error = 1;
        return result;
    }
    const int type = nal[0] & 0x1F;
    const int headerSize = (type == kNalPrefix || type == kNalSliceExtension) ? 4 : 1;
    if (length < headerSize) {
        QVLib::logError(__FILE__, __LINE__, "h264_overflowc", 0);
        result.error = 1;
        return result;
    }
    if (frameNumBits < 0 || frameNumBits > 16) {
        QVLib::logError(__FILE__, __LINE__, "invalid frame_num width", frameNumBits);
        result.error = 1;
        return result;
    }

    const size_t sourceSize =
        std::min<size_t>(static_cast<size_t>(length - headerSize), kSliceHeaderMaxBytes);
    uint8_t payload[kSlicePayloadBufferSize];
    const size_t payloadSize = removeEmulationPrevention(nal + headerSize, sourceSize, payload);

    // Clause 7.3.3: first_mb_in_slice, slice_type, pic_parameter_set_id,
    // [colour_plane_id, absent for the streams read here], frame_num and then
    // field_pic_flag when frame_mbs_only_flag is 0.
    BitReader reader(payload, payloadSize);
    result.firstMbInSlice = reader.readUe();
    if (!reader.overflowed()) result.sliceType = static_cast<uint16_t>(reader.readUe());
    if (!reader.overflowed()) result.ppsId = static_cast<uint16_t>(reader.readUe());
    if (!reader.overflowed()) result.frameNum = static_cast<uint16_t>(reader.readBits(frameNumBits));
    if (!reader.overflowed()) result.fieldPicFlag = static_cast<uint8_t>(reader.readBits(1));
    if (reader.overflowed()) {
        QVLib::logError(__FILE__, __LINE__, "h264_overflow", length);
        result.error = 1;
    }
    return result;
}

StreamInfo getStreamInfo(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& /*pps*/) {
    StreamInfo info;
    const uint8_t* nal = sps.data();
    size_t nalSize = sps.size();
    // Tolerate a unit handed over with its Annex-B start code.
    if (nalSize >= 4 && nal[0] == 0 && nal[1] == 0 && nal[2] == 0 && nal[3] == 1) {
        nal += 4;
        nalSize -= 4;
    } else if (nalSize >= 3 && nal[0] == 0 && nal[1] == 0 && nal[2] == 1) {
        nal += 3;
        nalSize -= 3;
    }
    if (nalSize == 0 || (nal[0] & 0x1F) != kNalSps) {
        QVLib::logError(__FILE__, __LINE__, "no sequence parameter set", static_cast<int>(nalSize));
        info.error = kStreamInfoNoSps;
        return info;
    }
    if (nalSize == 1) {
        QVLib::logError(__FILE__, __LINE__, "empty sequence parameter set", 1);
        info.error = kStreamInfoEmptySps;
        return info;
    }

    std::vector<uint8_t> rbsp(nalSize - 1);
    rbsp.resize(removeEmulationPrevention(nal + 1, nalSize - 1, rbsp.data()));
    BitReader reader(rbsp.data(), rbsp.size());

    const auto fail = [&](const char* what) {
        QVLib::logError(__FILE__, __LINE__, "unreadable sequence parameter set", what);
        StreamInfo failed;
        failed.error = kStreamInfoUnreadable;
        return failed;
    };

    // H.264 clause 7.3.2.1.1.
    const uint32_t profileIdc = reader.readBits(8);
    reader.readBits(8);  // constraint_set0..5_flag, reserved_zero_2bits
    const uint32_t levelIdc = reader.readBits(8);
    const uint32_t spsId = reader.readUe();
    if (reader.overflowed()) return fail("header");
    if (spsId > 31) return fail("seq_parameter_set_id");

    uint32_t chromaFormatIdc = 1;  // 4:2:0 when the profile does not say
    bool separateColourPlane = false;
    if (hasChromaFormatFields(profileIdc)) {
        chromaFormatIdc = reader.readUe();
        if (chromaFormatIdc > 3) return fail("chroma_format_idc");
        if (chromaFormatIdc == 3) separateColourPlane = reader.readFlag();
        const uint32_t bitDepthLumaMinus8 = reader.readUe();
        const uint32_t bitDepthChromaMinus8 = reader.readUe();
        if (bitDepthLumaMinus8 > 6 || bitDepthChromaMinus8 > 6) return fail("bit_depth");
        reader.readFlag();        // qpprime_y_zero_transform_bypass_flag
        if (reader.readFlag()) {  // seq_scaling_matrix_present_flag
            const int lists = (chromaFormatIdc != 3) ? 8 : 12;
            for (int i = 0; i < lists && !reader.overflowed(); ++i) {
                if (reader.readFlag()) skipScalingList(reader, i < 6 ? 16 : 64);
            }
        }
        if (reader.overflowed()) return fail("chroma format and scaling lists");
    }

    const uint32_t log2MaxFrameNumMinus4 = reader.readUe();
    if (log2MaxFrameNumMinus4 > 12) return fail("log2_max_frame_num_minus4");
    const uint32_t picOrderCntType = reader.readUe();
    if (picOrderCntType == 0) {
        if (reader.readUe() > 12) return fail("log2_max_pic_order_cnt_lsb_minus4");
    } else if (picOrderCntType == 1) {
        reader.readFlag();  // delta_pic_order_always_zero_flag
        reader.readSe();    // offset_for_non_ref_pic
        reader.readSe();    // offset_for_top_to_bottom_field
        const uint32_t cycle = reader.readUe();
        if (cycle > 255) return fail("num_ref_frames_in_pic_order_cnt_cycle");
        for (uint32_t i = 0; i < cycle && !reader.overflowed(); ++i) reader.readSe();
    } else if (picOrderCntType != 2) {
        return fail("pic_order_cnt_type");
    }
    reader.readUe();    // max_num_ref_frames
    reader.readFlag();  // gaps_in_frame_num_value_allowed_flag
    const uint64_t widthInMbs = uint64_t{reader.readUe()} + 1;
    const uint64_t heightInMapUnits = uint64_t{reader.readUe()} + 1;
    const bool frameMbsOnly = reader.readFlag();
    if (!frameMbsOnly) reader.readFlag();  // mb_adaptive_frame_field_flag
    reader.readFlag();                     // direct_8x8_inference_flag
    uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (reader.readFlag()) {  // frame_cropping_flag
        cropLeft = reader.readUe();
        cropRight = reader.readUe();
        cropTop = reader.readUe();
        cropBottom = reader.readUe();
    }
    if (reader.overflowed()) return fail("truncated");

    // Clause 7.4.2.1.1: a frame is (2 - frame_mbs_only_flag) map units high.
    const uint64_t heightInMbs = heightInMapUnits * (frameMbsOnly ? 1 : 2);
    if (widthInMbs > kMaxMacroblocksPerDimension || heightInMbs > kMaxMacroblocksPerDimension) {
        return fail("picture size");
    }
    const int64_t width = static_cast<int64_t>(widthInMbs * 16);
    const int64_t height = static_cast<int64_t>(heightInMbs * 16);

    // Crop offsets count in units of CropUnitX / CropUnitY (equations 7-19 to
    // 7-22): chroma samples, and field lines when frame_mbs_only_flag is 0.
    const uint32_t chromaArrayType = separateColourPlane ? 0 : chromaFormatIdc;
    const int64_t subWidthC = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
    const int64_t subHeightC = (chromaArrayType == 1) ? 2 : 1;
    const int64_t cropUnitX = chromaArrayType == 0 ? 1 : subWidthC;
    const int64_t cropUnitY = (chromaArrayType == 0 ? 1 : subHeightC) * (frameMbsOnly ? 1 : 2);
    // Offsets are ue(v) values below 2^32, so these products cannot overflow.
    const int64_t croppedWidth = width - cropUnitX * static_cast<int64_t>(cropLeft + cropRight);
    const int64_t croppedHeight = height - cropUnitY * static_cast<int64_t>(cropTop + cropBottom);

    info.profile = static_cast<uint8_t>(profileIdc);
    info.level = static_cast<uint8_t>(levelIdc);
    info.log2MaxFrameNum = static_cast<uint8_t>(log2MaxFrameNumMinus4 + 4);
    info.frameMbsOnly = frameMbsOnly ? 1 : 0;
    if (croppedWidth > 0 && croppedHeight > 0) {
        info.width = static_cast<uint16_t>(croppedWidth);
        info.height = static_cast<uint16_t>(croppedHeight);
    } else {
        info.width = static_cast<uint16_t>(width);
        info.height = static_cast<uint16_t>(height);
    }
    return info;
}

bool annexBToLengthPrefixed(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    if (data == nullptr || length == 0) return true;
    const size_t originalSize = out.size();
    int lastType = -1;
    bool tooLarge = false;
    forEachAnnexBNal(data, length, [&](const uint8_t* nal, size_t size) {
        lastType = nal[0] & 0x1F;
        if (lastType >= kNalSei && lastType <= kNalAccessUnitDelimiter) return;
        if (size > UINT32_MAX) {  // cannot be described by a 4-byte length
            tooLarge = true;
            return;
        }
        const auto n = static_cast<uint32_t>(size);
        const uint8_t prefix[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                   static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        out.insert(out.end(), prefix, prefix + 4);
        out.insert(out.end(), nal, nal + size);
    });
    if (tooLarge || (lastType >= kNalSei && lastType <= kNalAccessUnitDelimiter)) {
        out.resize(originalSize);
        return false;
    }
    return true;
}

bool annexBToLengthPrefixed(const uint8_t* data, size_t length, std::unique_ptr<uint8_t[]>& out,
                            size_t& written) {
    out.reset();
    written = 0;
    if (data == nullptr || length == 0) return true;
    // One scan notes where the units are; an access unit rarely holds more
    // than a few, and one that holds more is converted through a vector.
    struct Unit {
        const uint8_t* nal;
        size_t size;
    };
    constexpr size_t kNotedUnits = 32;
    Unit units[kNotedUnits];
    size_t count = 0;
    size_t total = 0;
    int lastType = -1;
    bool tooLarge = false;
    forEachAnnexBNal(data, length, [&](const uint8_t* nal, size_t size) {
        lastType = nal[0] & 0x1F;
        if (lastType >= kNalSei && lastType <= kNalAccessUnitDelimiter) return;
        if (size > UINT32_MAX) {
            tooLarge = true;
            return;
        }
        if (count < kNotedUnits) units[count] = {nal, size};
        ++count;
        total += 4 + size;
    });
    if (tooLarge || (lastType >= kNalSei && lastType <= kNalAccessUnitDelimiter)) return false;
    if (total == 0) return true;
    out = std::make_unique_for_overwrite<uint8_t[]>(total);
    if (count > kNotedUnits) {
        std::vector<uint8_t> converted;
        converted.reserve(total);
        annexBToLengthPrefixed(data, length, converted);
        std::memcpy(out.get(), converted.data(), total);
    } else {
        uint8_t* at = out.get();
        for (size_t i = 0; i < count; ++i) {
            const auto n = static_cast<uint32_t>(units[i].size);
            at[0] = static_cast<uint8_t>(n >> 24);
            at[1] = static_cast<uint8_t>(n >> 16);
            at[2] = static_cast<uint8_t>(n >> 8);
            at[3] = static_cast<uint8_t>(n);
            std::memcpy(at + 4, units[i].nal, units[i].size);
            at += 4 + units[i].size;
        }
    }
    written = total;
    return true;
}

}  // namespace QVLib::Codecs::Video::H264
