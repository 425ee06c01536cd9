// A still WebP through libwebp. libwebp decodes only whole pictures from
// bytes held whole: the file's RIFF (at most maxWebpBytes) is read into
// memory, its chunks counted, its features read, and the picture decoded
// within the whole-picture budget before the first row is handed out.
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "format_decoders.h"

namespace prep {

namespace {

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The RIFF's bytes, as many as its header says, read before anything else.
std::vector<unsigned char> readRiff(byteSource& source) {
    unsigned char header[12];
    if (source.readAt(0, header, sizeof header) < sizeof header) throw truncatedImage();
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WEBP", 4) != 0)
        throw invalidImage("WebP", "bad signature");
    const uint64_t size = 8 + uint64_t(le32(header + 4));
    std::vector<unsigned char> bytes(header, header + sizeof header);
    // Grown as the bytes come, so that a header promising more costs nothing.
    while (bytes.size() < size) {
        const size_t at = bytes.size(), step = size_t(std::min<uint64_t>(size - at, uint64_t(1) << 20));
        bytes.resize(at + step);
        const size_t got = source.readAt(at, bytes.data() + at, step);
        if (source.error()) throw readError(source.error());
        bytes.resize(at + got);
        if (got == 0) throw truncatedImage();
        source.release(bytes.size());
    }
    return bytes;
}

// Chunks after the RIFF header; libwebp walks them all before the picture.
long long countChunks(const std::vector<unsigned char>& riff) {
    long long chunks = 0;
    for (uint64_t at = 12; at + 8 <= riff.size(); ++chunks) at += 8 + (uint64_t(le32(&riff[at + 4])) + 1) / 2 * 2;
    return chunks;
}

const char* reasonFor(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "a feature libwebp does not decode";
        case VP8_STATUS_INVALID_PARAM: return "bad parameters";
        default: return "corrupt data";
    }
}

[[noreturn]] void fail(VP8StatusCode status) {
    if (status == VP8_STATUS_NOT_ENOUGH_DATA) throw truncatedImage();
    if (status == VP8_STATUS_OUT_OF_MEMORY) throw tooLargeToDecode("out of memory");
    throw invalidImage("WebP", reasonFor(status));
}

class webpRows : public imageRows {
public:
    webpRows(byteSource& source, const imageLimits& limits) : _riff(readRiff(source)), _limits(limits) {
        checkStructures("chunks", countChunks(_riff), limits);
        const VP8StatusCode status = WebPGetFeatures(_riff.data(), _riff.size(), &_features);
        if (status != VP8_STATUS_OK) fail(status);
        // A frame of an animation needs those before it composed: only still pictures are read.
        if (_features.has_animation) throw invalidImage("WebP", "an animation; only still pictures are read");
        checkDimensions(uint64_t(_features.width), uint64_t(_features.height), limits);
        width = _features.width;
        height = _features.height;
        channels = _features.has_alpha ? 4 : 3;
    }

    void start() override {
        const uint64_t pixels = uint64_t(width) * height, outputBytes = pixels * channels;
        // Besides its output, a lossless picture is decoded into 4 bytes a
        // pixel of its own, and an alpha plane into 1.
        const uint64_t working = (_features.format == 2 ? 4 * pixels : 0) + (_features.has_alpha ? pixels : 0);
        checkWholePicture("a WebP", outputBytes + working, _limits);
        _whole.resize(size_t(outputBytes));
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) throw invalidImage("WebP", "a libwebp of another version");
        config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = _whole.data();
        config.output.u.RGBA.size = _whole.size();
        config.output.u.RGBA.stride = width * channels;
        const VP8StatusCode status = WebPDecode(_riff.data(), _riff.size(), &config);
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK) fail(status);
        std::vector<unsigned char>().swap(_riff);
    }

    void next(unsigned char* row) override {
        const size_t stride = size_t(width) * channels;
        std::memcpy(row, _whole.data() + size_t(_row++) * stride, stride);
    }

private:
    std::vector<unsigned char> _riff;
    const imageLimits _limits;
    WebPBitstreamFeatures _features{};
    std::vector<unsigned char> _whole;
    int _row = 0;
};

}  // namespace

std::unique_ptr<imageRows> openWebp(byteSource& source, const imageLimits& limits) {
    return std::make_unique<webpRows>(source, limits);
}

}  // namespace prep
