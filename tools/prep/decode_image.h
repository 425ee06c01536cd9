// Decoding an image file (PNG, JPEG, BMP, GIF first frame, binary PNM) into
// 8-bit pixels, with a size limit checked before any pixel is decoded.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace prep {

struct imageLimits {
    int maxSide = 16384;
    long long maxPixels = 50000000;
    size_t maxFileBytes = size_t(512) << 20;
};

enum class decodeStatus { ok, unreadable, undecodable, tooLarge };

struct stbFree {
    void operator()(unsigned char* pixels) const;
};

// Pixels row by row; channels 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
// Palette images arrive as RGB or RGBA.
struct decodedImage {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<unsigned char, stbFree> pixels;
};

struct decodeOutcome {
    decodeStatus status = decodeStatus::undecodable;
    std::string message;  // why it failed, naming the image; empty on success
    decodedImage image;
};

// label names the image in messages.
decodeOutcome decodeImageBytes(const std::vector<unsigned char>& bytes, const std::string& label,
                               const imageLimits& limits = imageLimits());

// path "-" reads standard input.
decodeOutcome decodeImageFile(const std::string& path, const imageLimits& limits = imageLimits());

}  // namespace prep
