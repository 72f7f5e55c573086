// The block code that bench/TileLatency/clock_camera.py draws over the top
// left corner of each picture: the wall-clock milliseconds (modulo 2^24) at
// which the camera made it. 36 cells of 32 x 32 pixels of the 1280 x 720
// picture, two rows of 18, each black or white: white, black (the guard),
// the 24 bits of the time (most significant first), the 8 bits of its CRC-8
// (x^8 + x^2 + x + 1, initial value 0, over the time's three bytes, most
// significant first), black, white.
//
// The code is read from the picture as a tile shows it: the camera's whole
// picture, scaled to any size. Each cell is judged by the mean brightness of
// a few pixels around its centre; a cell neither clearly black nor clearly
// white, a wrong guard or a wrong check makes the read fail, so a misread
// is counted rather than taken for a time.
#pragma once

#include <cstdint>

class QImage;

namespace TileLatency {

inline constexpr int kPictureWidth = 1280;
inline constexpr int kPictureHeight = 720;
inline constexpr int kCellPixels = 32;
inline constexpr int kCellColumns = 18;
inline constexpr int kCells = 36;
inline constexpr int kCodeBits = 24;
inline constexpr uint32_t kCodeModulus = uint32_t{1} << kCodeBits;
// A cell whose mean brightness (0-255) is at or above kWhiteFrom is white, at
// or below kBlackUpTo black; between the two it is unclear.
inline constexpr int kWhiteFrom = 170;
inline constexpr int kBlackUpTo = 85;

enum class CodeRead {
    Ok,
    Unclear,   // a cell neither black nor white, or a picture too small
    BadGuard,  // the cells around the time are not white, black ... black, white
    BadCheck,  // the CRC-8 does not match the time
};

struct Code {
    CodeRead read = CodeRead::Unclear;
    uint32_t milliseconds = 0;  // the time modulo 2^24, when read is Ok
};

uint8_t crc8(uint32_t milliseconds);

// Reads the code of a picture of any size and format.
Code readCode(const QImage& picture);

// Draws the code of `milliseconds` (modulo 2^24) as the camera does, over a
// kPictureWidth x kPictureHeight picture.
void drawCode(QImage& picture, uint32_t milliseconds);

}  // namespace TileLatency
