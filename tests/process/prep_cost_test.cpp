// brelo-prep on the pictures that cost it most (costly_pictures.h): noise,
// which no coding shrinks, of every format and coding, as large as the
// limits let it be and a little larger, PNGs whose rows inflate to as much
// as they may from the fewest bytes, and files of more empty structures
// than a file may hold; WebP and TIFF as large as they may be decoded
// whole, by strip or by tile. Each converts, or is refused with status 4 and the
// limit docs/robustness.md states, within 2 s of CPU and 256 MiB, from a file and
// through a pipe alike. The pictures are drawn here, one at a time, and
// removed after use: together they are gigabytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "brelo_process.h"
#include "costly_pictures.h"

namespace {

using namespace brelo_test;

constexpr long maxRssKiB = 256 * 1024;
constexpr double maxCpuSeconds = 2.0;

// The limits of docs/robustness.md.
constexpr long long MiB = 1 << 20;
constexpr long long maxPngBytes = 80 * MiB, maxJpegBytes = 48 * MiB, maxProgressiveJpegBytes = 32 * MiB,
                    maxArithmeticJpegBytes = 6 * MiB, maxGifBytes = 64 * MiB, maxPngDecodedBytes = 160 * MiB,
                    maxArithmeticPixels = 16777216, maxStructures = 1000000, maxWebpBytes = 48 * MiB,
                    maxTiffBytes = 160 * MiB, maxWholePictureBytes = 192 * MiB;

struct costCase {
    std::string kind;  // a noise kind, or with width 0 an empty-structure kind
    int width, height;
    bool piped;  // also through standard input
};

std::ostream& operator<<(std::ostream& out, const costCase& c) { return out << c.kind; }

// Near each format's caps from below (noise of these sizes was measured to
// fall 2 to 5% short of them) and from above; the expected outcome follows
// from the file's size by the rules, so a coder that writes a little more
// or less still meets them.
const costCase cases[] = {
    {"jpeg-huffman-baseline-444.jpg", 16384, 724, false},
    {"jpeg-huffman-baseline-444.jpg", 16384, 800, false},
    {"jpeg-huffman-baseline-420.jpg", 16384, 1504, false},
    {"jpeg-huffman-baseline-grey.jpg", 16384, 1884, false},
    {"jpeg-huffman-baseline-cmyk.jpg", 16384, 468, false},
    {"jpeg-huffman-progressive-444.jpg", 16384, 670, false},
    {"jpeg-huffman-progressive-420.jpg", 16384, 1395, true},
    {"jpeg-huffman-progressive-420.jpg", 16384, 1500, false},
    {"jpeg-huffman-progressive-420-flat.jpg", 16384, 3051, false},
    {"jpeg-arithmetic-baseline-444.jpg", 16384, 120, false},
    {"jpeg-arithmetic-baseline-420.jpg", 16384, 257, false},
    {"jpeg-arithmetic-baseline-420.jpg", 16384, 300, false},
    {"jpeg-arithmetic-progressive-444.jpg", 16384, 120, false},
    {"jpeg-arithmetic-progressive-420.jpg", 16384, 257, false},
    {"jpeg-arithmetic-progressive-444-flat.jpg", 4096, 4096, false},
    {"jpeg-arithmetic-progressive-444-flat.jpg", 4097, 4096, false},
    {"png-grey-8.png", 16384, 3051, false},
    {"png-palette-8.png", 16384, 3051, false},
    {"png-rgb-8.png", 16384, 1655, false},
    {"png-rgba-8.png", 16384, 1241, false},
    {"png-rgba-16.png", 16384, 620, false},
    {"png-rgb-8-interlaced.png", 16384, 1655, true},
    {"png-rgb-8-interlaced.png", 16384, 1800, false},
    {"png-grey-alpha-16-interlaced.png", 16384, 1241, false},
    {"png-rgba-16-interlaced.png", 16384, 620, false},
    // Samples of 0 or 1, Paeth rows, coded Huffman-only: some 1.4 bits a
    // byte, so the rows, not the file, reach their cap (at 1279 and 1280
    // rows from below and above); one grey takes fewer bytes still.
    {"png-rgba-16-zero-or-one-huffman.png", 16384, 1279, false},
    {"png-rgba-16-zero-or-one-huffman.png", 16384, 1280, false},
    {"png-rgba-16-zero-or-one-huffman-interlaced.png", 16384, 1279, true},
    {"png-rgba-16-zero-or-one-huffman-interlaced.png", 16384, 3051, false},
    {"png-rgba-16-flat-interlaced.png", 16384, 3051, false},
    {"png-rgba-8-zero-or-one-huffman-interlaced.png", 16384, 2559, false},
    {"png-rgb-8-zero-or-one-huffman-interlaced.png", 16384, 3051, false},
    {"gif.gif", 16384, 2890, false},
    {"gif-interlaced.gif", 16384, 2890, true},
    {"gif.gif", 16384, 3051, false},
    {"bmp-24.bmp", 16384, 3051, true},
    {"bmp-32.bmp", 16384, 3051, false},
    {"ppm-8.ppm", 16384, 3051, true},
    {"ppm-16.ppm", 16384, 3051, false},
    {"ppm-max-1000.ppm", 16384, 3051, false},
    // Lossy noise of the largest width fits VP8's first partition up to
    // about 900 rows; one grey fits at the largest size. Lossless noise
    // reaches the cap on bytes, one grey the budget for decoding whole.
    {"webp-lossy.webp", 16383, 880, false},
    {"webp-lossy-flat.webp", 16383, 3051, true},
    {"webp-lossless.webp", 16383, 990, true},
    {"webp-lossless.webp", 16383, 1100, false},
    {"webp-lossless-flat.webp", 16383, 1755, false},
    {"webp-lossless-flat.webp", 16383, 3051, false},
    // LZW expands noise; strips of a row and tiles of 16 are the most
    // structures a picture has; a flat strip decodes whole.
    {"tiff-rgb-uncompressed-one-row-strips.tif", 16384, 3051, true},
    {"tiff-rgb-lzw.tif", 16384, 2400, true},
    {"tiff-rgb-lzw.tif", 16384, 2600, false},
    {"tiff-rgb-deflate-one-row-strips.tif", 16384, 3051, false},
    {"tiff-rgba-lzw-16-tiles.tif", 16384, 1800, false},
    {"tiff-rgb-lzw-flat.tif", 16384, 3051, false},
    {"tiff-rgba-deflate-flat-one-strip.tif", 16384, 1500, false},
    {"tiff-rgba-deflate-one-strip.tif", 16384, 1500, false},
    {"tiff-rgba-deflate-flat-one-strip.tif", 16384, 2900, false},
    {"png-unknown-chunks.png", 0, 0, false},
    {"png-empty-idat-chunks.png", 0, 0, false},
    {"jpeg-comments.jpg", 0, 0, true},
    {"jpeg-huffman-tables.jpg", 0, 0, false},
    {"gif-comments.gif", 0, 0, false},
    {"gif-sub-blocks.gif", 0, 0, false},
    {"pgm-comments.pgm", 0, 0, false},
    {"webp-unknown-chunks.webp", 0, 0, true},
};

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// What a PNG's rows inflate to: a filter byte and the samples of each row,
// of each of the seven Adam7 passes when interlaced.
long long pngDecodedBytes(const costCase& c) {
    const std::string& k = c.kind;
    const int channels = has(k, "rgba") ? 4 : has(k, "grey-alpha") ? 2 : has(k, "rgb") ? 3 : 1;
    const long long sampleBytes = has(k, "-16") ? 2 : 1;
    auto rows = [&](long long across, long long down) {
        return across > 0 && down > 0 ? down * (1 + across * channels * sampleBytes) : 0;
    };
    if (!has(k, "interlaced")) return rows(c.width, c.height);
    const int firstColumn[] = {0, 4, 0, 2, 0, 1, 0}, firstRow[] = {0, 0, 4, 0, 2, 0, 1};
    const int columnStep[] = {8, 8, 4, 4, 2, 2, 1}, rowStep[] = {8, 8, 8, 4, 4, 2, 2};
    long long total = 0;
    for (int pass = 0; pass < 7; ++pass)
        total += rows((c.width - firstColumn[pass] + columnStep[pass] - 1) / columnStep[pass],
                      (c.height - firstRow[pass] + rowStep[pass] - 1) / rowStep[pass]);
    return total;
}

// The reason after the file's name when the rules refuse it, else empty.
std::string refusal(const costCase& c, long long bytes) {
    const std::string& k = c.kind;
    if (c.width == 0) {
        const char* what = has(k, "png") || has(k, "webp") ? "chunks"
                           : has(k, "jpeg")                ? "marker segments"
                           : has(k, "gif")                 ? "blocks"
                                                           : "comment lines";
        return "is too large to decode: more than " + std::to_string(maxStructures) + " " + what + ".";
    }
    const long long pixels = (long long)c.width * c.height;
    auto over = [&](const char* what, long long cap) {
        return bytes > cap
                   ? "is too large to decode: " + std::string(what) + " of more than " + std::to_string(cap) + " bytes."
                   : "";
    };
    if (has(k, "arithmetic") && pixels > maxArithmeticPixels)
        return "is too large to decode: an arithmetic-coded JPEG of " + std::to_string(pixels) + " pixels (at most " +
               std::to_string(maxArithmeticPixels) + ").";
    if (has(k, "arithmetic")) return over("an arithmetic-coded JPEG", maxArithmeticJpegBytes);
    if (has(k, "progressive")) return over("a progressive JPEG", maxProgressiveJpegBytes);
    if (has(k, "jpeg")) return over("a JPEG", maxJpegBytes);
    if (has(k, "png") && pngDecodedBytes(c) > maxPngDecodedBytes)
        return "is too large to decode: a PNG that decodes to " + std::to_string(pngDecodedBytes(c)) +
               " bytes (at most " + std::to_string(maxPngDecodedBytes) + ").";
    if (has(k, "png")) return over("a PNG", maxPngBytes);
    if (has(k, "gif")) return over("a GIF", maxGifBytes);
    auto whole = [&](const char* what, long long need) {
        auto mib = [](long long n) { return std::to_string((n + MiB - 1) / MiB); };
        return "is too large to decode: " + std::string(what) + " of this size is decoded whole, in " + mib(need) +
               " MiB (at most " + mib(maxWholePictureBytes) + " MiB).";
    };
    // Decoded whole with, when lossless, 4 bytes a pixel of libwebp's own.
    const long long webpWhole = pixels * (3 + (has(k, "lossless") ? 4 : 0));
    if (has(k, "webp") && webpWhole > maxWholePictureBytes) return whole("a WebP", webpWhole);
    if (has(k, "webp")) return over("a WebP", maxWebpBytes);
    // A strip as RGBA, as decoded and as stored (about the whole file).
    const long long stripWhole = pixels * (4 + (has(k, "rgba") ? 4 : 3)) + bytes;
    if (has(k, "one-strip") && stripWhole > maxWholePictureBytes) return whole("a TIFF strip", stripWhole);
    if (has(k, "tif")) return over("a TIFF", maxTiffBytes);
    return "";
}

class PrepCost : public ::testing::TestWithParam<costCase> {
protected:
    void SetUp() override { dir = makeTempDir("prep_cost"); }
    void TearDown() override { removeTree(dir); }

    childOutcome convert(const std::string& image, const std::string& path) {
        childOptions options;
        options.program = BRELO_PREP_EXECUTABLE;
        options.argv0 = "brelo-prep";
        options.args = {image, "out.txt"};
        if (image == "-")
            options.standardInput = [path](int fd) {
                FILE* f = std::fopen(path.c_str(), "rb");
                if (!f) return;
                std::vector<char> block(1 << 16);
                for (size_t n; (n = std::fread(block.data(), 1, block.size(), f)) > 0;)
                    if (!vetra::detail::writeAll(fd, block.data(), n)) break;
                std::fclose(f);
            };
        return runBrelo(dir, options);
    }

    std::string dir;
};

TEST_P(PrepCost, ConvertsOrIsRefusedByTheRulesWithinTheBounds) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the bounds are the plain build's; the sanitizers take several times its time and memory";
#endif
    const costCase& c = GetParam();
    const std::string path = dir + "/" + c.kind;
    if (c.width == 0)
        ASSERT_TRUE(prep::writeEmptyStructures(path, c.kind, maxStructures + 1));
    else
        ASSERT_TRUE(prep::writeNoisePicture(path, c.kind, c.width, c.height));
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const std::string reason = refusal(c, info.st_size);

    for (bool piped : {false, true}) {
        if (piped && !c.piped) continue;
        SCOPED_TRACE(piped ? "through a pipe" : "from a file");
        childOutcome outcome = convert(piped ? "-" : path, path);
        std::printf("%-48s %5d x %-5d %10lld bytes %-5s status %d, %.2f s, %ld MiB\n", c.kind.c_str(), c.width,
                    c.height, (long long)info.st_size, piped ? "pipe" : "file", outcome.status, outcome.cpuSeconds,
                    outcome.peakRssKiB / 1024);
        ASSERT_TRUE(outcome.exited) << "signal " << outcome.status;
        if (reason.empty()) {
            EXPECT_EQ(outcome.status, 0) << outcome.err;
        } else {
            EXPECT_EQ(outcome.status, 4);
            EXPECT_EQ(outcome.err, "Error: " + (piped ? std::string("standard input") : path) + " " + reason + "\n");
        }
        EXPECT_LT(outcome.cpuSeconds, maxCpuSeconds);
        EXPECT_LT(outcome.peakRssKiB, maxRssKiB);
    }
}

INSTANTIATE_TEST_SUITE_P(CostliestPictures, PrepCost, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<costCase>& info) {
                             std::string name = std::to_string(info.index) + "_";
                             for (char ch : info.param.kind) name += std::isalnum((unsigned char)ch) ? ch : '_';
                             return name;
                         });

}  // namespace
