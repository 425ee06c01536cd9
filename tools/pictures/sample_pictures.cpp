#include "sample_pictures.h"

#include <cstdio>  // jpeglib.h needs FILE

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <iostream>

#include "webp_tiff_writers.h"

namespace prep {

unsigned char samplePixel(int x, int y, int c, int channels, int width, int height) {
    if ((channels == 2 && c == 1) || (channels == 4 && c == 3))
        return static_cast<unsigned char>(int64_t(x) * 255 / std::max(1, width - 1));
    if (channels <= 2) c = 0;
    // A smooth picture with some fine texture, the same on every machine.
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    int smooth = int(int64_t(x) * 200 / width + int64_t(y) * 55 / height) + 40 * c;
    return static_cast<unsigned char>((smooth + int(h % 24)) & 255);
}

namespace {

int width, height;
std::string folder;

std::vector<unsigned char> row(int y, int channels) {
    std::vector<unsigned char> r(size_t(width) * channels);
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c) r[size_t(x) * channels + c] = samplePixel(x, y, c, channels, width, height);
    return r;
}

struct cannotWrite {
    std::string name;
};

FILE* create(const std::string& name) {
    FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
    if (!f) throw cannotWrite{name};
    return f;
}

void png(const std::string& name, int colourType, int depth, bool interlaced) {
    FILE* f = create(name);
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_init_io(p, f);
    png_set_IHDR(p, info, width, height, depth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    int channels = colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_PALETTE ? 1
                   : colourType == PNG_COLOR_TYPE_GRAY_ALPHA                                 ? 2
                   : colourType == PNG_COLOR_TYPE_RGB                                        ? 3
                                                                                             : 4;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[16];
        png_byte alphas[16];
        for (int i = 0; i < 16; ++i) {
            palette[i] = {png_byte(i * 16), png_byte(255 - i * 16), png_byte(i * 5)};
            alphas[i] = png_byte(i < 4 ? i * 60 : 255);
        }
        png_set_PLTE(p, info, palette, 16);
        png_set_tRNS(p, info, alphas, 16, nullptr);
    }
    png_write_info(p, info);
    if (depth == 16) png_set_swap(p);  // rows below are little-endian 16-bit
    int passes = interlaced ? png_set_interlace_handling(p) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y) {
            std::vector<unsigned char> r = row(y, channels);
            if (colourType == PNG_COLOR_TYPE_PALETTE)
                for (auto& v : r) v = static_cast<unsigned char>(v % 16);
            if (depth == 16) {
                std::vector<unsigned char> wide(r.size() * 2);
                for (size_t i = 0; i < r.size(); ++i)
                    wide[2 * i] = static_cast<unsigned char>(i), wide[2 * i + 1] = r[i];
                r.swap(wide);
            }
            if (depth < 8) {
                std::vector<unsigned char> packed((size_t(width) * depth + 7) / 8);
                for (int x = 0; x < width; ++x)
                    packed[size_t(x) * depth / 8] |=
                        static_cast<unsigned char>((r[x] >> (8 - depth)) << (8 - depth - x * depth % 8));
                r.swap(packed);
            }
            png_write_row(p, r.data());
        }
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    std::fclose(f);
}

// scans > 0: a grey progressive picture of that many scans at most
// (one DC scan, then single AC coefficients, first and refinement).
// scanPerComponent: sequential, each component in a scan of its own.
void jpeg(const std::string& name, int components, bool progressive, int scans = 0, bool h2v2 = true,
          bool scanPerComponent = false) {
    FILE* f = create(name);
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (components == 3 && !h2v2) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    std::vector<jpeg_scan_info> script;
    if (scans > 0) {
        script.push_back({1, {0}, 0, 0, 0, 0});
        for (int k = 1; k < 64 && int(script.size()) < scans; ++k) script.push_back({1, {0}, k, k, 0, 1});
        for (int k = 1; k < 64 && int(script.size()) < scans; ++k) script.push_back({1, {0}, k, k, 1, 0});
        c.scan_info = script.data();
        c.num_scans = int(script.size());
    } else if (progressive) {
        jpeg_simple_progression(&c);
    } else if (scanPerComponent) {
        for (int k = 0; k < components; ++k) script.push_back({1, {k}, 0, 63, 0, 0});
        c.scan_info = script.data();
        c.num_scans = int(script.size());
    }
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        std::vector<unsigned char> r = row(int(c.next_scanline), components);
        JSAMPROW p = r.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

void gif(const std::string& name, bool interlaced) {
    int error = 0;
    GifFileType* g = EGifOpenFileName((folder + "/" + name).c_str(), false, &error);
    if (!g) throw cannotWrite{name};
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i) map->Colors[i] = {GifByteType(i), GifByteType(255 - i), GifByteType(i / 2)};
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, width, height, 8, 3, map);
    GraphicsControlBlock control = {0, false, 0, 7};  // index 7 is transparent
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    // The frame leaves a one-pixel border of background.
    const int fw = std::max(1, width - 2), fh = std::max(1, height - 2);
    EGifPutImageDesc(g, width > 2 ? 1 : 0, height > 2 ? 1 : 0, fw, fh, interlaced, nullptr);
    const int first[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    std::vector<GifPixelType> line(fw);
    auto put = [&](int y) {
        std::vector<unsigned char> r = row(y, 1);
        for (int x = 0; x < fw; ++x) line[x] = r[x];
        EGifPutLine(g, line.data(), fw);
    };
    if (interlaced) {
        for (int pass = 0; pass < 4; ++pass)
            for (int y = first[pass]; y < fh; y += step[pass]) put(y);
    } else {
        for (int y = 0; y < fh; ++y) put(y);
    }
    EGifCloseFile(g, &error);
    GifFreeMapObject(map);
}

void put(std::vector<unsigned char>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// bits 1, 4, 8 (a palette of greys), 16 (5-6-5 bit fields), 24 or 32 (with alpha).
void bmp(const std::string& name, int bits, bool topDown) {
    const bool fields = bits == 16;
    const int headerSize = bits == 32 ? 108 : 40;
    const int paletteSize = bits <= 8 ? 1 << bits : 0;
    const uint32_t stride = (uint32_t(width) * bits + 31) / 32 * 4;
    const uint32_t offset = 14 + headerSize + (fields ? 12 : 0) + paletteSize * 4;
    std::vector<unsigned char> h = {'B', 'M'};
    put(h, offset + stride * uint32_t(height), 4);
    put(h, 0, 4);
    put(h, offset, 4);
    put(h, headerSize, 4);
    put(h, width, 4);
    put(h, uint32_t(topDown ? -height : height), 4);
    put(h, 1, 2);
    put(h, bits, 2);
    put(h, fields || bits == 32 ? 3 : 0, 4);
    put(h, stride * uint32_t(height), 4);
    put(h, 2835, 4), put(h, 2835, 4), put(h, paletteSize, 4), put(h, 0, 4);
    if (fields) put(h, 0xf800, 4), put(h, 0x07e0, 4), put(h, 0x001f, 4);
    if (bits == 32) {
        put(h, 0xff0000, 4), put(h, 0xff00, 4), put(h, 0xff, 4), put(h, 0xff000000u, 4);
        put(h, 0x73524742, 4);  // sRGB
        for (int i = 0; i < 12; ++i) put(h, 0, 4);
    }
    for (int i = 0; i < paletteSize; ++i) {
        unsigned char v = static_cast<unsigned char>(i * 255 / (paletteSize - 1));
        h.insert(h.end(), {v, v, v, 0});
    }
    FILE* f = create(name);
    std::fwrite(h.data(), 1, h.size(), f);
    for (int i = 0; i < height; ++i) {
        int y = topDown ? i : height - 1 - i;
        std::vector<unsigned char> out(stride, 0);
        std::vector<unsigned char> r = row(y, bits == 32 ? 4 : bits >= 16 ? 3 : 1);
        for (int x = 0; x < width; ++x) {
            if (bits <= 8) {
                int index = r[x] >> (8 - bits);
                out[size_t(x) * bits / 8] |= static_cast<unsigned char>(index << (8 - bits - x * bits % 8));
            } else if (bits == 16) {
                const unsigned char* p = &r[size_t(x) * 3];
                uint32_t v = uint32_t(p[0] >> 3) << 11 | uint32_t(p[1] >> 2) << 5 | uint32_t(p[2] >> 3);
                out[size_t(x) * 2] = static_cast<unsigned char>(v),
                                out[size_t(x) * 2 + 1] = static_cast<unsigned char>(v >> 8);
            } else {
                const int n = bits / 8;
                const unsigned char* p = &r[size_t(x) * n];
                out[size_t(x) * n] = p[2], out[size_t(x) * n + 1] = p[1], out[size_t(x) * n + 2] = p[0];
                if (n == 4) out[size_t(x) * 4 + 3] = p[3];
            }
        }
        std::fwrite(out.data(), 1, out.size(), f);
    }
    std::fclose(f);
}

void pnm(const std::string& name, int channels, int maxValue) {
    FILE* f = create(name);
    std::fprintf(f, "P%d\n# brelo sample\n%d %d\n%d\n", channels == 1 ? 5 : 6, width, height, maxValue);
    for (int y = 0; y < height; ++y) {
        std::vector<unsigned char> r = row(y, channels), out;
        for (unsigned char v : r) {
            unsigned s = unsigned(v) * maxValue / 255;
            if (maxValue > 255) out.push_back(static_cast<unsigned char>(s >> 8));
            out.push_back(static_cast<unsigned char>(s));
        }
        std::fwrite(out.data(), 1, out.size(), f);
    }
    std::fclose(f);
}

rowDrawer drawer(int channels) {
    return [channels](int y, std::vector<unsigned char>& r) { r = row(y, channels); };
}

void webp(const std::string& name, int channels, bool lossless) {
    if (!writeWebp(folder + "/" + name, {channels, lossless, lossless ? 50.0f : 90.0f}, width, height,
                   drawer(channels)))
        throw cannotWrite{name};
}

void tiff(const std::string& name, const tiffCoding& coding) {
    if (!writeTiff(folder + "/" + name, coding, width, height, drawer(coding.channels))) throw cannotWrite{name};
}

}  // namespace

const std::vector<samplePicture>& samplePictures() {
    static const std::vector<samplePicture> all = {
        {"png-grey.png", 1, true},
        {"png-grey-2-bit.png", 1, false},
        {"png-grey-alpha.png", 2, true},
        {"png-rgb.png", 3, true},
        {"png-rgba.png", 4, true},
        {"png-rgb-16-bit.png", 3, true},
        {"png-palette-alpha.png", 4, false},
        {"png-rgb-interlaced.png", 3, true},
        {"jpeg-grey.jpg", 1, false},
        {"jpeg-420.jpg", 3, false},
        {"jpeg-444.jpg", 3, false},
        {"jpeg-cmyk.jpg", 3, false},
        {"jpeg-420-progressive.jpg", 3, false},
        {"jpeg-444-scan-per-component.jpg", 3, false},
        {"jpeg-grey-127-scans.jpg", 1, false},
        {"gif.gif", 4, false},
        {"gif-interlaced.gif", 4, false},
        {"bmp-1-bit.bmp", 3, false},
        {"bmp-4-bit.bmp", 3, false},
        {"bmp-8-bit.bmp", 3, false},
        {"bmp-16-bit-fields.bmp", 3, false},
        {"bmp-24-bit.bmp", 3, true},
        {"bmp-24-bit-top-down.bmp", 3, true},
        {"bmp-32-bit-alpha.bmp", 4, true},
        {"pgm.pgm", 1, true},
        {"pgm-max-15.pgm", 1, false},
        {"ppm.ppm", 3, true},
        {"ppm-16-bit.ppm", 3, true},
        {"webp-lossy.webp", 3, false},
        {"webp-lossy-alpha.webp", 4, false},
        {"webp-lossless-alpha.webp", 4, true},
        {"tiff-grey-deflate.tif", 1, true},
        {"tiff-rgb-lzw.tif", 3, true},
        {"tiff-rgb-uncompressed.tif", 3, true},
        {"tiff-grey-alpha-packbits.tif", 2, false},
        {"tiff-rgba-lzw-tiled.tif", 4, false},
    };
    return all;
}

bool writeSamplePictures(const std::string& into, int w, int h) {
    folder = into;
    width = w;
    height = h;
    try {
        png("png-grey.png", PNG_COLOR_TYPE_GRAY, 8, false);
        png("png-grey-2-bit.png", PNG_COLOR_TYPE_GRAY, 2, false);
        png("png-grey-alpha.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false);
        png("png-rgb.png", PNG_COLOR_TYPE_RGB, 8, false);
        png("png-rgba.png", PNG_COLOR_TYPE_RGBA, 8, false);
        png("png-rgb-16-bit.png", PNG_COLOR_TYPE_RGB, 16, false);
        png("png-palette-alpha.png", PNG_COLOR_TYPE_PALETTE, 8, false);
        png("png-rgb-interlaced.png", PNG_COLOR_TYPE_RGB, 8, true);
        jpeg("jpeg-grey.jpg", 1, false);
        jpeg("jpeg-420.jpg", 3, false);
        jpeg("jpeg-444.jpg", 3, false, 0, false);
        jpeg("jpeg-cmyk.jpg", 4, false);
        jpeg("jpeg-420-progressive.jpg", 3, true);
        jpeg("jpeg-444-scan-per-component.jpg", 3, false, 0, false, true);
        jpeg("jpeg-grey-127-scans.jpg", 1, true, 127);
        gif("gif.gif", false);
        gif("gif-interlaced.gif", true);
        bmp("bmp-1-bit.bmp", 1, false);
        bmp("bmp-4-bit.bmp", 4, false);
        bmp("bmp-8-bit.bmp", 8, false);
        bmp("bmp-16-bit-fields.bmp", 16, false);
        bmp("bmp-24-bit.bmp", 24, false);
        bmp("bmp-24-bit-top-down.bmp", 24, true);
        bmp("bmp-32-bit-alpha.bmp", 32, false);
        pnm("pgm.pgm", 1, 255);
        pnm("pgm-max-15.pgm", 1, 15);
        pnm("ppm.ppm", 3, 255);
        pnm("ppm-16-bit.ppm", 3, 65535);
        webp("webp-lossy.webp", 3, false);
        webp("webp-lossy-alpha.webp", 4, false);
        webp("webp-lossless-alpha.webp", 4, true);
        tiff("tiff-grey-deflate.tif", {1, COMPRESSION_ADOBE_DEFLATE, 8});
        tiff("tiff-rgb-lzw.tif", {3, COMPRESSION_LZW, 5});
        tiff("tiff-rgb-uncompressed.tif", {3, COMPRESSION_NONE, 1 << 20});
        tiff("tiff-grey-alpha-packbits.tif", {2, COMPRESSION_PACKBITS, 3});
        tiff("tiff-rgba-lzw-tiled.tif", {4, COMPRESSION_LZW, 0, 16});
    } catch (const cannotWrite& failure) {
        std::cerr << "cannot write " << folder << "/" << failure.name << std::endl;
        return false;
    }
    return true;
}

}  // namespace prep
