#include "webp_tiff_writers.h"

#include <tiffio.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace prep {

namespace {

int writeToFile(const uint8_t* data, size_t size, const WebPPicture* picture) {
    return std::fwrite(data, 1, size, static_cast<FILE*>(picture->custom_ptr)) == size;
}

}  // namespace

bool writeWebp(const std::string& path, const webpCoding& coding, int width, int height, const rowDrawer& draw) {
    std::vector<unsigned char> pixels(size_t(width) * height * coding.channels), row(size_t(width) * coding.channels);
    for (int y = 0; y < height; ++y) {
        draw(y, row);
        std::copy(row.begin(), row.end(), pixels.begin() + size_t(y) * row.size());
    }
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return false;
    config.lossless = coding.lossless;
    config.quality = coding.quality;
    config.method = coding.method;
    config.exact = 1;  // colours under clear pixels kept
    picture.use_argb = coding.lossless;
    picture.width = width;
    picture.height = height;
    const int stride = width * coding.channels;
    if (!(coding.channels == 4 ? WebPPictureImportRGBA(&picture, pixels.data(), stride)
                               : WebPPictureImportRGB(&picture, pixels.data(), stride)))
        return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    if (ok) {
        picture.writer = writeToFile;
        picture.custom_ptr = f;
        ok = WebPEncode(&config, &picture) && std::fclose(f) == 0;
    }
    WebPPictureFree(&picture);
    return ok;
}

bool writeTiff(const std::string& path, const tiffCoding& coding, int width, int height, const rowDrawer& draw) {
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "w"), TIFFClose);
    if (!tiff) return false;
    TIFF* t = tiff.get();
    const bool grey = coding.channels <= 2, alpha = coding.channels % 2 == 0;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(coding.channels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(coding.compression));
    if (alpha) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    }
    std::vector<unsigned char> row(size_t(width) * coding.channels);
    if (coding.tileSide == 0) {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(coding.rowsPerStrip));
        for (int y = 0; y < height; ++y) {
            draw(y, row);
            if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) return false;
        }
        return true;
    }
    const int side = coding.tileSide;
    TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(side));
    TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(side));
    // A row of tiles at a time.
    std::vector<unsigned char> band(size_t(width) * side * coding.channels),
        tile(size_t(side) * side * coding.channels);
    for (int top = 0; top < height; top += side) {
        std::fill(band.begin(), band.end(), 0);
        for (int y = top; y < std::min(height, top + side); ++y) {
            draw(y, row);
            std::copy(row.begin(), row.end(), band.begin() + size_t(y - top) * row.size());
        }
        for (int left = 0; left < width; left += side) {
            std::fill(tile.begin(), tile.end(), 0);
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side && left + x < width; ++x)
                    for (int c = 0; c < coding.channels; ++c)
                        tile[(size_t(y) * side + x) * coding.channels + c] =
                            band[(size_t(y) * width + left + x) * coding.channels + c];
            if (TIFFWriteTile(t, tile.data(), uint32_t(left), uint32_t(top), 0, 0) < 0) return false;
        }
    }
    return true;
}

}  // namespace prep
