// brelo-prep on the hostile pictures that fuzzing found, and a few made by
// hand for WebP and TIFF (kept with the fuzz
// seeds, fuzz/corpus/image_conversion/): each ends with its exit status and
// one line of reason, well within the time and memory any picture may take,
// and the valid top-down BMP among them converts like the same picture
// stored bottom-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "brelo_process.h"

namespace {

using namespace brelo_test;

const std::string hostile = std::string(BRELO_SOURCE_DIR) + "/fuzz/corpus/image_conversion/";

// Safety bounds for any picture within the limits, checked generously.
constexpr long maxRssKiB = 256 * 1024;
constexpr double maxCpuSeconds = 2.0;

class PrepHostileImages : public ::testing::Test {
protected:
    void SetUp() override { dir = makeTempDir("prep_hostile"); }
    void TearDown() override { removeTree(dir); }

    childOutcome convert(const std::string& image, const std::string& output) {
        childOptions options;
        options.program = BRELO_PREP_EXECUTABLE;
        options.argv0 = "brelo-prep";
        options.args = {image, output};
        return runBrelo(dir, options);
    }

    std::string dir;
};

TEST_F(PrepHostileImages, EachEndsWithItsStatusAndReasonWithinBounds) {
    const struct {
        const char* file;
        int status;
        const char* reason;  // after the file's path
    } rows[] = {
        {"jpeg-huffman-table-257-codes.jpg", 3,
         "is not a valid JPEG image (a Huffman table holds more codes than it can)."},
        {"jpeg-pair-1-overflowing-table.jpg", 3,
         "is not a valid JPEG image (a component uses a quantisation table the file never defines)."},
        {"jpeg-pair-2-undefined-table.jpg", 3, "is not a valid JPEG image (inconsistent progressive scans)."},
        {"jpeg-progressive-100-empty-scans.jpg", 4,
         "is too large to decode: a progressive JPEG of this size is decoded whole, in 287 MiB (at most 192 MiB)."},
        {"jpeg-header-only-16384x3051.jpg", 3, "is truncated."},
        {"jpeg-arithmetic-progressive-50-empty-scans.jpg", 4,
         "is too large to decode: an arithmetic-coded JPEG of 47513600 pixels (at most 16777216)."},
        {"png-chunk-length-2GiB.png", 3, "is not a valid PNG image (bad row filter)."},
        {"webp-truncated.webp", 3, "is truncated."},
        {"webp-animation-without-frames.webp", 3,
         "is not a valid WebP image (an animation; only still pictures are read)."},
        {"tiff-strip-offset-past-end.tif", 3, "is truncated."},
        {"tiff-a-billion-strips.tif", 3, "is not a valid TIFF image (a strip or tile table larger than the file)."},
        {"ppm-width-overflows-int.ppm", 4,
         "is too large: 4294967297 x 1 pixels (at most 16384 on a side and 50000000 pixels)."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string image = hostile + r.file;
        childOutcome outcome = convert(image, "out.txt");
        ASSERT_TRUE(outcome.exited) << "signal " << outcome.status;
        EXPECT_EQ(outcome.status, r.status);
        EXPECT_EQ(outcome.err, "Error: " + image + " " + r.reason + "\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_TRUE(listing(dir).empty()) << "an output was left";
        EXPECT_LT(outcome.peakRssKiB, maxRssKiB);
        EXPECT_LT(outcome.cpuSeconds, maxCpuSeconds);
    }
}

TEST_F(PrepHostileImages, TopDownBmpConvertsAsTheSamePictureStoredBottomUp) {
    const std::string topDown = contents(hostile + "bmp-top-down-valid.bmp");
    ASSERT_GE(topDown.size(), 54u);
    auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(topDown[at])) | uint32_t(uint8_t(topDown[at + 1])) << 8 |
               uint32_t(uint8_t(topDown[at + 2])) << 16 | uint32_t(uint8_t(topDown[at + 3])) << 24;
    };
    const uint32_t offset = le32(10), width = le32(18), bits = uint16_t(le32(28));
    const int32_t height = int32_t(le32(22));
    ASSERT_LT(height, 0) << "the fixture is stored top-down";
    const size_t stride = (size_t(width) * bits + 31) / 32 * 4, rows = size_t(-height);
    ASSERT_GE(topDown.size(), offset + stride * rows);

    // The same header with a positive height, the rows in reverse order.
    std::string bottomUp = topDown.substr(0, offset);
    const uint32_t positive = uint32_t(-height);
    for (int i = 0; i < 4; ++i) bottomUp[22 + i] = char(positive >> (8 * i));
    for (size_t r = rows; r-- > 0;) bottomUp += topDown.substr(offset + r * stride, stride);
    writeFile(dir + "/bottom-up.bmp", bottomUp);

    childOutcome first = convert(hostile + "bmp-top-down-valid.bmp", "top-down.txt");
    ASSERT_EQ(first.status, 0) << first.err;
    childOutcome second = convert(dir + "/bottom-up.bmp", "bottom-up.txt");
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string converted = contents(dir + "/top-down.txt");
    EXPECT_EQ(std::count(converted.begin(), converted.end(), ' ') + 1, 196608);
    EXPECT_EQ(converted, contents(dir + "/bottom-up.txt"));
    EXPECT_LT(first.peakRssKiB, maxRssKiB);
}

}  // namespace
