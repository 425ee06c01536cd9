#include "costly_pictures.h"

#include <cstdio>  // jpeglib.h needs FILE

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "webp_tiff_writers.h"

namespace prep {

namespace {

// The same noise on every machine.
struct noise {
    uint64_t state = 0x9e3779b97f4a7c15u;
    unsigned char next() {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return static_cast<unsigned char>(state >> 24);
    }
    void fill(std::vector<unsigned char>& bytes) {
        for (auto& b : bytes) b = next();
    }
};

struct closeFile {
    void operator()(FILE* f) const { std::fclose(f); }
};
using file = std::unique_ptr<FILE, closeFile>;

struct jpegCoding {
    int components;
    bool subsampled, progressive, arithmetic;
    bool flat = false;  // one grey: the fewest bytes for the pixels, every scan still walking them all
};

// Progressive: the most scans the decoder takes (50): DC first and refined,
// then for each component eight bands of AC coefficients, first and refined.
std::vector<jpeg_scan_info> progressiveScript(int components) {
    std::vector<jpeg_scan_info> script;
    jpeg_scan_info dc{components, {0, 1, 2, 3}, 0, 0, 0, 1};
    script.push_back(dc);
    dc.Ah = 1, dc.Al = 0;
    script.push_back(dc);
    const int bands = components == 1 ? 24 : 8;
    for (int refine = 0; refine < 2; ++refine)
        for (int c = 0; c < components; ++c)
            for (int b = 0; b < bands; ++b) {
                const int first = 1 + b * 63 / bands, last = (b + 1) * 63 / bands;
                script.push_back({1, {c}, first, last, refine, 1 - refine});
            }
    return script;
}

void writeJpeg(FILE* f, const jpegCoding& coding, int width, int height, noise& n) {
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = width;
    c.image_height = height;
    c.input_components = coding.components;
    c.in_color_space = coding.components == 1 ? JCS_GRAYSCALE : coding.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    c.arith_code = coding.arithmetic;
    c.optimize_coding = FALSE;
    if (coding.components == 3 && !coding.subsampled) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    std::vector<jpeg_scan_info> script;
    if (coding.progressive) {
        script = progressiveScript(coding.components);
        c.scan_info = script.data();
        c.num_scans = int(script.size());
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(size_t(width) * coding.components);
    std::fill(row.begin(), row.end(), 128);
    while (c.next_scanline < c.image_height) {
        if (!coding.flat) n.fill(row);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
}

// What a PNG's samples hold: noise, which no coding shrinks; 0 or 1, the
// most rows a Huffman-only stream fits into the bytes, every row still
// making Paeth's branches guess; or one grey, the fewest bytes of all.
enum class pngSamples { noise, zeroOrOne, flat };

struct pngCoding {
    int colourType, depth;
    bool interlaced;
    pngSamples samples = pngSamples::noise;
    bool huffmanOnly = false;  // no matches: each byte a code of its own
};

void fillPngRow(std::vector<unsigned char>& row, int depth, pngSamples samples, noise& n) {
    if (samples == pngSamples::noise) return n.fill(row);
    std::fill(row.begin(), row.end(), 0);
    if (samples == pngSamples::flat) return;
    const size_t step = size_t(depth / 8);
    for (size_t i = step - 1; i < row.size(); i += step) row[i] = n.next() & 1;
}

void writePng(FILE* f, const pngCoding& coding, int width, int height, noise& n) {
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_init_io(p, f);
    png_set_IHDR(p, info, width, height, coding.depth, coding.colourType,
                 coding.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (coding.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        for (int i = 0; i < 256; ++i) palette[i] = {png_byte(i), png_byte(255 - i), png_byte(i / 2)};
        png_set_PLTE(p, info, palette, 256);
    }
    // Paeth on every row costs the decoder most; noise does not compress,
    // so the fastest level loses nothing, and a flat picture takes the best.
    png_set_filter(p, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_compression_level(p, coding.samples == pngSamples::flat ? 9 : 1);
    if (coding.huffmanOnly) png_set_compression_strategy(p, Z_HUFFMAN_ONLY);
    png_write_info(p, info);
    const int channels = coding.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : coding.colourType == PNG_COLOR_TYPE_RGB      ? 3
                         : coding.colourType == PNG_COLOR_TYPE_RGBA     ? 4
                                                                        : 1;
    const int passes = coding.interlaced ? png_set_interlace_handling(p) : 1;
    std::vector<unsigned char> row(size_t(width) * channels * coding.depth / 8);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y) {
            fillPngRow(row, coding.depth, coding.samples, n);
            png_write_row(p, row.data());
        }
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
}

int putBytes(GifFileType* gif, const GifByteType* bytes, int count) {
    return int(std::fwrite(bytes, 1, size_t(count), static_cast<FILE*>(gif->UserData)));
}

void writeGif(FILE* f, bool interlaced, int width, int height, noise& n) {
    int error = 0;
    GifFileType* g = EGifOpen(f, putBytes, &error);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i) map->Colors[i] = {GifByteType(i), GifByteType(255 - i), GifByteType(i / 2)};
    EGifPutScreenDesc(g, width, height, 8, 0, map);
    EGifPutImageDesc(g, 0, 0, width, height, interlaced, nullptr);
    std::vector<unsigned char> line(width);
    for (int y = 0; y < height; ++y) {
        n.fill(line);
        EGifPutLine(g, line.data(), width);
    }
    EGifCloseFile(g, &error);
    GifFreeMapObject(map);
}

void put(std::vector<unsigned char>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void writeBmp(FILE* f, int bits, int width, int height, noise& n) {
    const uint32_t stride = (uint32_t(width) * bits + 31) / 32 * 4, offset = 54;
    std::vector<unsigned char> h = {'B', 'M'};
    put(h, offset + stride * uint32_t(height), 4);
    put(h, 0, 4), put(h, offset, 4), put(h, 40, 4), put(h, width, 4), put(h, height, 4);
    put(h, 1, 2), put(h, bits, 2), put(h, 0, 4), put(h, stride * uint32_t(height), 4);
    put(h, 2835, 4), put(h, 2835, 4), put(h, 0, 4), put(h, 0, 4);
    std::fwrite(h.data(), 1, h.size(), f);
    std::vector<unsigned char> row(stride);
    for (int y = 0; y < height; ++y) {
        n.fill(row);
        std::fwrite(row.data(), 1, row.size(), f);
    }
}

void writePnm(FILE* f, int channels, int maxValue, int width, int height, noise& n) {
    std::fprintf(f, "P%d\n%d %d\n%d\n", channels == 1 ? 5 : 6, width, height, maxValue);
    std::vector<unsigned char> row(size_t(width) * channels * (maxValue > 255 ? 2 : 1));
    for (int y = 0; y < height; ++y) {
        n.fill(row);
        std::fwrite(row.data(), 1, row.size(), f);
    }
}

rowDrawer noiseRows(noise& n, bool flat = false) {
    return [&n, flat](int, std::vector<unsigned char>& row) {
        if (flat) return std::fill(row.begin(), row.end(), 128);
        n.fill(row);
    };
}

struct noiseWriter {
    const char* name;
    void (*write)(FILE*, int width, int height, noise&);
};

const noiseWriter noiseWriters[] = {
#define JPEG(name, components, subsampled, progressive, arithmetic)                   \
    {                                                                                 \
        name, [](FILE* f, int w, int h, noise& n) {                                   \
            writeJpeg(f, {components, subsampled, progressive, arithmetic}, w, h, n); \
        }                                                                             \
    }
    JPEG("jpeg-huffman-baseline-444.jpg", 3, false, false, false),
    JPEG("jpeg-huffman-baseline-420.jpg", 3, true, false, false),
    JPEG("jpeg-huffman-baseline-grey.jpg", 1, false, false, false),
    JPEG("jpeg-huffman-baseline-cmyk.jpg", 4, false, false, false),
    JPEG("jpeg-huffman-progressive-444.jpg", 3, false, true, false),
    JPEG("jpeg-huffman-progressive-420.jpg", 3, true, true, false),
    JPEG("jpeg-arithmetic-baseline-444.jpg", 3, false, false, true),
    JPEG("jpeg-arithmetic-baseline-420.jpg", 3, true, false, true),
    JPEG("jpeg-arithmetic-progressive-444.jpg", 3, false, true, true),
    JPEG("jpeg-arithmetic-progressive-420.jpg", 3, true, true, true),
    {"jpeg-huffman-progressive-420-flat.jpg",
     [](FILE* f, int w, int h, noise& n) {
         writeJpeg(f, {3, true, true, false, true}, w, h, n);
     }},
    {"jpeg-arithmetic-progressive-444-flat.jpg",
     [](FILE* f, int w, int h, noise& n) {
         writeJpeg(f, {3, false, true, true, true}, w, h, n);
     }},
#undef JPEG
#define PNG(name, type, depth, interlaced, samples, huffmanOnly)                               \
    {                                                                                          \
        name, [](FILE* f, int w, int h, noise& n) {                                            \
            writePng(f, {type, depth, interlaced, pngSamples::samples, huffmanOnly}, w, h, n); \
        }                                                                                      \
    }
    PNG("png-grey-8.png", PNG_COLOR_TYPE_GRAY, 8, false, noise, false),
    PNG("png-palette-8.png", PNG_COLOR_TYPE_PALETTE, 8, false, noise, false),
    PNG("png-rgb-8.png", PNG_COLOR_TYPE_RGB, 8, false, noise, false),
    PNG("png-rgba-8.png", PNG_COLOR_TYPE_RGBA, 8, false, noise, false),
    PNG("png-rgba-16.png", PNG_COLOR_TYPE_RGBA, 16, false, noise, false),
    PNG("png-rgb-8-interlaced.png", PNG_COLOR_TYPE_RGB, 8, true, noise, false),
    PNG("png-grey-alpha-16-interlaced.png", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, noise, false),
    PNG("png-rgba-16-interlaced.png", PNG_COLOR_TYPE_RGBA, 16, true, noise, false),
    PNG("png-rgba-16-zero-or-one-huffman.png", PNG_COLOR_TYPE_RGBA, 16, false, zeroOrOne, true),
    PNG("png-rgba-16-zero-or-one-huffman-interlaced.png", PNG_COLOR_TYPE_RGBA, 16, true, zeroOrOne, true),
    PNG("png-rgba-16-flat-interlaced.png", PNG_COLOR_TYPE_RGBA, 16, true, flat, false),
    PNG("png-rgba-8-zero-or-one-huffman-interlaced.png", PNG_COLOR_TYPE_RGBA, 8, true, zeroOrOne, true),
    PNG("png-rgb-8-zero-or-one-huffman-interlaced.png", PNG_COLOR_TYPE_RGB, 8, true, zeroOrOne, true),
#undef PNG
    {"gif.gif", [](FILE* f, int w, int h, noise& n) { writeGif(f, false, w, h, n); }},
    {"gif-interlaced.gif", [](FILE* f, int w, int h, noise& n) { writeGif(f, true, w, h, n); }},
    {"bmp-24.bmp", [](FILE* f, int w, int h, noise& n) { writeBmp(f, 24, w, h, n); }},
    {"bmp-32.bmp", [](FILE* f, int w, int h, noise& n) { writeBmp(f, 32, w, h, n); }},
    {"ppm-8.ppm", [](FILE* f, int w, int h, noise& n) { writePnm(f, 3, 255, w, h, n); }},
    {"ppm-16.ppm", [](FILE* f, int w, int h, noise& n) { writePnm(f, 3, 65535, w, h, n); }},
    {"ppm-max-1000.ppm", [](FILE* f, int w, int h, noise& n) { writePnm(f, 3, 1000, w, h, n); }},
};

// Written by path: libwebp and libtiff open their files themselves.
struct noiseFileWriter {
    const char* name;
    bool (*write)(const std::string& path, int width, int height, noise&);
};

const noiseFileWriter noiseFileWriters[] = {
    {"webp-lossy.webp",
     [](const std::string& p, int w, int h, noise& n) {
         return writeWebp(p, {3, false, 100, 0}, w, h, noiseRows(n));
     }},
    {"webp-lossy-flat.webp",
     [](const std::string& p, int w, int h, noise& n) {
         return writeWebp(p, {3, false, 100, 0}, w, h, noiseRows(n, true));
     }},
    {"webp-lossless-flat.webp",
     [](const std::string& p, int w, int h, noise& n) {
         return writeWebp(p, {3, true, 0, 0}, w, h, noiseRows(n, true));
     }},
    {"webp-lossless.webp",
     [](const std::string& p, int w, int h, noise& n) {
         return writeWebp(p, {3, true, 0, 0}, w, h, noiseRows(n));
     }},
#define TIFF(name, channels, compression, rows, tile, flat)                                     \
    {                                                                                           \
        name, [](const std::string& p, int w, int h, noise& n) {                                \
            return writeTiff(p, {channels, compression, rows, tile}, w, h, noiseRows(n, flat)); \
        }                                                                                       \
    }
    TIFF("tiff-rgb-uncompressed-one-row-strips.tif", 3, COMPRESSION_NONE, 1, 0, false),
    TIFF("tiff-rgb-lzw.tif", 3, COMPRESSION_LZW, 16, 0, false),
    TIFF("tiff-rgb-deflate-one-row-strips.tif", 3, COMPRESSION_ADOBE_DEFLATE, 1, 0, false),
    TIFF("tiff-rgba-lzw-16-tiles.tif", 4, COMPRESSION_LZW, 0, 16, false),
    TIFF("tiff-rgb-lzw-flat.tif", 3, COMPRESSION_LZW, 64, 0, true),
    TIFF("tiff-rgba-deflate-one-strip.tif", 4, COMPRESSION_ADOBE_DEFLATE, 1 << 20, 0, false),
    TIFF("tiff-rgba-deflate-flat-one-strip.tif", 4, COMPRESSION_ADOBE_DEFLATE, 1 << 20, 0, true),
#undef TIFF
};

// A small valid picture to end each file of structures: a grey 8 x 8 JPEG.
std::vector<unsigned char> smallJpeg() {
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = c.image_height = 8;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    unsigned char row[8] = {0, 32, 64, 96, 128, 160, 192, 224};
    while (c.next_scanline < 8) {
        JSAMPROW p = row;
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<unsigned char> bytes(out, out + size);
    std::free(out);
    return bytes;
}

void pngChunk(FILE* f, const char* type, const unsigned char* data, uint32_t length) {
    unsigned char head[8] = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                             static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(crc32(0, nullptr, 0), head + 4, 4);
    if (length) crc = crc32(crc, data, length);
    unsigned char tail[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                             static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    std::fwrite(head, 1, 8, f);
    if (length) std::fwrite(data, 1, length, f);
    std::fwrite(tail, 1, 4, f);
}

// count empty chunks of type before the image data of a grey 8 x 8 PNG.
void pngStructures(FILE* f, const char* type, long long count) {
    std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
    const unsigned char header[13] = {0, 0, 0, 8, 0, 0, 0, 8, 8, 0, 0, 0, 0};
    pngChunk(f, "IHDR", header, 13);
    for (long long i = 0; i < count; ++i) pngChunk(f, type, nullptr, 0);
    unsigned char raw[8 * 9] = {}, packed[128];
    uLongf size = sizeof packed;
    compress(packed, &size, raw, sizeof raw);
    pngChunk(f, "IDAT", packed, uint32_t(size));
    pngChunk(f, "IEND", nullptr, 0);
}

void jpegStructures(FILE* f, unsigned char marker, long long count) {
    const std::vector<unsigned char> picture = smallJpeg();
    std::fwrite(picture.data(), 1, 2, f);  // SOI
    const unsigned char empty[4] = {0xff, marker, 0, 2};
    for (long long i = 0; i < count; ++i) std::fwrite(empty, 1, 4, f);
    std::fwrite(picture.data() + 2, 1, picture.size() - 2, f);
}

// Before an 8 x 8 frame: count empty comment extensions, or one comment of
// count one-byte sub-blocks.
void gifStructures(FILE* f, bool subBlocks, long long count) {
    int error = 0;
    GifFileType* g = EGifOpen(f, putBytes, &error);
    ColorMapObject* map = GifMakeMapObject(2, nullptr);
    map->Colors[1] = {255, 255, 255};
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, 8, 8, 1, 0, map);
    const GifByteType space = ' ';
    if (subBlocks) {
        EGifPutExtensionLeader(g, COMMENT_EXT_FUNC_CODE);
        for (long long i = 0; i < count; ++i) EGifPutExtensionBlock(g, 1, &space);
        EGifPutExtensionTrailer(g);
    } else {
        for (long long i = 0; i < count; ++i) {
            EGifPutExtensionLeader(g, COMMENT_EXT_FUNC_CODE);
            EGifPutExtensionTrailer(g);
        }
    }
    EGifPutImageDesc(g, 0, 0, 8, 8, false, nullptr);
    GifPixelType line[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    for (int y = 0; y < 8; ++y) EGifPutLine(g, line, 8);
    EGifCloseFile(g, &error);
    GifFreeMapObject(map);
}

void le32(FILE* f, uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

// count empty unknown chunks between the extended header and the image of
// a lossless 8 x 8 WebP.
void webpStructures(FILE* f, long long count) {
    unsigned char rgb[8 * 8 * 3];
    for (int i = 0; i < 8 * 8 * 3; ++i) rgb[i] = static_cast<unsigned char>(i * 4);
    uint8_t* simple = nullptr;
    const size_t size = WebPEncodeLosslessRGB(rgb, 8, 8, 8 * 3, &simple);
    const size_t image = size - 12;  // its chunk, after the RIFF header
    std::fwrite("RIFF", 1, 4, f);
    le32(f, uint32_t(4 + 18 + 8 * count + image));
    std::fwrite("WEBPVP8X", 1, 8, f);
    le32(f, 10);
    const unsigned char header[10] = {0, 0, 0, 0, 7, 0, 0, 7, 0, 0};
    std::fwrite(header, 1, sizeof header, f);
    for (long long i = 0; i < count; ++i) std::fwrite("prIv\0\0\0\0", 1, 8, f);
    std::fwrite(simple + 12, 1, image, f);
    WebPFree(simple);
}

void pnmStructures(FILE* f, long long count) {
    std::fputs("P5\n", f);
    for (long long i = 0; i < count; ++i) std::fputs("#\n", f);
    std::fputs("8 8\n255\n", f);
    for (int i = 0; i < 64; ++i) std::fputc(i * 4, f);
}

}  // namespace

const std::vector<noiseKind>& noiseKinds() {
    static const std::vector<noiseKind> all = [] {
        std::vector<noiseKind> kinds;
        for (const noiseWriter& w : noiseWriters) kinds.push_back({w.name});
        for (const noiseFileWriter& w : noiseFileWriters) kinds.push_back({w.name});
        return kinds;
    }();
    return all;
}

bool writeNoisePicture(const std::string& path, const std::string& kind, int width, int height) {
    for (const noiseWriter& w : noiseWriters)
        if (kind == w.name) {
            file f(std::fopen(path.c_str(), "wb"));
            if (!f) return false;
            noise n;
            w.write(f.get(), width, height, n);
            return std::ferror(f.get()) == 0;
        }
    for (const noiseFileWriter& w : noiseFileWriters)
        if (kind == w.name) {
            noise n;
            return w.write(path, width, height, n);
        }
    return false;
}

const std::vector<std::string>& emptyStructureKinds() {
    static const std::vector<std::string> all = {
        "png-unknown-chunks.png", "png-empty-idat-chunks.png", "jpeg-comments.jpg", "jpeg-huffman-tables.jpg",
        "gif-comments.gif",       "gif-sub-blocks.gif",        "pgm-comments.pgm",  "webp-unknown-chunks.webp",
    };
    return all;
}

bool writeEmptyStructures(const std::string& path, const std::string& kind, long long count) {
    file f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    if (kind == "png-unknown-chunks.png")
        pngStructures(f.get(), "prIv", count);
    else if (kind == "png-empty-idat-chunks.png")
        pngStructures(f.get(), "IDAT", count);
    else if (kind == "jpeg-comments.jpg")
        jpegStructures(f.get(), 0xfe, count);
    else if (kind == "jpeg-huffman-tables.jpg")
        jpegStructures(f.get(), 0xc4, count);
    else if (kind == "gif-comments.gif")
        gifStructures(f.get(), false, count);
    else if (kind == "gif-sub-blocks.gif")
        gifStructures(f.get(), true, count);
    else if (kind == "pgm-comments.pgm")
        pnmStructures(f.get(), count);
    else if (kind == "webp-unknown-chunks.webp")
        webpStructures(f.get(), count);
    else
        return false;
    return std::ferror(f.get()) == 0;
}

}  // namespace prep
