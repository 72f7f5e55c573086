// Stateless routines over H.264 (ITU-T H.264) NAL units: access-unit
// boundaries, IDR detection, the start of a slice header, the picture size and
// profile of a sequence parameter set, and the conversion of an Annex-B buffer
// into length-prefixed NAL units.
//
// Every routine reads only the bytes it is given (all lengths are checked) and
// may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace QVLib::Codecs::Video::H264 {

/// The first fields of a slice header (H.264 clause 7.3.3).
struct SliceHeaderStart {
    uint32_t firstMbInSlice = 0;
    uint16_t sliceType = 0;
    uint16_t ppsId = 0;
    uint16_t frameNum = 0;
    /// The bit after frame_num: field_pic_flag when the stream's
    /// frame_mbs_only_flag is 0 (the caller decides whether it is meaningful).
    uint8_t fieldPicFlag = 0;
    /// 1 when the header ran out of bytes (fields read so far are kept), else 0.
    int error = 0;
};

/// Picture size and coding parameters of a sequence parameter set
/// (H.264 clause 7.3.2.1.1).
struct StreamInfo {
    uint16_t width = 0;   ///< cropped width in pixels
    uint16_t height = 0;  ///< cropped height in pixels
    uint8_t profile = 0;  ///< profile_idc
    uint8_t level = 0;    ///< level_idc
    uint8_t log2MaxFrameNum = 0;
    uint8_t frameMbsOnly = 0;
    /// 0 on success; kStreamInfoUnreadable, kStreamInfoNoSps or kStreamInfoEmptySps.
    int error = 0;
};

/// getStreamInfo errors.
inline constexpr int kStreamInfoUnreadable = -10;  ///< the set is truncated or holds invalid values
inline constexpr int kStreamInfoNoSps = -20;       ///< no sequence parameter set was given
inline constexpr int kStreamInfoEmptySps = -30;    ///< a sequence parameter set NAL unit without data

/// NAL unit types used by callers (H.264 Table 7-1).
inline constexpr int kNalSlice = 1;
inline constexpr int kNalIdrSlice = 5;
inline constexpr int kNalSei = 6;
inline constexpr int kNalSps = 7;
inline constexpr int kNalPps = 8;
inline constexpr int kNalAccessUnitDelimiter = 9;
inline constexpr int kNalPrefix = 14;
inline constexpr int kNalSliceExtension = 20;

/// How many bytes of a slice NAL unit parseSliceHeader looks at.
inline constexpr int kSliceHeaderMaxBytes = 500;

/// True for NAL types that can only start a new access unit (H.264 clause
/// 7.4.1.2.3): 6 to 9 (SEI, SPS, PPS, access unit delimiter) and 14 to 18.
bool isAccessUnitStartType(int nalType);

/// True when the NAL unit (header byte first, no start code) is an IDR picture:
/// type 5, or types 14 and 20 whose second byte has both high bits set
/// (svc_extension_flag and idr_flag). False when nal is null or length < 2.
bool isIdrNal(const uint8_t* nal, int length);

/// Reads first_mb_in_slice, slice_type, pic_parameter_set_id, frame_num
/// (frameNumBits wide, 0..16) and the following bit from a slice NAL unit
/// (header byte included, no start code). Looks at the first
/// kSliceHeaderMaxBytes bytes after the NAL header at most. Running out of
/// bytes sets error = 1 and logs it.
SliceHeaderStart parseSliceHeader(const uint8_t* nal, int length, int frameNumBits);

/// Reads the picture size (with the set's cropping applied), profile, level,
/// log2_max_frame_num and frame_mbs_only_flag from a sequence parameter set.
/// sps and pps are one NAL unit each, header byte first (a leading Annex-B
/// start code is tolerated). Only the sequence parameter set is read.
StreamInfo getStreamInfo(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps);

/// Converts an Annex-B buffer (NAL units after 00 00 01 or 00 00 00 01 start
/// codes, H.264 Annex B) into 4-byte big-endian length-prefixed NAL units
/// appended to `out`, leaving out SEI, SPS, PPS and access unit delimiters
/// (types 6 to 9). Bytes before the first start code and the zero bytes that
/// trail a NAL unit are not part of any unit.
///
/// Returns false, leaving `out` unchanged, when the buffer's last NAL unit is
/// of type 6 to 9 (parameter sets, SEI or delimiters only: no picture), or
/// when a unit is too large for a 4-byte length. A
/// buffer holding no NAL unit at all returns true and appends nothing.
bool annexBToLengthPrefixed(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

/// The same conversion into a new buffer of exactly the converted size,
/// which `out` receives (null when there is no unit); `written` receives that
/// size. Returns false in the same cases (then `out` is null and `written` 0).
/// Lets a caller keep the buffer as a sample's data without copying it again.
bool annexBToLengthPrefixed(const uint8_t* data, size_t length, std::unique_ptr<uint8_t[]>& out,
                            size_t& written);

}  // namespace QVLib::Codecs::Video::H264
