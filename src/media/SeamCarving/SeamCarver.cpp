#include "media/SeamCarving/SeamCarver.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace QVLib {

SeamCarver::SeamCarver(int width, int height, int strideBytes, int bytesPerPixel, const uint8_t* source) {
    if (width < 0 || height < 0) throw std::invalid_argument("SeamCarver: negative size");
    if (bytesPerPixel < 1 || bytesPerPixel > 4) throw std::invalid_argument("SeamCarver: bytes per pixel");
    if (width > kMaxWidth) throw std::invalid_argument("SeamCarver: too wide");
    if (height > kMaxHeight) throw std::invalid_argument("SeamCarver: too high");
    const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
    const size_t pixelCount = static_cast<size_t>(width) * height;
    if (pixelCount != 0) {
        if (source == nullptr) throw std::invalid_argument("SeamCarver: no source");
        if (strideBytes < 0 || static_cast<size_t>(strideBytes) < rowBytes)
            throw std::invalid_argument("SeamCarver: stride shorter than a row");
    }
    bytesPerPixel_ = bytesPerPixel;
    width_ = width;
    height_ = height;
    pixels_.resize(rowBytes * height);
    for (int y = 0; y < height && rowBytes != 0; ++y)
        std::memcpy(pixels_.data() + rowBytes * y, source + static_cast<size_t>(strideBytes) * y, rowBytes);
    energy_.assign(pixelCount, 0);
    cells_.assign(pixelCount, Cell{});
}

uint16_t SeamCarver::energyOf(int x, int y) const {
    if (x == 0 || y == 0 || x == width_ - 1 || y == height_ - 1) return kBorderEnergy;
    const size_t bpp = static_cast<size_t>(bytesPerPixel_);
    const size_t rowBytes = static_cast<size_t>(width_) * bpp;
    const uint8_t* p = pixels_.data() + rowBytes * y + x * bpp;
    int sum = 0;
    for (size_t k = 0; k < bpp; ++k) {
        // The neighbours are reached from the channel's own byte: an index
        // of k - bpp would wrap around as an unsigned number.
        const uint8_t* c = p + k;
        const int v = *c;
        const int left = v - *(c - bpp);
        const int right = v - *(c + bpp);
        const int up = v - *(c - rowBytes);
        const int down = v - *(c + rowBytes);
        sum += left * left + right * right + up * up + down * down;
    }
    return static_cast<uint16_t>(std::sqrt(static_cast<double>(sum)));
}

void SeamCarver::computeEnergy() {
    for (int y = 0; y < height_; ++y) {
        uint16_t* energy = energy_.data() + index(0, y);
        for (int x = 0; x < width_; ++x) energy[x] = energyOf(x, y);
    }
    energyValid_ = true;
}

void SeamCarver::refreshEnergyAround(const std::vector<int>& seam) {
    // Only the pixels beside the removed one in each row see other
    // neighbours now: left and right of it, and above or below where the
    // seam moved sideways by one between rows (the seam's columns differ by
    // at most one from row to row).
    for (int y = 0; y < height_; ++y) {
        const int from = std::max(seam[y] - 2, 0);
        const int to = std::min(seam[y] + 1, width_ - 1);
        uint16_t* energy = energy_.data() + index(0, y);
        for (int x = from; x <= to; ++x) energy[x] = energyOf(x, y);
    }
}

void SeamCarver::computeCosts() {
    const int w = width_;
    const int h = height_;
    if (w == 0 || h == 0) return;
    for (int x = 0; x < w; ++x) cells_[index(x, 0)] = {energy_[index(x, 0)], static_cast<uint16_t>(x)};
    for (int y = 1; y < h; ++y) {
        const Cell* up = cells_.data() + index(0, y - 1);
        Cell* cell = cells_.data() + index(0, y);
        const uint16_t* energy = energy_.data() + index(0, y);
        // Column 0: straight up, else up right (none in a one-column picture).
        int best = 0;
        if (w > 1 && up[1].cost < up[0].cost) best = 1;
        cell[0] = {energy[0] + up[best].cost, static_cast<uint16_t>(best)};
        for (int x = 1; x < w - 1; ++x) {
            // Ties: straight up, then up left, then up right.
            int from = x;
            if (up[x - 1].cost < up[from].cost) from = x - 1;
            if (up[x + 1].cost < up[from].cost) from = x + 1;
            cell[x] = {energy[x] + up[from].cost, static_cast<uint16_t>(from)};
        }
        if (w > 1) {
            const int last = w - 1;
            const int from = up[last - 1].cost < up[last].cost ? last - 1 : last;
            cell[last] = {energy[last] + up[from].cost, static_cast<uint16_t>(from)};
        }
    }
}

int SeamCarver::cheapestEnd() const {
    if (width_ == 0 || height_ == 0) return 0;
    const Cell* last = cells_.data() + index(0, height_ - 1);
    int best = 0;
    for (int x = 1; x < width_; ++x)
        if (last[x].cost < last[best].cost) best = x;
    return best;
}

std::vector<int> SeamCarver::seamFrom(int lastRowColumn) const {
    std::vector<int> seam(static_cast<size_t>(height_));
    if (height_ == 0) return seam;
    seam[height_ - 1] = lastRowColumn;
    for (int y = height_ - 1; y > 0; --y) seam[y - 1] = cells_[index(seam[y], y)].backColumn;
    return seam;
}

int SeamCarver::seamEnd() {
    if (!energyValid_) computeEnergy();
    computeCosts();
    return cheapestEnd();
}

void SeamCarver::carve() {
    if (width_ == 0) return;
    const int end = seamEnd();
    const std::vector<int> seam = seamFrom(end);
    const size_t bpp = static_cast<size_t>(bytesPerPixel_);
    const size_t oldWidth = static_cast<size_t>(width_);
    const size_t rowBytes = oldWidth * bpp;
    const size_t newRowBytes = rowBytes - bpp;
    uint8_t* data = pixels_.data();
    uint16_t* energy = energy_.data();
    // Row y moves left by y pixels before its seam column and by y + 1 after
    // it, so the rows stay gap-free at the new width; the energies move
    // with their pixels.
    for (int y = 0; y < height_; ++y) {
        const size_t column = static_cast<size_t>(seam[y]);
        const uint8_t* from = data + rowBytes * y;
        uint8_t* to = data + newRowBytes * y;
        std::memmove(to, from, column * bpp);
        std::memmove(to + column * bpp, from + (column + 1) * bpp, rowBytes - (column + 1) * bpp);
        const uint16_t* energyFrom = energy + oldWidth * y;
        uint16_t* energyTo = energy + (oldWidth - 1) * y;
        std::memmove(energyTo, energyFrom, column * sizeof(uint16_t));
        std::memmove(energyTo + column, energyFrom + column + 1, (oldWidth - column - 1) * sizeof(uint16_t));
    }
    --width_;
    pixels_.resize(newRowBytes * height_);
    if (width_ > 0) refreshEnergyAround(seam);
}

void SeamCarver::highlightSeam(int lastRowColumn) {
    if (lastRowColumn < 0 || lastRowColumn >= width_ || height_ == 0) return;
    if (!energyValid_) computeEnergy();
    computeCosts();
    const std::vector<int> seam = seamFrom(lastRowColumn);
    for (int y = 0; y < height_; ++y) highlightPixel(seam[y], y);
}

void SeamCarver::highlightPixel(int column, int row) {
    if (column < 0 || column >= width_ || row < 0 || row >= height_) return;
    pixels_[index(column, row) * bytesPerPixel_] = 255;
    // The neighbours' energies change with it.
    energyValid_ = false;
}

AutoVideoSample SeamCarver::toSample(int32_t sampleType) const {
    return VideoSample::create(pixels_.data(), pixelBytes(), sampleType, nullptr, width_, height_);
}

}  // namespace QVLib
