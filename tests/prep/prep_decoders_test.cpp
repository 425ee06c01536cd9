// The decoders on pictures of every kind read (sample_pictures.h): lossless
// ones give exactly their pixels, the conversion that streams rows into the
// resizing gives the bits of the whole decoded picture, whole-picture
// formats keep to their memory budget and JPEG to its cap on scans, a
// picture cut short anywhere in its pixels is truncated, and one that lacks
// only its end marker converts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "convert.h"
#include "costly_pictures.h"
#include "decode_image.h"
#include "prep_test_pictures.h"
#include "sample_pictures.h"

namespace {

using bytes = std::vector<unsigned char>;

constexpr int width = 23, height = 17;

class PrepDecoders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/prep_decoders.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = new std::string(pattern);
        ASSERT_TRUE(prep::writeSamplePictures(*folder, width, height));
    }
    static void TearDownTestSuite() {
        std::system(("rm -rf '" + *folder + "'").c_str());
        delete folder;
    }

    static bytes picture(const std::string& name) {
        std::ifstream in(*folder + "/" + name, std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(in), {});
    }

    static std::string* folder;
};

std::string* PrepDecoders::folder = nullptr;

const std::string tooManyScans = "jpeg-grey-127-scans.jpg";

TEST_F(PrepDecoders, EveryKindDecodesAndLosslessOnesExactly) {
    for (const prep::samplePicture& sample : prep::samplePictures()) {
        if (sample.name == tooManyScans) continue;
        SCOPED_TRACE(sample.name);
        prep::decodeOutcome outcome = prep::decodeImageBytes(picture(sample.name), "test.img");
        ASSERT_EQ(outcome.status, prep::decodeStatus::ok) << outcome.message;
        ASSERT_EQ(outcome.image.width, width);
        ASSERT_EQ(outcome.image.height, height);
        ASSERT_EQ(outcome.image.channels, sample.channels);
        if (!sample.lossless) continue;
        const unsigned char* got = outcome.image.pixels.get();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < sample.channels; ++c)
                    ASSERT_EQ(int(got[(size_t(y) * width + x) * sample.channels + c]),
                              int(prep::samplePixel(x, y, c, sample.channels, width, height)))
                        << "at " << x << ", " << y << ", channel " << c;
    }
}

TEST_F(PrepDecoders, PalettesMasksAndMaximumValuesGiveTheirColours) {
    // The GIF's frame leaves a one-pixel border of the background colour
    // (index 3: 3, 252, 1), and its index 7 is transparent.
    prep::decodeOutcome gif = prep::decodeImageBytes(picture("gif.gif"), "test.img");
    ASSERT_EQ(gif.status, prep::decodeStatus::ok) << gif.message;
    const unsigned char* p = gif.image.pixels.get();
    EXPECT_EQ(bytes(p, p + 4), (bytes{3, 252, 1, 255}));
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < width - 1; ++x) {
            int i = prep::samplePixel(x - 1, y - 1, 0, 1, width, height);
            const unsigned char* q = p + (size_t(y) * width + x) * 4;
            bytes expected = i == 7 ? bytes{0, 0, 0, 0}
                                    : bytes{(unsigned char)i, (unsigned char)(255 - i), (unsigned char)(i / 2), 255};
            ASSERT_EQ(bytes(q, q + 4), expected) << x << ", " << y;
        }
    // Grey levels of 4 bits in an 8-bit palette, 5-6-5 bit fields widened by
    // repeating their bits, a maximum value of 15 scaled to 255.
    struct row {
        std::string name;
        std::function<int(int v)> expected;  // from the picture's 8-bit value
        int channel;
    } rows[] = {
        {"bmp-4-bit.bmp", [](int v) { return (v >> 4) * 17; }, 0},
        {"bmp-16-bit-fields.bmp", [](int v) { return (v >> 3) << 3 | (v >> 3) >> 2; }, 0},
        {"bmp-16-bit-fields.bmp", [](int v) { return (v >> 2) << 2 | (v >> 2) >> 4; }, 1},
        {"pgm-max-15.pgm", [](int v) { return (v * 15 / 255 * 255 + 7) / 15; }, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        prep::decodeOutcome outcome = prep::decodeImageBytes(picture(r.name), "test.img");
        ASSERT_EQ(outcome.status, prep::decodeStatus::ok) << outcome.message;
        const int channels = outcome.image.channels, sourceChannels = channels == 1 ? 1 : 3;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int v = prep::samplePixel(x, y, sourceChannels == 1 ? 0 : r.channel, sourceChannels, width, height);
                ASSERT_EQ(int(outcome.image.pixels[(size_t(y) * width + x) * channels + r.channel]), r.expected(v))
                    << x << ", " << y;
            }
    }
}

// 16-bit BMPs whose masks are where the format puts them, or absent: the
// expected colours come from the stored words through the masks the format
// says apply, each field widened by repeating its bits (as ImageMagick
// decodes them, which was checked once by hand).
TEST(PrepBmpMasks, MasksComeFromInsideTheHeaderAndOnlyWithBitFields) {
    const std::string fixtures = std::string(BRELO_SOURCE_DIR) + "/fuzz/corpus/image_conversion/";
    auto widen = [](uint32_t v, int bits) { return int(v << (8 - bits) | v >> (2 * bits - 8)); };
    const struct {
        const char* name;
        int greenBits;  // 6: 5-6-5 from the header; 5: the default 5-5-5
        // When not 0, written over the header's size and compression: the
        // first fixture's 5-6-5 masks, at offset 54, then lie inside a 52-byte
        // header, or after a 40-byte one (RGB, or RGBA with alpha bit fields).
        int headerSize, compression;
    } rows[] = {
        // A 56-byte header with bit fields holds the masks itself.
        {"bmp-v3-header-bit-fields.bmp", 6, 0, 0},
        {"bmp-v3-header-bit-fields.bmp", 6, 52, 3},
        {"bmp-v3-header-bit-fields.bmp", 6, 40, 3},
        {"bmp-v3-header-bit-fields.bmp", 6, 40, 6},
        {"bmp-v3-header-bit-fields.bmp", 6, 56, 6},
        // The same, with 5-5-5 masks after the header, which are not masks.
        {"bmp-v3-header-bit-fields-other-masks-after.bmp", 6, 0, 0},
        // A V4 header without bit fields: its alpha mask does not apply.
        {"bmp-v4-header-no-bit-fields-alpha-mask.bmp", 5, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " header " + std::to_string(r.headerSize) + " compression " +
                     std::to_string(r.compression));
        std::ifstream in(fixtures + r.name, std::ios::binary);
        bytes file(std::istreambuf_iterator<char>(in), {});
        ASSERT_GE(file.size(), 54u);
        if (r.headerSize) file[14] = (unsigned char)r.headerSize, file[30] = (unsigned char)r.compression;
        auto le = [&](size_t at, int n) {
            uint32_t v = 0;
            for (int i = n; i-- > 0;) v = v << 8 | file[at + i];
            return v;
        };
        const uint32_t offset = le(10, 4), w = le(18, 4), h = le(22, 4);
        ASSERT_EQ(le(28, 2), 16u);
        const size_t stride = (w * 16 + 31) / 32 * 4;
        ASSERT_GE(file.size(), offset + stride * h);

        prep::decodeOutcome outcome = prep::decodeImageBytes(file, "test.img");
        ASSERT_EQ(outcome.status, prep::decodeStatus::ok) << outcome.message;
        ASSERT_EQ(outcome.image.channels, 3);
        ASSERT_EQ(uint32_t(outcome.image.width), w);
        ASSERT_EQ(uint32_t(outcome.image.height), h);
        const int g = r.greenBits;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t v = le(offset + (h - 1 - y) * stride + x * 2, 2);
                const bytes expected = {(unsigned char)widen(v >> (5 + g) & 31, 5),
                                        (unsigned char)widen(v >> 5 & ((1u << g) - 1), g),
                                        (unsigned char)widen(v & 31, 5)};
                const unsigned char* p = outcome.image.pixels.get() + (size_t(y) * w + x) * 3;
                ASSERT_EQ(bytes(p, p + 3), expected) << x << ", " << y;
            }
    }
}

TEST_F(PrepDecoders, StreamedConversionGivesTheBitsOfTheWholePicture) {
    for (const prep::samplePicture& sample : prep::samplePictures()) {
        if (sample.name == tooManyScans) continue;
        SCOPED_TRACE(sample.name);
        const bytes file = picture(sample.name);
        prep::decodeOutcome whole = prep::decodeImageBytes(file, "test.img");
        ASSERT_EQ(whole.status, prep::decodeStatus::ok) << whole.message;
        for (prep::fitMode fit : {prep::fitMode::stretch, prep::fitMode::crop}) {
            prep::memorySource source(file);
            prep::conversionOutcome streamed = prep::convertImage(source, "test.img", fit, {0, 128, 255});
            ASSERT_EQ(streamed.status, prep::decodeStatus::ok) << streamed.message;
            EXPECT_EQ(streamed.pixels, prep::toInputPixels(whole.image, fit, {0, 128, 255}));
        }
    }
}

TEST_F(PrepDecoders, WholePictureFormatsKeepToTheBudgetStreamedOnesNeedNone) {
    prep::imageLimits limits;
    limits.maxWholePictureBytes = 100;  // below each whole picture here
    const struct {
        const char* name;
        const char* kind;  // empty: streamed, no budget needed
    } rows[] = {
        {"jpeg-420-progressive.jpg", "a progressive JPEG"},
        {"png-rgb-interlaced.png", "an interlaced PNG"},
        {"gif-interlaced.gif", "an interlaced GIF"},
        {"jpeg-420.jpg", ""},
        {"png-rgb.png", ""},
        {"gif.gif", ""},
        {"bmp-24-bit.bmp", ""},
        {"ppm.ppm", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const bytes file = picture(r.name);
        prep::memorySource source(file);
        prep::conversionOutcome outcome = prep::convertImage(source, "test.img", prep::fitMode::stretch, {}, limits);
        if (*r.kind == 0) {
            EXPECT_EQ(outcome.status, prep::decodeStatus::ok) << outcome.message;
            continue;
        }
        EXPECT_EQ(outcome.status, prep::decodeStatus::tooLarge);
        EXPECT_EQ(
            outcome.message.rfind(
                std::string("test.img is too large to decode: ") + r.kind + " of this size is decoded whole, in ", 0),
            0u)
            << outcome.message;
    }
}

TEST_F(PrepDecoders, AJpegOfMoreScansThanTheCapIsRefused) {
    const bytes file = picture(tooManyScans);
    prep::imageLimits limits;
    prep::decodeOutcome refused = prep::decodeImageBytes(file, "test.img", limits);
    EXPECT_EQ(refused.status, prep::decodeStatus::tooLarge);
    EXPECT_EQ(refused.message, "test.img is too large to decode: more than 50 progressive scans.");
    limits.maxScans = 127;
    prep::decodeOutcome allowed = prep::decodeImageBytes(file, "test.img", limits);
    EXPECT_EQ(allowed.status, prep::decodeStatus::ok) << allowed.message;
}

TEST_F(PrepDecoders, APictureCutShortInItsPixelsIsTruncated) {
    for (const prep::samplePicture& sample : prep::samplePictures()) {
        if (sample.name == tooManyScans) continue;
        SCOPED_TRACE(sample.name);
        const bytes file = picture(sample.name);
        // Where the end marker begins: OnlyTheEndMarkerMayBeMissing.
        for (size_t keep : {file.size() / 2, file.size() * 3 / 4}) {
            prep::memorySource source(file.data(), keep);
            prep::conversionOutcome outcome = prep::convertImage(source, "test.img", prep::fitMode::crop, {});
            EXPECT_EQ(outcome.message, "test.img is truncated.") << "kept " << keep << " of " << file.size();
            EXPECT_TRUE(outcome.pixels.empty());
        }
    }
}

// A noise picture (costly_pictures.h) of kind, as bytes.
bytes noisePicture(const std::string& kind, int w, int h) {
    const std::string path = "/tmp/prep_noise_" + std::to_string(::getpid());
    bytes file;
    if (prep::writeNoisePicture(path, kind, w, h)) {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::remove(path.c_str());
    return file;
}

// Of every format with an end marker (JPEG's EOI, PNG's IEND chunk, GIF's
// trailer), a file that lacks all or part of it and nothing else converts
// as the whole file does; one byte more, or a cut inside the pixels, is
// truncated. BMP and PNM have none: their last byte is a pixel's. Coded
// data that cannot show it is whole (arithmetic-coded JPEG) needs its end
// marker, and a multi-scan JPEG cut before its last scan lacks more than it.
TEST_F(PrepDecoders, OnlyTheEndMarkerMayBeMissing) {
    const bytes eoi = {0xff, 0xd9}, iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82}, trailer = {0x3b},
                none = {};
    const struct {
        const char* name;
        const bytes& endMarker;
        bool wholeWithout;  // the answer with only the end marker missing
        bool multiScan;     // also cut before its last scan
    } rows[] = {
        {"png-rgb.png", iend, true, false},
        {"png-rgb-interlaced.png", iend, true, false},
        {"png-palette-alpha.png", iend, true, false},
        {"jpeg-420.jpg", eoi, true, false},
        {"jpeg-grey.jpg", eoi, true, false},
        {"jpeg-cmyk.jpg", eoi, true, false},
        {"jpeg-420-progressive.jpg", eoi, true, true},
        {"jpeg-444-scan-per-component.jpg", eoi, true, true},
        {"jpeg-arithmetic-baseline-420.jpg", eoi, false, false},
        {"jpeg-arithmetic-progressive-420.jpg", eoi, false, true},
        {"gif.gif", trailer, true, false},
        {"gif-interlaced.gif", trailer, true, false},
        {"bmp-24-bit.bmp", none, false, false},
        {"bmp-1-bit.bmp", none, false, false},
        {"ppm.ppm", none, false, false},
        {"ppm-16-bit.ppm", none, false, false},
    };
    auto convert = [](const bytes& file, size_t keep) {
        prep::memorySource source(file.data(), keep);
        return prep::convertImage(source, "test.img", prep::fitMode::crop, {});
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string name = r.name;
        const bytes file =
            name.find("arithmetic") != std::string::npos ? noisePicture(name, width, height) : picture(name);
        ASSERT_GT(file.size(), 100u);
        ASSERT_TRUE(std::equal(r.endMarker.begin(), r.endMarker.end(), file.end() - r.endMarker.size()));
        const prep::conversionOutcome whole = convert(file, file.size());
        ASSERT_EQ(whole.status, prep::decodeStatus::ok) << whole.message;
        for (size_t missing = 1; missing <= r.endMarker.size(); ++missing) {
            SCOPED_TRACE("without its last " + std::to_string(missing) + " bytes");
            const prep::conversionOutcome outcome = convert(file, file.size() - missing);
            if (r.wholeWithout) {
                EXPECT_EQ(outcome.status, prep::decodeStatus::ok) << outcome.message;
                EXPECT_EQ(outcome.pixels, whole.pixels);
            } else {
                EXPECT_EQ(outcome.message, "test.img is truncated.");
            }
        }
        std::vector<size_t> cuts = {file.size() - r.endMarker.size() - 1, file.size() / 2};
        if (r.multiScan) {
            const unsigned char startOfScan[] = {0xff, 0xda};
            const auto first = std::search(file.begin(), file.end(), startOfScan, startOfScan + 2);
            const auto last = std::find_end(file.begin(), file.end(), startOfScan, startOfScan + 2);
            ASSERT_NE(first, last);
            cuts.push_back(size_t(last - file.begin()));
        }
        for (size_t keep : cuts) {
            const prep::conversionOutcome outcome = convert(file, keep);
            EXPECT_EQ(outcome.message, "test.img is truncated.") << "kept " << keep << " of " << file.size();
        }
    }
    // What the decoder reads between the pixels and the end marker (a
    // comment after the last scan, a chunk after the image data): the file
    // may end after it, not inside it.
    bytes comment = {0xff, 0xfe, 0, 2 + 64}, text;
    comment.insert(comment.end(), 64, 'c');
    prepPictures::pngChunk(text, "tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'n', 'o', 'n', 'e'});
    const struct {
        const char* name;
        size_t endMarker;
        const bytes& before;  // put before it
    } between[] = {
        {"jpeg-420-progressive.jpg", eoi.size(), comment},
        {"png-rgb.png", iend.size(), text},
        {"png-rgb-interlaced.png", iend.size(), text},
    };
    for (const auto& b : between) {
        SCOPED_TRACE(std::string(b.name) + " with a segment before its end marker");
        bytes file = picture(b.name);
        const prep::conversionOutcome whole = convert(file, file.size());
        const size_t at = file.size() - b.endMarker;
        file.insert(file.begin() + at, b.before.begin(), b.before.end());
        const prep::conversionOutcome withoutEnd = convert(file, at + b.before.size());
        EXPECT_EQ(withoutEnd.status, prep::decodeStatus::ok) << withoutEnd.message;
        EXPECT_EQ(withoutEnd.pixels, whole.pixels);
        EXPECT_EQ(convert(file, at + b.before.size() / 2).message, "test.img is truncated.");
    }
}

TEST_F(PrepDecoders, AFormatsBytesBeyondItsCapAreRefusedUpToItAccepted) {
    const struct {
        const char* name;
        uint64_t prep::imageLimits::*cap;
        const char* format;
        size_t unread;  // at the end: a GIF's trailer
    } rows[] = {
        {"png-rgb.png", &prep::imageLimits::maxPngBytes, "a PNG", 0},
        {"png-rgb-interlaced.png", &prep::imageLimits::maxPngBytes, "a PNG", 0},
        {"jpeg-420.jpg", &prep::imageLimits::maxJpegBytes, "a JPEG", 0},
        {"jpeg-420-progressive.jpg", &prep::imageLimits::maxProgressiveJpegBytes, "a progressive JPEG", 0},
        {"gif.gif", &prep::imageLimits::maxGifBytes, "a GIF", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const bytes file = picture(r.name);
        prep::imageLimits limits;
        const size_t read = file.size() - r.unread;
        limits.*r.cap = read;
        prep::decodeOutcome whole = prep::decodeImageBytes(file, "test.img", limits);
        EXPECT_EQ(whole.status, prep::decodeStatus::ok) << whole.message;
        limits.*r.cap = read - 1;
        prep::decodeOutcome cut = prep::decodeImageBytes(file, "test.img", limits);
        EXPECT_EQ(cut.status, prep::decodeStatus::tooLarge);
        EXPECT_EQ(cut.message, "test.img is too large to decode: " + std::string(r.format) + " of more than " +
                                   std::to_string(read - 1) + " bytes.");
    }
    // A GIF's trailer, never read, and bytes after a JPEG's end do not count.
    bytes jpeg = picture("jpeg-420.jpg");
    const size_t size = jpeg.size();
    jpeg.resize(size + 100000, 0);
    prep::imageLimits limits;
    limits.maxJpegBytes = size;
    EXPECT_EQ(prep::decodeImageBytes(jpeg, "test.img", limits).status, prep::decodeStatus::ok);
}

// What 23 x 17 rows inflate to, by the format: a filter byte a row and the
// samples as stored (2-bit ones packed, 16-bit ones whole, a palette's
// indices), of each Adam7 pass when interlaced (passes of 3 x 3, 3 x 3,
// 6 x 2, 6 x 5, 12 x 4, 11 x 9 and 23 x 8 pixels).
TEST_F(PrepDecoders, APngWhoseRowsInflateBeyondTheCapIsRefused) {
    const struct {
        const char* name;
        uint64_t decodedBytes;
    } rows[] = {
        {"png-rgb.png", 17 * (1 + 23 * 3)},
        {"png-grey-2-bit.png", 17 * (1 + 6)},
        {"png-rgb-16-bit.png", 17 * (1 + 23 * 6)},
        {"png-palette-alpha.png", 17 * (1 + 23)},
        {"png-rgb-interlaced.png", 3 * 10 + 3 * 10 + 2 * 19 + 5 * 19 + 4 * 37 + 9 * 34 + 8 * 70},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const bytes file = picture(r.name);
        prep::imageLimits limits;
        limits.maxPngDecodedBytes = r.decodedBytes;
        prep::decodeOutcome whole = prep::decodeImageBytes(file, "test.img", limits);
        EXPECT_EQ(whole.status, prep::decodeStatus::ok) << whole.message;
        limits.maxPngDecodedBytes = r.decodedBytes - 1;
        prep::decodeOutcome refused = prep::decodeImageBytes(file, "test.img", limits);
        EXPECT_EQ(refused.status, prep::decodeStatus::tooLarge);
        EXPECT_EQ(refused.message, "test.img is too large to decode: a PNG that decodes to " +
                                       std::to_string(r.decodedBytes) + " bytes (at most " +
                                       std::to_string(r.decodedBytes - 1) + ").");
    }
}

TEST_F(PrepDecoders, ArithmeticCodingHasLowerCapsOnPixelsAndBytes) {
    const std::string path = "/tmp/prep_arithmetic_" + std::to_string(::getpid()) + ".jpg";
    ASSERT_TRUE(prep::writeNoisePicture(path, "jpeg-arithmetic-progressive-420.jpg", 40, 30));
    std::ifstream in(path, std::ios::binary);
    const bytes file(std::istreambuf_iterator<char>(in), {});
    std::remove(path.c_str());
    ASSERT_GT(file.size(), 1000u);

    prep::imageLimits limits;
    EXPECT_EQ(prep::decodeImageBytes(file, "test.img", limits).status, prep::decodeStatus::ok);
    limits.maxArithmeticPixels = 40 * 30 - 1;
    prep::decodeOutcome outcome = prep::decodeImageBytes(file, "test.img", limits);
    EXPECT_EQ(outcome.message,
              "test.img is too large to decode: an arithmetic-coded JPEG of 1200 pixels (at most 1199).");
    limits = prep::imageLimits();
    limits.maxArithmeticJpegBytes = file.size() - 1;
    outcome = prep::decodeImageBytes(file, "test.img", limits);
    EXPECT_EQ(outcome.message, "test.img is too large to decode: an arithmetic-coded JPEG of more than " +
                                   std::to_string(file.size() - 1) + " bytes.");
    // Huffman coding keeps the wider caps.
    limits.maxArithmeticPixels = 1;
    EXPECT_EQ(prep::decodeImageBytes(picture("jpeg-420.jpg"), "test.img", limits).status, prep::decodeStatus::ok);
}

TEST_F(PrepDecoders, MoreStructuresThanTheCapAreRefused) {
    const struct {
        const char* kind;
        const char* what;
        int structuresBeside;  // the picture's own: chunks, segments, blocks
    } rows[] = {
        {"png-unknown-chunks.png", "chunks", 3},      {"png-empty-idat-chunks.png", "chunks", 3},
        {"jpeg-comments.jpg", "marker segments", -1}, {"jpeg-huffman-tables.jpg", "marker segments", -1},
        {"gif-comments.gif", "blocks", -1},           {"gif-sub-blocks.gif", "blocks", -1},
        {"pgm-comments.pgm", "comment lines", 0},     {"webp-unknown-chunks.webp", "chunks", 2},
    };
    ASSERT_EQ(std::size(rows), prep::emptyStructureKinds().size());
    const std::string path = "/tmp/prep_structures_" + std::to_string(::getpid());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        ASSERT_TRUE(prep::writeEmptyStructures(path, r.kind, 100));
        std::ifstream in(path, std::ios::binary);
        const bytes file(std::istreambuf_iterator<char>(in), {});
        std::remove(path.c_str());
        prep::imageLimits limits;
        limits.maxStructures = 99;
        prep::decodeOutcome outcome = prep::decodeImageBytes(file, "test.img", limits);
        EXPECT_EQ(outcome.status, prep::decodeStatus::tooLarge);
        EXPECT_EQ(outcome.message, "test.img is too large to decode: more than 99 " + std::string(r.what) + ".");
        limits.maxStructures = 200;
        outcome = prep::decodeImageBytes(file, "test.img", limits);
        EXPECT_EQ(outcome.status, prep::decodeStatus::ok) << outcome.message;
        // Exactly at the cap: the count is of every structure, the picture's own too.
        if (r.structuresBeside >= 0) {
            limits.maxStructures = 100 + r.structuresBeside;
            EXPECT_EQ(prep::decodeImageBytes(file, "test.img", limits).status, prep::decodeStatus::ok);
            limits.maxStructures = 99 + r.structuresBeside;
            EXPECT_EQ(prep::decodeImageBytes(file, "test.img", limits).status, prep::decodeStatus::tooLarge);
        }
    }
}

// A TIFF's strips or tiles, each decoded on its own, are its structures.
TEST_F(PrepDecoders, ATiffOfMoreStripsOrTilesThanTheCapIsRefused) {
    const struct {
        const char* name;
        long long count;
        const char* what;
    } rows[] = {
        {"tiff-grey-alpha-packbits.tif", 6, "strips"},  // of 3 rows
        {"tiff-rgb-uncompressed.tif", 1, "strips"},
        {"tiff-rgba-lzw-tiled.tif", 4, "tiles"},  // of 16 x 16
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const bytes file = picture(r.name);
        prep::imageLimits limits;
        limits.maxStructures = r.count;
        EXPECT_EQ(prep::decodeImageBytes(file, "test.img", limits).status, prep::decodeStatus::ok);
        limits.maxStructures = r.count - 1;
        prep::decodeOutcome outcome = prep::decodeImageBytes(file, "test.img", limits);
        EXPECT_EQ(outcome.status, prep::decodeStatus::tooLarge);
        EXPECT_EQ(outcome.message,
                  "test.img is too large to decode: more than " + std::to_string(r.count - 1) + " " + r.what + ".");
    }
}

// The frame's data sub-blocks, which giflib reads unseen, count as the file
// lays them out.
TEST(PrepGifStructures, TheFramesSubBlocksAreCountedOneByOne) {
    const std::string path = "/tmp/prep_gif_blocks_" + std::to_string(::getpid()) + ".gif";
    ASSERT_TRUE(prep::writeNoisePicture(path, "gif.gif", 64, 64));
    std::ifstream in(path, std::ios::binary);
    const bytes file(std::istreambuf_iterator<char>(in), {});
    std::remove(path.c_str());
    // Screen descriptor, a 256-colour table, the frame's descriptor and code size.
    size_t at = 13 + 768;
    ASSERT_EQ(file.at(at), 0x2c);
    at += 10 + 1;
    long long blocks = 0;
    for (; at < file.size(); at += 1 + file[at]) {
        ++blocks;
        if (file[at] == 0) break;
    }
    ASSERT_GT(blocks, 10);
    prep::imageLimits limits;
    limits.maxStructures = blocks;
    EXPECT_EQ(prep::decodeImageBytes(file, "test.img", limits).status, prep::decodeStatus::ok);
    limits.maxStructures = blocks - 1;
    EXPECT_EQ(prep::decodeImageBytes(file, "test.img", limits).message,
              "test.img is too large to decode: more than " + std::to_string(blocks - 1) + " blocks.");
}

constexpr size_t streamBlock = size_t(1) << 16;

// The file converted as it comes through a pipe, written in odd pieces by a
// thread; kept is the most of it the stream held at once. The writer finds
// the pipe closed where the decoder stops.
prep::conversionOutcome convertThroughAPipe(const bytes& file, size_t& kept,
                                            const prep::imageLimits& limits = prep::imageLimits()) {
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (::pipe(ends) != 0) return {};
    std::thread writer([&] {
        for (size_t at = 0, piece = 1; at < file.size(); at += piece, piece = piece * 3 % 70001 + 1)
            if (::write(ends[1], file.data() + at, std::min(piece, file.size() - at)) < 0) break;
        ::close(ends[1]);
    });
    auto stream = std::make_unique<prep::streamSource>(ends[0], true);
    prep::conversionOutcome streamed = prep::convertImage(*stream, "test.img", prep::fitMode::crop, {9, 8, 7}, limits);
    kept = stream->mostKept();
    stream.reset();
    writer.join();
    return streamed;
}

// Every kind of picture through a pipe: the bits of the same bytes from
// memory, holding only a few blocks of the stream unless the format must
// look back (a bottom-up BMP).
TEST_F(PrepDecoders, APipeConvertsAsTheFileAndHoldsLittleOfIt) {
    for (const prep::samplePicture& sample : prep::samplePictures()) {
        if (sample.name == tooManyScans) continue;
        SCOPED_TRACE(sample.name);
        bytes file = picture(sample.name);
        const size_t pictureBytes = file.size();
        // Far more than the stream keeps, after the picture.
        file.resize(file.size() + (size_t(4) << 20), 0x5a);
        prep::memorySource memory(file);
        prep::conversionOutcome expected = prep::convertImage(memory, "test.img", prep::fitMode::crop, {9, 8, 7});
        ASSERT_EQ(expected.status, prep::decodeStatus::ok) << expected.message;

        size_t kept = 0;
        prep::conversionOutcome streamed = convertThroughAPipe(file, kept);
        ASSERT_EQ(streamed.status, prep::decodeStatus::ok) << streamed.message;
        EXPECT_EQ(streamed.pixels, expected.pixels);
        const bool bottomUpBmp =
            sample.name.find(".bmp") != std::string::npos && sample.name.find("top-down") == std::string::npos;
        EXPECT_LE(kept, bottomUpBmp ? pictureBytes + streamBlock : 4 * streamBlock);
    }
}

// A TIFF's directory may follow its strips, so a pipe keeps the file: the
// least budget that decodes it from memory refuses it through a pipe, and
// that budget and the file's bytes suffice.
TEST_F(PrepDecoders, ATiffThroughAPipeCountsTheBytesItKeeps) {
    const bytes file = picture("tiff-rgb-uncompressed.tif");
    prep::imageLimits limits;
    auto fromMemory = [&] {
        prep::memorySource memory(file);
        return prep::convertImage(memory, "test.img", prep::fitMode::crop, {9, 8, 7}, limits).status;
    };
    for (limits.maxWholePictureBytes = 0; fromMemory() != prep::decodeStatus::ok;) ++limits.maxWholePictureBytes;
    ASSERT_GT(limits.maxWholePictureBytes, 0u);
    size_t kept = 0;
    prep::conversionOutcome streamed = convertThroughAPipe(file, kept, limits);
    EXPECT_EQ(streamed.status, prep::decodeStatus::tooLarge);
    EXPECT_EQ(streamed.message.rfind("test.img is too large to decode: a TIFF strip of this size is decoded whole", 0),
              0u)
        << streamed.message;
    limits.maxWholePictureBytes += file.size();
    streamed = convertThroughAPipe(file, kept, limits);
    EXPECT_EQ(streamed.status, prep::decodeStatus::ok) << streamed.message;
}

uint32_t le32(const bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void put32le(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The BMP with its pixels moved to start at offset, zeros before them.
bytes pixelsAt(bytes bmp, uint32_t offset) {
    const uint32_t was = le32(bmp, 10);
    bmp.insert(bmp.begin() + was, offset - was, 0);
    put32le(bmp, 10, offset);
    return bmp;
}

// Stored top-down, its rows as they were; without bit fields a 32-bit BMP
// is read twice, for its alpha, so that from a pipe it is held whole.
bytes topDown(bytes bmp, bool plainRgb) {
    put32le(bmp, 22, uint32_t(-int32_t(le32(bmp, 22))));
    if (plainRgb) put32le(bmp, 30, 0);
    return bmp;
}

// The PNM header's padding, white space, a comment or leading zeros, and the
// bytes before a BMP's pixels are measured only by reading them: from a pipe
// (where they could go on for ever) each gets the answer the same bytes get
// from memory, the stream holding no more of the padding than a block or two.
TEST_F(PrepDecoders, PaddingBeforeThePixelsIsCappedAlikeFromMemoryAndAPipe) {
    const prep::imageLimits limits;
    const size_t headerCap = limits.maxPnmHeaderBytes, offsetCap = limits.maxBmpPixelOffset, MiB = size_t(1) << 20;
    ASSERT_EQ(headerCap, 4 * MiB) << "docs/robustness.md's figure";
    ASSERT_EQ(offsetCap, 16 * MiB) << "docs/robustness.md's figure";
    auto pnm = [](std::string start, char padding, size_t headerBytes) {
        const std::string end = "\n4 3\n255\n";
        start.resize(headerBytes - end.size(), padding);
        start += end;
        bytes file(start.begin(), start.end());
        for (int i = 0; i < 12; ++i) file.push_back(static_cast<unsigned char>(20 * i));
        return file;
    };
    const std::string pnmRefused = "test.img is too large to decode: a PNM header of more than 4194304 bytes.";
    auto bmpRefused = [](size_t offset) {
        return "test.img is too large to decode: a BMP whose pixels start at byte " + std::to_string(offset) +
               " (at most 16777216).";
    };
    const bytes bottomUp24 = picture("bmp-24-bit.bmp"), bottomUp8 = picture("bmp-8-bit.bmp"),
                topDown32 = topDown(picture("bmp-32-bit-alpha.bmp"), true),
                topDown24 = picture("bmp-24-bit-top-down.bmp");
    const size_t pixels24 = bottomUp24.size() - le32(bottomUp24, 10), pixels32 = topDown32.size() - le32(topDown32, 10);
    const struct {
        const char* name;
        bytes file;
        std::string refusal;  // empty: converts
        size_t heldWhole;     // pixel bytes the stream may hold besides the blocks
    } rows[] = {
        {"PNM white space up to the cap", pnm("P5", ' ', headerCap), "", 0},
        {"PNM white space past the cap", pnm("P5", ' ', headerCap + 1), pnmRefused, 0},
        {"PNM white space 1 MiB past the cap", pnm("P6", '\t', headerCap + MiB), pnmRefused, 0},
        {"a PNM comment past the cap", pnm("P5\n#", 'x', headerCap + MiB), pnmRefused, 0},
        {"PNM leading zeros past the cap", pnm("P5\n", '0', headerCap + MiB), pnmRefused, 0},
        {"a bottom-up BMP's pixels at the cap", pixelsAt(bottomUp24, offsetCap), "", pixels24},
        {"a top-down 32-bit BMP's pixels at 8 MiB", pixelsAt(topDown32, 8 * MiB), "", pixels32},
        {"a top-down 24-bit BMP's pixels at 8 MiB", pixelsAt(topDown24, 8 * MiB), "", 0},
        {"a palette BMP's pixels past the cap", pixelsAt(bottomUp8, offsetCap + 1), bmpRefused(offsetCap + 1), 0},
        {"a top-down 32-bit BMP's pixels 1 MiB past the cap", pixelsAt(topDown32, offsetCap + MiB),
         bmpRefused(offsetCap + MiB), 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        prep::memorySource memory(r.file);
        const prep::conversionOutcome expected = prep::convertImage(memory, "test.img", prep::fitMode::crop, {9, 8, 7});
        EXPECT_EQ(expected.message, r.refusal);
        EXPECT_EQ(expected.status, r.refusal.empty() ? prep::decodeStatus::ok : prep::decodeStatus::tooLarge);
        size_t kept = 0;
        const prep::conversionOutcome streamed = convertThroughAPipe(r.file, kept);
        EXPECT_EQ(streamed.status, expected.status);
        EXPECT_EQ(streamed.message, expected.message);
        EXPECT_EQ(streamed.pixels, expected.pixels);
        EXPECT_LE(kept, r.heldWhole + 3 * streamBlock);
    }
}

TEST_F(PrepDecoders, ABottomUpBmpFromAPipeKeepsToTheBudget) {
    const bytes file = picture("bmp-24-bit.bmp");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], file.data(), file.size()), ssize_t(file.size()));
    ::close(ends[1]);
    prep::streamSource stream(ends[0], true);
    prep::imageLimits limits;
    limits.maxWholePictureBytes = 100;
    prep::conversionOutcome outcome = prep::convertImage(stream, "test.img", prep::fitMode::crop, {}, limits);
    EXPECT_EQ(outcome.status, prep::decodeStatus::tooLarge);
    EXPECT_EQ(outcome.message.rfind("test.img is too large to decode: a bottom-up BMP from a pipe of this size is "
                                    "decoded whole, in ",
                                    0),
              0u)
        << outcome.message;
}

TEST_F(PrepDecoders, OneProcessDecodesHostilePicturesInTurn) {
    // The second file's scan uses a table it never defines; a decoder that
    // keeps the first file's state would read through garbage.
    const std::string fixtures = std::string(BRELO_SOURCE_DIR) + "/fuzz/corpus/image_conversion/";
    for (int round = 0; round < 3; ++round)
        for (const char* name : {"jpeg-pair-1-overflowing-table.jpg", "jpeg-pair-2-undefined-table.jpg"}) {
            std::ifstream in(fixtures + name, std::ios::binary);
            bytes file(std::istreambuf_iterator<char>(in), {});
            ASSERT_FALSE(file.empty()) << name;
            prep::decodeOutcome outcome = prep::decodeImageBytes(file, "test.img");
            EXPECT_EQ(outcome.status, prep::decodeStatus::undecodable) << name;
            EXPECT_EQ(outcome.message.rfind("test.img is not a valid JPEG image (", 0), 0u) << outcome.message;
        }
}

}  // namespace
