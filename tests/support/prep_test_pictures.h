#pragma once

// The pictures brelo-prep's tests feed it, all made here: with
// stb_image_write, or byte by byte for what stb cannot write (palettes,
// GIF, bit depths, damaged files).

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

namespace prepPictures {

using bytes = std::vector<unsigned char>;

// Pixels of w x h with c channels, each value from a formula of x, y, channel.
inline bytes pattern(int w, int h, int c, const std::function<int(int, int, int)>& value) {
    bytes p(size_t(w) * h * c);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < c; ++k) p[(size_t(y) * w + x) * c + k] = static_cast<unsigned char>(value(x, y, k));
    return p;
}

inline bytes uniform(int w, int h, std::vector<int> colour) {
    return pattern(w, h, int(colour.size()), [&](int, int, int k) { return colour[k]; });
}

// Distinct values everywhere, so any mix-up of rows, columns or channels shows.
inline bytes distinct(int w, int h, int c) {
    return pattern(w, h, c, [&](int x, int y, int k) { return (37 * x + 71 * y + 101 * k + 13) % 256; });
}

inline void appendTo(void* context, void* data, int size) {
    auto* out = static_cast<bytes*>(context);
    out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

inline bytes png(int w, int h, int c, const bytes& pixels) {
    bytes out;
    stbi_write_png_to_func(appendTo, &out, w, h, c, pixels.data(), w * c);
    return out;
}
inline bytes bmp(int w, int h, int c, const bytes& pixels) {
    bytes out;
    stbi_write_bmp_to_func(appendTo, &out, w, h, c, pixels.data());
    return out;
}
inline bytes jpeg(int w, int h, int c, const bytes& pixels) {
    bytes out;
    stbi_write_jpg_to_func(appendTo, &out, w, h, c, pixels.data(), 95);
    return out;
}

// Binary PGM (c = 1) or PPM (c = 3); maxValue above 255 stores two bytes a
// sample, each 8-bit value v as v * 257.
inline bytes pnm(int w, int h, int c, const bytes& pixels, int maxValue = 255) {
    std::string header = std::string(c == 1 ? "P5" : "P6") + "\n# made by a test\n" + std::to_string(w) + " " +
                         std::to_string(h) + "\n" + std::to_string(maxValue) + "\n";
    bytes out(header.begin(), header.end());
    for (unsigned char v : pixels) {
        if (maxValue > 255) out.push_back(v);  // high byte of v * 257 is v
        out.push_back(v);
    }
    return out;
}

inline void put32be(bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

inline uint32_t crc32(const unsigned char* data, size_t size) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void pngChunk(bytes& out, const char* type, const bytes& data) {
    put32be(out, uint32_t(data.size()));
    bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32be(out, crc32(typed.data(), typed.size()));
}

inline bytes ihdr(uint32_t w, uint32_t h, int depth, int colourType) {
    bytes data;
    put32be(data, w);
    put32be(data, h);
    data.insert(data.end(), {static_cast<unsigned char>(depth), static_cast<unsigned char>(colourType), 0, 0, 0});
    return data;
}

inline const bytes pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// An 8-bit palette PNG, its image data in one stored (uncompressed) deflate
// block. alphas, when given, become a tRNS chunk.
inline bytes palettePng(int w, int h, const std::vector<std::vector<int>>& palette, const bytes& indices,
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

inline void put16le(bytes& out, int v) {
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

// A GIF with a four-colour global palette and one image per frame. Its LZW
// codes are 8 bits wide (minimum code size 7) and a clear code comes every
// 100 pixels, so no code ever needs more bits: each code is one byte.
// transparentIndex >= 0 marks that palette entry transparent.
inline bytes gif(int w, int h, const std::vector<std::vector<int>>& palette, const std::vector<bytes>& frames,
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

inline const std::vector<std::vector<int>> fourColours = {{255, 0, 0}, {0, 128, 0}, {0, 0, 255}, {250, 240, 10}};

inline bytes indexPattern(int w, int h, int shift) {
    bytes indices(size_t(w) * h);
    for (int i = 0; i < w * h; ++i) indices[i] = static_cast<unsigned char>((i + i / w + shift) % 4);
    return indices;
}

// The RGB or RGBA pixels an index image stands for: with alphas (one a
// palette entry, missing ones opaque) or a transparent index the pixels get
// an alpha channel, and a transparent GIF pixel is all zero.
inline bytes expandPalette(const bytes& indices, const std::vector<std::vector<int>>& palette,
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

// The file cut after its first keep bytes.
inline bytes cut(const bytes& file, size_t keep) { return bytes(file.begin(), file.begin() + keep); }

// A PNG that ends after its header: a picture of any size in a few bytes.
inline bytes hugePngHeader(uint32_t w, uint32_t h, int colourType = 2) {
    bytes out = pngSignature;
    pngChunk(out, "IHDR", ihdr(w, h, 8, colourType));
    return out;
}

}  // namespace prepPictures
