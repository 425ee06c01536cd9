// brelo-prep's library: decoding of each format, colour handling, resizing,
// scaling and the command line's options. The executable's runs are in
// prep_executable_test.cpp; the pictures are made in prep_test_pictures.h.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "convert.h"
#include "decode_image.h"
#include "prep_options.h"
#include "resize.h"
#include "scale_values.h"

#include "prep_test_pictures.h"

namespace {

using namespace prepPictures;

// ------------------------------------------------------------- decoding --

struct formatCase {
    std::string name;
    bytes file;
    int width, height, channels;
    bytes pixels;
    int tolerance;
};

std::vector<formatCase> formatCases() {
    std::vector<formatCase> cases;
    for (int c = 1; c <= 4; ++c)
        cases.push_back({"png with " + std::to_string(c) + " channels", png(5, 3, c, distinct(5, 3, c)), 5, 3, c,
                         distinct(5, 3, c), 0});
    bytes indices = indexPattern(5, 3, 0);
    cases.push_back(
        {"palette png", palettePng(5, 3, fourColours, indices), 5, 3, 3, expandPalette(indices, fourColours), 0});
    cases.push_back({"palette png with alpha", palettePng(5, 3, fourColours, indices, {255, 0, 128}), 5, 3, 4,
                     expandPalette(indices, fourColours, {255, 0, 128}), 0});
    cases.push_back({"bmp", bmp(5, 3, 3, distinct(5, 3, 3)), 5, 3, 3, distinct(5, 3, 3), 0});
    cases.push_back({"pgm", pnm(5, 3, 1, distinct(5, 3, 1)), 5, 3, 1, distinct(5, 3, 1), 0});
    cases.push_back({"ppm", pnm(5, 3, 3, distinct(5, 3, 3)), 5, 3, 3, distinct(5, 3, 3), 0});
    cases.push_back({"16-bit ppm", pnm(5, 3, 3, distinct(5, 3, 3), 65535), 5, 3, 3, distinct(5, 3, 3), 0});
    cases.push_back({"gif", gif(5, 3, fourColours, {indices}), 5, 3, 4, expandPalette(indices, fourColours, {255}), 0});
    cases.push_back({"gif with a transparent colour", gif(5, 3, fourColours, {indices}, 2), 5, 3, 4,
                     expandPalette(indices, fourColours, {}, 2), 0});
    cases.push_back({"first frame of a two-frame gif", gif(5, 3, fourColours, {indices, indexPattern(5, 3, 1)}), 5, 3,
                     4, expandPalette(indices, fourColours, {255}), 0});
    // 24 x 240 pixels: the GIF's codes span several sub-blocks and clear codes.
    bytes tall = indexPattern(24, 240, 3);
    cases.push_back(
        {"larger gif", gif(24, 240, fourColours, {tall}), 24, 240, 4, expandPalette(tall, fourColours, {255}), 0});
    // JPEG is lossy; a smooth picture comes back close.
    bytes smooth = pattern(16, 16, 3, [](int x, int y, int k) { return 60 + 4 * x + 3 * y + 40 * k; });
    cases.push_back({"jpeg", jpeg(16, 16, 3, smooth), 16, 16, 3, smooth, 6});
    return cases;
}

TEST(PrepDecode, EachFormatGivesItsPixels) {
    for (const formatCase& c : formatCases()) {
        SCOPED_TRACE(c.name);
        prep::decodeOutcome outcome = prep::decodeImageBytes(c.file, "test.img");
        ASSERT_EQ(outcome.status, prep::decodeStatus::ok) << outcome.message;
        ASSERT_EQ(outcome.image.width, c.width);
        ASSERT_EQ(outcome.image.height, c.height);
        ASSERT_EQ(outcome.image.channels, c.channels);
        const unsigned char* got = outcome.image.pixels.get();
        int worst = 0;
        for (size_t i = 0; i < c.pixels.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(c.pixels[i])));
        EXPECT_LE(worst, c.tolerance);
    }
}

struct decodeErrorCase {
    std::string name;
    bytes file;
    prep::decodeStatus status;
    std::string message;
};

std::vector<decodeErrorCase> decodeErrorCases() {
    bytes rgb = distinct(40, 30, 3);
    bytes indices = indexPattern(40, 30, 0);
    bytes badColourType = pngSignature;
    pngChunk(badColourType, "IHDR", ihdr(4, 4, 8, 7));
    std::string text = "1 2 3 not an image\n";
    std::string hugePnm = "P6\n10000 10000\n255\n";
    std::string asciiPnm = "P3\n1 1\n255\n1 2 3\n";
    std::string emptyPgm = "P5\n0 3\n255\n";
    return {
        {"empty", {}, prep::decodeStatus::undecodable, "test.img is empty."},
        {"text", bytes(text.begin(), text.end()), prep::decodeStatus::undecodable,
         "test.img is not a PNG, JPEG, BMP, GIF, PNM, WebP or TIFF image."},
        {"bad png header", badColourType, prep::decodeStatus::undecodable,
         "test.img is not a valid PNG image (bad colour type)."},
        {"text pnm", bytes(asciiPnm.begin(), asciiPnm.end()), prep::decodeStatus::undecodable,
         "test.img is a text or bitmap PNM; only binary PGM and PPM (P5, P6) are read."},
        {"png signature only", pngSignature, prep::decodeStatus::undecodable, "test.img is truncated."},
        {"truncated png", cut(png(40, 30, 3, rgb), png(40, 30, 3, rgb).size() / 2), prep::decodeStatus::undecodable,
         "test.img is truncated."},
        {"truncated jpeg", cut(jpeg(40, 30, 3, rgb), jpeg(40, 30, 3, rgb).size() / 2), prep::decodeStatus::undecodable,
         "test.img is truncated."},
        {"truncated bmp", cut(bmp(40, 30, 3, rgb), 2000), prep::decodeStatus::undecodable, "test.img is truncated."},
        {"truncated ppm", cut(pnm(40, 30, 3, rgb), 2000), prep::decodeStatus::undecodable, "test.img is truncated."},
        {"truncated gif", cut(gif(40, 30, fourColours, {indices}), 300), prep::decodeStatus::undecodable,
         "test.img is truncated."},
        {"png wider than the limit", hugePngHeader(16385, 10), prep::decodeStatus::tooLarge,
         "test.img is too large: 16385 x 10 pixels"},
        {"png taller than the limit", hugePngHeader(10, 20000), prep::decodeStatus::tooLarge,
         "test.img is too large: 10 x 20000 pixels"},
        {"pgm without pixels", bytes(emptyPgm.begin(), emptyPgm.end()), prep::decodeStatus::undecodable,
         "test.img has no pixels (0 x 3)."},
        {"png of too many pixels", hugePngHeader(30000, 30000), prep::decodeStatus::tooLarge,
         "test.img is too large: 30000 x 30000 pixels (at most 16384 on a side and 50000000 pixels)."},
        {"pnm of too many pixels", bytes(hugePnm.begin(), hugePnm.end()), prep::decodeStatus::tooLarge,
         "test.img is too large: 10000 x 10000 pixels"},
    };
}

TEST(PrepDecode, BadImagesFailWithTheirReason) {
    for (const decodeErrorCase& c : decodeErrorCases()) {
        SCOPED_TRACE(c.name);
        prep::decodeOutcome outcome = prep::decodeImageBytes(c.file, "test.img");
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.message.rfind(c.message, 0), 0u) << outcome.message;
        EXPECT_EQ(outcome.image.pixels, nullptr);
    }
}

TEST(PrepDecode, DamagedFilesGiveAnImageOrAReason) {
    // Every format cut short at many lengths, and with a few bytes changed.
    std::mt19937 random(11);
    auto check = [](const bytes& file) {
        prep::decodeOutcome outcome = prep::decodeImageBytes(file, "test.img");
        if (outcome.status == prep::decodeStatus::ok) {
            EXPECT_NE(outcome.image.pixels, nullptr);
            EXPECT_GT(outcome.image.width, 0);
            EXPECT_GT(outcome.image.height, 0);
            EXPECT_TRUE(outcome.image.channels >= 1 && outcome.image.channels <= 4);
        } else {
            EXPECT_EQ(outcome.message.rfind("test.img ", 0), 0u) << outcome.message;
            EXPECT_EQ(outcome.image.pixels, nullptr);
        }
    };
    for (const formatCase& c : formatCases()) {
        SCOPED_TRACE(c.name);
        for (size_t keep = 0; keep < c.file.size(); keep += 1 + c.file.size() / 97) check(cut(c.file, keep));
        for (int trial = 0; trial < 60; ++trial) {
            bytes damaged = c.file;
            for (int n = 0; n < 1 + trial % 4; ++n)
                damaged[random() % damaged.size()] = static_cast<unsigned char>(random());
            check(damaged);
        }
    }
}

TEST(PrepDecode, LimitsAreInclusiveAndAdjustable) {
    prep::imageLimits limits;
    limits.maxSide = 40;
    limits.maxPixels = 1200;
    EXPECT_EQ(prep::decodeImageBytes(png(40, 30, 3, distinct(40, 30, 3)), "x", limits).status, prep::decodeStatus::ok);
    EXPECT_EQ(prep::decodeImageBytes(png(41, 20, 3, distinct(41, 20, 3)), "x", limits).status,
              prep::decodeStatus::tooLarge);
    limits.maxPixels = 1199;
    EXPECT_EQ(prep::decodeImageBytes(png(40, 30, 3, distinct(40, 30, 3)), "x", limits).status,
              prep::decodeStatus::tooLarge);
}

// ------------------------------------------------------ colour handling --

// The 256 x 256 input of a decoded image, as RGB values in 0..255.
std::vector<double> inputOf(const bytes& file, prep::fitMode fit = prep::fitMode::stretch,
                            prep::rgbColour background = {}) {
    prep::decodeOutcome outcome = prep::decodeImageBytes(file, "test.img");
    EXPECT_EQ(outcome.status, prep::decodeStatus::ok) << outcome.message;
    if (outcome.status != prep::decodeStatus::ok) return {};
    return prep::toInputPixels(outcome.image, fit, background);
}

// Every pixel of a 256 x 256 RGB input equals colour (within tolerance).
void expectEverywhere(const std::vector<double>& input, std::vector<double> colour, double tolerance = 1e-9) {
    ASSERT_EQ(input.size(), 256u * 256 * 3);
    double worst = 0;
    for (size_t i = 0; i < input.size(); ++i) worst = std::max(worst, std::abs(input[i] - colour[i % 3]));
    EXPECT_LE(worst, tolerance);
}

TEST(PrepColour, GreyPaletteAndAlphaBecomeRgbOnTheBackground) {
    const prep::rgbColour white{255, 255, 255}, black{0, 0, 0}, teal{0, 128, 128};
    struct row {
        std::string name;
        bytes file;
        prep::rgbColour background;
        std::vector<double> expected;
    } rows[] = {
        {"grey", png(3, 3, 1, uniform(3, 3, {77})), white, {77, 77, 77}},
        {"opaque grey and alpha", png(3, 3, 2, uniform(3, 3, {77, 255})), black, {77, 77, 77}},
        {"transparent grey", png(3, 3, 2, uniform(3, 3, {77, 0})), teal, {0, 128, 128}},
        {"opaque rgba", png(3, 3, 4, uniform(3, 3, {200, 100, 50, 255})), white, {200, 100, 50}},
        {"transparent rgba on white", png(3, 3, 4, uniform(3, 3, {200, 100, 50, 0})), white, {255, 255, 255}},
        {"transparent rgba on teal", png(3, 3, 4, uniform(3, 3, {200, 100, 50, 0})), teal, {0, 128, 128}},
        // alpha 51 is 0.2: 0.2 * colour + 0.8 * background
        {"a fifth opaque on black", png(3, 3, 4, uniform(3, 3, {200, 100, 50, 51})), black, {40, 20, 10}},
        {"a fifth opaque on white", png(3, 3, 4, uniform(3, 3, {200, 100, 50, 51})), white, {244, 224, 214}},
        {"palette", palettePng(2, 2, fourColours, bytes(4, 3)), black, {250, 240, 10}},
        {"palette entry transparent", palettePng(2, 2, fourColours, bytes(4, 1), {255, 0}), teal, {0, 128, 128}},
        {"gif transparent index", gif(2, 2, fourColours, {bytes(4, 2)}, 2), white, {255, 255, 255}},
        {"pgm", pnm(3, 3, 1, uniform(3, 3, {9})), white, {9, 9, 9}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        expectEverywhere(inputOf(r.file, prep::fitMode::stretch, r.background), r.expected);
    }
}

TEST(PrepColour, HalfTransparentEdgesBlendAsIfCompositedFirst) {
    // Columns alternate opaque red and fully transparent green: after halving
    // the width, each output pixel is half red, half background, and none of
    // the hidden green leaks in.
    bytes pixels = pattern(512, 256, 4, [](int x, int, int k) {
        const int red[] = {255, 0, 0, 255}, hidden[] = {0, 255, 0, 0};
        return x % 2 ? hidden[k] : red[k];
    });
    expectEverywhere(inputOf(png(512, 256, 4, pixels), prep::fitMode::stretch, {0, 0, 255}), {127.5, 0, 127.5});
}

TEST(PrepColour, ChannelsStayInRgbOrderChannelsLast) {
    // A 256 x 256 picture passes unchanged: the input is its pixels, row by
    // row, red green blue.
    bytes pixels = distinct(256, 256, 3);
    std::vector<double> input = inputOf(png(256, 256, 3, pixels));
    ASSERT_EQ(input.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(input[i], pixels[i]) << "at " << i;
}

// ------------------------------------------------------------- resizing --

// Resizes a one-channel image held in a vector.
std::vector<double> resized(int w, int h, const std::vector<double>& image, prep::fitMode fit, int outW = 256,
                            int outH = 256) {
    auto rows = [&](int y, double* row) {
        std::copy(image.begin() + size_t(y) * w, image.begin() + size_t(y + 1) * w, row);
    };
    return prep::resizeImage(w, h, 1, rows, prep::chooseWindow(w, h, fit), outW, outH);
}

std::vector<double> image(int w, int h, const std::function<double(int, int)>& value) {
    std::vector<double> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = value(x, y);
    return out;
}

TEST(PrepResize, WindowsOfEachFit) {
    struct row {
        int w, h;
        prep::fitMode fit;
        int x0, xn, y0, yn;
    } rows[] = {
        {768, 256, prep::fitMode::stretch, 0, 768, 0, 256},
        {768, 256, prep::fitMode::crop, 256, 256, 0, 256},
        {100, 300, prep::fitMode::crop, 0, 100, 100, 100},
        {257, 256, prep::fitMode::crop, 0, 256, 0, 256},  // half a pixel off centre, towards the left
        {259, 256, prep::fitMode::crop, 1, 256, 0, 256},
        {64, 64, prep::fitMode::crop, 0, 64, 0, 64},
    };
    for (const row& r : rows) {
        prep::sourceWindow w = prep::chooseWindow(r.w, r.h, r.fit);
        EXPECT_EQ(w.x.start, r.x0);
        EXPECT_EQ(w.x.length, r.xn);
        EXPECT_EQ(w.y.start, r.y0);
        EXPECT_EQ(w.y.length, r.yn);
    }
}

TEST(PrepResize, StretchKeepsAllOfAWideOrTallImageCropKeepsItsMiddle) {
    // Three bands of 256 pixels each, values 10, 20, 30, across a 768 x 256
    // image or down a 256 x 768 one.
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide" : "tall");
        int w = wide ? 768 : 256, h = wide ? 256 : 768;
        auto band = [&](int x, int y) { return 10.0 * (1 + (wide ? x : y) / 256); };
        std::vector<double> source = image(w, h, band);

        // Stretched, 3 source pixels make one: output pixel 85 covers source
        // 255..257 (one of band 1, two of band 2), 170 covers 510..512.
        std::vector<double> stretched = resized(w, h, source, prep::fitMode::stretch);
        for (int i = 0; i < 256; ++i) {
            double expected = i < 85 ? 10 : i == 85 ? 50.0 / 3 : i < 170 ? 20 : i == 170 ? 70.0 / 3 : 30;
            for (int j = 0; j < 256; ++j) {
                double got = wide ? stretched[size_t(j) * 256 + i] : stretched[size_t(i) * 256 + j];
                ASSERT_NEAR(got, expected, 1e-9) << "at " << i << ", " << j;
            }
        }
        // Cropped, only the middle band remains, pixel for pixel.
        for (double v : resized(w, h, source, prep::fitMode::crop)) ASSERT_EQ(v, 20.0);
    }
}

TEST(PrepResize, ShrinkingAveragesTheAreaCovered) {
    // 384 -> 256: each output pixel covers one and a half source pixels.
    // Columns alternate 0 and 255, so outputs go 85, 85, 170, 170, ...
    // ((0 + 255 / 2) / 1.5, (255 / 2 + 0) / 1.5, (255 + 0 / 2) / 1.5, ...).
    std::vector<double> out =
        resized(384, 4, image(384, 4, [](int x, int) { return x % 2 ? 255.0 : 0.0; }), prep::fitMode::stretch, 256, 1);
    for (int i = 0; i < 256; ++i) ASSERT_NEAR(out[i], (i / 2) % 2 ? 170.0 : 85.0, 1e-9) << i;
}

TEST(PrepResize, ShrinkingKeepsTheMeanOfWhatIsKept) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(0, 255);
    const int w = 301, h = 700;
    std::vector<double> source = image(w, h, [&](int, int) { return value(random); });
    auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return sum / v.size();
    };
    EXPECT_NEAR(mean(resized(w, h, source, prep::fitMode::stretch)), mean(source), 1e-9);

    // Cropped: the mean of the centred 301 x 301 square (rows 199 to 499).
    std::vector<double> square(source.begin() + 199 * w, source.begin() + 500 * w);
    EXPECT_NEAR(mean(resized(w, h, source, prep::fitMode::crop)), mean(square), 1e-9);
}

TEST(PrepResize, GrowingInterpolatesBetweenPixelCentres) {
    // Two pixels, 0 and 255, grown to 256 x 256: output pixel i sits at
    // source position c = (i + 0.5) / 128 - 0.5, so it is 255 * c clamped to
    // the two centres.
    std::vector<double> out = resized(2, 1, {0, 255}, prep::fitMode::stretch);
    for (int y = 0; y < 256; y += 85)
        for (int i = 0; i < 256; ++i) {
            double c = std::min(1.0, std::max(0.0, (i + 0.5) / 128 - 0.5));
            ASSERT_NEAR(out[size_t(y) * 256 + i], 255 * c, 1e-9) << i;
        }
    // A uniform picture stays exactly uniform.
    for (double v : resized(3, 5, std::vector<double>(15, 99.0), prep::fitMode::stretch)) ASSERT_EQ(v, 99.0);
}

TEST(PrepResize, WeightsOfEveryOutputPixelAddUpToOne) {
    const std::vector<std::tuple<int, int, int>> axes = {{0, 1000, 256}, {3, 300, 256}, {0, 7, 256}, {5, 256, 256}};
    for (auto [start, length, outputs] : axes) {
        auto taps = prep::axisTaps({start, length}, outputs);
        ASSERT_EQ(int(taps.size()), outputs);
        for (const auto& pixel : taps) {
            double sum = 0;
            for (const prep::tap& t : pixel) {
                sum += t.weight;
                EXPECT_GE(t.source, start);
                EXPECT_LT(t.source, start + length);
                EXPECT_GT(t.weight, 0);
            }
            EXPECT_NEAR(sum, 1.0, 1e-12);
        }
    }
}

// -------------------------------------------------------------- scaling --

TEST(PrepScale, EachScaleMapsBytesToItsRange) {
    struct row {
        prep::valueScale scale;
        double v, expected;
    } rows[] = {
        {prep::valueScale::signedUnit, 0, -1},
        {prep::valueScale::signedUnit, 255, 1},
        {prep::valueScale::signedUnit, 127.5, 0},
        {prep::valueScale::signedUnit, 51, -0.6},
        {prep::valueScale::signedUnit, 128, 0.003922},  // 0.0039215... to six decimals
        {prep::valueScale::signedUnit, 1, -0.992157},
        {prep::valueScale::unit, 0, 0},
        {prep::valueScale::unit, 255, 1},
        {prep::valueScale::unit, 51, 0.2},
        {prep::valueScale::unit, 1, 0.003922},
        {prep::valueScale::byte, 0, 0},
        {prep::valueScale::byte, 255, 255},
        {prep::valueScale::byte, 85.0000000001, 85},
        {prep::valueScale::byte, 50.0 / 3, 16.666667},
    };
    for (const row& r : rows) EXPECT_EQ(prep::scaleValue(r.v, r.scale), r.expected) << r.v;
    // Resizing noise around mid-grey is no negative zero.
    EXPECT_FALSE(std::signbit(prep::scaleValue(127.5 - 1e-9, prep::valueScale::signedUnit)));

    prep::valueScale parsed;
    EXPECT_TRUE(prep::parseValueScale("0..1", parsed));
    EXPECT_EQ(parsed, prep::valueScale::unit);
    for (const char* bad : {"", "0..2", "-1", "signed"}) EXPECT_FALSE(prep::parseValueScale(bad, parsed)) << bad;
}

TEST(PrepOptions, ColoursAndTheCommandLine) {
    prep::rgbColour c;
    ASSERT_TRUE(prep::parseColour("#1a2B3c", c));
    EXPECT_EQ(c.red, 0x1a);
    EXPECT_EQ(c.green, 0x2b);
    EXPECT_EQ(c.blue, 0x3c);
    for (const char* bad : {"", "12345", "1234567", "12345g", "red"}) EXPECT_FALSE(prep::parseColour(bad, c)) << bad;

    std::vector<std::string> words = {"brelo-prep",   "--fit=crop", "--scale", "-1..1",   "in.png",
                                      "--background", "000000",     "--",      "-out.txt"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    prep::prepOptions options;
    std::string error;
    ASSERT_TRUE(prep::parseOptions(int(argv.size()), argv.data(), options, error)) << error;
    EXPECT_EQ(options.fit, prep::fitMode::crop);
    EXPECT_EQ(options.scale, prep::valueScale::signedUnit);
    EXPECT_EQ(options.background.red + options.background.green + options.background.blue, 0);
    EXPECT_EQ(options.input, "in.png");
    EXPECT_EQ(options.output, "-out.txt");
}

}  // namespace
