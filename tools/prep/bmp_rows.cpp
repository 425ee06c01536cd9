// Uncompressed BMP (1, 4, 8, 16, 24 and 32 bits a pixel, bit fields too),
// bottom-up or top-down, read a row at a time from where the row lies.
// Colours come out as stb_image gave them: 3 channels, or 4 when the masks
// include alpha (32 bits, or bit fields with an alpha mask), and an alpha
// channel of a plain 32-bit file that is 0 everywhere means opaque.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "format_decoders.h"

namespace prep {

namespace {

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

int highBit(uint32_t v) {
    int n = -1;
    while (v) ++n, v >>= 1;
    return n;
}

int bitCount(uint32_t v) {
    int n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
}

// A masked field of up to 8 bits, widened to 8 bits by repeating its bits.
struct channelMask {
    uint32_t mask = 0;
    int shift = 0, bits = 0;

    explicit channelMask(uint32_t m = 0) : mask(m), shift(highBit(m) - 7), bits(bitCount(m)) {}

    unsigned char operator()(uint32_t v) const {
        static const unsigned multiplier[9] = {0, 0xff, 0x55, 0x49, 0x11, 0x21, 0x41, 0x81, 0x01};
        static const int downShift[9] = {0, 0, 0, 1, 0, 2, 4, 6, 0};
        v &= mask;
        v = shift < 0 ? v << -shift : v >> shift;
        v >>= 8 - bits;
        return static_cast<unsigned char>((v * multiplier[bits]) >> downShift[bits]);
    }
};

// What the header says, before any check against the limits.
struct bmpHeader {
    uint32_t size = 0;    // of the info header: 12, 40, 52, 56, 108 or 124
    uint32_t offset = 0;  // of the pixels
    uint64_t width = 0;
    int64_t height = 0;  // negative: stored top-down
    int bits = 0;
    uint32_t compression = 0;
};

constexpr uint32_t biRgb = 0, biBitfields = 3, biAlphaBitfields = 6;

class bmpRows : public imageRows {
public:
    bmpRows(byteSource& source, const imageLimits& limits) : _source(source) {
        unsigned char h[14 + 124 + 16] = {};
        const size_t got = source.readAt(0, h, sizeof h);
        const bmpHeader header = readHeader(h, got);
        _offset = header.offset;
        _bits = header.bits;
        size_t end = 14 + header.size;  // of what precedes the palette or the pixels
        const uint32_t a = readMasks(header, h, got, end);

        _top = header.height < 0;
        const uint64_t tall = uint64_t(_top ? -header.height : header.height);
        checkDimensions(header.width, tall, limits);
        width = int(header.width);
        height = int(tall);
        if (_offset < end) throw invalidImage("BMP", "bad pixel data offset");
        if (_offset > limits.maxBmpPixelOffset)
            throw tooLargeToDecode("a BMP whose pixels start at byte " + std::to_string(_offset) + " (at most " +
                                   std::to_string(limits.maxBmpPixelOffset) + ")");
        if (_bits < 16) readPalette(header, end);
        // What lies between the palette and the pixels is never read: a pipe skips it.
        source.release(_offset);
        channels = a ? 4 : 3;
        _stride = (uint64_t(width) * _bits + 31) / 32 * 4;
        if (source.size() < _offset || (source.size() - _offset) / _stride < uint64_t(height)) throw truncatedImage();
        // From a pipe, rows read out of their order must be held.
        if (source.streams() && (!_top || (channels == 4 && _zeroAlphaIsOpaque)))
            checkWholePicture(_top ? "a 32-bit BMP from a pipe" : "a bottom-up BMP from a pipe", _stride * height,
                              limits);
        _stored.resize(_stride);
    }

    void start() override {
        if (channels != 4 || !_zeroAlphaIsOpaque) return;
        // An alpha channel of zeros only is taken as no alpha at all.
        _opaque = true;
        for (int y = 0; y < height && _opaque; ++y) {
            readStored(y);
            for (int x = 0; x < width; ++x)
                if (alphaAt(x)) {
                    _opaque = false;
                    break;
                }
        }
    }

    void next(unsigned char* row) override {
        readStored(_row++);
        const unsigned char* p = _stored.data();
        for (int x = 0; x < width; ++x, row += channels) {
            if (_bits < 16) {
                int i = _bits == 8   ? p[x]
                        : _bits == 4 ? (p[x / 2] >> (x % 2 ? 0 : 4)) & 15
                                     : (p[x / 8] >> (7 - x % 8)) & 1;
                std::memcpy(row, _palette[i], 3);
            } else if (_easy) {
                const unsigned char* q = p + size_t(x) * (_bits / 8);
                row[0] = q[2], row[1] = q[1], row[2] = q[0];
            } else {
                uint32_t v = pixelAt(x);
                row[0] = _red(v), row[1] = _green(v), row[2] = _blue(v);
            }
            if (channels == 4) row[3] = _opaque ? 255 : alphaAt(x);
        }
    }

private:
    static bmpHeader readHeader(const unsigned char* h, size_t got) {
        if (got < 18) throw truncatedImage();
        bmpHeader header;
        header.size = le32(h + 14);
        if (header.size != 12 && header.size != 40 && header.size != 52 && header.size != 56 && header.size != 108 &&
            header.size != 124)
            throw invalidImage("BMP", "unknown header size " + std::to_string(header.size));
        if (got < 14 + header.size) throw truncatedImage();
        header.offset = le32(h + 10);
        int planes;
        if (header.size == 12) {
            header.width = le16(h + 18);
            header.height = le16(h + 20);
            planes = le16(h + 22);
            header.bits = le16(h + 24);
        } else {
            header.width = le32(h + 18);
            header.height = int32_t(le32(h + 22));
            planes = le16(h + 26);
            header.bits = le16(h + 28);
            header.compression = le32(h + 30);
        }
        const uint32_t compression = header.compression;
        const int bits = header.bits;
        if (planes != 1) throw invalidImage("BMP", "bad plane count");
        if (compression == 1 || compression == 2) throw invalidImage("BMP", "run-length compression is not read");
        if (compression != biRgb && compression != biBitfields && compression != biAlphaBitfields)
            throw invalidImage("BMP", "embedded JPEG or PNG data is not read");
        if (compression != biRgb && bits != 16 && bits != 32)
            throw invalidImage("BMP", "bit fields need 16 or 32 bits");
        if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            throw invalidImage("BMP", "unsupported " + std::to_string(bits) + " bits a pixel");
        return header;
    }

    // The colour masks apply only with bit fields: inside a header of 52
    // bytes or more (alpha from 56), else in the 12 or 16 bytes after it,
    // which end advances past. Without them, the usual layouts. Gives the
    // alpha mask.
    uint32_t readMasks(const bmpHeader& header, const unsigned char* h, size_t got, size_t& end) {
        uint32_t r = 0, g = 0, b = 0, a = 0;
        if (header.compression != biRgb) {
            const bool alpha = header.compression == biAlphaBitfields || header.size >= 56;
            const unsigned char* masks = h + 54;
            if (header.size < 52) {
                const size_t count = header.compression == biAlphaBitfields ? 16 : 12;
                if (got < end + count) throw truncatedImage();
                masks = h + end;
                end += count;
            }
            r = le32(masks), g = le32(masks + 4), b = le32(masks + 8), a = alpha ? le32(masks + 12) : 0;
            if (r == g && g == b) throw invalidImage("BMP", "bad colour masks");
        } else if (_bits == 16) {
            r = 31u << 10, g = 31u << 5, b = 31u;
        } else if (_bits == 32) {
            r = 0xffu << 16, g = 0xffu << 8, b = 0xffu, a = 0xffu << 24;
            _zeroAlphaIsOpaque = true;
        }
        _easy = _bits == 24 || (_bits == 32 && r == 0xff0000u && g == 0xff00u && b == 0xffu && a == 0xff000000u);
        if (!_easy && _bits >= 16) {
            if (!r || !g || !b) throw invalidImage("BMP", "bad colour masks");
            _red = channelMask(r), _green = channelMask(g), _blue = channelMask(b), _alpha = channelMask(a);
            if (_red.bits > 8 || _green.bits > 8 || _blue.bits > 8 || _alpha.bits > 8)
                throw invalidImage("BMP", "colour masks wider than 8 bits");
        }
        return a;
    }

    // Between the headers and the pixels: entries of 3 bytes after a 12-byte
    // header, else of 4; at most 256 are used.
    void readPalette(const bmpHeader& header, size_t end) {
        const size_t entry = header.size == 12 ? 3 : 4;
        const size_t entries = std::min<uint64_t>((_offset - end) / entry, 256);
        if (entries == 0) throw invalidImage("BMP", "no palette");
        std::vector<unsigned char> table(entries * entry);
        if (_source.readAt(end, table.data(), table.size()) < table.size()) throw truncatedImage();
        for (size_t i = 0; i < entries; ++i)
            for (int c = 0; c < 3; ++c) _palette[i][c] = table[i * entry + 2 - c];
    }

    uint32_t pixelAt(int x) const {
        return _bits == 16 ? le16(_stored.data() + size_t(x) * 2) : le32(_stored.data() + size_t(x) * 4);
    }
    unsigned char alphaAt(int x) const { return _easy ? _stored[size_t(x) * 4 + 3] : _alpha(pixelAt(x)); }

    // Row y from the top.
    void readStored(int y) {
        uint64_t stored = _top ? uint64_t(y) : uint64_t(height - 1 - y);
        if (_top && !_zeroAlphaIsOpaque) _source.release(_offset + stored * _stride);
        if (_source.readAt(_offset + stored * _stride, _stored.data(), _stride) < _stride) {
            if (_source.error()) throw readError(_source.error());
            throw truncatedImage();
        }
    }

    byteSource& _source;
    uint64_t _offset = 0, _stride = 0;
    int _bits = 0;
    bool _top = false, _easy = false, _zeroAlphaIsOpaque = false, _opaque = false;
    channelMask _red, _green, _blue, _alpha;
    unsigned char _palette[256][3] = {};
    std::vector<unsigned char> _stored;
    int _row = 0;
};

}  // namespace

std::unique_ptr<imageRows> openBmp(byteSource& source, const imageLimits& limits) {
    return std::make_unique<bmpRows>(source, limits);
}

}  // namespace prep
