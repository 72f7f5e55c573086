#include "media/SeamCarving/SeamCarver.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace {

using QVLib::SeamCarver;
using QVLib::VideoSample;

std::vector<uint8_t> noise(size_t bytes, unsigned seed) {
    std::vector<uint8_t> out(bytes);
    std::mt19937 random(seed);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    return out;
}

// Each size is carved down to nothing, with a highlight before every step,
// from a source whose rows are padded: under AddressSanitizer any read or
// write outside the copy or the source shows up here.
TEST(SeamCarver, EverySizeCarvesDownToNothingInsideThePicture) {
    struct Size {
        int width;
        int height;
        int bytesPerPixel;
    };
    const Size sizes[] = {{0, 0, 1}, {0, 5, 3}, {5, 0, 4}, {1, 1, 1},  {1, 7, 3},   {7, 1, 4}, {2, 2, 1},
                          {2, 9, 4}, {3, 3, 3}, {3, 2, 2}, {16, 9, 3}, {31, 17, 4}, {64, 3, 1}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + "x" +
                     std::to_string(size.bytesPerPixel));
        const int stride = size.width * size.bytesPerPixel + 3;
        // Exactly as many bytes as the rows need: the last row has no padding.
        const size_t sourceBytes = size.height == 0 ? 0
                                                    : static_cast<size_t>(stride) * (size.height - 1) +
                                                          size.width * size.bytesPerPixel;
        std::vector<uint8_t> source =
            noise(sourceBytes, static_cast<unsigned>(size.width * 131 + size.height));
        SeamCarver carver(size.width, size.height, stride, size.bytesPerPixel,
                          sourceBytes == 0 ? nullptr : source.data());
        for (int step = 1; step <= size.width; ++step) {
            const int end = carver.seamEnd();
            ASSERT_GE(end, 0);
            ASSERT_LT(end, carver.width());
            carver.highlightSeam(end);
            carver.carve();
            ASSERT_EQ(carver.width(), size.width - step);
            ASSERT_EQ(carver.pixelBytes(),
                      static_cast<size_t>(carver.width()) * size.height * size.bytesPerPixel);
        }
        EXPECT_EQ(carver.width(), 0);
        carver.carve();  // nothing left to take
        EXPECT_EQ(carver.width(), 0);
        EXPECT_EQ(carver.seamEnd(), 0);
        carver.highlightSeam(0);
        carver.highlightPixel(0, 0);
        EXPECT_EQ(carver.height(), size.height);
    }
}

TEST(SeamCarver, RefusesSizesItCannotHold) {
    const uint8_t pixel[4] = {};
    EXPECT_THROW(SeamCarver(-1, 1, 4, 1, pixel), std::invalid_argument);
    EXPECT_THROW(SeamCarver(1, -1, 4, 1, pixel), std::invalid_argument);
    EXPECT_THROW(SeamCarver(1, 1, 4, 0, pixel), std::invalid_argument);
    EXPECT_THROW(SeamCarver(1, 1, 4, 5, pixel), std::invalid_argument);
    EXPECT_THROW(SeamCarver(2, 1, 1, 1, pixel), std::invalid_argument);  // stride shorter than a row
    EXPECT_THROW(SeamCarver(1, 1, 1, 1, nullptr), std::invalid_argument);
    EXPECT_THROW(SeamCarver(SeamCarver::kMaxWidth + 1, 0, 0, 1, nullptr), std::invalid_argument);
    EXPECT_THROW(SeamCarver(0, SeamCarver::kMaxHeight + 1, 0, 1, nullptr), std::invalid_argument);
}

TEST(SeamCarver, EnergyIsTheGradientInsideAndTheBorderValueAround) {
    // 4 x 3 gray, one channel: only (1,1) and (2,1) are inner pixels.
    const uint8_t gray[] = {0, 10, 20, 30,  //
                            5, 50, 7,  9,   //
                            1, 2,  3,  4};
    SeamCarver carver(4, 3, 4, 1, gray);
    carver.seamEnd();
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(carver.energyAt(x, 0), SeamCarver::kBorderEnergy);
        EXPECT_EQ(carver.energyAt(x, 2), SeamCarver::kBorderEnergy);
    }
    EXPECT_EQ(carver.energyAt(0, 1), SeamCarver::kBorderEnergy);
    EXPECT_EQ(carver.energyAt(3, 1), SeamCarver::kBorderEnergy);
    // (50-5)^2 + (50-7)^2 + (50-10)^2 + (50-2)^2 = 7778, root 88.19
    EXPECT_EQ(carver.energyAt(1, 1), 88);
    // (7-50)^2 + (7-9)^2 + (7-20)^2 + (7-3)^2 = 2038, root 45.14
    EXPECT_EQ(carver.energyAt(2, 1), 45);

    // Two rows or fewer: no inner pixel at all.
    const uint8_t two[] = {0, 255, 0, 255, 0, 255};
    SeamCarver flat(3, 2, 3, 1, two);
    flat.seamEnd();
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 2; ++y) EXPECT_EQ(flat.energyAt(x, y), SeamCarver::kBorderEnergy);
}

// After each step only the energies beside the seam are computed again;
// they must equal a computation over the whole narrower picture.
TEST(SeamCarver, EnergiesKeptAcrossStepsEqualAFreshComputation) {
    for (const int bytesPerPixel : {1, 3, 4}) {
        const int width = 48;
        const int height = 27;
        const std::vector<uint8_t> source = noise(static_cast<size_t>(width) * height * bytesPerPixel, 11);
        SeamCarver carver(width, height, width * bytesPerPixel, bytesPerPixel, source.data());
        for (int step = 0; step < 40; ++step) {
            carver.carve();
            carver.seamEnd();
            SeamCarver fresh(carver.width(), height, carver.width() * bytesPerPixel, bytesPerPixel,
                             carver.pixels());
            fresh.seamEnd();
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < carver.width(); ++x)
                    ASSERT_EQ(carver.energyAt(x, y), fresh.energyAt(x, y))
                        << "step " << step << " at " << x << "," << y << " bpp " << bytesPerPixel;
        }
    }
}

TEST(SeamCarver, TheCheapestPathGoesAndOnlyItsPixelsGo) {
    // 5 x 4 gray: a flat column 2 in a busy picture is the cheapest path.
    // The last row is all border, so columns 1 to 3 end equally cheap there
    // (each reaches column 2 above): the first of them ends the seam.
    std::vector<uint8_t> gray = {0,   200, 100, 0,   200,  //
                                 200, 0,   100, 200, 0,    //
                                 0,   200, 100, 0,   200,  //
                                 200, 0,   100, 200, 0};
    SeamCarver carver(5, 4, 5, 1, gray.data());
    EXPECT_EQ(carver.seamEnd(), 1);
    carver.carve();
    ASSERT_EQ(carver.width(), 4);
    const std::vector<uint8_t> expected = {0, 200, 0, 200, 200, 0, 200, 0, 0, 200, 0, 200, 200, 100, 200, 0};
    EXPECT_EQ(std::vector<uint8_t>(carver.pixels(), carver.pixels() + carver.pixelBytes()), expected);

    // A highlighted path marks one pixel per row in the first channel only.
    std::vector<uint8_t> rgb(5 * 4 * 3, 7);
    SeamCarver colour(5, 4, 15, 3, rgb.data());
    colour.highlightSeam(colour.seamEnd());
    int marked = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const uint8_t* p = colour.pixels() + (y * 5 + x) * 3;
            marked += p[0] == 255;
            EXPECT_EQ(p[1], 7);
            EXPECT_EQ(p[2], 7);
        }
    EXPECT_EQ(marked, 4);
}

TEST(SeamCarver, OneRowPictureLosesTheCheapestColumn) {
    const uint8_t row[] = {1, 2, 3};
    SeamCarver carver(3, 1, 3, 1, row);
    // Every energy is the border's: the first column is the cheapest.
    EXPECT_EQ(carver.seamEnd(), 0);
    carver.carve();
    EXPECT_EQ(std::vector<uint8_t>(carver.pixels(), carver.pixels() + 2), (std::vector<uint8_t>{2, 3}));
}

TEST(SeamCarver, SampleIsNarrowerByTheStepsAndAsHigh) {
    const std::vector<uint8_t> rgb = noise(40 * 30 * 3, 5);
    SeamCarver carver(40, 30, 120, 3, rgb.data());
    for (int i = 0; i < 7; ++i) carver.carve();
    const auto sample = carver.toSample(VideoSample::kRgb24);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->getWidth(), 33);
    EXPECT_EQ(sample->getHeight(), 30);
    EXPECT_EQ(sample->getSize(), 33u * 30 * 3);
    EXPECT_EQ(sample->getType(), VideoSample::kRgb24);
}

}  // namespace
