// Byte-level JPEG routines (ITU-T T.81): locating a picture in a buffer,
// reading its size, and synthesising the headers of a picture received as
// RTP/JPEG (RFC 2435).
//
// Every routine reads only the bytes it is given (all lengths are checked) and
// may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QVLib::Codecs::Video::Jpeg {

/// Bytes makeQuantTables writes: 64 luminance then 64 chrominance values.
inline constexpr int kQuantTablesSize = 128;

/// Fills out[0..127] with the luminance and chrominance quantisation tables of
/// RFC 2435 Appendix A for quality factor q (1..99; 0 counts as 1, above 99 as
/// 99), in zigzag order, as they appear in a DQT segment.
void makeQuantTables(uint8_t* out, int q);

/// Number of bytes makeHeaders writes for these arguments. tablesLength is
/// taken as 0..65535 (values outside are clamped).
int getHeaderSize(int tablesLength, int restartInterval);

/// Writes the JPEG headers that precede the scan data of an RTP/JPEG frame
/// (RFC 2435 Appendix B) into out, which holds getHeaderSize(tablesLength,
/// restartInterval) bytes: SOI, JFIF APP0, DRI (when restartInterval is not 0),
/// DQT (one table when tablesLength <= 64, else two halves), a baseline SOF0
/// for three components, the typical Huffman tables of T.81 Annex K and SOS.
/// type is the RFC 2435 base type: 0 is 4:2:2, any other value 4:2:0 (types
/// 64..127 are passed as type - 64 by the caller). tables may be null only when
/// tablesLength is 0.
void makeHeaders(uint8_t* out, int type, int width, int height, const uint8_t* tables, int tablesLength,
                 int restartInterval);

/// Finds the first picture in data: the first FF D8 FF, then walks its
/// segments to the end-of-image marker FF D9. Returns true with *start at the
/// FF D8 and *end just after the FF D9. Returns false when no complete picture
/// is found; *start may then still be set to the FF D8 that was found.
bool findImage(const uint8_t* data, size_t length, const uint8_t** start, const uint8_t** end);

/// Whether data[0, length), whose length a framing gave (a multipart part's
/// Content-Length), is one whole picture by its two ends: FF D8 FF at the
/// start and FF D9 at the end, after which only CR and LF bytes may follow
/// (the line end some senders count into the part). Then *end is just after
/// the FF D9. Looks only at the ends, so it costs the same for any picture
/// size; what lies between is not examined (findImage walks it).
bool checkImageBounds(const uint8_t* data, size_t length, const uint8_t** end);

/// Reads width and height from the first SOF0 (baseline) or SOF2
/// (progressive) segment of a JPEG picture starting at data. Returns false when
/// there is none within length bytes.
bool getImageSize(const uint8_t* data, size_t length, int* width, int* height);

}  // namespace QVLib::Codecs::Video::Jpeg
