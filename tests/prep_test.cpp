// brelo-prep: decoding of each format, colour handling, resizing, scaling,
// and the executable's outputs and exit statuses. Every test image is made
// here, either with stb_image_write or byte by byte.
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

#include <stb/stb_image_write.h>

namespace {

using bytes = std::vector<unsigned char>;

// ---------------------------------------------------------------- images --

// Pixels of w x h with c channels, each value from a formula of x, y, channel.
bytes pattern(int w, int h, int c, const std::function<int(int, int, int)>& value) {
    bytes p(size_t(w) * h * c);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < c; ++k) p[(size_t(y) * w + x) * c + k] = static_cast<unsigned char>(value(x, y, k));
    return p;
}

bytes uniform(int w, int h, std::vector<int> colour) {
    return pattern(w, h, int(colour.size()), [&](int, int, int k) { return colour[k]; });
}

// Distinct values everywhere, so any mix-up of rows, columns or channels shows.
bytes distinct(int w, int h, int c) {
    return pattern(w, h, c, [&](int x, int y, int k) { return (37 * x + 71 * y + 101 * k + 13) % 256; });
}

void appendTo(void* context, void* data, int size) {
    auto* out = static_cast<bytes*>(context);
    out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

bytes png(int w, int h, int c, const bytes& pixels) {
    bytes out;
    stbi_write_png_to_func(appendTo, &out, w, h, c, pixels.data(), w * c);
    return out;
}
bytes bmp(int w, int h, int c, const bytes& pixels) {
    bytes out;
    stbi_write_bmp_to_func(appendTo, &out, w, h, c, pixels.data());
    return out;
}
bytes jpeg(int w, int h, int c, const bytes& pixels) {
    bytes out;
    stbi_write_jpg_to_func(appendTo, &out, w, h, c, pixels.data(), 95);
    return out;
}

// Binary PGM (c = 1) or PPM (c = 3); maxValue above 255 stores two bytes a
// sample, each 8-bit value v as v * 257.
bytes pnm(int w, int h, int c, const bytes& pixels, int maxValue = 255) {
    std::string header = std::string(c == 1 ? "P5" : "P6") + "\n# made by a test\n" + std::to_string(w) + " " +
                         std::to_string(h) + "\n" + std::to_string(maxValue) + "\n";
    bytes out(header.begin(), header.end());
    for (unsigned char v : pixels) {
        if (maxValue > 255) out.push_back(v);  // high byte of v * 257 is v
        out.push_back(v);
    }
    return out;
}

void put32be(bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

uint32_t crc32(const unsigned char* data, size_t size) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void pngChunk(bytes& out, const char* type, const bytes& data) {
    put32be(out, uint32_t(data.size()));
    bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32be(out, crc32(typed.data(), typed.size()));
}

bytes ihdr(uint32_t w, uint32_t h, int depth, int colourType) {
    bytes data;
    put32be(data, w);
    put32be(data, h);
    data.insert(data.end(), {static_cast<unsigned char>(depth), static_cast<unsigned char>(colourType), 0, 0, 0});
    return data;
}

const bytes pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// An 8-bit palette PNG, its image data in one stored (uncompressed) deflate
// block. alphas, when given, become a tRNS chunk.
bytes palettePng(int w, int h, const std::vector<std::vector<int>>& palette, const bytes& indices,
                 const std::vector<int>& alphas = {}) {
    bytes out = pngSignature;
    pngChunk(out, "IHDR", ihdr(w, h, 8, 3));
    bytes plte;
    for (const auto& colour : palette)
        for (int v : colour) plte.push_back(static_cast<unsigned char>(v));
    pngChunk(out, "PLTE", plte);
    if (!alphas.empty()) pngChunk(out, "tRNS", bytes(alphas.begin(), alphas.end()));
    bytes raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), indices.begin() + y * w, indices.begin() + (y + 1) * w);
    }
    uint32_t a = 1, b = 0;
    for (unsigned char v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
    bytes zlib = {0x78, 0x01, 0x01};
    zlib.insert(zlib.end(), {static_cast<unsigned char>(raw.size() & 0xff), static_cast<unsigned char>(raw.size() >> 8),
                             static_cast<unsigned char>(~raw.size() & 0xff),
                             static_cast<unsigned char>((~raw.size() >> 8) & 0xff)});
    zlib.insert(zlib.end(), raw.begin(), raw.end());
    put32be(zlib, (b << 16) | a);
    pngChunk(out, "IDAT", zlib);
    pngChunk(out, "IEND", {});
    return out;
}

void put16le(bytes& out, int v) {
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

// A GIF with a four-colour global palette and one image per frame. Its LZW
// codes are 8 bits wide (minimum code size 7) and a clear code comes every
// 100 pixels, so no code ever needs more bits: each code is one byte.
// transparentIndex >= 0 marks that palette entry transparent.
bytes gif(int w, int h, const std::vector<std::vector<int>>& palette, const std::vector<bytes>& frames,
          int transparentIndex = -1) {
    bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(out, w);
    put16le(out, h);
    out.insert(out.end(), {0x81, 0, 0});  // global palette of 4 entries
    for (const auto& colour : palette)
        for (int v : colour) out.push_back(static_cast<unsigned char>(v));
    for (const bytes& indices : frames) {
        if (transparentIndex >= 0)
            out.insert(out.end(), {0x21, 0xf9, 4, 0x01, 0, 0, static_cast<unsigned char>(transparentIndex), 0});
        out.push_back(0x2c);
        put16le(out, 0);
        put16le(out, 0);
        put16le(out, w);
        put16le(out, h);
        out.push_back(0);
        out.push_back(7);
        bytes codes;
        for (size_t i = 0; i < indices.size(); ++i) {
            if (i % 100 == 0) codes.push_back(128);  // clear
            codes.push_back(indices[i]);
        }
        codes.push_back(129);  // end of information
        for (size_t i = 0; i < codes.size(); i += 255) {
            size_t n = std::min<size_t>(255, codes.size() - i);
            out.push_back(static_cast<unsigned char>(n));
            out.insert(out.end(), codes.begin() + i, codes.begin() + i + n);
        }
        out.push_back(0);
    }
    out.push_back(0x3b);
    return out;
}

const std::vector<std::vector<int>> fourColours = {{255, 0, 0}, {0, 128, 0}, {0, 0, 255}, {250, 240, 10}};

bytes indexPattern(int w, int h, int shift) {
    bytes indices(size_t(w) * h);
    for (int i = 0; i < w * h; ++i) indices[i] = static_cast<unsigned char>((i + i / w + shift) % 4);
    return indices;
}

// The RGB or RGBA pixels an index image stands for: with alphas (one a
// palette entry, missing ones opaque) or a transparent index the pixels get
// an alpha channel, and a transparent GIF pixel is all zero.
bytes expandPalette(const bytes& indices, const std::vector<std::vector<int>>& palette,
                    const std::vector<int>& alphas = {}, int transparentIndex = -1) {
    bytes out;
    for (unsigned char i : indices) {
        bool hidden = i == transparentIndex;
        for (int v : palette[i]) out.push_back(hidden ? 0 : static_cast<unsigned char>(v));
        if (!alphas.empty()) out.push_back(static_cast<unsigned char>(i < alphas.size() ? alphas[i] : 255));
        if (transparentIndex >= 0) out.push_back(hidden ? 0 : 255);
    }
    return out;
}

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

bytes cut(const bytes& file, size_t keep) { return bytes(file.begin(), file.begin() + keep); }

struct decodeErrorCase {
    std::string name;
    bytes file;
    prep::decodeStatus status;
    std::string message;
};

bytes hugePngHeader(uint32_t w, uint32_t h, int colourType = 2) {
    bytes out = pngSignature;
    pngChunk(out, "IHDR", ihdr(w, h, 8, colourType));
    return out;
}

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
         "test.img is not a PNG, JPEG, BMP, GIF or PNM image."},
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

// ------------------------------------------------------- the executable --

class PrepExecutable : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/prep_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string file(const std::string& name, const bytes& content) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), content.size());
        return path;
    }

    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Runs brelo-prep with the arguments (shell words); returns the exit status.
    int run(const std::string& arguments) {
        std::string command = std::string("'") + BRELO_PREP_EXECUTABLE + "' " + arguments + " >'" + dir +
                              "/stdout' 2>'" + dir + "/stderr'";
        int status = std::system(command.c_str());
        out = slurp(dir + "/stdout");
        err = slurp(dir + "/stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::vector<double> values(const std::string& path) {
        std::ifstream in(path);
        std::vector<double> v;
        double x;
        while (in >> x) v.push_back(x);
        return v;
    }

    std::string dir, out, err;
};

TEST_F(PrepExecutable, EachFormatBecomesTheInputFile) {
    // 51, 102, 204 scale to -0.6, -0.2, 0.6.
    const std::vector<int> colour = {51, 102, 204};
    struct row {
        std::string name;
        bytes file;
        double tolerance;
    } rows[] = {
        {"a.png", png(40, 30, 3, uniform(40, 30, colour)), 0},
        {"a.jpg", jpeg(40, 30, 3, uniform(40, 30, colour)), 0.02},
        {"a.bmp", bmp(40, 30, 3, uniform(40, 30, colour)), 0},
        {"a.gif", gif(40, 30, {{51, 102, 204}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {bytes(1200, 0)}), 0},
        {"a.ppm", pnm(40, 30, 3, uniform(40, 30, colour)), 0},
        {"a.pgm", pnm(40, 30, 1, uniform(40, 30, {51})), 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string output = dir + "/" + r.name + ".txt";
        ASSERT_EQ(run("'" + file(r.name, r.file) + "' '" + output + "'"), 0) << err;
        EXPECT_EQ(out, "writing file " + output + ".\n");
        EXPECT_EQ(err, "");
        std::vector<double> v = values(output);
        ASSERT_EQ(v.size(), 196608u);
        const bool grey = r.name == "a.pgm";
        const double expected[3] = {-0.6, grey ? -0.6 : -0.2, grey ? -0.6 : 0.6};
        double worst = 0;
        for (size_t i = 0; i < v.size(); ++i) worst = std::max(worst, std::abs(v[i] - expected[i % 3]));
        EXPECT_LE(worst, r.tolerance + 1e-7);
    }
}

TEST_F(PrepExecutable, OptionsChooseFitScaleAndBackground) {
    // 768 x 256, bands of red, green, blue; the right band is transparent.
    bytes pixels = pattern(768, 256, 4, [](int x, int, int k) {
        int band = x / 256;
        return k == 3 ? (band == 2 ? 0 : 255) : (k == band ? 200 : 0);
    });
    std::string image = file("bands.png", png(768, 256, 4, pixels));
    std::string output = dir + "/bands.txt";

    ASSERT_EQ(run("--fit crop --scale 0..255 '" + image + "' '" + output + "'"), 0) << err;
    std::vector<double> v = values(output);
    ASSERT_EQ(v.size(), 196608u);
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i % 3 == 1 ? 200 : 0) << i;

    ASSERT_EQ(run("--scale=0..1 --background=#336699 '" + image + "' '" + output + "'"), 0) << err;
    v = values(output);
    ASSERT_EQ(v.size(), 196608u);
    // Row 0: red from column 0, the transparent band's background from column 171.
    EXPECT_EQ(v[0], 0.784314);  // 200 / 255
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[255 * 3 + 0], 0.2);
    EXPECT_EQ(v[255 * 3 + 1], 0.4);
    EXPECT_EQ(v[255 * 3 + 2], 0.6);

    ASSERT_EQ(run("'" + image + "' '" + output + "'"), 0) << err;  // default: stretch, -1..1, white
    v = values(output);
    EXPECT_EQ(v[0], 0.568627);  // 200 / 127.5 - 1
    EXPECT_EQ(v[1], -1);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(v[255 * 3 + c], 1);
}

TEST_F(PrepExecutable, ReadsStandardInputAndShowsItsUsage) {
    std::string image = file("grey.pgm", pnm(8, 8, 1, uniform(8, 8, {255})));
    ASSERT_EQ(run("- '" + dir + "/grey.txt' <'" + image + "'"), 0) << err;
    EXPECT_EQ(values(dir + "/grey.txt"), std::vector<double>(196608, 1.0));

    EXPECT_EQ(run("--help"), 0);
    EXPECT_NE(out.find("Usage: "), std::string::npos);
    EXPECT_NE(out.find("Exit status"), std::string::npos);
    EXPECT_EQ(run(""), 1);
    EXPECT_NE(err.find("Usage: "), std::string::npos);
}

TEST_F(PrepExecutable, EveryFailureHasItsStatusAndOneLineAndWritesNothing) {
    bytes rgb = distinct(40, 30, 3);
    std::string good = file("good.png", png(40, 30, 3, rgb));
    std::string text = "not an image at all\n";
    std::string hugePnm = "P6\n16384 16384\n255\n";
    file("text.png", bytes(text.begin(), text.end()));
    file("empty.png", {});
    file("cut.png", cut(png(40, 30, 3, rgb), 100));
    file("cut.jpg", cut(jpeg(40, 30, 3, rgb), jpeg(40, 30, 3, rgb).size() - 40));
    file("cut.bmp", cut(bmp(40, 30, 3, rgb), 3000));
    file("cut.gif", cut(gif(40, 30, fourColours, {indexPattern(40, 30, 0)}), 400));
    file("cut.ppm", cut(pnm(40, 30, 3, rgb), 3000));
    file("huge.png", hugePngHeader(20000, 20000, 0));
    file("hugest.png", hugePngHeader(30000, 30000));
    file("huge.ppm", bytes(hugePnm.begin(), hugePnm.end()));
    ::mkdir((dir + "/folder").c_str(), 0755);
    // Nobody writes it: it must not be waited for.
    ::mkfifo((dir + "/fifo").c_str(), 0644);
    const std::string out = "'" + dir + "/out.txt'";
    struct row {
        std::string arguments;
        int status;
        std::string message;
    } rows[] = {
        {"'" + good + "'", 1, "Error: an image and an output file are needed"},
        {"'" + good + "' " + out + " extra", 1, "Error: too many arguments"},
        {"--size 3 '" + good + "' " + out, 1, "Error: unknown option --size"},
        {"--fit square '" + good + "' " + out, 1, "Error: --fit takes stretch or crop, not 'square'"},
        {"--scale 0..2 '" + good + "' " + out, 1, "Error: --scale takes -1..1, 0..1 or 0..255, not '0..2'"},
        {"--background red '" + good + "' " + out, 1, "Error: --background takes six hexadecimal digits"},
        {"'" + good + "' --fit", 1, "Error: option --fit needs a value"},
        {"'" + good + "' '" + good + "'", 1, "Error: the output " + good + " is the image itself."},
        {"'" + good + "' -", 1, "Error: OUTPUT must be a file, not - (standard output); ./- names a file called -"},
        {"'" + dir + "/missing.png' " + out, 2, "Error: cannot open " + dir + "/missing.png: No such file"},
        {"'" + dir + "/folder' " + out, 2, "Error: cannot read " + dir + "/folder: it is a directory."},
        {"'" + dir + "/empty.png' " + out, 3, "Error: " + dir + "/empty.png is empty."},
        {"'" + dir + "/fifo' " + out, 3, "Error: " + dir + "/fifo is empty."},
        // Read as it comes: its first bytes decide, not its end.
        {"/dev/zero " + out, 3, "Error: /dev/zero is not a PNG, JPEG, BMP, GIF or PNM image."},
        {"'" + dir + "/text.png' " + out, 3, "Error: " + dir + "/text.png is not a PNG, JPEG, BMP, GIF or PNM image."},
        {"'" + dir + "/cut.png' " + out, 3, "Error: " + dir + "/cut.png is truncated."},
        {"'" + dir + "/cut.jpg' " + out, 3, "Error: " + dir + "/cut.jpg is truncated."},
        {"'" + dir + "/cut.bmp' " + out, 3, "Error: " + dir + "/cut.bmp is truncated."},
        {"'" + dir + "/cut.gif' " + out, 3, "Error: " + dir + "/cut.gif is truncated."},
        {"'" + dir + "/cut.ppm' " + out, 3, "Error: " + dir + "/cut.ppm is truncated."},
        {"'" + dir + "/huge.png' " + out, 4, "Error: " + dir + "/huge.png is too large: 20000 x 20000 pixels"},
        {"'" + dir + "/hugest.png' " + out, 4, "Error: " + dir + "/hugest.png is too large: 30000 x 30000 pixels"},
        {"'" + dir + "/huge.ppm' " + out, 4, "Error: " + dir + "/huge.ppm is too large: 16384 x 16384 pixels"},
        {"'" + good + "' '" + dir + "/no/such/dir.txt'", 5, "Error: Could not open file " + dir + "/no/such/dir.txt"},
        {"'" + good + "' '" + dir + "/folder'", 5, "Error: Could not open file " + dir + "/folder to write."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        EXPECT_EQ(run(r.arguments), r.status);
        EXPECT_EQ(err.rfind(r.message, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(::access((dir + "/out.txt").c_str(), F_OK), -1) << "an output file was left";
    }
    EXPECT_EQ(::access("-", F_OK), -1) << "a file called - was written";
}

TEST_F(PrepExecutable, AFailedConversionLeavesAnEarlierOutputAsItWas) {
    std::string output = dir + "/kept.txt";
    file("kept.txt", {'1', ' ', '2'});
    std::string text = "not an image\n";
    EXPECT_EQ(run("'" + file("bad.png", bytes(text.begin(), text.end())) + "' '" + output + "'"), 3);
    EXPECT_EQ(slurp(output), "1 2");
    // A device that fills up: the write fails and says so.
    if (::access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(run("'" + file("ok.pgm", pnm(4, 4, 1, uniform(4, 4, {1}))) + "' /dev/full"), 5);
        EXPECT_NE(err.find("Error: Could not write file /dev/full."), std::string::npos) << err;
    }
}

}  // namespace
