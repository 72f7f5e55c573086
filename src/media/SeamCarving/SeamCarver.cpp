#include "media/SeamCarving/SeamCarver.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace QVLib {

SeamCarver::SeamCarver(int width, int height, int strideBytes, int bytesPerPixel, const uint8_t* source) {
    if (width < 0 || height < 0) throw std::invalid_argument("SeamCarver: negative size");
    if (bytesPerPixel < 1 || bytesPerPixel > 4) throw std::invalid_argument("SeamCarver: bytes per pixel");
    if (width > kMaxWidth) throw std::invalid_argument("SeamCarver: too wide");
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

void SeamCarver::computeEnergy() {
    const int w = width_;
    const int h = height_;
    const int bpp = bytesPerPixel_;
    if (w == 0) return;
    const size_t rowBytes = static_cast<size_t>(w) * bpp;
    for (int y = 0; y < h; ++y) {
        uint16_t* energy = energy_.data() + index(0, y);
        if (y == 0 || y == h - 1) {
            for (int x = 0; x < w; ++x) energy[x] = kBorderEnergy;
            continue;
        }
        energy[0] = kBorderEnergy;
        energy[w - 1] = kBorderEnergy;
        const uint8_t* row = pixels_.data() + rowBytes * y;
        const uint8_t* above = row - rowBytes;
        const uint8_t* below = row + rowBytes;
        for (int x = 1; x < w - 1; ++x) {
            int sum = 0;
            const size_t at = static_cast<size_t>(x) * bpp;
            for (int k = 0; k < bpp; ++k) {
                const int p = row[at + k];
                const int left = p - row[at + k - bpp];
                const int right = p - row[at + k + bpp];
                const int up = p - above[at + k];
                const int down = p - below[at + k];
                sum += left * left + right * right + up * up + down * down;
            }
            energy[x] = static_cast<uint16_t>(std::sqrt(static_cast<double>(sum)));
        }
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
    computeEnergy();
    computeCosts();
    return cheapestEnd();
}

void SeamCarver::carve() {
    if (width_ == 0) return;
    const int end = seamEnd();
    const std::vector<int> seam = seamFrom(end);
    const size_t bpp = static_cast<size_t>(bytesPerPixel_);
    const size_t rowBytes = static_cast<size_t>(width_) * bpp;
    const size_t newRowBytes = rowBytes - bpp;
    uint8_t* data = pixels_.data();
    // Row y moves left by y pixels before its seam column and by y + 1 after
    // it, so the rows stay gap-free at the new width.
    for (int y = 0; y < height_; ++y) {
        const size_t column = static_cast<size_t>(seam[y]);
        const uint8_t* from = data + rowBytes * y;
        uint8_t* to = data + newRowBytes * y;
        std::memmove(to, from, column * bpp);
        std::memmove(to + column * bpp, from + (column + 1) * bpp, rowBytes - (column + 1) * bpp);
    }
    --width_;
    pixels_.resize(newRowBytes * height_);
}

void SeamCarver::highlightSeam(int lastRowColumn) {
    if (lastRowColumn < 0 || lastRowColumn >= width_ || height_ == 0) return;
    computeEnergy();
    computeCosts();
    const std::vector<int> seam = seamFrom(lastRowColumn);
    for (int y = 0; y < height_; ++y) highlightPixel(seam[y], y);
}

void SeamCarver::highlightPixel(int column, int row) {
    if (column < 0 || column >= width_ || row < 0 || row >= height_) return;
    pixels_[index(column, row) * bytesPerPixel_] = 255;
}

AutoVideoSample SeamCarver::toSample(int32_t sampleType) const {
    return VideoSample::create(pixels_.data(), pixelBytes(), sampleType, nullptr, width_, height_);
}

}  // namespace QVLib
