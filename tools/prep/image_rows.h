// An image being decoded row by row, and how a decoder says why it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "byte_source.h"

namespace prep {

// Told the bytes of a whole picture before they are allocated, so that the
// decodes of one process can share memory (brelo-classify). It may make the
// decode wait; it never changes what a picture gives.
class wholePictureMemory {
public:
    virtual void reserve(uint64_t bytes) = 0;

protected:
    ~wholePictureMemory() = default;
};

// What a picture may cost, decided from its bytes alone, so that every
// machine gives a file the same answer. The figures are what keeps the
// costliest picture of each kind within 2 s of CPU (docs/robustness.md,
// "The picture limits").
struct imageLimits {
    int maxSide = 16384;
    long long maxPixels = 50000000;
    // Arithmetic decoding costs several times Huffman's, per byte and per
    // coefficient of every scan.
    long long maxArithmeticPixels = 16777216;
    size_t maxFileBytes = size_t(512) << 20;
    // The most of a file each format's decoder reads: its entropy decoding
    // costs in proportion. BMP and PNM read no more than their pixels. A
    // progressive JPEG's bytes cost three times a baseline one's, an
    // arithmetic-coded one's ten times.
    uint64_t maxPngBytes = uint64_t(80) << 20;
    uint64_t maxJpegBytes = uint64_t(48) << 20;
    uint64_t maxProgressiveJpegBytes = uint64_t(32) << 20;
    uint64_t maxArithmeticJpegBytes = uint64_t(6) << 20;
    uint64_t maxGifBytes = uint64_t(64) << 20;
    // A WebP is read into memory whole, as libwebp decodes it. Lossy data
    // costs some 25 ns a byte (38 MB of noise, the most VP8's first
    // partition lets an encoder write at the largest width: 0.97 s),
    // lossless a third of that.
    uint64_t maxWebpBytes = uint64_t(48) << 20;
    // LZW, Deflate and PackBits cost a few ns a byte, and a TIFF may be
    // stored uncompressed: 8-bit RGB of the largest size (150 MB, 0.35 s)
    // fits. From a pipe a TIFF is kept whole, as its directory may come last.
    uint64_t maxTiffBytes = uint64_t(160) << 20;
    // What a PNG's rows inflate to (filter bytes and 16-bit samples whole,
    // every Adam7 pass): inflating and unfiltering cost per byte of it, and
    // a file may hold far more of it than its own size (Paeth rows coded
    // Huffman-only, 16-bit RGBA of the largest size: 400 MB from 69 MB, 2.2 s).
    // Every 8-bit grey or RGB picture of the largest size fits, 8-bit RGBA
    // up to 42 megapixels (1.4 s, the dearest), 16-bit samples half as many.
    uint64_t maxPngDecodedBytes = uint64_t(160) << 20;
    // Chunks, marker segments, blocks or comment lines: each costs whatever
    // its size, so an empty one is the dearest byte.
    long long maxStructures = 1000000;
    // A PNM header's white space, comments and digits, which only reading
    // them measures: from a pipe nothing else would end them. A million
    // empty comment lines fit.
    uint64_t maxPnmHeaderBytes = uint64_t(4) << 20;
    // Where a BMP's pixels may start: writers put them after at most a 1 KiB
    // palette. A pipe must read every byte before them, so that a file and a
    // pipe alike refuse a larger gap.
    uint64_t maxBmpPixelOffset = uint64_t(16) << 20;
    // What a format that needs the whole picture at once (progressive JPEG,
    // interlaced PNG or GIF, multi-scan JPEG, a bottom-up BMP from a pipe,
    // WebP, a TIFF's strip or row of tiles) may hold in memory.
    size_t maxWholePictureBytes = size_t(192) << 20;
    // Every progressive scan walks the whole picture again: 50 of the largest
    // picture take about 1.2 s here; encoders write 10 to 20.
    int maxScans = 50;
    // Not a limit: where a whole picture within the budget above is reserved, if anywhere.
    wholePictureMemory* wholePictures = nullptr;
};

enum class decodeStatus { ok, unreadable, undecodable, tooLarge };

// Thrown by the decoders, never through a C library's frames. The message is
// completed with the image's name.
struct imageError {
    decodeStatus status;
    std::string text;  // follows the name: " is truncated."; for unreadable, the system's reason
    std::string describe(const std::string& label) const;
};

imageError truncatedImage();
imageError invalidImage(const std::string& format, const std::string& why);
imageError tooLargeToDecode(const std::string& why);
imageError readError(int error);

// Throws unless width x height is within the limits (and not empty). Called
// from the header, before any pixel is decoded.
void checkDimensions(uint64_t width, uint64_t height, const imageLimits& limits);

// Throws when a file holds more structures (counted by the decoder) than the limit.
void checkStructures(const char* what, long long count, const imageLimits& limits);

// Throws when a format's whole-picture buffer would exceed the budget, else
// reserves it (see imageLimits::wholePictures).
void checkWholePicture(const std::string& what, uint64_t bytes, const imageLimits& limits);

class imageRows {
public:
    virtual ~imageRows() = default;
    // After the limits were checked: a format that needs the whole picture
    // decodes it here.
    virtual void start() {}
    // The next row, top first: width * channels bytes.
    virtual void next(unsigned char* row) = 0;

    // Channels 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA; 8 bits each.
    int width = 0, height = 0, channels = 0;
};

}  // namespace prep
