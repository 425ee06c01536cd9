// WebP and TIFF written through libwebp's and libtiff's encoders, rows drawn
// by the caller: the sample pictures' and the costly pictures' writers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace prep {

// Fills row y: width * channels bytes.
using rowDrawer = std::function<void(int y, std::vector<unsigned char>& row)>;

struct webpCoding {
    int channels;  // 3 or 4
    bool lossless;
    float quality;   // 0..100; for lossless, the effort
    int method = 4;  // 0 fastest .. 6 smallest
};

// libwebp encodes whole pictures: width * height * channels bytes in memory.
bool writeWebp(const std::string& path, const webpCoding& coding, int width, int height, const rowDrawer& draw);

struct tiffCoding {
    int channels;      // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA (unassociated alpha)
    int compression;   // libtiff's COMPRESSION_ code
    int rowsPerStrip;  // when not tiled
    int tileSide = 0;  // tiles of this side (a multiple of 16), else strips
};

bool writeTiff(const std::string& path, const tiffCoding& coding, int width, int height, const rowDrawer& draw);

}  // namespace prep
