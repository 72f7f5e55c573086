// Narrows a picture of one byte per channel by seam carving: each step takes
// away the connected vertical path of pixels (one per row) along which the
// picture changes least, so the picture loses one column without being
// scaled (Avidan and Shamir, "Seam Carving for Content-Aware Image
// Resizing", 2007, with the gradient-magnitude energy).
//
// The carver keeps its own gap-free copy of the picture. Every size is
// handled: a picture without rows or columns stays as it is, a one-column
// picture loses its only column, and nothing outside the picture is read.
//
// Threads: an object is used by one thread at a time; no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "QVLib/Container/VideoSample.h"

namespace QVLib {

class SeamCarver {
  public:
    // The energy of every pixel on the picture's border.
    static constexpr uint16_t kBorderEnergy = 10000;
    // The widest picture: a back column is 16 bits.
    static constexpr int kMaxWidth = 65536;
    // The highest picture: no path cost (at most 10000 a row) overflows.
    static constexpr int kMaxHeight = 200000;

    // Copies `height` rows of width x bytesPerPixel bytes from `source`,
    // advancing by `strideBytes` after each row. Throws std::invalid_argument
    // for a negative size, bytesPerPixel outside 1 to 4, a width above
    // kMaxWidth or a height above kMaxHeight, a stride shorter than a row, or no source for a picture
    // that has pixels.
    SeamCarver(int width, int height, int strideBytes, int bytesPerPixel, const uint8_t* source);

    // One narrowing step: the width becomes one less. Does nothing when the
    // width is already 0.
    void carve();
    // The last-row column where the cheapest seam of the current picture
    // ends (the first of equal ones); 0 for an empty picture.
    int seamEnd();
    // Writes 255 into the first channel of every pixel of the cheapest path
    // that ends at `lastRowColumn` in the current picture. A column outside
    // the picture changes nothing.
    void highlightSeam(int lastRowColumn);
    // Writes 255 into the first channel of one pixel; outside: nothing.
    void highlightPixel(int column, int row);

    // A new sample of the pixels at the current width, of the given sample
    // type and without a media type.
    AutoVideoSample toSample(int32_t sampleType) const;

    int width() const { return width_; }
    int height() const { return height_; }
    int bytesPerPixel() const { return bytesPerPixel_; }
    // The current picture, rows of width x bytesPerPixel bytes, no gaps.
    const uint8_t* pixels() const { return pixels_.data(); }
    size_t pixelBytes() const { return static_cast<size_t>(width_) * height_ * bytesPerPixel_; }
    // The energy of one pixel as the next step will use it (tests).
    uint16_t energyAt(int column, int row) const { return energy_[index(column, row)]; }

  private:
    struct Cell {
        int32_t cost = 0;  // cumulative; kMaxHeight keeps it in range
        uint16_t backColumn = 0;
    };

    size_t index(int column, int row) const { return static_cast<size_t>(row) * width_ + column; }
    uint16_t energyOf(int column, int row) const;
    void computeEnergy();
    void refreshEnergyAround(const std::vector<int>& seam);
    void computeCosts();
    int cheapestEnd() const;
    // The seam's column in every row, from the last-row column upward.
    std::vector<int> seamFrom(int lastRowColumn) const;

    int bytesPerPixel_ = 1;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
    std::vector<uint16_t> energy_;
    std::vector<Cell> cells_;
    // Whether energy_ matches the pixels: after a step only the pixels
    // beside the seam are computed again; a highlight changes pixels.
    bool energyValid_ = false;
};

}  // namespace QVLib
